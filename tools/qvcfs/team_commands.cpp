/*
 * Carries out the commands that manage people and removed files in a workspace, and words what the
 * holder of a broken checkout is told. Each command checks what it needs from the Invocation,
 * makes its change through the WorkspaceSession, and only then fills an Outcome with data fields
 * and a sentence for the user. A refused command raises ClientFailure before the session is
 * touched. LastBreak and LastBreaks turn the session's events into WorkspaceBreak values, which
 * BrokenCheckoutText puts into words.
 */
#include "tools/qvcfs/team_commands.h"

#include <vector>

#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"

namespace qv::cli {
namespace {

std::string Id(int32_t oid) { return std::to_string(oid); }

}  // namespace

Outcome Unlock(const Invocation& in, const WorkspaceSession& session) {
  const std::string action = "breaking the checkout of OID " + Id(in.oid);
  // The comment stands in only when no reason was given at all; an empty reason is not replaced by
  // it and is refused below. Both branches are members of `in`, so the reference stays valid
  // without a copy.
  const std::optional<std::string>& reason = in.reason ? in.reason : in.comment;
  if (!in.force || !reason || reason->empty()) {
    FailClient(action, E_INVALIDARG,
               "unlock breaks another person's checkout, as an administrator, and says why: run "
               "'qvcfs unlock " + Id(in.oid) + " --force --reason TEXT'. Your own checkout ends "
               "with 'qvcfs undo " + Id(in.oid) + "'.");
  }
  session.BreakCheckout(in.oid, *reason);
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["reason"] = *reason;
  std::string holder;
  // The holder is read from the history after the break, because the break call hands back no name
  // here. Each match overwrites the one before, so after several breaks the last listed event
  // supplies the name.
  for (const hostcore::WorkspaceEvent& event : session.ListEvents(in.oid)) {
    if (event.kind == OLESTR("checkout_broken")) holder = ToUtf8(event.holder);
  }
  out.data["holder"] = holder;
  out.text = "Broke " + holder + "'s checkout of OID " + Id(in.oid) +
             "; the break is recorded with your reason, and " + holder +
             " is told of it at the next status or checkin.";
  return out;
}

// Unlike a purge this asks for no reason: a missing comment is passed on as empty text.
Outcome Restore(const Invocation& in, const WorkspaceSession& session) {
  session.RestoreFile(in.oid, in.comment.value_or(std::string()));
  Outcome out;
  out.data["oid"] = in.oid;
  out.text = "Restored OID " + Id(in.oid) + " with every version it had.";
  return out;
}

Outcome Purge(const Invocation& in, const WorkspaceSession& session) {
  const std::string action = "purging OID " + Id(in.oid);
  // Only a reason counts here; a comment does not stand in for it as it does in Unlock.
  if (!in.reason || in.reason->empty()) {
    FailClient(action, E_INVALIDARG,
               "A purge deletes every version of a removed file for good and is recorded with "
               "its reason: run 'qvcfs purge " + Id(in.oid) + " --reason TEXT'.");
  }
  session.PurgeFile(in.oid, *in.reason);
  Outcome out;
  out.data["oid"] = in.oid;
  out.text = "Purged OID " + Id(in.oid) + ": its versions are deleted; the purge is recorded.";
  return out;
}

Outcome TeamRights(const Invocation& in, const WorkspaceSession& session) {
  Outcome out;
  // Handled first because it concerns the whole workspace and names no person.
  if (in.command == "setup-team") {
    session.SetUpTeam();
    out.text = "Set up the workspace's group roles (readers, members, administrators) and "
               "took the right to connect from PUBLIC; add people with add-member, add-admin "
               "or add-reader.";
    return out;
  }
  const std::string person = in.person.value_or(std::string());
  out.data["role"] = person;
  if (in.command == "drop-member") {
    session.RevokeTeamRights(person);
    // Set to null instead of being left out, so that output for the other rights commands has the
    // same fields.
    out.data["right"] = nullptr;
    out.text = person + " has no right on this workspace now.";
    return out;
  }
  // Whatever is neither add-admin nor add-reader ends up as "member", so a new command routed to
  // this function needs its own branch above or here.
  const std::string right = in.command == "add-admin"    ? "admin"
                            : in.command == "add-reader" ? "reader"
                                                         : "member";
  session.GrantTeamRight(person, right);
  out.data["right"] = right;
  out.text = person + " is " +
             (right == "admin"    ? std::string("an administrator")
              : right == "reader" ? std::string("a reader")
                                  : std::string("a member")) +
             " of this workspace now.";
  return out;
}

std::optional<WorkspaceBreak> LastBreak(const WorkspaceSession& session, int32_t oid) {
  // Asked first so that a workspace without administrators answers none without its events being
  // listed.
  if (!session.HasAdministrators()) return std::nullopt;
  std::optional<WorkspaceBreak> last;
  for (const hostcore::WorkspaceEvent& event : session.ListEvents(oid)) {
    // The listing holds other kinds of events too. Going on to the end instead of stopping at the
    // first match makes the last listed break win.
    if (event.kind != OLESTR("checkout_broken")) continue;
    last = WorkspaceBreak{ToUtf8(event.holder), ToUtf8(event.actor), ToUtf8(event.at),
                          ToUtf8(event.reason)};
  }
  return last;
}

std::map<int32_t, WorkspaceBreak> LastBreaks(const WorkspaceSession& session) {
  std::map<int32_t, WorkspaceBreak> breaks;
  for (const hostcore::WorkspaceEvent& event : session.ListLastBreaks()) {
    // Files without a break have no entry, so look an OID up with find; operator[] would add an
    // empty break.
    breaks[event.oid] = WorkspaceBreak{ToUtf8(event.holder), ToUtf8(event.actor),
                                       ToUtf8(event.at), ToUtf8(event.reason)};
  }
  return breaks;
}

std::string BrokenCheckoutText(const WorkspaceBreak& broken, int32_t oid, const std::string& copy,
                               CopyEdits edits) {
  const std::string said = "Your checkout of OID " + Id(oid) + " was broken by " + broken.by +
                           " at " + broken.at + ": \"" + broken.reason + "\". ";
  // Starts with a semicolon because it continues the sentence before it. It is used only where
  // there are no edits, so its checkout command leaves out --keep-local.
  const std::string again =
      "; to edit the file again, run 'qvcfs checkout " + Id(oid) + "' (while nobody else holds it).";
  switch (edits) {
    case CopyEdits::kNoCopy:
      return said + "There is no local copy at " + copy + ", so there are no edits to keep" + again;
    case CopyEdits::kUnchanged:
      return said + "Your local copy " + copy +
             " is unchanged from the version you checked out, so no edits of yours were lost" +
             again;
    // Leaves the switch for the text below, which any value not handled above would also get, so
    // that the user is told of --keep-local whenever edits might exist.
    case CopyEdits::kEdited:
      break;
  }
  return said + "Your edits are still in the local copy " + copy +
         "; to take the file again keeping them, run 'qvcfs checkout " + Id(oid) +
         " --keep-local' (while nobody else holds it), then 'qvcfs checkin " + Id(oid) + "'.";
}

}  // namespace qv::cli
