// The subcommands that move contents between local files and the workspace: add, checkout,
// checkin, get, latest, undo and embed. Each drives the component, guards the local copies it
// replaces and keeps the client's record of what it placed.
#pragma once

#include "tools/qvcfs/command_support.h"

namespace qv::cli {

Outcome Add(const Invocation& in, const Services& services);
Outcome Checkout(const Invocation& in, const Services& services);
Outcome Checkin(const Invocation& in, const Services& services);
Outcome Get(const Invocation& in, const Services& services);
Outcome Latest(const Invocation& in, const Services& services);
Outcome Undo(const Invocation& in, const Services& services);
Outcome Embed(const Invocation& in, const Services& services);

}  // namespace qv::cli
