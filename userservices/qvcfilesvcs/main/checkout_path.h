// Where local copies live: the per-user checkout tree.
//
// A local copy of OID in a workspace lives at
//   <roaming data folder>/ZEVureRazovedud/<workspace folder>/<OID>/<stored file name>
// joined by the platform's separator (backslash on Windows, slash elsewhere). The tree's folder
// and the workspace folder, the identifier escaped into one folder name that reads the same on
// every client, are the wire's (wire/checkout_tree.h).
//
// Names that end up in a path never lead outside the tree: a file name must be one safe path
// component (see IsSafeFileName), and a refused name writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"
#include "userservices/qvcfilesvcs/host/host_interfaces.h"

namespace qv {

// The longest path the component uses, without its terminator: the platform's classic limit.
inline constexpr uint32_t kMaxPathChars = 260;

// True when `name` (cch characters) can stand as the last component of a checkout path: not
// empty, at most 255 characters, no backslash, slash or NUL, not made of dots and blanks only
// (".", "..", "..." and the like), and no drive prefix ("C:x"). On Windows also no colon at all
// (an alternate data stream) and no reserved device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1
// to LPT9, with or without an extension).
bool IsSafeFileName(const OLECHAR* name, size_t cch) noexcept;

// How far links may be followed on the way to a local copy (see the file seam's "Links"): the
// roaming data folder is the user's choice and may be reached through links, but nothing from
// the checkout tree's own folder downwards is followed.
//
// CheckoutTreeFollowChars: for a path inside the tree (the roaming data folder, a separator and
// the tree's folder, then nothing or a separator), the length of the roaming data folder, without
// a trailing separator; plat::kFollowAll for any other path (a file the user names, which may be
// a link).
uint32_t CheckoutTreeFollowChars(const OLECHAR* path) noexcept;
// LocalCopyFollowChars: the same inside the tree; for a copy elsewhere (GetFile's alternate
// place) the length of the path up to its last separator, so that the folders the user named are
// followed and the file itself is not. A null path gives plat::kFollowAll.
uint32_t LocalCopyFollowChars(const OLECHAR* path) noexcept;

// True when what stands at the path of a local copy is a link, or lies behind one, where links
// are not followed (LocalCopyFollowChars): such a thing is no local copy.
bool IsLinkedPlace(const OLECHAR* path) noexcept;

// Writes the checkout path of OID in the workspace into strDest (cchDest characters, terminator
// included): with strFile, the path of the local copy; without (null), the OID folder, ending in
// the separator. The only host call is GetIdentifier.
//
// Results, with strDest untouched on every failure:
//   E_INVALIDARG                                   strDest, cchDest or workspace missing;
//   HRESULT_FROM_WIN32(ERROR_INVALID_NAME)         strFile is no safe file name (no host call);
//   the failing HRESULT of GetIdentifier           an unknown workspace cannot be told apart;
//   HRESULT_FROM_WIN32 of the platform's error     the roaming data folder is not available;
//   HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) the path is over 260 characters or does not
//                                                  fit strDest: it is never cut;
//   S_OK                                           otherwise.
HRESULT BuildCheckoutPath(OLECHAR* strDest, uint32_t cchDest, IHostWorkspace* workspace,
                          LONG OID, const OLECHAR* strFile) noexcept;

// Creates every folder named by the drive and directory parts of `path`, parent before child;
// the file-name part is ignored, so a folder path must end in a separator for its last folder to
// be created. Each separator of either kind ends a folder: for C:\a/b\c\ the folders C:\a,
// C:\a/b and C:\a/b\c are asked for; for \\srv\share\dir\ the folders \, \\srv, \\srv\share and
// \\srv\share\dir; for a relative sub\dir\ the folders sub and sub\dir.
//
// Reports nothing: a folder that exists, a drive root or share that cannot be created, a refused
// creation all show later, when the file inside is opened. A drive and directory part over 260
// characters creates nothing.
void CreateDirectoryPath(const OLECHAR* path) noexcept;

namespace detail {

// CreateDirectoryPath over a folder-creating function of the caller's (a recording one in
// tests); `create` is given each folder path in turn and its result is ignored.
using CreateFolderFunction = bool (*)(const OLECHAR* folder, void* context);
void CreateDirectoryPathWith(const OLECHAR* path, CreateFolderFunction create,
                             void* context) noexcept;

}  // namespace detail

}  // namespace qv
