"""The agent WebSocket /api/v1/ws, driven by scripted agents against the real
server: registration, reports, settings and connections both ways, numbered
commands, bad input, the retirement of an older connection and the timers.

One server serves the whole file; every test uses serials of its own. The
slow timer cases (10 s of silence, the 20 s fetch) run side by side in one
test."""
import asyncio
import json
import os
import re
import subprocess
import time

import pytest
import requests

import talvex_testlib as tl
from agent_script import NUMBER_HIGH, NUMBER_LOW, connect, db_rows

COMMAND_TIMEOUT = 2
LIMIT = 4 * 1024 * 1024


@pytest.fixture(scope="module")
def srv():
    server = tl.start_server(options={"CommandTimeoutSec": COMMAND_TIMEOUT})
    yield server
    server.cleanup()


@pytest.fixture(scope="module")
def api(srv):
    return srv.sign_in()


def run(coroutine):
    return asyncio.run(coroutine)


def find_agent(srv, api, serial):
    reply = api.get(srv.url("/api/v1/agents"), params={"count": -1}, timeout=10)
    assert reply.status_code == 200, reply.text
    for agent in reply.json()["Data"]:
        if agent["Serial"] == serial:
            return agent
    return None


async def eventually(check, timeout=5.0, what="condition"):
    """Polls check() (run in a thread, it may call the API) until it returns a true value."""
    deadline = time.monotonic() + timeout
    while True:
        value = await asyncio.to_thread(check)
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("%s not reached within %.1fs" % (what, timeout))
        await asyncio.sleep(0.1)


def in_range(number):
    return isinstance(number, int) and not isinstance(number, bool) and NUMBER_LOW <= number <= NUMBER_HIGH


def log_count(srv, text):
    return len(srv.log_lines(text))


# ---- the upgrade and the first messages ----

def test_upgrade_then_auth_ping_and_status(srv):
    async def scenario():
        agent = await connect(srv)
        server_header = agent.ws.response_headers.get("Server", "")
        assert "beast" not in server_header.lower()
        await agent.expect("auth", timeout=5)
        when, raw, first = agent.seen[0]
        # One JSON object in a text message with a trailing line feed, about a second after the upgrade.
        assert isinstance(raw, str) and raw.endswith("\n")
        assert first == {"id": first["id"], "action": "auth"}
        assert in_range(first["id"])
        assert when - agent.opened_at >= 0.8
        # Unregistered, it still gets "ping" and "status" every 2 seconds.
        await agent.expect("ping", timeout=4)
        await agent.expect("status", timeout=1)
        await agent.send("pong")
        await agent.expect("ping", timeout=3)
        numbers = [m["id"] for _, _, m in agent.seen]
        assert all(in_range(n) for n in numbers)
        assert "getSettings" not in agent.actions()
        await agent.close()

    run(scenario())


def test_request_that_is_not_an_upgrade(srv):
    reply = requests.get(srv.url("/api/v1/ws"), timeout=5)
    assert reply.status_code == 400
    assert reply.text == "couldn't open websocket connection\n"
    srv.wait_for_log("level=error msg=custom websocket error:")
    srv.wait_for_log("level=error msg=couldn't open websocket connection:")


# ---- registration ----

def test_registration_defaults_and_first_time_event(srv, api):
    serial = "reg-defaults-1"

    async def scenario():
        agent = await connect(srv)
        await agent.register(serial)
        record = find_agent(srv, api, serial)
        assert record["Name"] == serial
        assert record["MacAddress"] == serial
        assert record["Version"] == "unknown"
        assert record["Online"] is True
        assert record["AccountId"] == tl.DEFAULT_ACCOUNT
        await agent.close()
        await eventually(lambda: not find_agent(srv, api, serial)["Online"], what="offline after close")

        # The same serial again, with a name, MAC and version: same record, no second event.
        again = await connect(srv)
        await again.register(serial, name="desk-7", mac="02:00:00:00:00:07", version="2.1")
        second = find_agent(srv, api, serial)
        assert second["Id"] == record["Id"]
        assert (second["Name"], second["MacAddress"], second["Version"]) == ("desk-7", "02:00:00:00:00:07", "2.1")
        assert second["Online"] is True
        await again.close()
        return record["Id"]

    agent_id = run(scenario())
    rows = db_rows(srv, "SELECT Type, AccountId, Source, Message FROM events WHERE Source = ? AND Message LIKE ?",
                   str(agent_id), "new agent %")
    assert rows == [(1, tl.DEFAULT_ACCOUNT, str(agent_id), "new agent %s(%d)" % (serial, agent_id))]


