"""Connection and group routes against a real server and scripted agents:
the connection lifecycle with its pushes and refusals, and group settings and
connections reaching the ancestors and the agents under the group."""
import json
import time
import uuid
from urllib.parse import quote

import pytest

import talvex_testlib as tl
from agent_script import db_rows
from answering_agents import AgentHub

API = "/api/v1"


@pytest.fixture(scope="module")
def env():
    server = tl.start_server()
    hub = AgentHub()
    admin = server.sign_in()
    yield server, hub, admin
    hub.close()
    server.cleanup()


def url(server, path):
    return server.url(API + path)


def gpath(group):
    """A group path as one URL segment ("|" percent-encoded)."""
    return quote(group, safe="")


def unique(prefix):
    return "%s-%s" % (prefix, uuid.uuid4().hex[:8])


def create(env, name, password="pw-1", headers=None, **fields):
    server, _, admin = env
    body = {"Name": name, "Type": "rdp", "Address": "10.1.1.1", "AccountUsername": "user",
            "AccountPassword": password, "Note": "first note"}
    body.update(fields)
    reply = admin.post(url(server, "/connections"), json=body, headers=headers)
    assert reply.status_code == 200, reply.text
    return reply.json()


def link(env, agent, conn_id):
    server, _, admin = env
    assert admin.put(url(server, "/agents/%d/connections/%d" % (agent.id, conn_id))).text == "ok"


def agent_connections(env, agent):
    server, _, admin = env
    return [c["Id"] for c in admin.get(url(server, "/agents/%d/connections" % agent.id)).json()]


def wait_offline(env, agent):
    server, _, admin = env
    agent.close()
    deadline = time.monotonic() + 10
    while True:
        data = admin.get(url(server, "/agents"), params={"search": agent.serial}).json()["Data"]
        if data and not data[0]["Online"]:
            return
        assert time.monotonic() < deadline
        time.sleep(0.05)


def events(server):
    """Messages of the stored events (each is on record before its request is answered)."""
    return [row[0] for row in db_rows(server, 'SELECT "Message" FROM "events" ORDER BY "Id"')]


def event_details(server, message):
    rows = db_rows(server, 'SELECT "Details" FROM "events" WHERE "Message" = ?', message)
    return [json.loads(r[0]) for r in rows]


def test_connection_lifecycle(env):
    server, hub, admin = env
    assert list(admin.get(url(server, "/connections")).json()) == ["Total", "Page", "Count", "Data"]

    no_type = admin.post(url(server, "/connections"), json={"Name": "nameless type"})
    assert (no_type.status_code, no_type.text) == (406, "type cannot be empty\n")
    not_json = admin.post(url(server, "/connections"), data="{")
    assert (not_json.status_code, not_json.text) == (406, "couldn't unpack body\n")
    assert admin.get(url(server, "/connections"), params={"search": "nameless"}).json()["Total"] == 0

    name = unique("conn")
    conn = create(env, name, Id=5, AccountId="someone-else")
    assert conn["AccountPassword"] == "***" and conn["Id"] >= 100000
    assert conn["AccountId"] == tl.DEFAULT_ACCOUNT
    created_message = "created connection %s(%d)" % (name, conn["Id"])
    assert [d["AccountPassword"] for d in event_details(server, created_message)] == [""]

    listed = admin.get(url(server, "/connections"), params={"search": name}).json()
    assert [c["Id"] for c in listed["Data"]] == [conn["Id"]]

    # Edit with the masked password: the saved one stays; a left-out note is cleared.
    agent = hub.connect(server, admin, unique("edit"))
    link(env, agent, conn["Id"])
    mark = agent.mark()
    edited = admin.post(url(server, "/connections/%d" % conn["Id"]),
                        json={"Name": name + "-2", "Type": "vnc", "AccountPassword": "***"})
    assert edited.status_code == 200, edited.text
    assert (edited.json()["Name"], edited.json()["Note"], edited.json()["AccountPassword"]) == \
        (name + "-2", "", "***")
    pushed = agent.wait_for("getConnections", after=mark, pushed=True)["data"]
    assert [(c["Name"], c["AccountPassword"]) for c in pushed] == [(name + "-2", "pw-1")]
    details = event_details(server, "edited connection %s(%d)" % (name + "-2", conn["Id"]))
    assert [d["AccountPassword"] for d in details] == [""]

    # Listed by an agent: refused and kept.
    refused = admin.delete(url(server, "/connections/%d" % conn["Id"]))
    assert (refused.status_code, refused.text) == (400, "connection is assigned to agent\n")
    agents_of = admin.get(url(server, "/connections/%d/agents" % conn["Id"])).json()
    assert [a["Id"] for a in agents_of] == [agent.id] and "Settings" not in agents_of[0]

    assert admin.delete(url(server, "/agents/%d/connections/%d" % (agent.id, conn["Id"]))).text == "ok"
    deleted = admin.delete(url(server, "/connections/%d" % conn["Id"]))
    assert (deleted.status_code, deleted.text) == (200, "ok")
    assert "deleted connection %s(%d)" % (name + "-2", conn["Id"]) in events(server)
    again = admin.delete(url(server, "/connections/%d" % conn["Id"]))
    assert (again.status_code, again.text) == (403, "forbidden access\n")


