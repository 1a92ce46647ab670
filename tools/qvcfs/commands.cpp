#include "tools/qvcfs/commands.h"

#include <variant>

#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/command_support.h"
#include "tools/qvcfs/command_table.h"

namespace qv::cli {

Outcome RunInvocation(const Invocation& in) {
  const CommandRow* row = FindCommand(in.command);
  if (row == nullptr) FailClient("running " + in.command, E_INVALIDARG, "Unknown subcommand.");
  return std::visit(
      Overloaded{
          [&](RunAlone run) { return run(in); },
          [&](RunWithComponent run) { return run(in, Component::Find(in.library)); },
          [&](RunWithWorkspace run) {
            const WorkspaceSession workspace = WorkspaceSession::Open(in.workspace);
            if (in.comment) workspace.SetComment(*in.comment);
            return run(in, workspace);
          },
          [&](RunWithServices run) {
            // The workspace is opened first: a workspace that cannot be opened is reported as
            // such even where the component cannot be found either.
            const WorkspaceSession workspace = WorkspaceSession::Open(in.workspace);
            // -m: what the commands of this run record with a checkout, version or removal.
            if (in.comment) workspace.SetComment(*in.comment);
            const Component component = Component::Find(in.library);
            return run(in, Services(component, workspace));
          },
      },
      row->run);
}

}  // namespace qv::cli
