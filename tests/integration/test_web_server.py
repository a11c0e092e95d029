"""The HTTP and HTTPS listeners: conventions every reply follows, the static
files, malformed and oversized requests, keep-alive and pipelining, and the
listeners' start rules."""
import gzip
import socket
import ssl
import time

import pytest
import requests

import talvex_testlib as tl

CORS = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Methods": "POST, GET, PUT, DELETE, OPTIONS",
    "Access-Control-Allow-Credentials": "true",
    "Access-Control-Max-Age": "6400",
    "Access-Control-Allow-Headers": "Authorization, X-Requested-With, X-HTTP-Method-Override, Content-Type, Accept",
}


@pytest.fixture(scope="module")
def srv():
    server = tl.start_server()
    yield server
    server.cleanup()


def index_html(srv):
    return requests.get(srv.base + "/", headers={"Accept-Encoding": "identity"}, timeout=10)


def split_responses(raw):
    """Status codes of the HTTP responses in a byte stream (bodies by Content-Length)."""
    statuses = []
    while raw:
        head, sep, rest = raw.partition(b"\r\n\r\n")
        if not sep:
            break
        lines = head.split(b"\r\n")
        statuses.append(int(lines[0].split()[1]))
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        raw = rest[length:]
    return statuses


def test_preflight_and_cors_headers(srv):
    for path in ("/api/v1/users", "/no/such/path", "/api/v1/config"):
        reply = requests.options(srv.base + path, timeout=10)
        assert reply.status_code == 200
        assert reply.text == "ok"
        for name, value in CORS.items():
            assert reply.headers[name] == value
    # Every routed reply carries them, errors and files included.
    for reply in (requests.get(srv.base + "/api/v1/config", timeout=10), index_html(srv)):
        for name, value in CORS.items():
            assert reply.headers[name] == value
    # Lower-case "options" is no pre-flight: POST-only routes fall to the admin page.
    reply = tl.raw_exchange(srv.http_port, b"options /api/v1/config HTTP/1.1\r\nHost: x\r\n"
                                           b"Connection: close\r\n\r\n")
    assert reply.startswith(b"HTTP/1.1 200 ")
    assert reply.endswith(index_html(srv).content)


def test_error_and_json_reply_forms(srv):
    reply = requests.get(srv.base + "/api/v1/config", timeout=10)
    assert reply.status_code == 401
    assert reply.content == b"session is not valid\n"
    assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert reply.headers["X-Content-Type-Options"] == "nosniff"
    info = srv.sign_in().get(srv.base + "/api/v1/info", timeout=10)
    assert info.headers["Content-Type"] == "application/json"
    assert not info.content.endswith(b"\n")
    assert list(info.json()) == ["ID", "Type", "Version"]
    assert info.json()["Type"] == "local"
    assert info.json()["Version"] == "1.0.9"
    assert len(info.json()["ID"]) == 36


def test_static_files_etag_and_gzip(srv):
    plain = index_html(srv)
    assert plain.status_code == 200
    assert plain.headers["Content-Type"] == "text/html; charset=utf-8"
    assert "Content-Encoding" not in plain.headers
    etag = plain.headers["ETag"]
    assert etag.startswith('"') and etag.endswith('"')

    raw = requests.get(srv.base + "/", headers={"Accept-Encoding": "gzip"}, stream=True, timeout=10)
    assert raw.headers["Content-Encoding"] == "gzip"
    assert raw.headers["Vary"] == "Accept-Encoding"
    body = raw.raw.read(decode_content=False)
    assert int(raw.headers["Content-Length"]) == len(body) < len(plain.content)
    assert gzip.decompress(body) == plain.content

    cached = requests.get(srv.base + "/", headers={"If-None-Match": etag}, timeout=10)
    assert cached.status_code == 304
    assert cached.content == b""
    assert cached.headers["ETag"] == etag
    assert requests.get(srv.base + "/", headers={"If-None-Match": '"other"'}, timeout=10).status_code == 200

    head = requests.head(srv.base + "/", headers={"Accept-Encoding": "identity"}, timeout=10)
    assert head.status_code == 200
    assert int(head.headers["Content-Length"]) == len(plain.content)


def test_admin_index_fallback_and_remote_tree(srv):
    index = index_html(srv).content
    for method, path in (("GET", "/some/client/route"), ("GET", "/dashboard"), ("PATCH", "/api/v1/users"),
                         ("GET", "/api/v1/nothing"), ("GET", "/favicon.svg/")):
        reply = requests.request(method, srv.base + path, headers={"Accept-Encoding": "identity"}, timeout=10)
        assert reply.status_code == 200, path
        assert reply.content == index, path
    icon = requests.get(srv.base + "/favicon.svg", timeout=10)
    assert icon.status_code == 200
    assert icon.headers["Content-Type"] == "image/svg+xml"
    assert icon.content != index
    missing = requests.get(srv.base + "/remote/no-such-file.html", timeout=10)
    assert missing.status_code == 404
    assert missing.text == "404 page not found\n"
    # No way out of the embedded trees.
    escape = tl.raw_exchange(srv.http_port, b"GET /remote/../sql/version_1.sql HTTP/1.1\r\nHost: x\r\n"
                                            b"Connection: close\r\n\r\n")
    assert b"CREATE" not in escape


