"""Helpers of the remote-control tests: an agent's TLS tunnel, a viewer's
WebSocket on /socket, and the server's own view of its tunnel sockets.
"""
import asyncio
import os
import socket
import ssl
import struct
import time

import websockets

TOKEN_A = "6f1c2a8e-93b4-4d1e-8c7a-2b5e9d0f4a13"


def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def connect_when_listening(port, timeout=20.0):
    """A TCP connection to the port, once the listener there has started."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=timeout)
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def open_tunnel(port, token=None, line=None, timeout=10.0):
    """An agent's tunnel: TLS to the tunnel port, then the token line by itself."""
    raw = connect_when_listening(port, timeout)
    conn = tls_context().wrap_socket(raw, server_hostname="localhost")
    if line is None and token is not None:
        line = token + "\n"
    if line is not None:
        conn.sendall(line.encode() if isinstance(line, str) else line)
    return conn


def closed_by_server(conn, timeout=10.0):
    """True when the server ends the connection within the time (EOF or reset)."""
    conn.settimeout(timeout)
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                return True
    except (ConnectionResetError, ssl.SSLEOFError, ssl.SSLZeroReturnError, BrokenPipeError):
        return True
    except ssl.SSLError as failure:
        return "EOF" in str(failure) or "closed" in str(failure).lower()
    except socket.timeout:
        return False


def recv_exact(conn, size, timeout=10.0):
    conn.settimeout(timeout)
    chunks, got = [], 0
    while got < size:
        data = conn.recv(min(65536, size - got))
        if not data:
            raise AssertionError("tunnel closed after %d of %d bytes" % (got, size))
        chunks.append(data)
        got += len(data)
    return b"".join(chunks)


def abort(conn):
    """Vanish without a goodbye: close with a reset."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def abort_viewer(ws):
    """The browser vanishes: no close frame, a reset."""
    ws.transport.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    ws.transport.abort()


# The server's sockets, read from /proc: the tunnel connections its process holds.

TCP_STATES = {"01": "ESTABLISHED", "02": "SYN_SENT", "03": "SYN_RECV", "04": "FIN_WAIT1", "05": "FIN_WAIT2",
              "06": "TIME_WAIT", "07": "CLOSE", "08": "CLOSE_WAIT", "09": "LAST_ACK", "0A": "LISTEN",
              "0B": "CLOSING"}


def process_sockets(pid, local_port):
    """(remote port, state) of every TCP socket of the process on local_port, listeners left out."""
    inodes = set()
    fd_dir = "/proc/%d/fd" % pid
    for name in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, name))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except FileNotFoundError:
            continue
        for row in rows:
            fields = row.split()
            local, remote, state, inode = fields[1], fields[2], fields[3], fields[9]
            if inode not in inodes or int(local.rsplit(":", 1)[1], 16) != local_port:
                continue
            if TCP_STATES.get(state) == "LISTEN":
                continue
            found.append((int(remote.rsplit(":", 1)[1], 16), TCP_STATES.get(state, state)))
    return found


def wait_no_server_socket(server, client_port, timeout=10.0):
    """Waits until the server process holds no socket of the connection from client_port."""
    deadline = time.monotonic() + timeout
    while True:
        held = [s for s in process_sockets(server.pid, server.tcp_port) if s[0] == client_port]
        if not held:
            return
        if time.monotonic() > deadline:
            raise AssertionError("server still holds tunnel socket from port %d: %s" % (client_port, held))
        time.sleep(0.05)


def server_tunnel_sockets(server):
    return process_sockets(server.pid, server.tcp_port)


# The viewer's side.

def socket_url(server, token=None, https=False, query=None):
    scheme = "wss" if https else "ws"
    port = server.https_port if https else server.http_port
    url = "%s://127.0.0.1:%d/socket" % (scheme, port)
    if query is not None:
        return url + "?" + query
    if token is not None:
        return url + "?token=" + token
    return url


async def open_viewer(url, origin="http://127.0.0.1", **kwargs):
    ssl_context = None
    if url.startswith("wss:"):
        ssl_context = tls_context()
    return await websockets.connect(url, origin=origin, ssl=ssl_context, max_size=None, compression=None,
                                    open_timeout=10, **kwargs)


def run(coroutine, timeout=60):
    return asyncio.run(asyncio.wait_for(coroutine, timeout))
