"""Notifications raised by scripted agents, closing them, the audit log and
the overview report, through the real server and its agent WebSocket."""
import asyncio
import sqlite3
import threading


import agent_script
import talvex_testlib as tl
from api_helpers import admin, call, expect_error, new_account, wait_for, srv  # noqa: F401 (fixtures)


class Agents:
    """Scripted agents (agent_script) on an event loop of their own thread, so
    that these synchronous tests can start them, make them speak and stop them."""

    def __init__(self, srv):
        self.srv = srv
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.running = []

    def run(self, coroutine, timeout=20):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    def start(self, serial, system=None):
        """A registered agent that answers pings; it reports its status with
        `system` once, or never when system is None."""
        async def start():
            agent = await agent_script.connect(self.srv, answer_pings=True)
            await agent.register(serial)
            if system is not None:
                await agent.send("status", {"mem": 10, "cpu": 5, "system": system})
            return agent
        agent = self.run(start())
        self.running.append(agent)
        return agent

    def send(self, agent, action, data=None):
        self.run(agent.send(action, data))

    def stop(self, agent):
        self.run(agent.close())
        self.running.remove(agent)

    def close(self):
        for agent in list(self.running):
            self.stop(agent)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)


def tenant_operator(srv, admin, login, account, permissions):
    """A level-10 user of `account` whose role holds `permissions`."""
    headers = {"account": account}
    assert call(srv, admin, "POST", "/roles/r-" + login, headers=headers, json=permissions).status_code == 200
    reply = call(srv, admin, "POST", "/users", headers=headers,
                 json={"Login": login, "Password": "secret1", "Role": "r-" + login})
    assert reply.status_code == 200, reply.text
    return srv.sign_in(login, "secret1")


def add_notification(srv, agent_id, level, done=False):
    """Writes a notification row the way the store does, for levels that agents never raise."""
    with sqlite3.connect(srv.path("db.sqlite3"), timeout=10) as db:
        cursor = db.execute("INSERT INTO notifications (AgentId, Type, Done, Level, Message, Details) "
                            "VALUES (?, 1, ?, ?, 'scripted', '')", (agent_id, 1 if done else 0, level))
        return cursor.lastrowid


def report(srv, session, **kwargs):
    reply = call(srv, session, "GET", "/report/overview", **kwargs)
    assert reply.status_code == 200, reply.text
    return reply.json()


ZERO_REPORT = {"Total": 0, "Online": 0, "Systems": {"Windows": 0, "Linux": 0, "Android": 0, "Unknown": 0},
               "Incidents": {"Total": 0, "High": 0, "Normal": 0, "Low": 0}}


