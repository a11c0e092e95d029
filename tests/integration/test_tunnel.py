"""Tunnel listener: TLS on TCPPort, the token line, the table, displacement
and the key material. After each case the server must hold no socket of a
connection that it refused."""
import os
import shutil
import socket
import ssl
import subprocess
import time

import pytest
import requests

import talvex_testlib as tl
from remote_testlib import closed_by_server, open_tunnel, server_tunnel_sockets, socket_url, wait_no_server_socket
import remote_testlib as rl

UUID = "0d9c5b7e-2f41-4a8b-9e36-71c4d2a8b5f0"


@pytest.fixture(scope="module")
def server():
    srv = tl.start_server(options={"RemoteTunnelWaitSec": 3})
    # A connection that sends nothing at all: closed 60 seconds after the
    # accept. Opened first; checked by the last test of the file.
    silent = rl.connect_when_listening(srv.tcp_port)
    srv.silent = (silent, time.monotonic())
    yield srv
    silent.close()
    srv.cleanup()


def short(token):
    return token[:8]


def peer_of(conn):
    return "127.0.0.1:%d" % conn.getsockname()[1]


@pytest.mark.parametrize("line,error", [
    ("\n", "tcp handler {peer}: empty token"),
    (" \t\r\n", "tcp handler {peer}: empty token"),
    ("hello\n", "tcp handler {peer}: malfunctioned token"),
    (UUID + "0\n", "tcp handler {peer}: malfunctioned token"),
    ("x" * 5000, "tcp handler {peer} read: token line longer than 4096 bytes"),
], ids=["empty", "blanks", "word", "long-uuid", "no-line-feed-in-4096"])
def test_bad_token_lines_are_refused(server, line, error):
    conn = open_tunnel(server.tcp_port, line=line)
    peer = peer_of(conn)
    port = conn.getsockname()[1]
    assert closed_by_server(conn)
    server.wait_for_log(error.format(peer=peer))
    conn.close()
    wait_no_server_socket(server, port)
    assert not server.log_lines("tcp handler %s token:" % peer)


def test_token_without_line_feed_then_end_of_sending(server):
    conn = open_tunnel(server.tcp_port, line=UUID)
    peer, port = peer_of(conn), conn.getsockname()[1]
    conn.shutdown(socket.SHUT_WR)  # the complete token, but no line feed
    assert closed_by_server(conn)
    line = server.wait_for_log("tcp handler %s read: " % peer)[0]
    assert "EOF" in line
    conn.close()
    wait_no_server_socket(server, port)


def test_tls_handshake_failure(server):
    conn = socket.create_connection(("127.0.0.1", server.tcp_port))
    peer, port = peer_of(conn), conn.getsockname()[1]
    conn.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    assert closed_by_server(conn)
    line = server.wait_for_log("tcp handler %s read: tls handshake: " % peer)[0]
    assert "level=error" in line
    conn.close()
    wait_no_server_socket(server, port)


def test_token_line_with_blanks_and_carriage_return_is_filed(server):
    token = "5b0e6c1a-8d7f-4e2b-a9c3-4f1d0e7b6a25"
    conn = open_tunnel(server.tcp_port, line="   " + token + "\r\n")
    peer = peer_of(conn)
    server.wait_for_log("saved token %s" % short(token))
    server.wait_for_log("tcp handler %s token: %s" % (peer, short(token)))
    assert "new connection from %s" % peer in server.log_text()
    # The whole token never appears in the log.
    assert token not in server.log_text()
    # Filed under the bare UUID text: a viewer with exactly that token pairs.
    assert_pairs(server, token, conn)


def assert_pairs(server, token, agent):
    async def viewer():
        ws = await rl.open_viewer(socket_url(server, token))
        agent.sendall(b"RFB 003.008\n")
        assert await ws.recv() == b"RFB 003.008\n"
        await ws.close()
    rl.run(viewer())
    assert closed_by_server(agent)
    agent.close()


def test_token_is_case_sensitive(server):
    token = "a3c5e7f9-1b2d-4f6a-8c0e-2d4f6a8c0e1b"
    agent = open_tunnel(server.tcp_port, token)
    server.wait_for_log("saved token %s" % short(token))

    async def viewer():
        ws = await rl.open_viewer(socket_url(server, token.upper()))
        await ws.wait_closed()
    rl.run(viewer())
    server.wait_for_log("[vncproxy] get vnc connection failed")
    # Still filed under its own text.
    assert_pairs(server, token, agent)


