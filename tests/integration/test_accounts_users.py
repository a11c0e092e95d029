"""Accounts, users, roles and permissions through the real server: the
account lifecycle with its audit events, the access rules of level-10
operators, user creation and editing rules, and the state, role, level,
account and role-table routes."""
import json

import pytest

import talvex_testlib as tl
from api_helpers import admin, call, expect_error, new_account, srv  # noqa: F401 (fixtures)


def events(srv, session, **params):
    reply = call(srv, session, "GET", "/events", params=params)
    assert reply.status_code == 200, reply.text
    return reply.json()


def messages(srv, session, **params):
    return [e["Message"] for e in events(srv, session, **params)]


def new_user(srv, session, login, password="secret1", role=None, account=None, **extra):
    body = {"Login": login, "Password": password, **extra}
    if role is not None:
        body["Role"] = role
    headers = {"account": account} if account else {}
    reply = call(srv, session, "POST", "/users", json=body, headers=headers)
    assert reply.status_code == 200, reply.text
    return reply.json()


def all_accounts(srv, admin):
    reply = call(srv, admin, "GET", "/accounts", params={"count": -1})
    assert reply.status_code == 200
    return reply.json()["Data"]


def test_account_lifecycle_and_events(srv, admin):
    listed = call(srv, admin, "GET", "/accounts").json()
    assert listed["Page"] == 1 and listed["Count"] >= 1
    assert any(a["Id"] == tl.DEFAULT_ACCOUNT and a["Name"] == "TALVEX" for a in listed["Data"])
    before = len(all_accounts(srv, admin))

    # An empty name is refused and adds nothing; equal names are two accounts.
    expect_error(call(srv, admin, "POST", "/accounts", json={"Note": "x"}), 406, "name cannot be empty")
    assert "couldn't create account: name cannot be empty" in srv.log_text()
    first = new_account(srv, admin, "Lifecycle")
    second = new_account(srv, admin, "Lifecycle")
    third = new_account(srv, admin, "Lifecycle-3")
    assert first["Id"] != second["Id"]
    assert list(first) == ["Id", "Name", "Note", "CreatedDate", "UpdatedDate"]
    assert len(all_accounts(srv, admin)) == before + 3

    # A body of the wrong shape changes nothing.
    expect_error(call(srv, admin, "POST", "/accounts", data="[1,2]"), 406, "couldn't unpack body")
    expect_error(call(srv, admin, "POST", "/accounts/" + first["Id"], json={"Name": 5}),
                 406, "couldn't unpack body")
    assert "couldn't unpack body: " in srv.log_text()
    assert len(all_accounts(srv, admin)) == before + 3

    # Editing with only a note empties the name and keeps the creation date.
    edited = call(srv, admin, "POST", "/accounts/" + first["Id"], json={"Note": "only a note"})
    assert edited.status_code == 200, edited.text
    edited = edited.json()
    assert (edited["Id"], edited["Name"], edited["Note"]) == (first["Id"], "", "only a note")
    assert edited["CreatedDate"] == first["CreatedDate"]
    assert edited["UpdatedDate"] != first["UpdatedDate"]
    stored = [a for a in all_accounts(srv, admin) if a["Id"] == first["Id"]]
    assert stored[0]["Name"] == "" and stored[0]["Note"] == "only a note"

    # Unknown ids are refused before the body is read.
    unknown = "00000000-0000-4000-8000-000000000000"
    expect_error(call(srv, admin, "POST", "/accounts/" + unknown, data="not json"), 403, "forbidden access")
    expect_error(call(srv, admin, "DELETE", "/accounts/" + unknown), 403, "forbidden access")
    assert "account %s is not found" % unknown in srv.log_text()

    # Deleting the middle one of three names that account.
    assert call(srv, admin, "DELETE", "/accounts/" + second["Id"]).text == "ok"
    remaining = [a["Id"] for a in all_accounts(srv, admin)]
    assert second["Id"] not in remaining and first["Id"] in remaining and third["Id"] in remaining
    expect_error(call(srv, admin, "DELETE", "/accounts/" + second["Id"]), 403, "forbidden access")

    found = events(srv, admin)
    by_message = {e["Message"]: e for e in found}
    for message in ("created account Lifecycle(%s)" % first["Id"],
                    "created account Lifecycle(%s)" % second["Id"],
                    "edited account (%s)" % first["Id"],
                    "deleted account Lifecycle(%s)" % second["Id"]):
        assert message in by_message, message
        event = by_message[message]
        assert (event["Type"], event["Source"], event["AccountId"]) == (2, "admin", tl.DEFAULT_ACCOUNT)
    assert "deleted account Lifecycle-3(%s)" % third["Id"] not in by_message

    # Paging, search and order over accounts.
    page = call(srv, admin, "GET", "/accounts", params={"search": "lifecycle", "order": "!name", "count": 1}).json()
    assert (page["Total"], page["Count"], page["Page"]) == (1, 1, 1)
    assert page["Data"][0]["Name"] == "Lifecycle-3"


