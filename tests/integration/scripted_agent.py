"""A scripted agent for black-box tests: a python websockets client that speaks
the agent protocol on /api/v1/ws from a background thread.

It registers with its serial, answers the server's status requests with the
system text it was given (or never, when system is None), answers pings with
"pong" and the commands that wait for an answer with an empty one, and can send
any message on request (for example "helpMe").
"""
import asyncio
import json
import random
import threading

import websockets


class ScriptedAgent:
    def __init__(self, server, serial, name=None, system=None):
        self.url = "ws://127.0.0.1:%d/api/v1/ws" % server.http_port
        self.serial = serial
        self.name = name or serial
        self.system = system
        self.received = []
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._ws = None
        self._registered = threading.Event()
        self._closed = threading.Event()

    def start(self, timeout=15.0):
        self._thread.start()
        asyncio.run_coroutine_threadsafe(self._connect(), self._loop).result(timeout)
        asyncio.run_coroutine_threadsafe(self._serve(), self._loop)
        if not self._registered.wait(timeout):
            raise AssertionError("agent %s was not registered; received %r" % (self.serial, self.received))
        return self

    def send(self, action, data=None, timeout=5.0):
        message = {"id": random.randint(100000, 999998), "action": action}
        if data is not None:
            message["data"] = data
        asyncio.run_coroutine_threadsafe(self._ws.send(json.dumps(message)), self._loop).result(timeout)

    def stop(self, timeout=5.0):
        if self._ws is not None:
            try:
                asyncio.run_coroutine_threadsafe(self._ws.close(), self._loop).result(timeout)
            except Exception:
                pass
        self._closed.wait(timeout)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(timeout)

    async def _connect(self):
        self._ws = await websockets.connect(self.url, ping_interval=None, max_size=None)

    async def _serve(self):
        try:
            async for text in self._ws:
                message = json.loads(text)
                self.received.append(message)
                action = message.get("action")
                number = message.get("id")
                if action == "auth":
                    await self._reply(None, "auth", {"serial": self.serial, "name": self.name,
                                                       "mac": "00:11:22:33:44:55", "version": "1.0"})
                elif action == "status":
                    self._registered.set()
                    if self.system is not None:
                        await self._reply(None, "status", {"mem": 10, "cpu": 5, "system": self.system})
                elif action == "ping":
                    await self._reply(None, "pong")
                elif action in ("pong", "noauth", "getSettings", "getConnections") and "data" in message:
                    pass
                elif action == "getSettings":
                    await self._reply(number, "getSettings", {})
                elif action == "getConnections":
                    await self._reply(number, "getConnections", [])
                elif action in ("restart", "shutdown", "delCertificate", "uploadCertificate", "update"):
                    await self._reply(number, action, {})
        except websockets.ConnectionClosed:
            pass
        finally:
            self._closed.set()

    async def _reply(self, number, action, data=None):
        """Answers a numbered command with its number; number None sends a
        message of the agent's own (auth, status, pong) with a fresh number."""
        if number is None:
            number = random.randint(100000, 999998)
        message = {"id": number, "action": action}
        if data is not None:
            message["data"] = data
        await self._ws.send(json.dumps(message))
