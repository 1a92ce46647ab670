/*
 * Holds the SQL that brings a format 1 workspace to format 3, and the call that sets up its group
 * roles. TeamStore::InspectOnce runs the upgrade scripts in turn in one transaction; format 3
 * renames a function format 2 made, so their order matters. A typical writing function checks the
 * caller's right, locks the file's row, refuses by that row's state and then updates it, adding a
 * row to qv.events for a removal, restoring, break, purge or rename. Storing a version takes
 * qv.new_version, qv.put_chunk and qv.seal_version in one transaction, and a deferred trigger
 * checks the sum at commit.
 */
#include "hosts/teamworkspace/team_schema.h"

namespace qv::team {

// The functions members and administrators call. Each one:
// - runs as the owner (SECURITY DEFINER) with search_path pinned to pg_catalog, so that no
//   object a caller makes (in pg_temp or elsewhere) can stand in for one of ours, and names every
//   object of the workspace with its schema;
// - takes its values as arguments and uses them only as values, never as SQL text;
// - acts for session_user (the role that logged in; SET ROLE does not change it) and checks
//   that role's right first (qv.require_right).
// Refusals raise SQLSTATE 42501 (a right missing: E_ACCESSDENIED), P0002 (no such file) or
// 55000 (the file is not in a state for it).
const char* const kUpgradeToFormat2 = R"sql(
ALTER TABLE qv.files
  ADD COLUMN checked_out_at timestamptz,
  ADD COLUMN checkout_comment text,
  ADD COLUMN added_by text,
  ADD COLUMN removed_at timestamptz,
  ADD COLUMN removed_by text,
  ADD COLUMN removed_reason text;
ALTER TABLE qv.versions ADD COLUMN comment text;
CREATE TABLE qv.events (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  oid integer NOT NULL,
  kind text NOT NULL CHECK (kind IN ('checkout_broken', 'removed', 'restored', 'purged')),
  actor text NOT NULL,
  at timestamptz NOT NULL DEFAULT now(),
  holder text,
  held_since timestamptz,
  holder_comment text,
  reason text,
  detail text
);
CREATE INDEX events_by_file ON qv.events (oid, id);

CREATE FUNCTION qv.utc(t timestamptz) RETURNS text
LANGUAGE sql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $f$
  SELECT to_char(t AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')
$f$;

-- Raises 42501 unless session_user owns the workspace or is (directly or through another group)
-- in its group of `need` ('member' or 'admin'); administrators are members too.
CREATE FUNCTION qv.require_right(need text) RETURNS void
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  grp text;
BEGIN
  IF pg_has_role(session_user, (SELECT nspowner FROM pg_namespace WHERE nspname = 'qv'),
                 'MEMBER') THEN
    RETURN;
  END IF;
  SELECT value INTO grp FROM qv.meta WHERE key = need || 's_role';
  IF grp IS NOT NULL AND EXISTS (SELECT 1 FROM pg_roles WHERE rolname = grp)
     AND pg_has_role(session_user, grp, 'MEMBER') THEN
    RETURN;
  END IF;
  RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = format(
    'The role %s is not %s of the workspace %s (group role %s), so it may not do this%s.',
    session_user, CASE need WHEN 'admin' THEN 'an administrator' ELSE 'a member' END,
    current_database(), coalesce(grp, 'not set up yet'),
    CASE need WHEN 'admin' THEN ''
         ELSE ': it may list, get and read history only, if it may read at all' END);
END $f$;

-- The file's row, locked until the transaction ends.
CREATE FUNCTION qv.locked_file(p_oid integer) RETURNS qv.files
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  f qv.files;
BEGIN
  SELECT * INTO f FROM qv.files WHERE oid = p_oid FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION USING ERRCODE = 'P0002',
      MESSAGE = format('There is no file with OID %s in this workspace.', p_oid);
  END IF;
  RETURN f;
END $f$;

CREATE FUNCTION qv.refuse_if_held_by_other(f qv.files) RETURNS void
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
BEGIN
  IF f.checkout_owner IS NOT NULL AND f.checkout_owner <> session_user THEN
    RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = format(
      'File %s is checked out to %s%s%s.', f.oid, f.checkout_owner,
      coalesce(' since ' || qv.utc(f.checked_out_at), ''),
      coalesce(' ("' || f.checkout_comment || '")', ''));
  END IF;
END $f$;

CREATE FUNCTION qv.refuse_if_removed(f qv.files) RETURNS void
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
BEGIN
  IF f.removed_at IS NOT NULL THEN
    RAISE EXCEPTION USING ERRCODE = '55000', MESSAGE = format(
      'File %s was removed by %s at %s; an administrator can restore it.', f.oid,
      f.removed_by, qv.utc(f.removed_at));
  END IF;
END $f$;

-- Locks the file's row for a writing command; false when there is no such file.
CREATE FUNCTION qv.lock_file(p_oid integer) RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
BEGIN
  PERFORM qv.require_right('member');
  PERFORM 1 FROM qv.files WHERE oid = p_oid FOR UPDATE;
  RETURN FOUND;
END $f$;

CREATE FUNCTION qv.add_file(p_filename text, p_link_path text, p_checksum bigint,
                            p_is_linked boolean) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  new_oid integer;
BEGIN
  PERFORM qv.require_right('member');
  INSERT INTO qv.files (filename, link_path, checksum, is_linked, added_by)
    VALUES (p_filename, p_link_path, p_checksum, p_is_linked, session_user)
    RETURNING oid INTO new_oid;
  RETURN new_oid;
END $f$;

-- Takes the checkout for session_user; one already held by session_user is kept as it is.
CREATE FUNCTION qv.take_checkout(p_oid integer, p_comment text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  f qv.files;
BEGIN
  PERFORM qv.require_right('member');
  f := qv.locked_file(p_oid);
  PERFORM qv.refuse_if_removed(f);
  PERFORM qv.refuse_if_held_by_other(f);
  IF f.checkout_owner IS NULL THEN
    UPDATE qv.files SET checkout_owner = session_user, checked_out_at = now(),
                        checkout_comment = nullif(p_comment, '')
      WHERE oid = p_oid;
  END IF;
END $f$;

-- Ends session_user's own checkout (a check-in's end, or an undo).
CREATE FUNCTION qv.end_checkout(p_oid integer) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  f qv.files;
BEGIN
  PERFORM qv.require_right('member');
  f := qv.locked_file(p_oid);
  IF f.checkout_owner IS NULL THEN
    RAISE EXCEPTION USING ERRCODE = '55000',
      MESSAGE = format('File %s is not checked out.', p_oid);
  END IF;
  PERFORM qv.refuse_if_held_by_other(f);
  UPDATE qv.files SET checkout_owner = NULL, checked_out_at = NULL, checkout_comment = NULL
    WHERE oid = p_oid;
END $f$;

-- Starts the file's next version, stored by session_user: allowed to the holder of the
-- checkout, for a linked file nobody holds (made embedded), and for the first contents of a
-- file session_user added. Its chunks follow (qv.put_chunk), then its hash (qv.seal_version),
-- all in this transaction; at commit the chunks must add up to the recorded size.
CREATE FUNCTION qv.new_version(p_oid integer, p_checksum bigint, p_size bigint, p_sha256 text,
                               p_comment text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  f qv.files;
  v integer;
BEGIN
  PERFORM qv.require_right('member');
  f := qv.locked_file(p_oid);
  PERFORM qv.refuse_if_removed(f);
  PERFORM qv.refuse_if_held_by_other(f);
  IF NOT (f.checkout_owner IS NOT NULL
          OR f.is_linked
          OR (f.version = 0 AND f.added_by = session_user)) THEN
    RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = format(
      'File %s is not checked out to %s: check it out before storing its contents.', p_oid,
      session_user);
  END IF;
  UPDATE qv.files SET version = version + 1, checksum = p_checksum WHERE oid = p_oid
    RETURNING version INTO v;
  INSERT INTO qv.versions (oid, version, stored_by, size, checksum, sha256, comment)
    VALUES (p_oid, v, session_user, p_size, p_checksum, p_sha256, nullif(p_comment, ''));
  RETURN v;
END $f$;

-- Raises unless the version was started by session_user in this very transaction.
CREATE FUNCTION qv.require_open_version(p_oid integer, p_version integer) RETURNS void
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM qv.versions
                 WHERE oid = p_oid AND version = p_version AND stored_by = session_user
                   AND xmin = pg_current_xact_id()::xid) THEN
    RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = format(
      'Version %s of file %s is not being stored by this command; stored versions never change.',
      p_version, p_oid);
  END IF;
END $f$;

CREATE FUNCTION qv.put_chunk(p_oid integer, p_version integer, p_seq integer, p_data bytea)
RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
BEGIN
  PERFORM qv.require_open_version(p_oid, p_version);
  INSERT INTO qv.chunks (oid, version, seq, data) VALUES (p_oid, p_version, p_seq, p_data);
END $f$;

CREATE FUNCTION qv.seal_version(p_oid integer, p_version integer, p_sha256 text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
BEGIN
  PERFORM qv.require_open_version(p_oid, p_version);
  UPDATE qv.versions SET sha256 = p_sha256 WHERE oid = p_oid AND version = p_version;
END $f$;

-- At commit: a new version's chunks add up to its size and its hash was given.
CREATE FUNCTION qv.check_version_complete() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
BEGIN
  IF (SELECT coalesce(sum(octet_length(data)), 0) FROM qv.chunks
      WHERE oid = NEW.oid AND version = NEW.version) <> NEW.size
     OR NOT EXISTS (SELECT 1 FROM qv.versions WHERE oid = NEW.oid AND version = NEW.version
                    AND sha256 <> repeat('0', 64)) THEN
    RAISE EXCEPTION USING ERRCODE = '23514', MESSAGE = format(
      'Version %s of file %s is incomplete: its contents do not add up to its recorded size.',
      NEW.version, NEW.oid);
  END IF;
  RETURN NULL;
END $f$;
CREATE CONSTRAINT TRIGGER versions_complete AFTER INSERT ON qv.versions
  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION qv.check_version_complete();

CREATE FUNCTION qv.make_embedded(p_oid integer) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  f qv.files;
BEGIN
  PERFORM qv.require_right('member');
  f := qv.locked_file(p_oid);
  PERFORM qv.refuse_if_removed(f);
  PERFORM qv.refuse_if_held_by_other(f);
  IF NOT f.is_linked OR f.version = 0 THEN
    RAISE EXCEPTION USING ERRCODE = '55000', MESSAGE = format(
      'File %s is not a linked file with contents stored; it cannot be made embedded.', p_oid);
  END IF;
  UPDATE qv.files SET is_linked = false WHERE oid = p_oid;
END $f$;

-- Marks the file removed (its versions stay); refused while another holds it.
CREATE FUNCTION qv.remove_file(p_oid integer, p_reason text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  f qv.files;
BEGIN
  PERFORM qv.require_right('member');
  f := qv.locked_file(p_oid);
  PERFORM qv.refuse_if_removed(f);
  PERFORM qv.refuse_if_held_by_other(f);
  UPDATE qv.files SET removed_at = now(), removed_by = session_user,
                      removed_reason = nullif(p_reason, ''), checkout_owner = NULL,
                      checked_out_at = NULL, checkout_comment = NULL
    WHERE oid = p_oid;
  INSERT INTO qv.events (oid, kind, actor, reason)
    VALUES (p_oid, 'removed', session_user, nullif(p_reason, ''));
END $f$;

CREATE FUNCTION qv.restore_file(p_oid integer, p_reason text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  f qv.files;
BEGIN
  PERFORM qv.require_right('admin');
  f := qv.locked_file(p_oid);
  IF f.removed_at IS NULL THEN
    RAISE EXCEPTION USING ERRCODE = '55000', MESSAGE = format('File %s is not removed.', p_oid);
  END IF;
  UPDATE qv.files SET removed_at = NULL, removed_by = NULL, removed_reason = NULL
    WHERE oid = p_oid;
  INSERT INTO qv.events (oid, kind, actor, reason, detail)
    VALUES (p_oid, 'restored', session_user, nullif(p_reason, ''),
            format('removed by %s at %s', f.removed_by, qv.utc(f.removed_at)));
END $f$;

-- Ends anyone's checkout; the reason is required and kept with whose checkout it was.
CREATE FUNCTION qv.break_checkout(p_oid integer, p_reason text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  f qv.files;
BEGIN
  PERFORM qv.require_right('admin');
  IF coalesce(btrim(p_reason), '') = '' THEN
    RAISE EXCEPTION USING ERRCODE = '22023',
      MESSAGE = 'A checkout is broken only with a reason, which its holder will be shown.';
  END IF;
  f := qv.locked_file(p_oid);
  IF f.checkout_owner IS NULL THEN
    RAISE EXCEPTION USING ERRCODE = '55000',
      MESSAGE = format('File %s is not checked out.', p_oid);
  END IF;
  INSERT INTO qv.events (oid, kind, actor, holder, held_since, holder_comment, reason)
    VALUES (p_oid, 'checkout_broken', session_user, f.checkout_owner, f.checked_out_at,
            f.checkout_comment, p_reason);
  UPDATE qv.files SET checkout_owner = NULL, checked_out_at = NULL, checkout_comment = NULL
    WHERE oid = p_oid;
END $f$;

-- Deletes a removed file and every version of it; the purge itself is kept in qv.events.
CREATE FUNCTION qv.purge_file(p_oid integer, p_reason text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  f qv.files;
  n bigint;
BEGIN
  PERFORM qv.require_right('admin');
  IF coalesce(btrim(p_reason), '') = '' THEN
    RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = 'A file is purged only with a reason.';
  END IF;
  f := qv.locked_file(p_oid);
  IF f.removed_at IS NULL THEN
    RAISE EXCEPTION USING ERRCODE = '55000',
      MESSAGE = format('File %s is not removed; only a removed file is purged.', p_oid);
  END IF;
  SELECT count(*) INTO n FROM qv.versions WHERE oid = p_oid;
  DELETE FROM qv.chunks WHERE oid = p_oid;
  DELETE FROM qv.versions WHERE oid = p_oid;
  DELETE FROM qv.files WHERE oid = p_oid;
  INSERT INTO qv.events (oid, kind, actor, reason, detail)
    VALUES (p_oid, 'purged', session_user, p_reason,
            format('%s, %s version(s), removed by %s at %s', f.filename, n, f.removed_by,
                   qv.utc(f.removed_at)));
END $f$;

-- The owner's commands: they run with the caller's own rights (not SECURITY DEFINER), so only
-- a role that may create roles and grant them gets anywhere; names are quoted with %I.
CREATE FUNCTION qv.set_up_team() RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  db text := current_database();
  kinds text[] := ARRAY['reader', 'member', 'admin'];
  k text;
  grp text;
BEGIN
  IF length(db) > 55 THEN
    RAISE EXCEPTION USING ERRCODE = '42622', MESSAGE = format(
      'The database name %s is too long to name its group roles (at most 55 characters).', db);
  END IF;
  FOREACH k IN ARRAY kinds LOOP
    grp := db || '_' || k || 's';
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = grp) THEN
      EXECUTE format('CREATE ROLE %I NOLOGIN', grp);
    END IF;
    INSERT INTO qv.meta (key, value) VALUES (k || 's_role', grp)
      ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value;
  END LOOP;
  EXECUTE format('GRANT %I TO %I', db || '_readers', db || '_members');
  EXECUTE format('GRANT %I TO %I', db || '_members', db || '_admins');
  EXECUTE format('REVOKE ALL ON DATABASE %I FROM PUBLIC', db);
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO %I', db, db || '_readers');
  -- The workspace's owner keeps reaching it even when it owns the schema but not the database.
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO %I', db,
                 (SELECT r.rolname FROM pg_namespace n JOIN pg_roles r ON r.oid = n.nspowner
                  WHERE n.nspname = 'qv'));
  EXECUTE format('GRANT USAGE ON SCHEMA qv TO %I', db || '_readers');
  EXECUTE format('GRANT SELECT ON ALL TABLES IN SCHEMA qv TO %I', db || '_readers');
  EXECUTE format('GRANT EXECUTE ON FUNCTION qv.utc(timestamptz), qv.lock_file(integer), '
                 'qv.add_file(text, text, bigint, boolean), qv.take_checkout(integer, text), '
                 'qv.end_checkout(integer), '
                 'qv.new_version(integer, bigint, bigint, text, text), '
                 'qv.put_chunk(integer, integer, integer, bytea), '
                 'qv.seal_version(integer, integer, text), qv.make_embedded(integer), '
                 'qv.remove_file(integer, text), qv.restore_file(integer, text), '
                 'qv.break_checkout(integer, text), qv.purge_file(integer, text) TO %I',
                 db || '_readers');
END $f$;

-- Whether `grp` was granted to `person` itself (not through another group).
CREATE FUNCTION qv.is_granted(grp text, person text) RETURNS boolean
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $f$
  SELECT EXISTS (SELECT 1 FROM pg_auth_members m
                 JOIN pg_roles g ON g.oid = m.roleid JOIN pg_roles p ON p.oid = m.member
                 WHERE g.rolname = grp AND p.rolname = person)
$f$;

-- Makes `person` (an existing role) a reader, member or administrator, and only that.
CREATE FUNCTION qv.grant_right(person text, kind text) RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  grp text;
  k text;
BEGIN
  IF kind NOT IN ('reader', 'member', 'admin') THEN
    RAISE EXCEPTION USING ERRCODE = '22023',
      MESSAGE = format('%s is no kind of right; give reader, member or admin.', kind);
  END IF;
  SELECT value INTO grp FROM qv.meta WHERE key = kind || 's_role';
  IF grp IS NULL THEN
    RAISE EXCEPTION USING ERRCODE = '55000', MESSAGE =
      'The workspace has no group roles yet: its owner sets them up first (qvcfs team setup).';
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = person) THEN
    RAISE EXCEPTION USING ERRCODE = '42704', MESSAGE = format(
      'There is no role %s on this server: the server''s administrator makes it first (CREATE '
      'ROLE ... LOGIN, with a password the person sets).', person);
  END IF;
  IF person IN (SELECT value FROM qv.meta WHERE key LIKE '%s_role') THEN
    RAISE EXCEPTION USING ERRCODE = '22023',
      MESSAGE = format('%s is one of the workspace''s group roles, not a person.', person);
  END IF;
  FOR k IN SELECT value FROM qv.meta WHERE key LIKE '%s_role' AND value <> grp LOOP
    IF qv.is_granted(k, person) THEN
      EXECUTE format('REVOKE %I FROM %I', k, person);
    END IF;
  END LOOP;
  EXECUTE format('GRANT %I TO %I', grp, person);
END $f$;

-- Takes every right on the workspace from `person`.
CREATE FUNCTION qv.revoke_rights(person text) RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  grp text;
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = person) THEN
    RAISE EXCEPTION USING ERRCODE = '42704',
      MESSAGE = format('There is no role %s on this server.', person);
  END IF;
  FOR grp IN SELECT value FROM qv.meta WHERE key LIKE '%s_role' LOOP
    IF qv.is_granted(grp, person) THEN
      EXECUTE format('REVOKE %I FROM %I', grp, person);
    END IF;
  END LOOP;
END $f$;

-- A format-1 workspace may have let roles write its tables directly: from now on only the
-- functions write them.
DO $d$
DECLARE
  r record;
BEGIN
  FOR r IN SELECT DISTINCT a.grantee::regrole::text AS who
           FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace,
                aclexplode(c.relacl) a
           WHERE n.nspname = 'qv' AND a.grantee <> 0 AND a.grantee <> c.relowner
             AND a.privilege_type IN ('INSERT', 'UPDATE', 'DELETE', 'TRUNCATE') LOOP
    EXECUTE format('REVOKE INSERT, UPDATE, DELETE, TRUNCATE ON ALL TABLES IN SCHEMA qv FROM %s',
                   r.who);
  END LOOP;
END $d$;
REVOKE ALL ON SCHEMA qv FROM PUBLIC;
REVOKE ALL ON ALL TABLES IN SCHEMA qv FROM PUBLIC;
REVOKE ALL ON ALL SEQUENCES IN SCHEMA qv FROM PUBLIC;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA qv FROM PUBLIC;
UPDATE qv.meta SET value = '2' WHERE key = 'format_version';
)sql";

// Format 3: renames. A rename is an event of its own kind with the name before and after; the
// events table gains the two columns (NULL for every other kind), and its CHECK the kind. The
// new function is closed to PUBLIC like the others, and opened to the readers' group (it
// refuses whoever lacks the right) by qv.grant_later_functions: here, for a workspace set up
// before this format, and from now on by qv.set_up_team, which format 2's set-up now serves.
const char* const kUpgradeToFormat3 = R"sql(
ALTER TABLE qv.events
  ADD COLUMN old_name text,
  ADD COLUMN new_name text,
  DROP CONSTRAINT IF EXISTS events_kind_check,
  ADD CONSTRAINT events_kind_check
    CHECK (kind IN ('checkout_broken', 'removed', 'restored', 'purged', 'renamed'));

-- Gives the file another stored name: a member's, refused while another holds the file, for a
-- removed file and for a linked one (its name is that of the file its link path names).
CREATE FUNCTION qv.rename_file(p_oid integer, p_new_name text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  f qv.files;
BEGIN
  PERFORM qv.require_right('member');
  f := qv.locked_file(p_oid);
  PERFORM qv.refuse_if_removed(f);
  PERFORM qv.refuse_if_held_by_other(f);
  IF f.is_linked THEN
    RAISE EXCEPTION USING ERRCODE = '55000', MESSAGE = format(
      'File %s is a linked file; its name is that of the file its link path names.', p_oid);
  END IF;
  IF coalesce(p_new_name, '') = '' OR p_new_name = f.filename THEN
    RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = format(
      'File %s cannot be renamed to %L: a new, non-empty name is needed.', p_oid, p_new_name);
  END IF;
  UPDATE qv.files SET filename = p_new_name WHERE oid = p_oid;
  INSERT INTO qv.events (oid, kind, actor, old_name, new_name)
    VALUES (p_oid, 'renamed', session_user, f.filename, p_new_name);
END $f$;

-- The owner's (caller's own rights): EXECUTE on the functions formats after 2 added, for the
-- readers' group once it is set up.
CREATE FUNCTION qv.grant_later_functions() RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  grp text;
BEGIN
  SELECT value INTO grp FROM qv.meta WHERE key = 'readers_role';
  IF grp IS NULL OR NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = grp) THEN
    RETURN;
  END IF;
  EXECUTE format('GRANT EXECUTE ON FUNCTION qv.rename_file(integer, text) TO %I', grp);
END $f$;

ALTER FUNCTION qv.set_up_team() RENAME TO set_up_team_of_format2;
CREATE FUNCTION qv.set_up_team() RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $f$
BEGIN
  PERFORM qv.set_up_team_of_format2();
  PERFORM qv.grant_later_functions();
END $f$;

REVOKE ALL ON FUNCTION qv.rename_file(integer, text), qv.grant_later_functions(),
  qv.set_up_team_of_format2(), qv.set_up_team() FROM PUBLIC;
SELECT qv.grant_later_functions();
UPDATE qv.meta SET value = '3' WHERE key = 'format_version';
)sql";

// Calls the wrapper that kUpgradeToFormat3 creates, so the workspace must already be at format 3:
// it runs format 2's set-up and then grants EXECUTE on qv.rename_file. A function added by a later
// format needs its grant in qv.grant_later_functions, or the group roles cannot call it. For a
// database named plans the groups are plans_readers, plans_members and plans_admins. The database
// name may have at most 55 characters because the longest suffix takes 8 and PostgreSQL keeps 63
// bytes of a name. A group role that exists already is kept, and its row in qv.meta is written
// again with the same name.
const char* const kSetUpTeam = "SELECT qv.set_up_team()";

}  // namespace qv::team
