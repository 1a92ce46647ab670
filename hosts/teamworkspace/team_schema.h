// What a team workspace's database holds beyond format 1's tables: who may change what, checked
// by the server itself.
//
// Format 2 adds to format 1 (team_store.cpp) the facts of a team: since when a checkout is held
// and its comment, who added a file, a file's removal (who, when, why), a version's comment, and
// the table qv.events of what was done besides storing versions (a broken checkout, a removal, a
// restoring, a purge). hosts/teamworkspace/README.md describes every column.
//
// Nobody but the workspace's owner (the role owning schema qv) writes a table directly: every
// change goes through a function of schema qv that runs with the owner's rights
// (SECURITY DEFINER, search_path pinned to pg_catalog), takes its values only as arguments, and
// checks session_user, the role that logged in: members may take, end and check in only their
// own checkouts and remove files nobody else holds; administrators may also break anyone's
// checkout, restore and purge. Readers may only read (SELECT). Format 3 adds renames
// (qv.rename_file, a member's, recorded in qv.events).
#pragma once

namespace qv::team {

// Run once, as the owner, on a workspace of format 1 (a new one is made as format 1 and then
// this): adds format 2's columns, table and functions and takes every right from PUBLIC. Keeps
// every row as it was, holder and user names included.
extern const char* const kUpgradeToFormat2;

// Run once, as the owner, on a workspace of format 2 (a new one goes through every format):
// adds renames, an event of the kind 'renamed' with the names before and after, and the member's
// function qv.rename_file. Keeps every row as it was.
extern const char* const kUpgradeToFormat3;

// Run as the owner (who needs CREATEROLE and to own the database): makes the group roles
// <database>_readers, <database>_members and <database>_admins (each one a member of the next
// smaller), records them in qv.meta, gives them their rights, and takes the right to connect to
// the database from PUBLIC. Running it again changes nothing.
extern const char* const kSetUpTeam;

}  // namespace qv::team