def test_level10_operator_access(srv, admin):
    other = new_account(srv, admin, "Other tenant")
    assert call(srv, admin, "POST", "/roles/managers", json=[7]).status_code == 200
    new_user(srv, admin, "manager1", role="managers")
    new_user(srv, admin, "plainop1")
    manager = srv.sign_in("manager1", "secret1")
    plain = srv.sign_in("plainop1", "secret1")

    # Without permission 7: the session routes answer, the user routes refuse.
    assert call(srv, plain, "GET", "/users").status_code == 200
    assert call(srv, plain, "GET", "/user").status_code == 200
    for method, path, body in (("POST", "/users", {"Login": "never1", "Password": "secret1"}),
                               ("POST", "/users/plainop1", {"Name": "x"}),
                               ("DELETE", "/users/manager1", None),
                               ("PUT", "/users/manager1/state/disable", None),
                               ("PUT", "/users/manager1/role/x", None),
                               ("DELETE", "/users/manager1/role", None),
                               ("GET", "/roles", None),
                               ("POST", "/roles/x", [1]),
                               ("DELETE", "/roles/managers", None),
                               ("GET", "/permissions", None)):
        expect_error(call(srv, plain, method, path, json=body), 403, "incorrect access")
    assert "incorrect access for plainop1 with Managing Users" in srv.log_text()
    logins = [u["Login"] for u in call(srv, admin, "GET", "/users", params={"count": -1}).json()["Data"]]
    assert "never1" not in logins and "managers" in call(srv, admin, "GET", "/roles").json()

    # With permission 7: own account only; the level-90 routes stay closed.
    expect_error(call(srv, manager, "GET", "/users", headers={"account": other["Id"]}), 403, "forbidden access")
    expect_error(call(srv, manager, "POST", "/users", headers={"account": other["Id"]},
                      json={"Login": "intruder1", "Password": "secret1"}), 403, "forbidden access")
    assert call(srv, manager, "GET", "/users", headers={"account": tl.DEFAULT_ACCOUNT}).status_code == 200
    for method, path in (("GET", "/accounts"), ("POST", "/accounts"), ("PUT", "/users/plainop1/level/90"),
                         ("PUT", "/users/plainop1/account/" + other["Id"])):
        expect_error(call(srv, manager, method, path, json={"Name": "x"}), 403, "forbidden access")
    made = new_user(srv, manager, "madebymgr")
    assert (made["Level"], made["Enabled"]) == (10, True)
    logins = [u["Login"] for u in call(srv, admin, "GET", "/users", params={"count": -1}).json()["Data"]]
    assert "madebymgr" in logins and "intruder1" not in logins
    assert [u["Login"] for u in call(srv, admin, "GET", "/users",
                                     headers={"account": other["Id"]}).json()["Data"]] == []

    # Level 90 works in another account through the header; the event stays
    # under the operator's own account.
    tenant_user = new_user(srv, admin, "tenantuser", account=other["Id"])
    assert tenant_user["Login"] == "tenantuser" and "AccountId" not in tenant_user
    listed = call(srv, admin, "GET", "/users", headers={"account": other["Id"]}).json()
    assert [u["Login"] for u in listed["Data"]] == ["tenantuser"]
    edited = call(srv, admin, "POST", "/users/tenantuser", headers={"account": other["Id"]},
                  json={"Name": "Tenant"})
    assert edited.status_code == 200 and edited.json()["AccountId"] == other["Id"]
    assert "created user tenantuser" in messages(srv, admin)
    other_events = call(srv, admin, "GET", "/events", headers={"account": other["Id"]}).json()
    assert other_events == []

    # The default account's manager cannot touch the tenant's user.
    expect_error(call(srv, manager, "POST", "/users/tenantuser", json={"Name": "x"}), 403, "forbidden access")
    expect_error(call(srv, manager, "DELETE", "/users/tenantuser"), 403, "forbidden access")
    expect_error(call(srv, manager, "PUT", "/users/tenantuser/state/disable"), 403, "forbidden access")
    expect_error(call(srv, manager, "PUT", "/users/tenantuser/role/x"), 403, "forbidden access")
    expect_error(call(srv, manager, "DELETE", "/users/tenantuser/role"), 403, "forbidden access")
    assert "forbidden access to user tenantuser" in srv.log_text()
    assert call(srv, admin, "GET", "/users", headers={"account": other["Id"]}).json()["Data"][0]["Name"] == "Tenant"


