"""Operators' agent routes against a real server and scripted agents: lists,
the group tree, removal, group, account, note, settings with their pushes,
statistics spans and linked connections."""
import datetime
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
    server = tl.start_server(options={"CommandTimeoutSec": 1})
    hub = AgentHub()
    admin = server.sign_in()
    yield server, hub, admin
    hub.close()
    server.cleanup()


def serial():
    return "sn-" + uuid.uuid4().hex[:12]


def url(server, path):
    return server.url(API + path)


def events(server):
    """Messages of the stored events (each is on record before its request is answered)."""
    return [row[0] for row in db_rows(server, 'SELECT "Message" FROM "events" ORDER BY "Id"')]


def db_count(server, table, agent_id):
    return db_rows(server, 'SELECT COUNT(*) FROM "%s" WHERE "AgentId" = ?' % table, agent_id)[0][0]


def wait_until(condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "condition not reached"
        time.sleep(0.1)


def online(server, admin, agent_id):
    data = admin.get(url(server, "/agents"), params={"search": str(agent_id)}).json()["Data"]
    return bool(data) and data[0]["Online"]


def new_connection(server, admin, name, password="pw-secret", headers=None):
    reply = admin.post(url(server, "/connections"), headers=headers, json={
        "Name": name, "Type": "rdp", "Address": "10.0.0.9", "AccountUsername": "u",
        "AccountPassword": password})
    assert reply.status_code == 200, reply.text
    return reply.json()


def test_list_search_order_and_paging(env):
    server, hub, admin = env
    tag = uuid.uuid4().hex[:6]
    names = ["Bravo-" + tag, "alpha-" + tag, "Charlie-" + tag]
    agents = [hub.connect(server, admin, "%s-%d" % (tag, i), name) for i, name in enumerate(names)]

    reply = admin.get(url(server, "/agents"), params={"search": tag.upper()})
    assert reply.status_code == 200
    assert reply.headers["Content-Type"] == "application/json"
    page = reply.json()
    assert list(page) == ["Total", "Page", "Count", "Data"]
    assert page["Total"] == 3 and page["Page"] == 1
    # Default order: by serial.
    assert [a["Serial"] for a in page["Data"]] == ["%s-%d" % (tag, i) for i in range(3)]
    for listed in page["Data"]:
        assert listed["Online"] is True
        assert "Settings" not in listed and "Connections" not in listed

    # Names compare byte by byte: upper-case letters sort before lower-case ones.
    by_name = admin.get(url(server, "/agents"), params={"search": tag, "order": "!name"}).json()
    assert [a["Name"] for a in by_name["Data"]] == ["alpha-" + tag, "Charlie-" + tag, "Bravo-" + tag]

    second = admin.get(url(server, "/agents"), params={"search": tag, "order": "name", "count": 2,
                                                       "page": 2}).json()
    assert second["Total"] == 3 and second["Page"] == 2 and second["Count"] == 2
    assert [a["Name"] for a in second["Data"]] == ["alpha-" + tag]

    by_id = admin.get(url(server, "/agents"), params={"search": str(agents[1].id)}).json()
    assert [a["Id"] for a in by_id["Data"]] == [agents[1].id]

    # Without parameters: page 1 with up to 10 agents.
    default = admin.get(url(server, "/agents")).json()
    assert default["Page"] == 1 and len(default["Data"]) <= 10


def test_group_set_clear_and_tree(env):
    server, hub, admin = env
    agent = hub.connect(server, admin, serial())
    group = "Region-%s|Site 1" % uuid.uuid4().hex[:6]

    reply = admin.put(url(server, "/agents/%d/group/%s" % (agent.id, quote(group, safe=""))))
    assert reply.status_code == 200, reply.text
    copy = reply.json()
    assert copy["Group"] == group and copy["Id"] == agent.id
    assert "Settings" not in copy and "Connections" not in copy

    top, site = group.split("|")
    tree = admin.get(url(server, "/groups/agents")).json()
    assert [a["Id"] for a in tree[top]["Groups"][site]["Agents"]] == [agent.id]

    listed = admin.get(url(server, "/agents"), params={"group": group}).json()
    assert [a["Id"] for a in listed["Data"]] == [agent.id]

    cleared = admin.delete(url(server, "/agents/%d/group" % agent.id))
    assert cleared.status_code == 200 and cleared.json()["Group"] == "unassigned"
    messages = events(server)
    assert "set group %s for agent %s(%d) by " % (group, agent.name, agent.id) in messages
    assert "removed group for agent %s(%d) by " % (agent.name, agent.id) in messages


def test_delete_online_agent(env):
    server, hub, admin = env
    agent = hub.connect(server, admin, serial())
    # A later agent keeps the deleted one from holding the highest id, which
    # the next new agent would take again.
    hub.connect(server, admin, serial())
    assert admin.post(url(server, "/agents/%d/note" % agent.id), json={"Note": "old record"}).status_code == 200
    # A request for help and a few status reports leave rows behind.
    agent.send({"id": 5, "action": "helpMe"})
    wait_until(lambda: db_count(server, "statistics", agent.id) > 0
               and db_count(server, "notifications", agent.id) > 0)

    reply = admin.delete(url(server, "/agents/%d" % agent.id))
    assert reply.status_code == 200 and reply.text == "ok"
    agent.wait_closed()
    assert db_count(server, "statistics", agent.id) == 0
    assert db_count(server, "notifications", agent.id) == 0
    assert "deleted agent %s(%d) by " % (agent.name, agent.id) in events(server)
    assert admin.get(url(server, "/agents/%d/settings" % agent.id)).text == "agent was not found\n"

    again = hub.connect(server, admin, agent.serial)
    assert again.id != agent.id
    fresh = admin.get(url(server, "/agents"), params={"search": agent.serial}).json()["Data"]
    assert [(a["Id"], a["Note"]) for a in fresh] == [(again.id, "")]

    gone = admin.delete(url(server, "/agents/%d" % agent.id))
    assert (gone.status_code, gone.text) == (400, "agent was not found\n")


def test_settings_set_pushed_and_removed(env):
    server, hub, admin = env
    agent = hub.connect(server, admin, serial())

    mark = agent.mark()
    reply = admin.post(url(server, "/agents/%d/settings" % agent.id), json={"Interval": 30, "Mode": "kiosk"})
    assert reply.status_code == 200 and reply.json() == {"Interval": 30, "Mode": "kiosk"}
    pushed = agent.wait_for("getSettings", after=mark, pushed=True)
    assert pushed["data"] == {"Interval": 30, "Mode": "kiosk"}
    assert admin.get(url(server, "/agents/%d/settings" % agent.id)).json() == {"Interval": 30, "Mode": "kiosk"}
    assert "set settings for agent %s(%d) by " % (agent.name, agent.id) in events(server)

    refused = admin.post(url(server, "/agents/%d/settings" % agent.id), json=[1, 2])
    assert (refused.status_code, refused.text) == (406, "couldn't unpack body\n")
    assert admin.get(url(server, "/agents/%d/settings" % agent.id)).json() == {"Interval": 30, "Mode": "kiosk"}

    mark = agent.mark()
    emptied = admin.post(url(server, "/agents/%d/settings" % agent.id), json={})
    assert emptied.json() == {}
    assert agent.wait_for("getSettings", after=mark, pushed=True)["data"] == {}

    mark = agent.mark()
    removed = admin.post(url(server, "/agents/%d/settings" % agent.id), data="null")
    assert removed.status_code == 200 and removed.text == "null"
    assert agent.wait_for("getSettings", after=mark, pushed=True)["data"] == {}
    assert admin.get(url(server, "/agents/%d/settings" % agent.id)).json() == {}


def test_settings_of_offline_agent_are_stored_and_logged(env):
    server, hub, admin = env
    agent = hub.connect(server, admin, serial())
    agent.close()
    wait_until(lambda: not online(server, admin, agent.id))
    reply = admin.post(url(server, "/agents/%d/settings" % agent.id), json={"k": 1})
    assert reply.status_code == 200
    server.wait_for_log("agent %d is offline" % agent.id)
    assert admin.get(url(server, "/agents/%d/settings" % agent.id)).json() == {"k": 1}


def test_note_without_event(env):
    server, hub, admin = env
    agent = hub.connect(server, admin, serial())
    reply = admin.post(url(server, "/agents/%d/note" % agent.id), json={"Note": "rack 4"})
    assert reply.status_code == 200 and reply.json()["Note"] == "rack 4"
    bad = admin.post(url(server, "/agents/%d/note" % agent.id), json={"Note": 5})
    assert bad.status_code == 406
    assert not [m for m in events(server) if "note" in m.lower()]
    assert admin.get(url(server, "/agents"), params={"search": agent.serial}).json()["Data"][0]["Note"] == "rack 4"


def test_statistics_spans(env):
    server, hub, admin = env
    agent = hub.connect(server, admin, serial())
    wait_until(lambda: db_count(server, "statistics", agent.id) > 0)

    def stats(path=""):
        reply = admin.get(url(server, "/agents/%d/statistics%s" % (agent.id, path)))
        assert reply.status_code == 200, reply.text
        return reply.json()

    now = datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=3)))
    later = (now + datetime.timedelta(minutes=30)).isoformat(timespec="seconds")
    earlier = (now - datetime.timedelta(minutes=30)).isoformat(timespec="seconds")

    rows = stats()
    assert rows and all(r["AgentId"] == agent.id and r["Type"] == 1 for r in rows)
    assert set(rows[0]["Details"]) == {"Mem", "CPU"} and rows[0]["Details"]["Mem"] == 512
    assert stats("/%s/%s" % (earlier, later))
    assert stats("/2020-01-01T00:00:00Z/2020-01-02T00:00:00Z") == []
    # A start that does not parse falls back alone; the valid end is kept.
    assert stats("/garbage/2020-01-02T00:00:00Z") == []
    assert stats("/garbage/%s" % later)
    assert stats("/%s/garbage" % later) == []


