-- Removes the whole schema with its rows. The version table goes first, so a
-- clean that stops half-way leaves a schema that the migration rebuilds.
BEGIN;
DROP TABLE IF EXISTS "version";
DROP TABLE IF EXISTS "notifications";
DROP TABLE IF EXISTS "statistics";
DROP TABLE IF EXISTS "events";
COMMIT;
VACUUM;
PRAGMA integrity_check;
