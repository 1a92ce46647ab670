// The reference workspace driven by a real script engine (cscript and vbscript.dll), the way the
// host application's scripts create it and hand it on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/com/com.h"

namespace {

using DllFunction = HRESULT(STDAPICALLTYPE*)();

// A missing export comes back as a failure HRESULT instead of a call through a null pointer, so
// the caller's check on S_OK reports it.
HRESULT CallExport(HMODULE module, const char* name) {
  auto function =
      reinterpret_cast<DllFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr ? function() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

// Runs the command line with its standard output and error going to `outputFile`, waits at
// most a minute for it, and returns what it wrote; *exitCode receives its exit code.
std::string RunAndCapture(std::wstring commandLine, const std::filesystem::path& outputFile,
                          DWORD* exitCode) {
  // TRUE marks the file handle inheritable; CreateProcessW must also be told to inherit handles,
  // or the child could not write to it.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // This return and the "<not started>" one leave *exitCode untouched, so the caller has to set it
  // beforehand.
  if (output == INVALID_HANDLE_VALUE) return "<no output file>";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  startup.hStdInput = nullptr;
  PROCESS_INFORMATION process{};
  // CreateProcessW may modify the command line in place, which is why it is taken by value and
  // passed as a writable buffer.
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  CloseHandle(output);
  if (!started) return "<not started>";
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    // Termination is asynchronous, so the second wait lets the process end before its exit code is
    // read; a script that hangs then normally yields 1.
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
  }
  GetExitCodeProcess(process.hProcess, exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Binary mode keeps the "\r\n" line ends that the test compares.
  std::ifstream in(outputFile, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(VbscriptTest, AScriptCreatesOpensAndSetsTheUser) {
  HMODULE module = LoadLibraryW(L"qvsampleworkspace.dll");
  ASSERT_NE(nullptr, module);
  ASSERT_EQ(S_OK, CallExport(module, "DllRegisterServer"));

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      (L"qvsample-vbs-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path database = folder / L"script.db";
  // The build puts the script beside this program.
  wchar_t program[MAX_PATH];
  ASSERT_NE(0u, GetModuleFileNameW(nullptr, program, MAX_PATH));
  const std::filesystem::path script =
      std::filesystem::path(program).parent_path() / L"use_workspace.vbs";

  DWORD exitCode = 0xdeadbeef;
  const std::string output = RunAndCapture(
      L"cscript.exe //nologo \"" + script.wstring() + L"\" \"" + database.wstring() + L"\"",
      folder / L"output.txt", &exitCode);
  EXPECT_EQ(0u, exitCode) << output;
  // A new workspace's identity is its own, kept inside the file: "sqlite:", the file's stem, ":"
  // and 32 hexadecimal digits.
  const std::string prefix = "user=alice\r\nidentifier=sqlite:script:";
  ASSERT_EQ(prefix, output.substr(0, prefix.size())) << output;
  const size_t end = output.find("\r\n", prefix.size());
  ASSERT_NE(std::string::npos, end) << output;
  const std::string hex = output.substr(prefix.size(), end - prefix.size());
  EXPECT_EQ(32u, hex.size()) << output;
  EXPECT_EQ(std::string::npos, hex.find_first_not_of("0123456789abcdef")) << output;
  EXPECT_EQ("refused=80070057 The user name 'd'Arcy' holds an apostrophe, a line break or a NUL, "
            "which the workspace's header lines cannot carry.\r\n"
            "missing=80070002\r\n"
            "user=alice\r\n",
            output.substr(end + 2));
  EXPECT_TRUE(std::filesystem::exists(database));

  EXPECT_EQ(S_OK, CallExport(module, "DllUnregisterServer"));
  FreeLibrary(module);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