def test_linked_connections(env):
    server, hub, admin = env
    agent = hub.connect(server, admin, serial())
    conn = new_connection(server, admin, "rdp-" + agent.serial)
    assert conn["AccountPassword"] == "***"

    mark = agent.mark()
    linked = admin.put(url(server, "/agents/%d/connections/%d" % (agent.id, conn["Id"])))
    assert (linked.status_code, linked.text) == (200, "ok")
    pushed = agent.wait_for("getConnections", after=mark, pushed=True)
    assert [(c["Id"], c["AccountPassword"]) for c in pushed["data"]] == [(conn["Id"], "pw-secret")]

    shown = admin.get(url(server, "/agents/%d/connections" % agent.id)).json()
    assert [(c["Id"], c["AccountPassword"]) for c in shown] == [(conn["Id"], "***")]

    # Linking again changes nothing but is still answered and recorded.
    again = admin.put(url(server, "/agents/%d/connections/%d" % (agent.id, conn["Id"])))
    assert again.text == "ok"
    assert len(admin.get(url(server, "/agents/%d/connections" % agent.id)).json()) == 1
    message = "set connection %d for agent %s(%d) by " % (conn["Id"], agent.name, agent.id)
    assert events(server).count(message) == 2

    # A connection of another account is refused and changes nothing.
    foreign = new_connection(server, admin, "foreign", headers={"account": str(uuid.uuid4())})
    refused = admin.put(url(server, "/agents/%d/connections/%d" % (agent.id, foreign["Id"])))
    assert (refused.status_code, refused.text) == (403, "forbidden access\n")
    missing = admin.put(url(server, "/agents/%d/connections/abc" % agent.id))
    assert missing.status_code == 403
    assert "forbidden access to connection %d" % foreign["Id"] in server.log_text()
    assert "forbidden access to connection 0" in server.log_text()

    mark = agent.mark()
    unlinked = admin.delete(url(server, "/agents/%d/connections/%d" % (agent.id, conn["Id"])))
    assert unlinked.text == "ok"
    assert agent.wait_for("getConnections", after=mark, pushed=True)["data"] == []
    assert admin.get(url(server, "/agents/%d/connections" % agent.id)).json() == []
    assert "removed connection %d from agent %s(%d) by " % (conn["Id"], agent.name, agent.id) in \
        events(server)


