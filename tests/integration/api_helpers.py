"""Small helpers of the API black-box tests (accounts, users, notifications,
events, report, updates): calls under /api/v1, the plain-text error reply,
polling, accounts made through the API, and the module fixtures `srv` (one
server for a whole test file) and `admin` (signed in on it)."""
import time

import pytest

import talvex_testlib as tl

API = "/api/v1"


def call(srv, session, method, path, **kwargs):
    return session.request(method, srv.url(API + path), timeout=30, **kwargs)


def expect_error(reply, status, text):
    """The error reply: that status, the text and one line feed, plain text."""
    assert (reply.status_code, reply.text) == (status, text + "\n")
    assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"


def wait_for(fetch, check, timeout=15.0):
    """Polls fetch() until check(value) holds; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = fetch()
        if check(value):
            return value
        if time.monotonic() > deadline:
            raise AssertionError("condition not met; last value %r" % (value,))
        time.sleep(0.1)


def new_account(srv, admin, name, note=""):
    reply = call(srv, admin, "POST", "/accounts", json={"Name": name, "Note": note})
    assert reply.status_code == 200, reply.text
    return reply.json()


@pytest.fixture(scope="module")
def srv():
    server = tl.start_server()
    yield server
    server.cleanup()


@pytest.fixture(scope="module")
def admin(srv):
    return srv.sign_in()