def test_edit_pushes_to_online_agents_and_logs_offline_ones(env):
    server, hub, admin = env
    conn = create(env, unique("shared"), password="shared-pw")
    agents = [hub.connect(server, admin, unique("push")) for _ in range(3)]
    for a in agents:
        link(env, a, conn["Id"])
    wait_offline(env, agents[0])
    marks = [a.mark() for a in agents]
    reply = admin.post(url(server, "/connections/%d" % conn["Id"]),
                       json={"Name": "renamed", "Type": "rdp", "AccountPassword": "new-pw"})
    assert reply.status_code == 200 and reply.json()["AccountPassword"] == "***"
    for a, mark in zip(agents[1:], marks[1:]):
        pushed = a.wait_for("getConnections", after=mark, pushed=True)["data"]
        assert [(c["Id"], c["AccountPassword"]) for c in pushed] == [(conn["Id"], "new-pw")]
    server.wait_for_log("agent %d is offline" % agents[0].id)
    assert len(server.log_lines("agent %d is offline" % agents[0].id)) == 1


def test_unassigned_connections(server_factory):
    # A server of its own: the clean-up deletes every unlinked connection of the account.
    server = server_factory()
    hub = AgentHub()
    env = (server, hub, server.sign_in())
    admin = env[2]
    try:
        free = [create(env, unique("free")) for _ in range(2)]
        used = create(env, unique("used"))
        grouped = create(env, unique("grouped"))
        agent = hub.connect(server, admin, unique("unassigned"))
        link(env, agent, used["Id"])
        # A group's list does not count as an assignment.
        assert admin.put(url(server, "/groups/g/connections/%d" % grouped["Id"])).text == "ok"

        unassigned = admin.get(url(server, "/connections/unassigned")).json()
        expected = sorted(c["Id"] for c in free + [grouped])
        assert sorted(c["Id"] for c in unassigned) == expected
        assert all(c["AccountPassword"] == "***" for c in unassigned)

        cleaned = admin.delete(url(server, "/connections/unassigned"))
        assert (cleaned.status_code, cleaned.text) == (200, "[]")
        remaining = admin.get(url(server, "/connections")).json()["Data"]
        assert [c["Id"] for c in remaining] == [used["Id"]]
        messages = events(server)
        for c in free + [grouped]:
            assert messages.count("deleted connection %s(%d)" % (c["Name"], c["Id"])) == 1
        assert admin.get(url(server, "/connections/unassigned")).json() == []
        assert agent_connections(env, agent) == [used["Id"]]
    finally:
        hub.close()


def test_account_move_and_bad_ids(env):
    server, _, admin = env
    conn = create(env, unique("move"))
    other = {"account": str(uuid.uuid4())}
    cases = [
        ("post", "/connections/abc", 403),
        ("delete", "/connections/abc", 403),
        ("get", "/connections/abc/agents", 403),
        ("post", "/connections/%d" % conn["Id"], 403, other),
        ("delete", "/connections/%d" % conn["Id"], 403, other),
        ("get", "/connections/%d/agents" % conn["Id"], 403, other),
        ("put", "/connections/abc/account/%s" % tl.DEFAULT_ACCOUNT, 403),
        ("put", "/connections/%d/account/nowhere" % conn["Id"], 403),
    ]
    for method, path, status, *headers in cases:
        reply = getattr(admin, method)(url(server, path), json={"Name": "x", "Type": "y"},
                                       headers=headers[0] if headers else None)
        assert (reply.status_code, reply.text) == (status, "forbidden access\n"), path
    assert "forbidden access to account nowhere" in server.log_text()
    kept = admin.get(url(server, "/connections"), params={"search": conn["Name"]}).json()["Data"]
    assert [c["Name"] for c in kept] == [conn["Name"]]

    moved = admin.put(url(server, "/connections/%d/account/%s" % (conn["Id"], tl.DEFAULT_ACCOUNT)))
    assert moved.status_code == 200 and moved.json()["AccountPassword"] == "***"


