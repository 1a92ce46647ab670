// The file entry point of the component's library, as far as portable code needs it.
#pragma once

namespace qv::plat {

using ModuleShutdown = void (*)() noexcept;

// Names the function that shuts the component's module down when the file that holds it is
// unloaded: on Windows the DLL entry point calls it at process detach; on POSIX it runs when the
// shared object is unloaded or the process ends. One function; naming another replaces it. Safe
// to call from any thread.
void SetModuleShutdown(ModuleShutdown shutdown) noexcept;

}  // namespace qv::plat