def test_trailing_slash_redirect(srv):
    reply = requests.get(srv.base + "/api/v1/config/?a=1", allow_redirects=False, timeout=10)
    assert reply.status_code == 301
    assert reply.headers["Location"] == "/api/v1/config?a=1"
    reply = requests.post(srv.base + "/api/v1/auth/", allow_redirects=False, timeout=10)
    assert reply.status_code == 301
    assert reply.headers["Location"] == "/api/v1/auth"


@pytest.mark.parametrize("request_bytes", [
    b"GARBAGE\r\n\r\n",
    b"GET / HTTP/1.1\r\nHost: x\r\nBad Header Line\r\n\r\n",
    b"GET / HTTP/9.9\r\n\r\n",
    b"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
    b"POST /api/v1/auth HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
    b"POST /api/v1/auth HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\x00" * 64,
])
def test_malformed_requests_get_400(srv, request_bytes):
    reply = tl.raw_exchange(srv.http_port, request_bytes)
    assert reply.startswith(b"HTTP/1.1 400 "), reply[:80]
    assert reply.endswith(b"400 Bad Request\n")
    assert requests.get(srv.base + "/favicon.svg", timeout=10).status_code == 200


def test_bodies_over_the_limit_get_413(srv):
    big = b"x" * (8 * 1024 * 1024 + 1)
    reply = requests.post(srv.base + "/api/v1/auth", data=big, timeout=30)
    assert reply.status_code == 413

    def chunks():
        for _ in range(9):
            yield b"y" * (1024 * 1024)
    reply = requests.post(srv.base + "/api/v1/auth", data=chunks(), timeout=30)
    assert reply.status_code == 413
    # At the limit the request is read (and sign-in refuses it as usual).
    reply = requests.post(srv.base + "/api/v1/config", data=b"{" + b" " * (8 * 1024 * 1024 - 2) + b"}",
                          timeout=30)
    assert reply.status_code == 401


def test_keep_alive_and_pipelining(srv):
    one = b"GET /favicon.svg HTTP/1.1\r\nHost: x\r\n\r\n"
    last = b"GET /api/v1/config HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
    reply = tl.raw_exchange(srv.http_port, one + b"OPTIONS /x HTTP/1.1\r\nHost: x\r\n\r\n" + one + last)
    assert split_responses(reply) == [200, 200, 200, 401]
    # Sequential requests on one connection.
    with socket.create_connection(("127.0.0.1", srv.http_port), timeout=5) as s:
        for _ in range(3):
            s.sendall(one)
            data = b""
            while b"</svg>" not in data:
                chunk = s.recv(65536)
                assert chunk, "connection closed"
                data += chunk
            assert data.startswith(b"HTTP/1.1 200 ")


def test_https_listener(srv):
    reply = requests.get(srv.https_base + "/", verify=False, timeout=10)
    assert reply.status_code == 200
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", srv.https_port), timeout=5) as raw:
        with context.wrap_socket(raw) as tls:
            cert = tls.getpeercert(binary_form=True)
            assert cert
    # The pair generated at first start is kept in the options.
    config = srv.sign_in().get(srv.base + "/api/v1/config", timeout=10).json()
    assert config["WebHttpsCert"].startswith("-----BEGIN CERTIFICATE-----")
    assert ssl.DER_cert_to_PEM_cert(cert).split() == config["WebHttpsCert"].split()


def test_configured_certificate_is_served(server_factory, tmp_path):
    cert, key = tl.make_cert_pair(str(tmp_path), "configured.test")
    srv = server_factory(options={"WebHttpsCert": cert, "WebHttpsKey": key})
    context = ssl.create_default_context(cafile=None)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", srv.https_port), timeout=5) as raw:
        with context.wrap_socket(raw) as tls:
            served = ssl.DER_cert_to_PEM_cert(tls.getpeercert(binary_form=True))
    assert served.split() == cert.split()


def test_listener_failures_are_contained(server_factory, tmp_path):
    # HTTP port taken: the HTTPS listener serves alone, no fallback.
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as blocker:
        blocker.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        blocker.bind(("::", 0))
        blocker.listen()
        taken = blocker.getsockname()[1]
        srv = server_factory(options={"WebHttpPort": taken}, wait=False)
        tl.wait_until_serving(srv, srv.https_port)
        srv.wait_for_log("http server: listen tcp :%d: bind: address already in use" % taken)
        time.sleep(1.2)
        assert not srv.log_lines("starting default http server")

    # A key that does not belong to the certificate: HTTPS does not run.
    cert, _ = tl.make_cert_pair(str(tmp_path), "one.test")
    _, key = tl.make_cert_pair(str(tmp_path), "two.test")
    srv = server_factory(options={"WebHttpsCert": cert, "WebHttpsKey": key})
    srv.wait_for_log("loading certificate: ")
    assert not tl.port_open(srv.https_port)
    assert requests.get(srv.base + "/", timeout=10).status_code == 200
    time.sleep(1.2)
    assert not srv.log_lines("starting default http server")


def test_fallback_listener(server_factory):
    if tl.port_open(1011):
        pytest.skip("port 1011 is in use")
    srv = server_factory(options={"WebHttpEnabled": False, "WebHttpsEnabled": False}, wait=False)
    srv.wait_for_log("http and https server failed to start, starting default http server on port 1011",
                     timeout=15)
    deadline = time.monotonic() + 10
    while not tl.port_open(1011) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert requests.get("http://127.0.0.1:1011/favicon.svg", timeout=10).status_code == 200
    assert not tl.port_open(srv.http_port)
