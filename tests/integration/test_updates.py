"""The available-updates pass-through against a local stub support server:
the request's own path and query reach it, redirects are followed, and its
failures (503, an object, a body that is not JSON, down, silent) become the
server's 500 replies with their log lines."""
import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

import talvex_testlib as tl
from api_helpers import expect_error

ROUTE = "/api/v1/updates/available"
UPDATES = [{"version": "1.1.0", "release": "stable"}, {"version": "1.2.0-rc1", "release": "beta"}]


class Stub:
    """A support server whose answer the test sets: (status, body, delay)."""

    def __init__(self):
        self.answer = (200, json.dumps(UPDATES), 0)
        self.seen = []
        stub = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                stub.seen.append(self.path)
                if self.path.startswith("/moved"):
                    self.send_response(302)
                    self.send_header("Location", ROUTE + "?redirected=1")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                status, body, delay = stub.answer
                if delay:
                    time.sleep(delay)
                data = body.encode()
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        self.http = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.http.daemon_threads = True
        self.port = self.http.server_address[1]
        self.thread = threading.Thread(target=self.http.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def close(self):
        self.http.shutdown()
        self.http.server_close()


@pytest.fixture(scope="module")
def stub():
    s = Stub()
    yield s
    s.close()


@pytest.fixture(scope="module")
def srv(stub):
    server = tl.start_server(options={"SupportServerUrl": stub.url})
    yield server
    server.cleanup()


@pytest.fixture(scope="module")
def admin(srv):
    return srv.sign_in()


def get_updates(srv, session, query=""):
    return session.get(srv.url(ROUTE + query), timeout=40)


def test_pass_through(srv, admin, stub):
    stub.answer = (200, json.dumps(UPDATES), 0)
    reply = get_updates(srv, admin, "?release=stable&version=1.0.9%2Bb&x=a%20b")
    assert reply.status_code == 200, reply.text
    assert reply.headers["Content-Type"] == "application/json"
    assert reply.json() == UPDATES
    assert stub.seen[-1] == ROUTE + "?release=stable&version=1.0.9%2Bb&x=a%20b"
    reply = get_updates(srv, admin)
    assert reply.json() == UPDATES and stub.seen[-1] == ROUTE
    stub.answer = (200, "[]", 0)
    assert get_updates(srv, admin).text == "[]"


@pytest.mark.parametrize("status,body,log", [
    (503, '{"error": "maintenance"}', "unknown response: 503 Service Unavailable"),
    (404, "[]", "unknown response: 404 Not Found"),
    (200, '{"version": "1.1.0"}', "support body: "),
    (200, "[1, 2]", "support body: "),
    (200, "not json", "support body: "),
])
def test_support_server_errors(srv, admin, stub, status, body, log):
    stub.answer = (status, body, 0)
    before = len(srv.log_lines(log))
    expect_error(get_updates(srv, admin), 500, "support server error")
    srv.wait_for_log(log, count=before + 1)


def test_oversized_reply_is_refused(srv, admin, stub):
    # An array of 9 MiB: larger than the server holds in memory for a reply.
    stub.answer = (200, "[" + ",".join(['"%s"' % ("v" * 1022)] * 9216) + "]", 0)
    expect_error(get_updates(srv, admin), 500, "support is not available")
    srv.wait_for_log("reply larger than 8388608 bytes")


def test_redirect_is_followed(stub):
    stub.answer = (200, json.dumps(UPDATES), 0)
    server = tl.start_server(options={"SupportServerUrl": stub.url + "/moved"})
    try:
        reply = get_updates(server, server.sign_in(), "?a=1")
        assert reply.status_code == 200 and reply.json() == UPDATES
        assert stub.seen[-2:] == ["/moved" + ROUTE + "?a=1", ROUTE + "?redirected=1"]
    finally:
        server.cleanup()


@pytest.mark.parametrize("url", ["http://127.0.0.1:%d" % tl.free_port(), "", "not a url"])
def test_support_server_unreachable(url):
    server = tl.start_server(options={"SupportServerUrl": url})
    try:
        expect_error(get_updates(server, server.sign_in()), 500, "support is not available")
        server.wait_for_log("support request: ")
    finally:
        server.cleanup()


def test_permission_4_is_required(srv, admin):
    assert admin.post(srv.url("/api/v1/roles/noupdates"), json=[1, 2, 3, 5]).status_code == 200
    assert admin.post(srv.url("/api/v1/users"), json={"Login": "noupdates", "Password": "secret1",
                                                       "Role": "noupdates"}).status_code == 200
    expect_error(get_updates(srv, srv.sign_in("noupdates", "secret1")), 403, "incorrect access")


def test_silent_support_server_times_out_without_blocking(srv, admin, stub):
    stub.answer = (200, "[]", 25)
    result = {}

    def slow_request():
        started = time.monotonic()
        result["reply"] = get_updates(srv, admin)
        result["elapsed"] = time.monotonic() - started

    waiting = threading.Thread(target=slow_request)
    waiting.start()
    time.sleep(1)
    # Other requests are served while the support request waits.
    for _ in range(5):
        started = time.monotonic()
        assert admin.get(srv.url("/api/v1/user"), timeout=10).status_code == 200
        assert time.monotonic() - started < 2
    waiting.join(40)
    expect_error(result["reply"], 500, "support is not available")
    assert 14 <= result["elapsed"] < 20
    srv.wait_for_log("support request: ")
    stub.answer = (200, json.dumps(UPDATES), 0)
