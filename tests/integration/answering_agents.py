"""Scripted agents for the black-box tests of the operators' API.

Each AnsweringAgent is one WebSocket client on /api/v1/ws speaking the agents'
protocol: it registers when asked ("auth"), answers "ping" and "status"
requests, records every message the server sends, and answers commands as
its script says. All agents of one AgentHub share one asyncio loop running
in a background thread, so tests stay synchronous.
"""
import asyncio
import json
import random
import threading
import time

import websockets

# A script entry that makes the agent stay silent (the command times out).
NO_ANSWER = object()

# Commands that wait for an answer, with the data a conforming agent answers.
# Requests for settings and connections go unanswered unless a test scripts
# them: the server's own fetch 20 seconds after connecting would otherwise
# replace what a longer test has set.
DEFAULT_ANSWERS = {
    "restart": {},
    "shutdown": {},
    "delCertificate": {},
    "uploadCertificate": {},
    "update": {},
    "remote": {"status": "ok"},
}

COMMANDS_WITH_DATA = {"delCertificate", "uploadCertificate", "update", "remote"}


class AnsweringAgent:
    def __init__(self, hub, server, serial, name, version, system):
        self.hub = hub
        self.server = server
        self.serial = serial
        self.name = name
        self.version = version
        self.system = system
        self.script = dict(DEFAULT_ANSWERS)
        self.id = None
        self.messages = []  # every message from the server, in order
        self.error = None
        self.closed = threading.Event()
        self._cond = threading.Condition()
        self._ws = None

    # -- scripting -----------------------------------------------------------------------------
    def answer(self, action, data):
        """The answer data to a waiting command: a value, a callable(message) giving
        one, or NO_ANSWER."""
        self.script[action] = data

    # -- observing -----------------------------------------------------------------------------
    def mark(self):
        """A position in the message list; wait_for(after=mark) only sees later messages."""
        with self._cond:
            return len(self.messages)

    def received(self, action=None, after=0, pushed=None):
        """Messages of that action since the mark; pushed=True: only those that carry data."""
        with self._cond:
            found = self.messages[after:]
        return [m for m in found
                if (action is None or m.get("action") == action)
                and (pushed is None or ("data" in m) == pushed)]

    def wait_for(self, action, after=0, pushed=None, timeout=10.0, count=1):
        """Waits until `count` messages of that action arrived after the mark; returns the last."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = self.received(action, after, pushed)
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("agent %s: no %r message after #%d; got %r" % (
                        self.serial, action, after, [m.get("action") for m in self.messages[after:]]))
                self._cond.wait(left)

    def wait_closed(self, timeout=10.0):
        if not self.closed.wait(timeout):
            raise AssertionError("agent %s: WebSocket still open" % self.serial)

    # -- the connection ------------------------------------------------------------------------
    async def _send(self, ws, message):
        await ws.send(json.dumps(message))

    async def _react(self, ws, message):
        action = message.get("action")
        if action == "auth":
            await self._send(ws, {"id": random.randint(1, 99999), "action": "auth", "data": {
                "serial": self.serial, "name": self.name, "mac": "mac-" + self.serial,
                "version": self.version}})
        elif action == "ping":
            await self._send(ws, {"id": random.randint(1, 99999), "action": "pong"})
        elif action == "status":
            await self._send(ws, {"id": random.randint(1, 99999), "action": "status", "data": {
                "mem": 512.7, "cpu": 12.3, "system": self.system}})
        elif action in self.script and ("data" not in message or action in COMMANDS_WITH_DATA):
            # A request that waits for its answer (pushed settings and
            # connection lists carry data and are not answered).
            reply = self.script[action]
            if callable(reply):
                reply = reply(message)
            if reply is not NO_ANSWER:
                await self._send(ws, {"id": message["id"], "action": action, "data": reply})

    async def _serve(self, connected):
        url = "ws://127.0.0.1:%d/api/v1/ws" % self.server.http_port
        try:
            async with websockets.connect(url, ping_interval=None, max_size=None) as ws:
                self._ws = ws
                connected.set_result(True)
                async for raw in ws:
                    message = json.loads(raw)
                    with self._cond:
                        self.messages.append(message)
                        self._cond.notify_all()
                    await self._react(ws, message)
        except Exception as failure:  # the server closing the socket ends up here too
            self.error = failure
            if not connected.done():
                connected.set_exception(failure)
        finally:
            self.closed.set()
            with self._cond:
                self._cond.notify_all()

    def start(self):
        async def begin():
            connected = asyncio.get_running_loop().create_future()
            self.hub.loop.create_task(self._serve(connected))
            await connected
        self.hub.run(begin())
        return self

    def send(self, message):
        """Sends one message of the agent's own (a dict)."""
        self.hub.run(self._send(self._ws, message))

    def close(self):
        """Ends the WebSocket from the agent's side."""
        ws = self._ws
        if ws is not None and not self.closed.is_set():
            try:
                self.hub.run(ws.close(), timeout=10)
            except Exception:
                pass
        self.closed.wait(10)


class AgentHub:
    """The asyncio loop of a test's agents and the agents themselves."""

    def __init__(self):
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.agents = []

    def run(self, coroutine, timeout=30):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    def connect(self, server, session, serial, name=None, version="1.0.0", system="Linux 6.1 x86_64"):
        """A registered agent; its `id` is read from the operators' API with `session`."""
        agent = AnsweringAgent(self, server, serial, name or serial, version, system)
        self.agents.append(agent)
        agent.start()
        agent.wait_for("status")  # sent right after the registration
        agent.id = find_agent(server, session, serial)["Id"]
        return agent

    def close(self):
        for agent in self.agents:
            agent.close()
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)


def find_agent(server, session, serial, timeout=10.0):
    """The public copy of the agent with that serial, once it is listed online."""
    deadline = time.monotonic() + timeout
    while True:
        reply = session.get(server.url("/api/v1/agents"), params={"search": serial, "count": 1000})
        reply.raise_for_status()
        for agent in reply.json()["Data"] or []:
            if agent["Serial"] == serial and agent["Online"]:
                return agent
        if time.monotonic() > deadline:
            raise AssertionError("agent %s not listed online: %r" % (serial, reply.json()))
        time.sleep(0.05)