def test_second_tunnel_with_same_token_displaces_the_first(server):
    token = "77e1d3c5-b7a9-4c2e-9f1d-3b5d7f9a1c3e"
    first = open_tunnel(server.tcp_port, token)
    server.wait_for_log("saved token %s" % short(token))
    first_port = first.getsockname()[1]
    second = open_tunnel(server.tcp_port, token)
    server.wait_for_log("saved token %s" % short(token), count=2)
    assert closed_by_server(first)
    first.close()
    wait_no_server_socket(server, first_port)
    # The newer one is the one the viewer reaches.
    assert_pairs(server, token, second)


def test_generated_key_material_is_p384_owner_only_and_kept(server):
    cert_path, key_path = server.path("tunnel-cert.pem"), server.path("tunnel-key.pem")
    for path in (cert_path, key_path):
        assert os.stat(path).st_mode & 0o777 == 0o600
    text = subprocess.run(["openssl", "x509", "-in", cert_path, "-noout", "-text"], capture_output=True,
                          text=True, check=True).stdout
    assert "NIST CURVE: P-384" in text
    assert "Signature Algorithm: ecdsa-with-SHA384" in text
    with open(key_path) as f:
        assert f.read().startswith("-----BEGIN PRIVATE KEY-----")  # PKCS#8

    # The listener presents that certificate.
    with open(cert_path) as f:
        file_der = ssl.PEM_cert_to_DER_cert(f.read())
    conn = open_tunnel(server.tcp_port)
    assert conn.getpeercert(binary_form=True) == file_der
    conn.close()


def test_pair_is_generated_once_and_configured_files_are_used():
    workdir = None
    first = tl.start_server()
    try:
        workdir = first.workdir
        # The web port answers before the pair is written; the tunnel port opens after it.
        rl.connect_when_listening(first.tcp_port, 20).close()
        with open(first.path("tunnel-cert.pem")) as f:
            generated = f.read()
        first.owns_dir = False
        first.stop()
        again = tl.start_server(workdir=workdir, options={})
        try:
            conn = open_tunnel(again.tcp_port)
            assert conn.getpeercert(binary_form=True) == ssl.PEM_cert_to_DER_cert(generated)
            conn.close()
        finally:
            again.stop()

        # Files named in the options win over the generated pair.
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", os.path.join(workdir, "own-key.pem"), "-out",
                        os.path.join(workdir, "own-cert.pem"), "-days", "2", "-subj", "/CN=own"],
                       check=True, capture_output=True)
        own = tl.start_server(workdir=workdir, options={"TLSCertificatePath": "own-cert.pem",
                                                         "TLSPrivateKeyPath": "own-key.pem"})
        try:
            with open(own.path("own-cert.pem")) as f:
                own_der = ssl.PEM_cert_to_DER_cert(f.read())
            conn = open_tunnel(own.tcp_port)
            assert conn.getpeercert(binary_form=True) == own_der
            conn.close()
        finally:
            own.stop()
    finally:
        first.stop()
        if workdir:
            shutil.rmtree(workdir, ignore_errors=True)


def test_certificate_without_key_keeps_listener_down_and_web_up():
    srv = tl.start_server(options={"TLSCertificatePath": "missing-cert.pem"})
    try:
        line = srv.wait_for_log("msg=tcp: ")[0]
        assert "level=panic" in line
        assert not tl.port_open(srv.tcp_port)
        assert srv.alive()
        assert requests.get(srv.url("/remote/view.html"), timeout=5).status_code == 200
    finally:
        srv.cleanup()


def test_silent_connection_is_closed_after_sixty_seconds(server):
    silent, opened = server.silent
    peer, port = peer_of(silent), silent.getsockname()[1]
    silent.settimeout(75 - (time.monotonic() - opened))
    assert silent.recv(1) == b""
    waited = time.monotonic() - opened
    assert 58 <= waited <= 75, waited
    line = server.wait_for_log("tcp handler %s read: " % peer)[0]
    assert "i/o timeout" in line
    wait_no_server_socket(server, port)


def test_no_tunnel_socket_left(server):
    # Every connection of this file has ended: the server holds none.
    deadline = time.monotonic() + 10
    while server_tunnel_sockets(server) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert server_tunnel_sockets(server) == []
