"""VNC WebSocket proxy: /socket with its Origin rule and token, the wait for
the tunnel, the byte stream both ways with backpressure, and the end of a
session from either side. After each session the tunnel's token has left the
table and the server holds no socket of it."""
import asyncio
import os
import socket
import ssl
import time
import uuid

import pytest
import websockets

import talvex_testlib as tl
import remote_testlib as rl
from remote_testlib import closed_by_server, open_tunnel, recv_exact, socket_url, wait_no_server_socket

WAIT = 4  # RemoteTunnelWaitSec of the shared server


@pytest.fixture(scope="module")
def server():
    srv = tl.start_server(options={"RemoteTunnelWaitSec": WAIT})
    yield srv
    srv.cleanup()


def new_token():
    return str(uuid.uuid4())


def raw_upgrade(server, headers):
    request = ("GET /socket?token=%s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n" % new_token())
    for name, value in headers.items():
        request += "%s: %s\r\n" % (name, value)
    request += "\r\n"
    with socket.create_connection(("127.0.0.1", server.http_port), timeout=10) as s:
        s.sendall(request.encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        status = int(head.split(b" ")[1])
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        return status, body[:length] if length else body, head


@pytest.mark.parametrize("origin,status", [
    (None, 403),
    ("null", 403),
    ("", 403),
    ("http://example.test", 101),
    ("https://127.0.0.1:8443", 101),
])
def test_origin_rule(server, origin, status):
    headers = {} if origin is None else {"Origin": origin}
    got, body, head = raw_upgrade(server, headers)
    assert got == status, head
    if status == 403:
        assert body == b""


def session_ends(server, url, **kwargs):
    async def viewer():
        started = time.monotonic()
        ws = await rl.open_viewer(url, **kwargs)
        with pytest.raises(websockets.ConnectionClosed) as closed:
            await asyncio.wait_for(ws.recv(), WAIT + 10)
        return time.monotonic() - started, closed.value.code
    return rl.run(viewer())


@pytest.mark.parametrize("query", ["", "token=", "token=undefined", "other=1"])
def test_missing_token_ends_at_once(server, query):
    before = len(server.log_lines("get vnc backend failed: no token provided"))
    elapsed, code = session_ends(server, socket_url(server, query=query))
    assert elapsed < 2
    assert code == 1000
    lines = server.wait_for_log("get vnc backend failed: no token provided", count=before + 1)
    assert "[vncproxy] get vnc backend failed: no token provided" in lines[-1]
    assert "level=info" in lines[-1]


def test_unknown_token_waits_then_fails(server):
    token = new_token()
    elapsed, code = session_ends(server, socket_url(server, token))
    assert WAIT - 0.5 <= elapsed < WAIT + 3
    assert code == 1000
    server.wait_for_log("[vncproxy] get vnc connection failed")
    assert len(server.log_lines("[vncproxy] waiting vnc connection for %s" % token[:8])) == WAIT
    assert token not in server.log_text()


def test_zero_wait_never_looks_up():
    srv = tl.start_server(options={"RemoteTunnelWaitSec": 0})
    try:
        token = new_token()
        elapsed, _ = session_ends(srv, socket_url(srv, token))
        assert elapsed < 2
        srv.wait_for_log("[vncproxy] get vnc connection failed")
        assert not srv.log_lines("waiting vnc connection")
    finally:
        srv.cleanup()


def test_tunnel_arriving_later_pairs(server):
    token = new_token()

    async def scenario():
        ws = await rl.open_viewer(socket_url(server, token))
        await asyncio.sleep(2.2)
        agent = await asyncio.to_thread(open_tunnel, server.tcp_port, token)
        agent.sendall(b"RFB 003.008\n")
        assert await asyncio.wait_for(ws.recv(), 10) == b"RFB 003.008\n"
        await ws.close()
        return agent

    agent = rl.run(scenario())
    lookups = len(server.log_lines("waiting vnc connection for %s" % token[:8]))
    assert 3 <= lookups <= 4
    assert closed_by_server(agent)
    agent.close()


def test_hundred_thousand_bytes_arrive_in_order(server):
    token = new_token()
    agent = open_tunnel(server.tcp_port, token)
    payload = os.urandom(100_000)

    async def scenario():
        ws = await rl.open_viewer(socket_url(server, token))
        agent.sendall(payload)
        received, sizes = b"", []
        while len(received) < len(payload):
            message = await asyncio.wait_for(ws.recv(), 10)
            assert isinstance(message, bytes)  # binary messages only
            sizes.append(len(message))
            received += message
        await ws.close()
        return received, sizes

    received, sizes = rl.run(scenario())
    assert received == payload
    assert len(sizes) > 1 and max(sizes) <= 32768
    assert closed_by_server(agent)
    agent.close()


def test_browser_messages_reach_the_tunnel_unframed(server):
    token = new_token()
    agent = open_tunnel(server.tcp_port, token)
    parts = [b"\x00\x01\x02", "text message", os.urandom(70_000), b"", b"end"]
    expected = b"".join(p.encode() if isinstance(p, str) else p for p in parts)

    async def scenario():
        ws = await rl.open_viewer(socket_url(server, token))
        for part in parts:
            await ws.send(part)
        got = await asyncio.to_thread(recv_exact, agent, len(expected))
        await ws.close()
        return got

    assert rl.run(scenario()) == expected
    assert closed_by_server(agent)
    agent.close()


def assert_session_cleaned(server, token, agent_port):
    server.wait_for_log("deleted token %s" % token[:8])
    wait_no_server_socket(server, agent_port)


def test_browser_closing_ends_session_and_frees_token(server):
    token = new_token()
    agent = open_tunnel(server.tcp_port, token)
    agent_port = agent.getsockname()[1]
    before = len(server.log_lines("[vncproxy] close peer"))

    async def scenario():
        ws = await rl.open_viewer(socket_url(server, token))
        agent.sendall(b"hello")
        assert await ws.recv() == b"hello"
        await ws.close()
    rl.run(scenario())

    assert closed_by_server(agent)
    agent.close()
    server.wait_for_log("[vncproxy] close peer", count=before + 1)
    assert_session_cleaned(server, token, agent_port)
    # A token serves one session: a second viewer waits and fails.
    _, code = session_ends(server, socket_url(server, token))
    assert code == 1000


def test_browser_vanishing_ends_session(server):
    token = new_token()
    agent = open_tunnel(server.tcp_port, token)
    agent_port = agent.getsockname()[1]

    async def scenario():
        ws = await rl.open_viewer(socket_url(server, token))
        agent.sendall(b"hello")
        assert await ws.recv() == b"hello"
        # Gone without a close frame, with a reset.
        rl.abort_viewer(ws)
    rl.run(scenario())

    assert closed_by_server(agent)
    agent.close()
    assert_session_cleaned(server, token, agent_port)


@pytest.mark.parametrize("vanish", [False, True])
def test_agent_ending_ends_session(server, vanish):
    token = new_token()
    agent = open_tunnel(server.tcp_port, token)
    agent_port = agent.getsockname()[1]

    async def scenario():
        ws = await rl.open_viewer(socket_url(server, token))
        agent.sendall(b"last words")
        assert await ws.recv() == b"last words"
        if vanish:
            rl.abort(agent)
        else:
            agent.close()
        # The browser stays silent; the server ends the WebSocket itself.
        with pytest.raises(websockets.ConnectionClosed) as closed:
            await asyncio.wait_for(ws.recv(), 10)
        return closed.value.code

    code = rl.run(scenario())
    assert code == 1000
    assert_session_cleaned(server, token, agent_port)


def test_displacement_ends_running_session_and_keeps_newer_tunnel(server):
    token = new_token()
    first = open_tunnel(server.tcp_port, token)
    first_port = first.getsockname()[1]

    async def scenario():
        ws = await rl.open_viewer(socket_url(server, token))
        first.sendall(b"one")
        assert await ws.recv() == b"one"
        second = await asyncio.to_thread(open_tunnel, server.tcp_port, token)
        with pytest.raises(websockets.ConnectionClosed):
            await asyncio.wait_for(ws.recv(), 10)
        return second

    second = rl.run(scenario())
    assert closed_by_server(first)
    first.close()
    wait_no_server_socket(server, first_port)
    # The newer tunnel is still filed and serves the next viewer.
    time.sleep(0.3)

    async def next_viewer():
        ws = await rl.open_viewer(socket_url(server, token))
        second.sendall(b"two")
        assert await asyncio.wait_for(ws.recv(), 10) == b"two"
        await ws.close()
    rl.run(next_viewer())
    assert closed_by_server(second)
    second.close()


def test_slow_browser_slows_the_agent_and_loses_nothing(server):
    token = new_token()
    agent = open_tunnel(server.tcp_port, token)
    agent_port = agent.getsockname()[1]
    block = os.urandom(1 << 20)
    doubled = block + block
    limit = 96 << 20

    async def scenario():
        ws = await rl.open_viewer(socket_url(server, token), max_queue=1, read_limit=1 << 16)
        await asyncio.sleep(0.2)
        # The browser reads nothing: the agent's writes must stall.
        def push():
            agent.setblocking(False)
            sent, stalled_since = 0, None
            while sent < limit:
                try:
                    sent += agent.send(block[sent % len(block):])
                    stalled_since = None
                except (BlockingIOError, ssl.SSLWantWriteError):
                    stalled_since = stalled_since or time.monotonic()
                    if time.monotonic() - stalled_since > 1.5:
                        break
                    time.sleep(0.01)
            agent.setblocking(True)
            return sent
        sent = await asyncio.to_thread(push)
        assert sent < limit, "the server accepted everything the agent wrote"
        # Now the browser reads: every accepted byte arrives, in order.
        received = 0
        while received < sent:
            message = await asyncio.wait_for(ws.recv(), 20)
            offset = received % len(block)
            expected = doubled[offset:offset + len(message)]
            assert message == expected
            received += len(message)
        await ws.close()
        return sent

    sent = rl.run(scenario(), timeout=120)
    assert sent > 0
    assert closed_by_server(agent)
    agent.close()
    assert_session_cleaned(server, token, agent_port)


def test_slow_agent_slows_the_browser(server):
    token = new_token()
    agent = open_tunnel(server.tcp_port, token)
    agent_port = agent.getsockname()[1]
    chunk = os.urandom(1 << 16)
    limit = 96 << 20

    async def scenario():
        ws = await rl.open_viewer(socket_url(server, token), write_limit=1 << 16)
        sent = 0
        # The agent reads nothing: the browser's sends must stall.
        while sent < limit:
            try:
                await asyncio.wait_for(ws.send(chunk), 1.5)
            except asyncio.TimeoutError:
                break
            sent += len(chunk)
        assert sent < limit, "the server accepted everything the browser wrote"
        got = await asyncio.to_thread(recv_exact, agent, sent, 60)
        assert got == chunk * (sent // len(chunk))
        await ws.close()
        return sent

    rl.run(scenario(), timeout=120)
    assert closed_by_server(agent)
    agent.close()
    assert_session_cleaned(server, token, agent_port)


def test_secure_websocket(server):
    token = new_token()
    agent = open_tunnel(server.tcp_port, token)

    async def scenario():
        ws = await rl.open_viewer(socket_url(server, token, https=True))
        agent.sendall(b"over wss")
        assert await ws.recv() == b"over wss"
        await ws.send(b"back")
        assert await asyncio.to_thread(recv_exact, agent, 4) == b"back"
        await ws.close()
    rl.run(scenario())
    assert closed_by_server(agent)
    agent.close()


def test_no_tunnel_socket_left(server):
    deadline = time.monotonic() + 10
    while rl.server_tunnel_sockets(server) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert rl.server_tunnel_sockets(server) == []
