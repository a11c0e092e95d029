"""Sign-in, sign-out, the session check and the two access wrappers, against
the real server with seeded users."""
import concurrent.futures
import socket
import time

import pytest
import requests

import talvex_testlib as tl

OTHER_ACCOUNT = "5d0e3b7a-0000-4000-8000-00000000acc2"
PASSWORD = "operator-pass"


def documents(oper_digest=None, with_oper=True):
    users = {
        # The admin login passes the session check even when disabled.
        "admin": tl.user_record("admin", tl.ADMIN_PASSWORD, level=90, enabled=False, digest="a" * 64),
        "off": tl.user_record("off", PASSWORD, role="viewer", enabled=False, digest="d" * 64),
    }
    if with_oper:
        users["oper"] = tl.user_record("oper", PASSWORD, role="viewer", digest=oper_digest or "b" * 64)
    return {
        "users.json": users,
        "roles.json": {tl.DEFAULT_ACCOUNT: {"viewer": [5, 8]}},
        "accounts.json": [tl.account_record(tl.DEFAULT_ACCOUNT, "TALVEX", "default account"),
                          tl.account_record(OTHER_ACCOUNT, "Second")],
    }


@pytest.fixture(scope="module")
def srv():
    server = tl.start_server(documents=documents())
    yield server
    server.cleanup()


def auth(base, login, password, headers=None, session=None):
    session = session or requests.Session()
    session.verify = False
    session.trust_env = False
    reply = session.post(base + "/api/v1/auth", params={"a123": login, "a321": password}, headers=headers,
                         timeout=10)
    return session, reply


def set_cookie(reply):
    return reply.headers.get("Set-Cookie", "")


def assert_error(reply, status, text):
    assert reply.status_code == status, reply.text
    assert reply.text == text + "\n"
    assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert reply.headers["X-Content-Type-Options"] == "nosniff"


def test_sign_in_is_case_insensitive_and_sets_the_sealed_cookie(srv):
    session, reply = auth(srv.base, "ADMIN", tl.ADMIN_PASSWORD)
    assert reply.status_code == 200, reply.text
    assert reply.headers["Content-Type"] == "application/json"
    user = reply.json()
    assert user["Login"] == "admin"
    assert user["Password"] == "***"
    assert "Digest" not in user and "AccountId" not in user
    # Level 90: every account.
    assert sorted(a["Id"] for a in user["Accounts"]) == sorted([tl.DEFAULT_ACCOUNT, OTHER_ACCOUNT])
    cookie = set_cookie(reply)
    assert cookie.startswith("_identid=")
    for attribute in ("Path=/", "HttpOnly", "SameSite=Lax", "Expires="):
        assert attribute in cookie
    assert "Secure" not in cookie
    me = session.get(srv.base + "/api/v1/user", timeout=10)
    assert me.status_code == 200
    assert me.json()["Login"] == "admin"

    _, secure = auth(srv.https_base, "admin", tl.ADMIN_PASSWORD)
    assert secure.status_code == 200
    assert "Secure" in set_cookie(secure)


def test_operator_sign_in_lists_only_its_account(srv):
    _, reply = auth(srv.base, "Oper", PASSWORD)
    assert reply.status_code == 200
    assert [a["Id"] for a in reply.json()["Accounts"]] == [tl.DEFAULT_ACCOUNT]


def test_failed_sign_ins_pause_without_holding_up_others(srv):
    admin = srv.sign_in()

    def timed(login, password):
        start = time.monotonic()
        _, reply = auth(srv.base, login, password)
        return reply, time.monotonic() - start

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        unknown = pool.submit(timed, "nobody", "whatever")
        wrong = pool.submit(timed, "admin", "wrong-password")
        time.sleep(0.2)
        start = time.monotonic()
        other = admin.get(srv.base + "/api/v1/info", timeout=10)
        other_took = time.monotonic() - start
        unknown_reply, unknown_took = unknown.result()
        wrong_reply, wrong_took = wrong.result()
    assert_error(unknown_reply, 401, "unknown credentials")
    assert_error(wrong_reply, 401, "not auth")
    assert 0.9 <= unknown_took < 3
    assert 0.9 <= wrong_took < 3
    assert other.status_code == 200
    assert other_took < 0.7


@pytest.mark.skipif(not socket.has_ipv6, reason="no IPv6")
def test_ipv6_clients_have_no_client_address(srv):
    if not tl.port_open(srv.http_port, host="::1"):
        pytest.skip("IPv6 loopback unavailable")
    base = "http://[::1]:%d" % srv.http_port
    _, reply = auth(base, "admin", tl.ADMIN_PASSWORD)
    assert_error(reply, 417, "not valid IP address")
    # Files and the pre-flight still answer.
    assert requests.get(base + "/", timeout=10).status_code == 200


def test_loopback_clients_are_named_by_the_header(srv):
    session, reply = auth(srv.base, "oper", PASSWORD, headers={"X-Remote-IP": "10.0.0.5"})
    assert reply.status_code == 200
    with_header = session.get(srv.base + "/api/v1/user", headers={"x-remote-ip": "10.0.0.5"}, timeout=10)
    assert with_header.status_code == 200
    # Without the header the address becomes 0.0.0.0: another client.
    assert_error(session.get(srv.base + "/api/v1/user", timeout=10), 401, "session is not valid")

    plain, reply = auth(srv.base, "oper", PASSWORD)
    assert plain.get(srv.base + "/api/v1/user", timeout=10).status_code == 200
    assert_error(plain.get(srv.base + "/api/v1/user", headers={"X-Remote-IP": "10.0.0.9"}, timeout=10), 401,
                 "session is not valid")