@pytest.mark.parametrize("body,status,text", [
    ({"Login": "bobdup", "Password": "secret1"}, 406, "login is occupied"),
    ({"Login": "abc", "Password": "secret1"}, 406, "login is too short"),
    ({"Login": "Root", "Password": "secret1"}, 406, "reserved word cannot be login"),
    ({"Login": "admin", "Password": "secret1"}, 406, "login is occupied"),
    ({"Login": "shortpw", "Password": "abc"}, 406, "password is too short"),
    ({"Login": 42, "Password": "secret1"}, 406, "couldn't unpack body"),
    ("[1]", 406, "couldn't unpack body"),
])
def test_user_creation_refusals(srv, admin, body, status, text):
    if not any(u["Login"] == "bobdup" for u in call(srv, admin, "GET", "/users", params={"count": -1}).json()["Data"]):
        new_user(srv, admin, "bobdup")
    before = call(srv, admin, "GET", "/users", params={"count": -1}).json()["Total"]
    if isinstance(body, str):
        reply = call(srv, admin, "POST", "/users", data=body)
    else:
        reply = call(srv, admin, "POST", "/users", json=body)
    expect_error(reply, status, text)
    assert call(srv, admin, "GET", "/users", params={"count": -1}).json()["Total"] == before
    if text not in ("couldn't unpack body",):
        assert "couldn't create user: " + text in srv.log_text()


def test_user_creation_rules(srv, admin):
    made = new_user(srv, admin, " Bobby ", password="bobpass", role="Operators", Level=90,
                    Email="b@x", Phone="123", Name="Bob B", Enabled=False)
    assert made["Login"] == "bobby"
    assert (made["Role"], made["Level"], made["Enabled"]) == ("Operators", 10, True)
    assert (made["Email"], made["Phone"], made["Name"], made["Password"]) == ("b@x", "123", "Bob B", "***")
    assert "Digest" not in made and "AccountId" not in made
    bob = srv.sign_in("BOBBY", "bobpass")
    me = call(srv, bob, "GET", "/user").json()
    assert (me["Login"], me["Role"], me["Level"]) == ("bobby", "Operators", 10)
    assert [a["Id"] for a in me["Accounts"]] == [tl.DEFAULT_ACCOUNT]
    # The role filter of the list compares exactly.
    assert [u["Login"] for u in call(srv, admin, "GET", "/users", params={"group": "Operators"}).json()["Data"]] \
        == ["bobby"]
    assert call(srv, admin, "GET", "/users", params={"group": "operators"}).json()["Data"] == []
    assert "created user bobby" in messages(srv, admin)
    call(srv, admin, "POST", "/users", json={"Login": "root", "Password": "secret1"})
    assert "login is reserved word 'root'" in srv.log_text()


