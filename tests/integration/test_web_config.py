"""The system routes: the options (read, change, restarts), the server's
identity and the end of the log."""
import json
import os
import sqlite3
import time

import pytest
import requests

import talvex_testlib as tl

HIDDEN = ("Key", "WebHttpsKey", "InitialAdminPassword", "RemoteViewerPassword")


def config_events(srv):
    path = srv.path("db.sqlite3")
    if not os.path.exists(path):
        return []
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5) as db:
        try:
            return db.execute("SELECT Type, AccountId, Source, Message, Details FROM events "
                              "WHERE Message = 'system config changed' ORDER BY Id").fetchall()
        except sqlite3.OperationalError:
            return []


def wait_for_events(srv, count, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        events = config_events(srv)
        if len(events) >= count or time.monotonic() > deadline:
            return events
        time.sleep(0.1)


def post_config(session, srv, body, port=None):
    base = "http://127.0.0.1:%d" % (port or srv.http_port)
    return session.post(base + "/api/v1/config", data=json.dumps(body) if not isinstance(body, str) else body,
                        headers={"Content-Type": "application/json"}, timeout=10)


def test_config_round_trip(server):
    admin = server.sign_in()
    reply = admin.get(server.base + "/api/v1/config", timeout=10)
    assert reply.status_code == 200
    config = reply.json()
    for key in HIDDEN:
        assert key not in config
    assert list(config)[:5] == ["Backup", "WebHttpEnabled", "WebHttpPort", "WebHttpsEnabled", "WebHttpsPort"]
    assert config["TypeLog"] == "debug"
    assert config["WebHttpPort"] == server.http_port

    # Posting the reply back changes nothing but writes an event.
    assert post_config(admin, server, config).text == "ok"
    assert admin.get(server.base + "/api/v1/config", timeout=10).json() == config
    events = wait_for_events(server, 1)
    assert len(events) == 1
    event_type, account, source, message, details = events[0]
    assert (event_type, account, source, message) == (2, tl.DEFAULT_ACCOUNT, "admin", "system config changed")
    assert json.loads(details) == config

    # {} as well: "ok", an event, no restart.
    assert post_config(admin, server, {}).text == "ok"
    assert len(wait_for_events(server, 2)) == 2
    time.sleep(0.3)
    assert len(server.log_lines("starting http server on port")) == 1


@pytest.mark.parametrize("body,text", [
    ({"WebHttpEnabled": False, "WebHttpsEnabled": False}, "cannot disable http and https together"),
    ({"Backup": True, "WebHttpPort": "x"}, None),
    ({"TypeLog": 3}, None),
    ("{\"Backup\": true", None),
    ("[1]", None),
])
def test_refused_changes(shared_server, body, text):
    srv = shared_server
    admin = srv.sign_in()
    before = admin.get(srv.base + "/api/v1/config", timeout=10).json()
    events = len(config_events(srv))
    reply = post_config(admin, srv, body)
    assert reply.status_code == 400
    assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"
    if text:
        assert reply.text == text + "\n"
    else:
        assert len(reply.text) > 1 and reply.text.endswith("\n")
    assert admin.get(srv.base + "/api/v1/config", timeout=10).json() == before
    time.sleep(0.2)
    assert len(config_events(srv)) == events


def test_level_change_applies_at_once(server):
    admin = server.sign_in()
    assert post_config(admin, server, {"TypeLog": "error"}).text == "ok"
    # Logged after the level was set: at "error" the info line is not written.
    assert post_config(admin, server, {"TypeLog": "WARN"}).text == "ok"
    assert admin.get(server.base + "/api/v1/config", timeout=10).json()["TypeLog"] == "warning"
    assert post_config(admin, server, {"typelog": "info"}).text == "ok"
    server.wait_for_log("config is changed")
    time.sleep(0.2)
    assert len(server.log_lines("msg=config is changed")) == 1
    # The events are written whatever the level.
    assert len(wait_for_events(server, 3)) == 3


def test_port_change_restarts_the_web_listeners_only(server):
    admin = server.sign_in()
    tunnel_open = tl.port_open(server.tcp_port)
    new_port = tl.free_port()
    reply = post_config(admin, server, {"WebHttpPort": new_port})
    assert reply.status_code == 200
    assert reply.text == "ok"

    deadline = time.monotonic() + 10
    while not tl.port_open(new_port) and time.monotonic() < deadline:
        time.sleep(0.05)
    new_base = "http://127.0.0.1:%d" % new_port
    # The same session works on the new port; the old one is closed.
    assert admin.get(new_base + "/api/v1/config", timeout=10).json()["WebHttpPort"] == new_port
    assert not tl.port_open(server.http_port)
    assert requests.get(server.https_base + "/favicon.svg", verify=False, timeout=10).status_code == 200
    server.wait_for_log("http server: http: Server closed")
    server.wait_for_log("starting http server on port %d" % new_port)
    # The tunnel listener is left alone.
    assert tl.port_open(server.tcp_port) == tunnel_open
    # Even when the restart comes within the first start's one-second check.
    assert not server.log_lines("starting default http server"), server.log_text()[-3000:]


def test_info_and_logs(server_factory):
    earlier = "".join("time=2024-01-01T00:00:00Z level=info msg=earlier line %d\n" % i for i in range(1000))
    srv = server_factory(files={"log.txt": earlier})
    admin = srv.sign_in()
    info = admin.get(srv.base + "/api/v1/info", timeout=10).json()
    assert list(info) == ["ID", "Type", "Version"]

    reply = admin.get(srv.base + "/api/v1/logs", timeout=10)
    assert reply.status_code == 200
    assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"
    lines = reply.text.split("\n")
    assert lines[-1] == ""
    lines = lines[:-1]
    assert len(lines) == 499
    file_lines = srv.log_text().split("\n")[:-1]
    # The newest lines in file order: a run of the file that reaches (nearly) its end.
    start = file_lines.index(lines[0])
    assert file_lines[start:start + 499] == lines
    assert len(file_lines) - (start + 499) < 5
    assert any("starting server" in line for line in lines)


def test_logs_without_a_log_file(server):
    admin = server.sign_in()
    os.rename(server.path("log.txt"), server.path("log.moved"))
    reply = admin.get(server.base + "/api/v1/logs", timeout=10)
    assert reply.status_code == 500
    assert reply.text == "bad request\n"
