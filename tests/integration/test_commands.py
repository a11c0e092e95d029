"""The command route against a real server and scripted agents: every
command's message to the agent and its answer, time-outs, the unknown
command, certificate uploads and "remote"."""
import re
import time
import uuid

import pytest

import talvex_testlib as tl
from agent_script import db_rows
from answering_agents import NO_ANSWER, AgentHub

API = "/api/v1"
COMMAND_TIMEOUT = 1
REMOTE_WAIT = 2

CERTIFICATE = (
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBgjCCASmgAwIBAgIUGGmHnYkEeMo1WGoe2hvP4kJ7KmwwCgYIKoZIzj0EAwIw\n"
    "FjEUMBIGA1UEAwwLdGFsdmV4LXRlc3QwIBcNMjYxMjE1MDg1NzQzWhgPMjEyNjEx\n"
    "MjEwODU3NDNaMBYxFDASBgNVBAMMC3RhbHZleC10ZXN0MFkwEwYHKoZIzj0CAQYI\n"
    "KoZIzj0DAQcDQgAE86havukeCUXUNauRTNjZjgVDOINjDEVE6zeLSqAeA9pLywcD\n"
    "Z5T7qZioLC+vfIv9FLdlu7T13BfK7pNX8kOLIKNTMFEwHQYDVR0OBBYEFOscdWAO\n"
    "CRS2dU4WUiXa0bDksao7MB8GA1UdIwQYMBaAFOscdWAOCRS2dU4WUiXa0bDksao7\n"
    "MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDRwAwRAIgOO3rgM7BkyNiytzs\n"
    "o1YvEyYYNharfgc65B6RCHjPq9MCIEMxoEsIPYv5UYGlhO5CPTZn1jJChmzZ4JHc\n"
    "4qTaOL7h\n"
    "-----END CERTIFICATE-----\n")
TOKEN = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


@pytest.fixture(scope="module")
def env():
    server = tl.start_server(options={"CommandTimeoutSec": COMMAND_TIMEOUT, "RemoteTunnelWaitSec": REMOTE_WAIT})
    hub = AgentHub()
    admin = server.sign_in()
    yield server, hub, admin
    hub.close()
    server.cleanup()


@pytest.fixture
def agent(env):
    server, hub, admin = env
    return hub.connect(server, admin, "cmd-" + uuid.uuid4().hex[:12])


def command(env, agent_id, path, method="post", **kwargs):
    server, _, admin = env
    return admin.request(method, server.url("%s/agents/%s/%s" % (API, agent_id, path)), **kwargs)


def events(env):
    """Messages of the stored events (each is on record before its request is answered)."""
    return [row[0] for row in db_rows(env[0], 'SELECT "Message" FROM "events" ORDER BY "Id"')]


@pytest.mark.parametrize("path, method, action, data", [
    ("restart", "post", "restart", None),
    ("RESTART", "get", "restart", None),
    ("shutdown", "put", "shutdown", None),
    ("status", "post", "status", None),
    ("helpMe", "post", "helpMe", None),
    ("delCertificate/corp-ca", "post", "delCertificate", "corp-ca"),
    ("update/2.4.1", "post", "update", {"type": "remote", "version": "2.4.1"}),
    ("update", "post", "update", {"type": "remote", "version": ""}),
    ("getSettings", "post", "getSettings", None),
    ("GetConnections", "delete", "getConnections", None),
])
def test_command_reaches_the_agent(env, agent, path, method, action, data):
    if action == "getSettings":
        agent.answer(action, {})
    elif action == "getConnections":
        agent.answer(action, [])
    mark = agent.mark()
    reply = command(env, agent.id, path, method)
    assert (reply.status_code, reply.text) == (200, "ok")
    sent = agent.wait_for(action, after=mark, pushed=data is not None or None)
    assert 100000 <= sent["id"] <= 999998
    if data is not None:
        assert sent["data"] == data
    name = path.split("/")[0].lower()
    assert "send command %s to agent %s(%d) by " % (name, agent.name, agent.id) in events(env)


def test_fetched_settings_and_connections_are_stored(env, agent):
    server, _, admin = env
    agent.answer("getSettings", {"Interval": 7})
    agent.answer("getConnections", [{"Name": "own vnc", "Type": "vnc", "Address": "127.0.0.1:5900",
                                     "AccountPassword": "agent-pw"}])
    assert command(env, agent.id, "getSettings").text == "ok"
    assert command(env, agent.id, "getConnections").text == "ok"
    assert admin.get(server.url("%s/agents/%d/settings" % (API, agent.id))).json() == {"Interval": 7}
    shown = admin.get(server.url("%s/agents/%d/connections" % (API, agent.id))).json()
    assert [(c["Name"], c["Custom"], c["AccountPassword"]) for c in shown] == [("own vnc", True, "***")]


@pytest.mark.parametrize("path, action, log_line", [
    ("restart", "restart", "sending command restart: timeout"),
    ("shutdown", "shutdown", "sending command shutdown: timeout"),
    ("delCertificate/x", "delCertificate", "sending command del cert: timeout"),
    ("update/1.0", "update", "sending command update: timeout"),
    ("getSettings", "getSettings", "getting settings: timeout"),
    ("getConnections", "getConnections", "getting connections: timeout"),
])
def test_command_without_answer_times_out(env, agent, path, action, log_line):
    server, _, _ = env
    agent.answer(action, NO_ANSWER)
    reply = command(env, agent.id, path)
    assert (reply.status_code, reply.text) == (500, "timeout\n")
    assert log_line in server.log_text()


