// Opening the PostgreSQL client library for pq_library.cpp, one file per platform: on Linux the
// installed libpq.so.5 by the loader's search, on Windows libpq.dll by full path from the folder
// of the program or DLL this code is linked into.
#pragma once

#include <string>

// Where libpq reads passwords from on this system besides PGPASSWORD and a service file, for
// messages: a string literal, so that it joins both narrow and OLESTR texts.
// QV_PQ_ROOT_CERTIFICATE_FILE: where it looks for the roots that sslmode=verify-* trusts.
#ifdef _WIN32
#define QV_PQ_PASSWORD_FILE "%APPDATA%\\postgresql\\pgpass.conf"
#define QV_PQ_ROOT_CERTIFICATE_FILE "%APPDATA%\\postgresql\\root.crt"
#else
#define QV_PQ_PASSWORD_FILE "~/.pgpass"
#define QV_PQ_ROOT_CERTIFICATE_FILE "~/.postgresql/root.crt"
#endif

namespace qv::team {

struct PqLibraryFile {
  void* handle = nullptr;  // null when the library could not be opened
  // Without a handle: what is missing or why it could not be opened, and what to do, in UTF-8
  // and in whole sentences ("C:\app\libpq.dll is missing. Put ...").
  std::string failure;
};

// Opens the library. Never raises; the handle stays open for the life of the process.
PqLibraryFile OpenPqLibraryFile() noexcept;

// The function `name` of an opened library, or null when it has none.
void* PqLibraryFunction(void* handle, const char* name) noexcept;

// The library's file name, for messages.
const char* PqLibraryFileName() noexcept;

}  // namespace qv::team