def test_group_settings_reach_ancestors_and_agents(env):
    server, hub, admin = env
    top = unique("R")
    group = top + "|Site"
    inside = hub.connect(server, admin, unique("in"))
    deeper = hub.connect(server, admin, unique("deep"))
    beside = hub.connect(server, admin, unique("beside"))
    sleeping = hub.connect(server, admin, unique("sleep"))
    for a, g in ((inside, group), (deeper, group + "|Floor"), (beside, top), (sleeping, group)):
        assert admin.put(url(server, "/agents/%d/group/%s" % (a.id, gpath(g)))).status_code == 200
    wait_offline(env, sleeping)

    assert admin.get(url(server, "/groups/%s/settings" % gpath(group))).json() == {}
    refused = admin.put(url(server, "/groups/%s/settings" % gpath(group)), data="not json")
    assert (refused.status_code, refused.text) == (406, "couldn't unpack body\n")
    assert admin.get(url(server, "/groups/%s/settings" % gpath(top))).json() == {}

    marks = {a.serial: a.mark() for a in (inside, deeper, beside)}
    settings = {"Interval": 15, "Kiosk": True}
    reply = admin.put(url(server, "/groups/%s/settings" % gpath(group)), json=settings)
    assert (reply.status_code, reply.text) == (200, "ok")
    for path in (top, group):
        assert admin.get(url(server, "/groups/%s/settings" % gpath(path))).json() == settings
    for a in (inside, deeper):
        assert a.wait_for("getSettings", after=marks[a.serial], pushed=True)["data"] == settings
        assert admin.get(url(server, "/agents/%d/settings" % a.id)).json() == settings
    assert admin.get(url(server, "/agents/%d/settings" % sleeping.id)).json() == settings
    assert admin.get(url(server, "/agents/%d/settings" % beside.id)).json() == {}
    assert beside.received("getSettings", after=marks[beside.serial], pushed=True) == []
    server.wait_for_log("agent %d is offline" % sleeping.id)
    assert "set settings for group %s by " % group in events(server)


def test_group_connections(env):
    server, hub, admin = env
    top = unique("C")
    group = top + "|Lab"
    online = hub.connect(server, admin, unique("gon"))
    offline = hub.connect(server, admin, unique("goff"))
    for a in (online, offline):
        assert admin.put(url(server, "/agents/%d/group/%s" % (a.id, gpath(group)))).status_code == 200
    wait_offline(env, offline)
    conn = create(env, unique("gconn"), password="group-pw")

    assert admin.get(url(server, "/groups/%s/connections" % gpath(group))).json() == []
    for _ in range(2):
        mark = online.mark()
        reply = admin.put(url(server, "/groups/%s/connections/%d" % (gpath(group), conn["Id"])))
        assert (reply.status_code, reply.text) == (200, "ok")
        pushed = online.wait_for("getConnections", after=mark, pushed=True)["data"]
        assert [(c["Id"], c["AccountPassword"]) for c in pushed] == [(conn["Id"], "group-pw")]
    for path in (top, group):
        assert admin.get(url(server, "/groups/%s/connections" % gpath(path))).json() == [conn["Id"]]
    assert agent_connections(env, online) == [conn["Id"]]
    assert agent_connections(env, offline) == [conn["Id"]]

    foreign = create(env, unique("foreign"), headers={"account": str(uuid.uuid4())})
    refused = admin.put(url(server, "/groups/%s/connections/%d" % (gpath(group), foreign["Id"])))
    assert (refused.status_code, refused.text) == (403, "forbidden access\n")
    assert admin.get(url(server, "/groups/%s/connections" % gpath(group))).json() == [conn["Id"]]

    mark = online.mark()
    removed = admin.delete(url(server, "/groups/%s/connections/%d" % (gpath(group), conn["Id"])))
    assert removed.text == "ok"
    assert online.wait_for("getConnections", after=mark, pushed=True)["data"] == []
    assert admin.get(url(server, "/groups/%s/connections" % gpath(top))).json() == []
    assert agent_connections(env, offline) == []

    assert admin.put(url(server, "/groups/%s/connections/%d" % (gpath(group), conn["Id"]))).text == "ok"
    offline_lines = len(server.log_lines("agent %d is offline" % offline.id))
    mark = online.mark()
    cleaned = admin.delete(url(server, "/groups/%s/connections" % gpath(group)))
    assert (cleaned.status_code, cleaned.text) == (200, "ok")
    assert online.wait_for("getConnections", after=mark, pushed=True)["data"] == []
    assert agent_connections(env, online) == [] and agent_connections(env, offline) == []
    for path in (top, group):
        assert admin.get(url(server, "/groups/%s/connections" % gpath(path))).json() == []
    server.wait_for_log("agent %d is offline" % offline.id, count=offline_lines + 1)
    messages = events(server)
    for text in ("set connections %d for group %s by " % (conn["Id"], group),
                 "removed connections for group %s by " % group,
                 "cleaned connections for group %s by " % group):
        assert text in messages


def test_odd_group_paths(env):
    server, _, admin = env
    base = unique("odd")
    # Empty levels are prefixes of their own: A||C reaches A, A| and A||C.
    odd = base + "||C"
    assert admin.put(url(server, "/groups/%s/settings" % gpath(odd)), json={"x": 1}).text == "ok"
    for path in (base, base + "|", odd):
        assert admin.get(url(server, "/groups/%s/settings" % gpath(path))).json() == {"x": 1}, path
    assert admin.get(url(server, "/groups/%s/settings" % gpath(base + "|C"))).json() == {}
    # Blanks, slashes and other characters travel percent-encoded inside the one segment.
    strange = base + "|a b/c?d"
    assert admin.put(url(server, "/groups/%s/settings" % gpath(strange)), json={"y": 2}).text == "ok"
    assert admin.get(url(server, "/groups/%s/settings" % gpath(strange))).json() == {"y": 2}
    assert admin.get(url(server, "/groups/%s/settings" % gpath(base + "|a b"))).json() == {}