def test_edit_keeps_password(srv, admin):
    new_user(srv, admin, "editme", password="firstpw", role="keepers")
    for password in ("***", ""):
        reply = call(srv, admin, "POST", "/users/EditMe",
                     json={"Login": "someoneelse", "Password": password, "Name": "Edited", "Role": "other",
                           "Level": 90, "AccountId": "x", "Enabled": False})
        assert reply.status_code == 200, reply.text
        saved = reply.json()
        assert (saved["Login"], saved["Name"], saved["Password"]) == ("editme", "Edited", "")
        assert (saved["Role"], saved["Level"], saved["Enabled"]) == ("keepers", 10, True)
        assert saved["AccountId"] == tl.DEFAULT_ACCOUNT and len(saved["Digest"]) == 64
        assert "Accounts" not in saved
        srv.sign_in("editme", "firstpw")
    assert "edited user editme" in messages(srv, admin)

    reply = call(srv, admin, "POST", "/users/editme", json={"Password": "secondpw"})
    assert reply.status_code == 200
    srv.sign_in("editme", "secondpw")
    with pytest.raises(AssertionError):
        srv.sign_in("editme", "firstpw")

    # Unknown logins are refused like users of another account.
    expect_error(call(srv, admin, "POST", "/users/nobodyhere", json={"Name": "x"}), 403, "forbidden access")
    assert "forbidden access to user nobodyhere" in srv.log_text()
    expect_error(call(srv, admin, "POST", "/users/editme", data="{"), 406, "couldn't unpack body")

    # Editing oneself: the body's login names nobody else; the role stays.
    me = srv.sign_in("editme", "secondpw")
    reply = call(srv, me, "POST", "/user", json={"Login": "admin", "Name": "Myself", "Password": "***",
                                                 "Role": "boss", "Level": 90})
    assert reply.status_code == 200, reply.text
    saved = reply.json()
    assert (saved["Login"], saved["Name"], saved["Password"], saved["Role"], saved["Level"]) == \
        ("editme", "Myself", "", "keepers", 10)
    admin_now = call(srv, admin, "GET", "/user").json()
    assert admin_now["Name"] != "Myself"
    srv.sign_in("editme", "secondpw")
    expect_error(call(srv, me, "POST", "/user", data='"text"'), 406, "couldn't unpack body")
    event = [e for e in events(srv, admin) if e["Message"] == "edited user editme"][0]
    assert event["Source"] == "editme"
    # Audit details never carry a password, neither the first nor a changed one.
    user_events = [e for e in events(srv, admin) if e["Message"].endswith(" user editme")]
    assert len(user_events) >= 4
    assert not any(pw in json.dumps(user_events) for pw in ("firstpw", "secondpw"))


def test_delete_user(srv, admin):
    for login in ("admin", "ADMIN"):
        expect_error(call(srv, admin, "DELETE", "/users/" + login), 406, "couldn't delete")
    srv.sign_in()
    expect_error(call(srv, admin, "DELETE", "/users/nobody77"), 406, "couldn't find user")
    assert "couldn't find user" in srv.log_text()
    new_user(srv, admin, "goner")
    goner = srv.sign_in("goner", "secret1")
    assert call(srv, admin, "DELETE", "/users/Goner").text == "ok"
    assert "deleted user goner" in messages(srv, admin)
    expect_error(call(srv, goner, "GET", "/user"), 401, "login is not valid")
    expect_error(call(srv, admin, "DELETE", "/users/goner"), 406, "couldn't find user")


def test_state_role_level_and_account_routes(srv, admin):
    new_user(srv, admin, "stateful", password="statepw")
    session = srv.sign_in("stateful", "statepw")

    reply = call(srv, admin, "PUT", "/users/stateful/state/disable")
    assert reply.status_code == 200 and reply.json()["Enabled"] is False
    assert reply.json()["Password"] == "***"
    expect_error(call(srv, session, "GET", "/user"), 403, "user is not enabled")
    reply = call(srv, admin, "PUT", "/users/stateful/state/enable")
    assert reply.json()["Enabled"] is True
    assert call(srv, session, "GET", "/user").status_code == 200
    srv.sign_in("stateful", "statepw")
    assert call(srv, admin, "PUT", "/users/stateful/state/Enable").json()["Enabled"] is False
    assert messages(srv, admin).count("changed state for user stateful") == 3
    call(srv, admin, "PUT", "/users/stateful/state/enable")
    expect_error(call(srv, admin, "PUT", "/users/nobody77/state/enable"), 406, "couldn't find user")

    assert call(srv, admin, "PUT", "/users/stateful/role/Operators").json()["Role"] == "operators"
    assert call(srv, admin, "DELETE", "/users/stateful/role").json()["Role"] == ""
    expect_error(call(srv, admin, "PUT", "/users/nobody77/role/x"), 406, "couldn't find user")
    expect_error(call(srv, admin, "DELETE", "/users/nobody77/role"), 406, "couldn't find user")

    for level, expected in (("50", 10), ("abc", 10), ("90", 90), ("10", 10)):
        reply = call(srv, admin, "PUT", "/users/stateful/level/" + level)
        assert reply.status_code == 200 and reply.json()["Level"] == expected
    expect_error(call(srv, admin, "PUT", "/users/nobody77/level/90"), 406, "couldn't find user")

    expect_error(call(srv, admin, "PUT", "/users/stateful/account/00000000-0000-4000-8000-000000000000"),
                 403, "forbidden access")
    assert "forbidden access to user stateful" in srv.log_text()
    moved_to = new_account(srv, admin, "Moved here")
    reply = call(srv, admin, "PUT", "/users/stateful/account/" + moved_to["Id"])
    assert reply.status_code == 200 and "AccountId" not in reply.json()
    listed = call(srv, admin, "GET", "/users", headers={"account": moved_to["Id"]}).json()["Data"]
    assert [u["Login"] for u in listed] == ["stateful"]
    me = call(srv, session, "GET", "/user").json()
    assert [a["Id"] for a in me["Accounts"]] == [moved_to["Id"]]
    # An account that no longer exists reads as null in the user's own reply.
    assert call(srv, admin, "DELETE", "/accounts/" + moved_to["Id"]).text == "ok"
    assert call(srv, session, "GET", "/user").json()["Accounts"] == [None]
    expect_error(call(srv, admin, "PUT", "/users/nobody77/account/" + tl.DEFAULT_ACCOUNT), 406,
                 "couldn't find user")

    # No events for role, level and account changes.
    found = messages(srv, admin, count=1000)
    assert not any("stateful" in m and not m.startswith(("created user", "changed state")) for m in found)