def test_notifications_and_report(srv, admin):
    tenant = new_account(srv, admin, "Empty tenant")["Id"]
    assert report(srv, admin, headers={"account": tenant}) == ZERO_REPORT
    assert report(srv, admin) == ZERO_REPORT
    assert list(report(srv, admin)) == ["Total", "Online", "Systems", "Incidents"]

    agents = Agents(srv)
    try:
        linux = agents.start("SER-LINUX", system="Linux (arm)")
        windows = agents.start("SER-WIN", system="Microsoft Windows 10 Pro")
        agents.start("SER-DROID", system="Android 13")
        silent = agents.start("SER-SILENT")
        wait_for(lambda: report(srv, admin),
                 lambda r: r["Total"] == 4 and r["Online"] == 4 and
                 r["Systems"] == {"Windows": 1, "Linux": 1, "Android": 1, "Unknown": 1})

        agents.send(linux, "helpMe")
        agents.send(linux, "helpMe")
        agents.send(windows, "helpMe")
        listed = wait_for(lambda: call(srv, admin, "GET", "/notifications").json(), lambda l: len(l) == 3)
        assert [n["Message"] for n in listed] == ["SER-WIN requested help", "SER-LINUX requested help",
                                                  "SER-LINUX requested help"]
        assert all((n["Type"], n["Level"], n["Done"]) == (1, 0, False) for n in listed)
        assert list(listed[0]) == ["Id", "AgentId", "Type", "Level", "Message", "Done", "CreatedDate"]
        assert len(call(srv, admin, "GET", "/notifications", params={"count": 2}).json()) == 2
        linux_id = listed[1]["AgentId"]

        # Levels as the report counts them: 0 low, 1 normal, 2 high, others only in the total;
        # done notifications and other accounts' agents are not counted.
        add_notification(srv, linux_id, 1)
        add_notification(srv, linux_id, 2)
        add_notification(srv, linux_id, 7)
        add_notification(srv, linux_id, 2, done=True)
        orphan = add_notification(srv, 424242, 2)
        assert report(srv, admin)["Incidents"] == {"Total": 6, "High": 1, "Normal": 1, "Low": 3}
        assert report(srv, admin, headers={"account": tenant})["Incidents"]["Total"] == 0
        assert len(call(srv, admin, "GET", "/notifications").json()) == 7
        assert orphan not in [n["Id"] for n in call(srv, admin, "GET", "/notifications").json()]

        # Closing: the same answer twice; unknown ids; a vanished agent.
        target = listed[0]
        first = call(srv, admin, "DELETE", "/notifications/%d" % target["Id"])
        assert first.status_code == 200, first.text
        assert first.json() == dict(target, Done=True)
        assert call(srv, admin, "DELETE", "/notifications/%d" % target["Id"]).json() == first.json()
        assert report(srv, admin)["Incidents"] == {"Total": 5, "High": 1, "Normal": 1, "Low": 2}
        for bad in ("999999", "abc"):
            expect_error(call(srv, admin, "DELETE", "/notifications/" + bad), 500, "not found")
        assert "couldn't get notification: not found" in srv.log_text()
        expect_error(call(srv, admin, "DELETE", "/notifications/%d" % orphan), 400, "agent was not found")

        # Another account's operator sees none of them and cannot close them.
        outsider = tenant_operator(srv, admin, "notifyop", tenant, [8])
        assert call(srv, outsider, "GET", "/notifications").json() == []
        assert report(srv, outsider) == ZERO_REPORT
        expect_error(call(srv, outsider, "DELETE", "/notifications/%d" % listed[1]["Id"]), 403, "forbidden access")
        assert "forbidden access to agent %d" % linux_id in srv.log_text()
        still_open = [n for n in call(srv, admin, "GET", "/notifications").json() if n["Id"] == listed[1]["Id"]]
        assert still_open[0]["Done"] is False
        expect_error(call(srv, outsider, "GET", "/notifications", headers={"account": tl.DEFAULT_ACCOUNT}),
                     403, "forbidden access")
        # The account header of a level-90 operator scopes the notification routes too.
        assert call(srv, admin, "GET", "/notifications", headers={"account": tenant}).json() == []
        expect_error(call(srv, admin, "DELETE", "/notifications/%d" % listed[1]["Id"],
                          headers={"account": tenant}), 403, "forbidden access")

        unpermitted = tenant_operator(srv, admin, "nonotify", tenant, [5])
        expect_error(call(srv, unpermitted, "GET", "/notifications"), 403, "incorrect access")
        expect_error(call(srv, unpermitted, "DELETE", "/notifications/1"), 403, "incorrect access")
        assert report(srv, unpermitted) == ZERO_REPORT

        # An agent that goes away is counted, but no longer online.
        agents.stop(silent)
        wait_for(lambda: report(srv, admin), lambda r: r["Total"] == 4 and r["Online"] == 3)
    finally:
        agents.close()


def test_events_list(srv, admin):
    tenant = new_account(srv, admin, "Events tenant")["Id"]
    for i in range(105):
        assert call(srv, admin, "POST", "/accounts", json={"Name": "bulk-%03d" % i}).status_code == 200
    listed = call(srv, admin, "GET", "/events").json()
    assert len(listed) == 100
    assert listed[0]["Message"].startswith("created account bulk-104(")
    assert [e["Id"] for e in listed] == sorted((e["Id"] for e in listed), reverse=True)
    assert list(listed[0]) == ["AccountId", "Id", "Type", "Source", "Message", "CreatedDate"]
    for count, expected in (("5", 5), ("0", 100), ("abc", 100), ("150", None)):
        got = call(srv, admin, "GET", "/events", params={"count": count}).json()
        if expected is None:
            assert len(got) > 100
        else:
            assert len(got) == expected
            assert got == listed[:expected]

    # Events belong to the operator's own account; level 90 reads another
    # account's through the header, level 10 only its own.
    operator = tenant_operator(srv, admin, "eventop", tenant, [5, 7])
    assert call(srv, operator, "POST", "/users", json={"Login": "eventmade", "Password": "secret1"}).status_code == 200
    own = call(srv, operator, "GET", "/events").json()
    assert [(e["Message"], e["Source"], e["AccountId"], e["Type"]) for e in own] == \
        [("created user eventmade", "eventop", tenant, 2)]
    assert call(srv, admin, "GET", "/events", headers={"account": tenant}).json() == own
    expect_error(call(srv, operator, "GET", "/events", headers={"account": tl.DEFAULT_ACCOUNT}),
                 403, "forbidden access")
    reader = tenant_operator(srv, admin, "noevents", tenant, [7])
    expect_error(call(srv, reader, "GET", "/events"), 403, "incorrect access")