def test_unregistered_agent_and_bad_auth(srv, api):
    serial = "reg-unregistered-1"

    async def scenario():
        agent = await connect(srv)
        await agent.expect("auth")
        warnings = log_count(srv, "not authorized agent")
        await agent.send("status", {"mem": 1, "cpu": 2})
        await agent.send("event", {"Message": "nope"})
        # Still answered: ping.
        await agent.send("ping")
        await agent.expect("pong")
        await eventually(lambda: log_count(srv, "not authorized agent") >= warnings + 2, what="warnings")
        # A numeric serial is no serial: the connection stays open and unregistered.
        await agent.send("auth", {"serial": 12345})
        srv.wait_for_log("didn't receive serial from agent")
        await agent.send("ping")
        await agent.expect("pong")
        assert find_agent(srv, api, "12345") is None
        # A text serial then registers on the same connection; a second auth changes nothing.
        await agent.send("auth", {"serial": serial, "name": "first"})
        await agent.send("getSettings")
        await agent.expect("getSettings", with_data=True)
        await agent.send("auth", {"serial": serial + "-other", "name": "second"})
        srv.wait_for_log("agent already authorized")
        await agent.send("ping")
        await agent.expect("pong")
        assert find_agent(srv, api, serial)["Name"] == "first"
        assert find_agent(srv, api, serial + "-other") is None
        await agent.close()

    run(scenario())


# ---- reports ----

def test_status_event_and_help_request(srv, api):
    serial = "report-1"

    async def scenario():
        agent = await connect(srv)
        await agent.register(serial, name="report-host")
        agent_id = find_agent(srv, api, serial)["Id"]
        await agent.send("status", {"mem": 12.9, "cpu": 99.99, "system": "Linux 5.15.0 x86_64"})
        await eventually(lambda: find_agent(srv, api, serial)["Stats"]["Mem"] == 12, what="stats")
        stats = find_agent(srv, api, serial)["Stats"]
        assert stats == {"Mem": 12, "CPU": 99, "System": "Linux (x64)", "Raw": "Linux 5.15.0 x86_64"}
        rows = db_rows(srv, "SELECT Type, Details FROM statistics WHERE AgentId = ?", agent_id)
        assert [(t, json.loads(d)) for t, d in rows] == [(1, {"Mem": 12, "CPU": 99})]

        # No system text: "Unknown"; figures that are not numbers count as 0.
        await agent.send("status", {"mem": "lots", "cpu": -3.7})
        await eventually(lambda: find_agent(srv, api, serial)["Stats"].get("System") == "Unknown", what="unknown")
        assert find_agent(srv, api, serial)["Stats"]["CPU"] == -3

        await agent.send("event", {"Message": "disk almost full", "disk": "C:"})
        await agent.send("helpMe")
        await agent.send("ping")
        await agent.expect("pong")
        await agent.close()
        return agent_id

    agent_id = run(scenario())
    events = db_rows(srv, "SELECT Type, AccountId, Message, Details FROM events WHERE Source = ? AND Message = ?",
                     str(agent_id), "disk almost full")
    assert len(events) == 1
    assert events[0][:3] == (1, tl.DEFAULT_ACCOUNT, "disk almost full")
    assert json.loads(events[0][3]) == {"Message": "disk almost full", "disk": "C:"}
    notes = db_rows(srv, "SELECT Type, Level, Message, Done FROM notifications WHERE AgentId = ?", agent_id)
    assert notes == [(1, 0, "report-host requested help", 0)]


# ---- settings and connections ----

