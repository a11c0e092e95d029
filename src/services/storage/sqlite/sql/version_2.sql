INSERT INTO "version" ("Version") VALUES (2);

CREATE TABLE IF NOT EXISTS "statistics" (
    "Id" INTEGER PRIMARY KEY NOT NULL,
    "AgentId" INTEGER NOT NULL,
    "Type" INTEGER NOT NULL,
    "Details" VARCHAR(1024),
    "Created" DATETIME NOT NULL DEFAULT current_timestamp
);

CREATE INDEX IF NOT EXISTS "statistics_AgentId" ON "statistics" ("AgentId");
CREATE INDEX IF NOT EXISTS "statistics_Id" ON "statistics" ("Id");
CREATE INDEX IF NOT EXISTS "statistics_AgentId_Created" ON "statistics" ("AgentId", "Created");
CREATE INDEX IF NOT EXISTS "statistics_Created" ON "statistics" ("Created");
CREATE INDEX IF NOT EXISTS "statistics_Type_Created" ON "statistics" ("Type", "Created");

CREATE TABLE IF NOT EXISTS "notifications" (
    "Id" INTEGER PRIMARY KEY NOT NULL,
    "AgentId" INTEGER NOT NULL,
    "Type" INTEGER NOT NULL,
    "Done" INTEGER NOT NULL,
    "Level" INTEGER NOT NULL,
    "Message" VARCHAR(1024),
    "Details" VARCHAR(1024),
    "Created" DATETIME NOT NULL DEFAULT current_timestamp
);

CREATE INDEX IF NOT EXISTS "notifications_AgentId" ON "notifications" ("AgentId");
CREATE INDEX IF NOT EXISTS "notifications_Id" ON "notifications" ("Id");
CREATE INDEX IF NOT EXISTS "notifications_AgentId_Created" ON "notifications" ("AgentId", "Created");
CREATE INDEX IF NOT EXISTS "notifications_Created" ON "notifications" ("Created");
CREATE INDEX IF NOT EXISTS "notifications_Type_Created" ON "notifications" ("Type", "Created");