def test_my_user_lists_accounts(srv, admin):
    me = call(srv, admin, "GET", "/user").json()
    ids = [a["Id"] for a in me["Accounts"]]
    assert ids == sorted(ids) and set(ids) == {a["Id"] for a in all_accounts(srv, admin)}
    assert (me["Login"], me["Level"], me["Password"]) == ("admin", 90, "***")
    assert "Digest" not in me and "AccountId" not in me


def test_roles_and_permissions(srv, admin):
    tenant = new_account(srv, admin, "Roles tenant")
    reply = call(srv, admin, "POST", "/roles/Admins", json=[1, 7])
    assert reply.status_code == 200 and reply.json()["admins"] == [1, 7]
    assert call(srv, admin, "GET", "/roles").json()["admins"] == [1, 7]
    assert call(srv, admin, "POST", "/roles/ADMINS", json=[3, 99]).json()["admins"] == [3, 99]
    for body in ('{"a": 1}', '["x"]', '[1.5]', "nope"):
        expect_error(call(srv, admin, "POST", "/roles/admins", data=body), 406, "couldn't unpack body")
    assert call(srv, admin, "GET", "/roles").json()["admins"] == [3, 99]

    # Roles belong to the account in scope.
    assert call(srv, admin, "GET", "/roles", headers={"account": tenant["Id"]}).json() == {}
    assert call(srv, admin, "POST", "/roles/Viewers", headers={"account": tenant["Id"]}, json=[5]).json() == \
        {"viewers": [5]}
    assert "viewers" not in call(srv, admin, "GET", "/roles").json()

    after = call(srv, admin, "DELETE", "/roles/AdMins").json()
    assert "admins" not in after
    assert call(srv, admin, "DELETE", "/roles/never-was").status_code == 200

    permissions = call(srv, admin, "GET", "/permissions").json()
    assert sorted((p["Value"], p["Name"]) for p in permissions) == [
        (1, "Managing Agents"), (2, "Control Agents"), (3, "Power Agents"), (4, "Update Agents"),
        (5, "Read Events"), (6, "Managing Connections"), (7, "Managing Users"), (8, "Handling Notifications")]
    assert all(list(p) == ["Name", "Description", "Value"] and p["Description"] for p in permissions)


def test_grouped_users(srv, admin):
    tenant = new_account(srv, admin, "Grouped tenant")
    headers = {"account": tenant["Id"]}
    new_user(srv, admin, "grpa", role="alpha", account=tenant["Id"], Name="B")
    new_user(srv, admin, "grpb", role="alpha", account=tenant["Id"], Name="A")
    new_user(srv, admin, "grpc", account=tenant["Id"])
    grouped = call(srv, admin, "GET", "/groups/users", headers=headers).json()
    assert list(grouped) == ["", "alpha"]
    assert [u["Login"] for u in grouped["alpha"]] == ["grpb", "grpa"]
    assert [u["Login"] for u in grouped[""]] == ["grpc"]
    assert all(u["Password"] == "***" and "Digest" not in u for u in grouped["alpha"])
