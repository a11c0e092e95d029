CREATE TABLE IF NOT EXISTS "version" (
    "Id" INTEGER PRIMARY KEY NOT NULL,
    "Version" INTEGER NOT NULL,
    "Created" DATETIME NOT NULL DEFAULT current_timestamp
);

INSERT INTO "version" ("Version") VALUES (1);

CREATE TABLE IF NOT EXISTS "events" (
    "Id" INTEGER PRIMARY KEY NOT NULL,
    "Type" INTEGER NOT NULL,
    "AccountId" VARCHAR(128),
    "Source" VARCHAR(128),
    "Message" VARCHAR(1024),
    "Details" VARCHAR(1024),
    "Created" DATETIME NOT NULL DEFAULT current_timestamp
);

CREATE INDEX IF NOT EXISTS "events_AccountId" ON "events" ("AccountId");
CREATE INDEX IF NOT EXISTS "events_Id" ON "events" ("Id");
CREATE INDEX IF NOT EXISTS "events_Id_Created" ON "events" ("Id", "Created");
CREATE INDEX IF NOT EXISTS "events_Created" ON "events" ("Created");
CREATE INDEX IF NOT EXISTS "events_Type_Created" ON "events" ("Type", "Created");