def test_settings_and_connections_from_the_agent(srv, api):
    serial = "exchange-agent-1"

    async def scenario():
        agent = await connect(srv)
        await agent.register(serial)
        agent_id = find_agent(srv, api, serial)["Id"]
        await agent.send("setSettings", {"language": "de", "depth": 3})
        await agent.send("getSettings", id=777)
        reply = await agent.expect("getSettings", with_data=True)
        assert reply["data"] == {"language": "de", "depth": 3}
        assert in_range(reply["id"]) and reply["id"] != 777
        settings = api.get(srv.url("/api/v1/agents/%d/settings" % agent_id), timeout=5).json()
        assert settings == {"language": "de", "depth": 3}

        listed = [{"Name": "desk", "Type": "vnc", "Address": "10.1.1.1:5900",
                   "AccountPassword": "desk-secret-4711"},
                  "not a connection",
                  {"Name": "", "Type": "rdp"}]
        await agent.send("setConnections", listed)
        await agent.send("getConnections")
        reply = await agent.expect("getConnections", with_data=True)
        assert [(c["Name"], c["Type"], c["Address"], c["AccountPassword"], c["Custom"]) for c in reply["data"]] == \
            [("desk", "vnc", "10.1.1.1:5900", "desk-secret-4711", True)]
        # The debug line shows the list with the password masked.
        assert any("new connections:" in line and "***" in line for line in srv.log_lines())
        assert "desk-secret-4711" not in srv.log_text()
        public = api.get(srv.url("/api/v1/agents/%d/connections" % agent_id), timeout=5).json()
        assert [(c["Name"], c["AccountPassword"]) for c in public] == [("desk", "***")]

        # Data of the wrong kind clears: settings that are not an object, a list that is not an array.
        await agent.send("setSettings", ["not", "an", "object"])
        await agent.send("setConnections", {"not": "an array"})
        await agent.send("getSettings")
        assert (await agent.expect("getSettings", with_data=True))["data"] == {}
        await agent.send("getConnections")
        assert (await agent.expect("getConnections", with_data=True))["data"] == []
        await agent.close()

    run(scenario())


def test_settings_and_connections_from_the_operator(srv, api):
    serial = "exchange-operator-1"

    async def scenario():
        agent = await connect(srv, answer_pings=True)
        await agent.register(serial)
        agent_id = find_agent(srv, api, serial)["Id"]
        base = srv.url("/api/v1/agents/%d" % agent_id)

        # An operator's change is pushed to the agent.
        reply = await asyncio.to_thread(api.post, base + "/settings", json={"theme": "dark"}, timeout=5)
        assert reply.status_code == 200, reply.text
        pushed = await agent.expect("getSettings", with_data=True)
        assert pushed["data"] == {"theme": "dark"} and in_range(pushed["id"])

        # The operator asks the agent: a numbered request without data, the answer is stored.
        async def ask(command, answer):
            request = asyncio.ensure_future(asyncio.to_thread(api.post, base + "/" + command, timeout=10))
            asked = await agent.expect(command, with_data=False)
            assert in_range(asked["id"]) and "data" not in asked
            await agent.send(command, answer, id=asked["id"])
            return await request

        reply = await ask("getSettings", {"theme": "light", "volume": 4})
        assert (reply.status_code, reply.text) == (200, "ok")
        assert api.get(base + "/settings", timeout=5).json() == {"theme": "light", "volume": 4}
        reply = await ask("getSettings", ["an", "array"])
        assert reply.status_code == 200
        assert api.get(base + "/settings", timeout=5).json() == {}

        reply = await ask("getConnections", [{"Name": "vnc-1", "Type": "vnc", "Address": "127.0.0.1:5901"}])
        assert reply.status_code == 200
        assert [c["Name"] for c in api.get(base + "/connections", timeout=5).json()] == ["vnc-1"]
        reply = await ask("getConnections", {"an": "object"})
        assert reply.status_code == 200
        assert api.get(base + "/connections", timeout=5).json() == []
        await agent.close()

    run(scenario())


# ---- commands ----