def test_sign_out_clears_the_cookie(srv):
    session = srv.sign_in()
    reply = session.get(srv.base + "/api/v1/exit", allow_redirects=False, timeout=10)
    assert reply.status_code == 307
    assert reply.headers["Location"] == "/"
    assert set_cookie(reply).startswith("_identid=;")
    assert session.cookies.get("_identid") in (None, "")
    assert_error(session.get(srv.base + "/api/v1/user", timeout=10), 401, "session is not valid")


def test_cookies_that_do_not_belong_to_the_request(srv):
    session = srv.sign_in()
    cookie = session.cookies.get("_identid")
    url = srv.base + "/api/v1/user"
    flipped = cookie[:10] + ("A" if cookie[10] != "A" else "B") + cookie[11:]
    cases = [
        {},                                                          # no cookie
        {"Cookie": "_identid=" + flipped},                           # changed by one byte
        {"Cookie": "_identid=" + cookie, "User-Agent": "other/1.0"}, # another browser
        {"Cookie": "_identid=!!!"},
    ]
    for headers in cases:
        reply = requests.get(url, headers=headers, timeout=10)
        assert_error(reply, 401, "session is not valid")
        assert set_cookie(reply).startswith("_identid=;")
    # Odd casing of header names changes nothing.
    ok = requests.get(url, headers={"cOOKIE": "_identid=" + cookie,
                                    "user-AGENT": session.headers["User-Agent"]}, timeout=10)
    assert ok.status_code == 200


def test_disabled_user_signs_in_but_is_refused(srv):
    session, reply = auth(srv.base, "off", PASSWORD)
    assert reply.status_code == 200
    before = len(srv.log_lines("user is not activated"))
    reply = session.get(srv.base + "/api/v1/user", timeout=10)
    assert_error(reply, 403, "user is not enabled")
    assert "Set-Cookie" not in reply.headers
    srv.wait_for_log("user is not activated", count=before + 1)


def test_level_wrapper(srv):
    oper, _ = auth(srv.base, "oper", PASSWORD)
    for path in ("/api/v1/config", "/api/v1/info", "/api/v1/logs"):
        assert_error(oper.get(srv.base + path, timeout=10), 403, "forbidden access")
    assert srv.sign_in().get(srv.base + "/api/v1/config", timeout=10).status_code == 200


def test_account_header(srv):
    oper, _ = auth(srv.base, "oper", PASSWORD)
    admin = srv.sign_in()
    url = srv.base + "/api/v1/user"
    assert_error(oper.get(url, headers={"account": OTHER_ACCOUNT}, timeout=10), 403, "forbidden access")
    assert oper.get(url, headers={"Account": tl.DEFAULT_ACCOUNT}, timeout=10).status_code == 200
    assert oper.get(url, headers={"account": ""}, timeout=10).status_code == 200
    assert admin.get(url, headers={"ACCOUNT": OTHER_ACCOUNT}, timeout=10).status_code == 200


def test_permission_check(srv):
    """Step 4 of the session check, on a route behind a permission the role lacks."""
    admin = srv.sign_in()
    probe = admin.post(srv.base + "/api/v1/agents/1/restart", timeout=10)
    if probe.headers.get("Content-Type", "").startswith("text/html"):
        pytest.skip("no permission route registered in this build")
    oper, _ = auth(srv.base, "oper", PASSWORD)
    reply = oper.post(srv.base + "/api/v1/agents/1/restart", timeout=10)
    assert_error(reply, 403, "incorrect access")
    assert "Set-Cookie" not in reply.headers
    srv.wait_for_log("incorrect access for oper with Power Agents")


def test_sessions_end_with_the_user_or_its_digest(server_factory):
    srv = server_factory(documents=documents())
    oper, reply = auth(srv.base, "oper", PASSWORD)
    assert reply.status_code == 200
    admin = srv.sign_in()

    # Same Key, the operator's digest changed: its session ends, admin's stays.
    srv.restart(documents=documents(oper_digest="c" * 64))
    reply = oper.get(srv.base + "/api/v1/user", timeout=10)
    assert_error(reply, 401, "digest is not valid")
    assert set_cookie(reply).startswith("_identid=;")
    srv.wait_for_log("level=error msg=digest is not valid")
    assert admin.get(srv.base + "/api/v1/user", timeout=10).status_code == 200

    oper, _ = auth(srv.base, "oper", PASSWORD)
    srv.restart(documents=documents(with_oper=False))
    reply = oper.get(srv.base + "/api/v1/user", timeout=10)
    assert_error(reply, 401, "login is not valid")
    assert set_cookie(reply).startswith("_identid=;")
    srv.wait_for_log("level=error msg=login is not valid")

    # A new Key ends every session.
    srv.restart(documents=documents(), options={"Key": tl.random_key()})
    assert_error(admin.get(srv.base + "/api/v1/user", timeout=10), 401, "session is not valid")
