// The subcommands that look after the workspace and the installation rather than a file's
// contents: removing a stored file, picking a checkout folder, and registering the component.
#pragma once

#include "tools/qvcfs/command_support.h"

namespace qv::cli {

Outcome Remove(const Invocation& in, const WorkspaceSession& workspace);
Outcome ChooseFolder(const Invocation& in, const Component& component);
Outcome Register(const Invocation& in);
Outcome Unregister(const Invocation& in);

}  // namespace qv::cli