def test_command_answers_timeout_and_matching_by_number(srv, api):
    serial = "commands-1"

    async def scenario():
        agent = await connect(srv, answer_pings=True)
        await agent.register(serial)
        agent_id = find_agent(srv, api, serial)["Id"]
        base = srv.url("/api/v1/agents/%d" % agent_id)

        def command(path):
            return asyncio.ensure_future(asyncio.to_thread(api.post, base + path, timeout=15))

        # Answered: "ok"; the data of the answer is not looked at.
        pending = command("/restart")
        asked = await agent.expect("restart")
        await agent.send("restart", "whatever", id=asked["id"])
        reply = await pending
        assert (reply.status_code, reply.text) == (200, "ok")

        # An answer is matched by its number whatever its action: this "status"
        # answers the update and is not stored as a report.
        rows_before = db_rows(srv, "SELECT COUNT(*) FROM statistics WHERE AgentId = ?", agent_id)[0][0]
        pending = command("/update/3.0.1")
        asked = await agent.expect("update")
        assert asked["data"] == {"type": "remote", "version": "3.0.1"}
        await agent.send("status", {"mem": 50, "cpu": 50}, id=asked["id"])
        reply = await pending
        assert (reply.status_code, reply.text) == (200, "ok")

        # Not answered: "timeout" after CommandTimeoutSec; the late answer is an ordinary message.
        started = time.monotonic()
        pending = command("/shutdown")
        asked = await agent.expect("shutdown")
        reply = await pending
        assert (reply.status_code, reply.text) == (500, "timeout\n")
        assert time.monotonic() - started >= COMMAND_TIMEOUT - 0.2
        await agent.send("shutdown", {"late": True}, id=asked["id"])
        await asyncio.to_thread(srv.wait_for_log, "unknown message: shutdown")

        # Several commands wait at once, each for its own number.
        first, second = command("/delCertificate/one"), command("/delCertificate/two")
        a = await agent.expect("delCertificate")
        b = await agent.expect("delCertificate")
        assert a["id"] != b["id"] and {a["data"], b["data"]} == {"one", "two"}
        await agent.send("delCertificate", None, id=b["id"])
        await agent.send("delCertificate", None, id=a["id"])
        assert [(await first).status_code, (await second).status_code] == [200, 200]
        assert db_rows(srv, "SELECT COUNT(*) FROM statistics WHERE AgentId = ?", agent_id)[0][0] == rows_before
        await agent.close()

    run(scenario())


# ---- bad input ----

BAD_INPUT = [
    ("not json", dict(raw="this is not json")),
    ("binary garbage", dict(raw=b"\x00\xff\xfe\x01\x80garbage", binary=True)),
    ("id not integral", dict(raw='{"id": 12.5, "action": "ping"}')),
    ("id a text", dict(raw='{"id": "12", "action": "ping"}')),
    ("action not text", dict(raw='{"id": 1, "action": 7}')),
    ("over the size limit", dict(raw="x" * (LIMIT + 1))),
]


def test_bad_input_ends_only_that_connection(srv, api):
    async def scenario():
        bystander = await connect(srv, answer_pings=True)
        await bystander.register("bad-input-bystander")
        for name, message in BAD_INPUT:
            agent = await connect(srv)
            await agent.register("bad-input-%s" % name.replace(" ", "-"))
            errors = log_count(srv, "couldn't read json message")
            await agent.send(None, **message)
            await agent.wait_closed(timeout=5)
            await eventually(lambda: log_count(srv, "couldn't read json message") > errors, what=name)
            assert not find_agent(srv, api, "bad-input-%s" % name.replace(" ", "-"))["Online"], name

        # An event without a Message text is a protocol violation: that connection ends.
        agent = await connect(srv)
        await agent.register("bad-input-event")
        await agent.send("event", {"message": "lower-case key"})
        await agent.wait_closed(timeout=5)
        await eventually(lambda: not find_agent(srv, api, "bad-input-event")["Online"], what="event offline")

        # Valid JSON in a binary message is read; an unknown action is only logged.
        agent = await connect(srv)
        await agent.register("bad-input-tolerated")
        await agent.send(None, raw='{"id": 3, "action": "ping"}', binary=True)
        await agent.expect("pong")
        await agent.send("noSuchAction", {"x": 1})
        await asyncio.to_thread(srv.wait_for_log, "unknown message: noSuchAction, data: map[x:1]")
        await agent.send("ping")
        await agent.expect("pong")
        assert not agent.closed.is_set()
        await agent.close()

        # The bystander never noticed.
        await bystander.send("ping")
        await bystander.expect("pong")
        assert not bystander.closed.is_set()
        assert find_agent(srv, api, "bad-input-bystander")["Online"]
        await bystander.close()

    run(scenario())
    assert srv.alive()


# ---- the older connection of a re-registering agent ----