def test_commands_wait_side_by_side(env):
    """Several operators' commands wait at once on several agents; each is answered."""
    import concurrent.futures
    server, hub, admin = env
    agents = [hub.connect(server, admin, "par-" + uuid.uuid4().hex[:12]) for _ in range(4)]
    for a in agents:
        a.answer("restart", NO_ANSWER)
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        started = [pool.submit(command, env, a.id, "restart") for a in agents for _ in range(2)]
        replies = [f.result() for f in started]
    assert [r.text for r in replies] == ["timeout\n"] * 8
    for a in agents:
        assert len(a.received("restart")) == 2


def test_unknown_command_is_recorded(env, agent):
    server, _, _ = env
    mark = agent.mark()
    reply = command(env, agent.id, "Reboot")
    assert (reply.status_code, reply.text) == (400, "unknown command\n")
    assert "unknown command: reboot" in server.log_text()
    assert "send command reboot to agent %s(%d) by " % (agent.name, agent.id) in events(env)
    # An agent path that no other row takes with this method is a command too.
    assert command(env, agent.id, "connections").text == "unknown command\n"
    assert [m["action"] for m in agent.received(after=mark)
            if m["action"] not in ("ping", "status", "getSettings", "getConnections")] == []


def test_refusals_before_the_command(env, agent):
    server, hub, admin = env
    offline = hub.connect(server, admin, "off-" + uuid.uuid4().hex[:12])
    offline.close()
    wait_offline(env, offline)
    before = events(env)
    cases = [
        ("abc", {}, 400, "agent was not found\n"),
        (str(agent.id), {"account": str(uuid.uuid4())}, 403, "forbidden access\n"),
        (str(offline.id), {}, 400, "agent is offline\n"),
    ]
    for agent_id, headers, status, text in cases:
        reply = command(env, agent_id, "restart", headers=headers)
        assert (reply.status_code, reply.text) == (status, text), agent_id
    assert events(env) == before


def wait_offline(env, agent, timeout=10.0):
    server, _, admin = env
    deadline = time.monotonic() + timeout
    while True:
        listed = admin.get(server.url(API + "/agents"), params={"search": agent.serial}).json()["Data"]
        if listed and not listed[0]["Online"]:
            return
        assert time.monotonic() < deadline, "agent still online"
        time.sleep(0.05)


def upload(env, agent, files):
    return command(env, agent.id, "uploadCertificate", files=files)


def test_certificate_upload(env, agent):
    server, _, _ = env
    whole = CERTIFICATE + "-----BEGIN CERTIFICATE-----\nnot checked\n-----END CERTIFICATE-----\n"
    mark = agent.mark()
    reply = upload(env, agent, {"file": ("corp.pem", whole)})
    assert (reply.status_code, reply.text) == (200, "ok")
    sent = agent.wait_for("uploadCertificate", after=mark)
    assert sent["data"] == {"name": "corp.pem", "cert": whole}

    no_pem = upload(env, agent, {"file": ("x.pem", "plain text, no block")})
    assert (no_pem.status_code, no_pem.text) == (500, "failed to parse certificate PEM\n")

    not_cert = upload(env, agent, {"file": ("x.pem", "-----BEGIN CERTIFICATE-----\naGVsbG8=\n"
                                                     "-----END CERTIFICATE-----\n")})
    assert not_cert.status_code == 500 and not_cert.text.strip()
    assert "failed to parse certificate: " in server.log_text()

    no_file = upload(env, agent, {"other": ("x.pem", CERTIFICATE)})
    assert no_file.status_code == 500 and no_file.text.startswith("file size: ")
    assert "upload cert: file size: " in server.log_text()
    assert len(agent.received("uploadCertificate")) == 1


def test_remote_success(env, agent):
    server, _, _ = env
    tokens = []
    for body in ({"Title": "Support", "Text": "May I?", "Type": 2, "Timeout": 30}, None):
        mark = agent.mark()
        reply = command(env, agent.id, "remote", json=body)
        assert reply.status_code == 200
        assert reply.headers["Content-Type"].startswith("text/plain")
        match = re.fullmatch(r"/remote/view\.html\?token=(.{36})&password=vordel", reply.text)
        assert match, reply.text
        token = match.group(1)
        assert TOKEN.match(token)
        sent = agent.wait_for("remote", after=mark)["data"]
        assert sent["token"] == token
        assert sent["port"] == str(server.tcp_port)
        tokens.append(token)
        if body:
            assert (sent["title"], sent["text"], sent["type"], sent["timeout"]) == ("Support", "May I?", 2, 30)
        else:
            assert (sent["title"], sent["text"], sent["type"], sent["timeout"]) == ("", "", 0, 0)
    assert tokens[0] != tokens[1]


@pytest.mark.parametrize("answer, text", [
    ({"status": "denied"}, "Remote response: denied\n"),
    ("busy", "Remote response: unknown response\n"),
    (NO_ANSWER, "Remote response: timeout\n"),
])
def test_remote_failure(env, agent, answer, text):
    server, _, _ = env
    agent.answer("remote", answer)
    reply = command(env, agent.id, "remote", json={})
    assert (reply.status_code, reply.text) == (500, text)
    assert "sending command remote: " + text.split(": ", 1)[1].strip() in server.log_text()