def test_account_move(env):
    server, hub, admin = env
    agent = hub.connect(server, admin, serial())
    refused = admin.put(url(server, "/agents/%d/account/%s" % (agent.id, "no-such-account")))
    assert (refused.status_code, refused.text) == (403, "forbidden access\n")
    assert "forbidden access to account no-such-account" in server.log_text()
    missing = admin.put(url(server, "/agents/abc/account/%s" % tl.DEFAULT_ACCOUNT))
    assert (missing.status_code, missing.text) == (400, "agent was not found\n")
    moved = admin.put(url(server, "/agents/%d/account/%s" % (agent.id, tl.DEFAULT_ACCOUNT)))
    assert moved.status_code == 200 and moved.json()["AccountId"] == tl.DEFAULT_ACCOUNT


def test_agent_of_another_account_and_bad_ids(env):
    server, hub, admin = env
    agent = hub.connect(server, admin, serial())
    other = {"account": str(uuid.uuid4())}
    cases = [
        ("get", "/agents/%d/settings" % agent.id, other, 403, "forbidden access\n"),
        ("post", "/agents/%d/note" % agent.id, other, 403, "forbidden access\n"),
        ("delete", "/agents/%d" % agent.id, other, 403, "forbidden access\n"),
        ("get", "/agents/abc/settings", None, 400, "agent was not found\n"),
        ("get", "/agents/12abc/statistics", None, 400, "agent was not found\n"),
        ("put", "/agents/-1/group/x", None, 400, "agent was not found\n"),
    ]
    for method, path, headers, status, text in cases:
        reply = getattr(admin, method)(url(server, path), headers=headers, json={"Note": "x"})
        assert (reply.status_code, reply.text) == (status, text), path
    assert "forbidden access to agent %d" % agent.id in server.log_text()
    # Nothing changed by the refused requests.
    listed = admin.get(url(server, "/agents"), params={"search": agent.serial}).json()["Data"]
    assert [a["Note"] for a in listed] == [""]
    # The other account sees none of ours.
    assert admin.get(url(server, "/agents"), headers=other).json()["Total"] == 0
