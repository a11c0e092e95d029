"""A scripted agent for the black-box tests of the agent WebSocket: it
connects to /api/v1/ws, records every message the server sends, and sends
whatever the test asks for, well-formed or not."""
import asyncio
import itertools
import json
import sqlite3
import time

import websockets

NUMBER_LOW = 100000
NUMBER_HIGH = 999998


class ScriptedAgent:
    """One agent WebSocket. Messages from the server are queued in arrival
    order; `expect` takes the next one with a given action, keeping the
    others in `seen`."""

    def __init__(self, url, answer_pings=False):
        self.url = url
        self.answer_pings = answer_pings
        self.ws = None
        self.opened_at = None
        self.seen = []          # every message received: (monotonic time, raw text, decoded)
        self.closed = asyncio.Event()
        self._queue = asyncio.Queue()
        self._ids = itertools.count(1)
        self._reader = None

    async def open(self):
        self.ws = await websockets.connect(self.url, ping_interval=None, close_timeout=1, max_size=None,
                                           compression=None, open_timeout=10)
        self.opened_at = time.monotonic()
        self._reader = asyncio.ensure_future(self._read())
        return self

    async def _read(self):
        try:
            async for raw in self.ws:
                text = raw.decode() if isinstance(raw, bytes) else raw
                message = json.loads(text)
                self.seen.append((time.monotonic(), raw, message))
                if self.answer_pings and message.get("action") == "ping":
                    await self.send("pong")
                await self._queue.put(message)
        except websockets.ConnectionClosed:
            pass
        finally:
            self.closed.set()

    def next_id(self):
        return next(self._ids)

    async def send(self, action, data=None, id=None, raw=None, binary=False):
        """Sends {"id", "action"[, "data"]}; `raw` sends those bytes or text instead."""
        if raw is None:
            message = {"id": self.next_id() if id is None else id, "action": action}
            if data is not None:
                message["data"] = data
            raw = json.dumps(message)
        if binary and isinstance(raw, str):
            raw = raw.encode()
        try:
            await self.ws.send(raw)
        except websockets.ConnectionClosed:
            pass

    async def expect(self, action, timeout=5.0, with_data=None):
        """The next message with this action (and with or without data when asked)."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("no %r from the server within %.1fs; got %r" %
                                     (action, timeout, [m for _, _, m in self.seen][-10:]))
            try:
                message = await asyncio.wait_for(self._queue.get(), remaining)
            except asyncio.TimeoutError:
                continue
            if message.get("action") != action:
                continue
            if with_data is not None and ("data" in message) != with_data:
                continue
            return message

    async def register(self, serial, name=None, mac=None, version=None):
        """Answers "auth" and waits until the server has registered the agent:
        the answer to a settings request only comes once it has."""
        await self.expect("auth")
        data = {"serial": serial}
        for key, value in (("name", name), ("mac", mac), ("version", version)):
            if value is not None:
                data[key] = value
        await self.send("auth", data)
        await self.send("getSettings")
        return await self.expect("getSettings", with_data=True)

    async def wait_closed(self, timeout=5.0):
        await asyncio.wait_for(self.closed.wait(), timeout)

    def actions(self):
        return [m.get("action") for _, _, m in self.seen]

    async def close(self):
        if self.ws is not None:
            await self.ws.close()
        if self._reader is not None:
            await asyncio.wait([self._reader], timeout=2)


async def connect(server, answer_pings=False):
    return await ScriptedAgent("ws://127.0.0.1:%d/api/v1/ws" % server.http_port, answer_pings).open()


def db_rows(server, query, *args):
    """Rows of the server's database, read beside the running server."""
    connection = sqlite3.connect("file:%s?mode=ro" % server.path("db.sqlite3"), uri=True, timeout=10)
    try:
        return connection.execute(query, args).fetchall()
    finally:
        connection.close()