def test_newer_connection_retires_the_older(srv, api):
    serial = "retire-1"

    async def scenario():
        older = await connect(srv, answer_pings=True)
        await older.register(serial)
        newer = await connect(srv, answer_pings=True)
        await newer.register(serial)
        await older.expect("noauth", timeout=5)
        await older.wait_closed(timeout=5)
        await asyncio.to_thread(srv.wait_for_log, ": noauth")
        # The older connection's teardown leaves the agent online, reachable on the newer one.
        await asyncio.sleep(0.5)
        record = find_agent(srv, api, serial)
        assert record["Online"] is True
        reply = await asyncio.to_thread(api.post, srv.url("/api/v1/agents/%d/status" % record["Id"]), timeout=5)
        assert reply.status_code == 200
        await newer.expect("status")
        await newer.close()
        await eventually(lambda: not find_agent(srv, api, serial)["Online"], what="offline")

    run(scenario())


# ---- the timers: 10 seconds of silence, the fetch after 20 and 25 seconds ----

def test_silence_and_fetch_timers(srv, api):
    async def silent():
        agent = await connect(srv)
        await agent.register("timers-silent")
        registered = time.monotonic()
        await agent.wait_closed(timeout=15)
        assert 8.5 <= time.monotonic() - registered <= 12.5
        await eventually(lambda: not find_agent(srv, api, "timers-silent")["Online"], what="silent offline")

    async def fetched():
        agent = await connect(srv, answer_pings=True)
        await agent.register("timers-fetched")
        asked = await agent.expect("getSettings", with_data=False, timeout=25)
        assert 19 <= asked_time(agent, asked) - agent.opened_at <= 22
        await agent.send("getSettings", {"fetched": True}, id=asked["id"])
        asked = await agent.expect("getConnections", with_data=False, timeout=8)
        assert 24 <= asked_time(agent, asked) - agent.opened_at <= 27.5
        await agent.send("getConnections", [{"Name": "fetched", "Type": "vnc"}], id=asked["id"])
        agent_id = find_agent(srv, api, "timers-fetched")["Id"]
        base = srv.url("/api/v1/agents/%d" % agent_id)
        await eventually(lambda: api.get(base + "/settings", timeout=5).json() == {"fetched": True}, what="fetched")
        await eventually(lambda: [c["Name"] for c in api.get(base + "/connections", timeout=5).json()] == ["fetched"],
                         what="fetched connections")
        await agent.close()

    async def never_registers():
        agent = await connect(srv, answer_pings=True)
        await agent.expect("auth")
        await asyncio.sleep(27)
        assert "getSettings" not in agent.actions() and "getConnections" not in agent.actions()
        assert agent.actions().count("ping") >= 12 and agent.actions().count("status") >= 12
        assert not agent.closed.is_set()
        await agent.close()

    async def scenario():
        await asyncio.gather(silent(), fetched(), never_registers())

    run(scenario())


def asked_time(agent, message):
    for when, _, seen in agent.seen:
        if seen is message or seen == message:
            return when
    raise AssertionError("message not recorded")


# ---- the agent simulator ----

def simulator_binary():
    path = os.environ.get("TALVEX_AGENT_SIM")
    if not path:
        path = os.path.join(os.path.dirname(tl.server_binary()), "talvex-agent-sim")
    return path


def test_simulator_registers(srv, api):
    binary = simulator_binary()
    if not os.path.isfile(binary):
        pytest.fail("agent simulator not built: %s" % binary)
    url = "ws://127.0.0.1:%d/api/v1/ws" % srv.http_port
    result = subprocess.run([binary, "--url", url, "--serial", "sim-test-1", "--name", "simulated",
                             "--duration", "4"], capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    last = result.stdout.strip().splitlines()[-1]
    figures = dict(item.split("=") for item in last.split())
    assert set(figures) == {"agents", "registered", "disconnects", "sent", "received"}
    assert figures["agents"] == "1" and figures["registered"] == "1" and figures["disconnects"] == "0"
    assert int(figures["sent"]) >= 3 and int(figures["received"]) >= 3
    assert re.search(r"sim-test-1: received auth id=\d+", result.stdout)
    record = find_agent(srv, api, "sim-test-1")
    assert record["Name"] == "simulated" and record["Version"] == "1.0.0-sim"
    assert record["Stats"].get("Raw")  # it answered the status requests with its system description
