// The POSIX registry file: its text, what it refuses to rewrite, its lock, what it refuses to
// open, where it lives, and the class lookup over it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/com/class_lookup.h"
#include "platform/com/registry.h"
#include "platform/posix/registry_file.h"
#include "platform/posix/registry_text.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/utf8.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qv::plat::RegistryAccess;
using qv::plat::RegistryEditor;
using qv::plat::posix::UniqueFd;
using qv::testing::ReadBytes;
using qv::testing::ScopedEnv;
using qv::testing::WriteBytes;

// The description the last failure left on this thread (UTF-8), taking it; empty when none.
std::string TakeDescription() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return {};
  qv::ComPtr<IErrorInfo> spInfo(info);
  BSTR text = nullptr;
  if (FAILED(spInfo->GetDescription(&text))) return {};
  qv::Bstr owned(text);
  std::string utf8;
  qv::plat::posix::Utf16ToUtf8(std::u16string(owned.Text(), owned.Length()), &utf8);
  return utf8;
}

// A lock another program could hold on the registry file's lock file.
UniqueFd HoldLock(const fs::path& registry, int operation) {
  UniqueFd fd(open((registry.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_TRUE(fd);
  EXPECT_EQ(0, flock(fd.Get(), operation | LOCK_NB));
  return fd;
}

class RegistryFileTest : public ::testing::Test {
 protected:
  fs::path File() const { return temp_.Path() / "sub" / "registry.reg"; }

  std::unique_ptr<RegistryEditor> Open() {
    std::unique_ptr<RegistryEditor> editor;
    EXPECT_EQ(S_OK, qv::plat::OpenClassesRegistry(&editor));
    return editor;
  }

  qv::testing::TempFolder temp_;
  ScopedEnv file_{"QVCFILESVCS_REGISTRY", (temp_.Path() / "sub" / "registry.reg").string()};
};

// Keys in path order, parents first, the default value first, then the named values by name.
TEST_F(RegistryFileTest, CommitWritesRegedit4Text) {
  auto editor = Open();
  ASSERT_TRUE(editor);
  editor->CreateKey(u"Zeta\\Inner");
  editor->CreateKey(u"CLSID\\{1}\\InprocServer32");
  editor->SetStringValue(u"CLSID\\{1}\\InprocServer32", u"ThreadingModel", u"Apartment");
  editor->SetStringValue(u"CLSID\\{1}\\InprocServer32", nullptr, u"/opt/a \"b\"\\c.so");
  editor->SetDwordValue(u"Zeta", u"Count", 26);
  editor->CreateKey(u"CLSIDX");
  EXPECT_FALSE(fs::exists(File()));
  ASSERT_EQ(S_OK, editor->Commit());
  EXPECT_EQ(
      "REGEDIT4\n\n"
      "[HKEY_CLASSES_ROOT\\CLSID]\n\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{1}]\n\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{1}\\InprocServer32]\n"
      "@=\"/opt/a \\\"b\\\"\\\\c.so\"\n"
      "\"ThreadingModel\"=\"Apartment\"\n\n"
      "[HKEY_CLASSES_ROOT\\CLSIDX]\n\n"
      "[HKEY_CLASSES_ROOT\\Zeta]\n"
      "\"Count\"=dword:0000001a\n\n"
      "[HKEY_CLASSES_ROOT\\Zeta\\Inner]\n\n",
      ReadBytes(File()));
  // Nothing but the file (and its lock) is left in the folder.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(File().parent_path())) {
    ++entries;
    EXPECT_TRUE(entry.path() == File() || entry.path().string() == File().string() + ".lock")
        << entry.path();
  }
  EXPECT_EQ(2u, entries);
}

TEST_F(RegistryFileTest, WithoutCommitNothingChanges) {
  fs::create_directories(File().parent_path());
  WriteBytes(File(), "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Old]\n@=\"kept\"\n\n");
  {
    auto editor = Open();
    ASSERT_TRUE(editor);
    editor->DeleteTree(u"Old");
    editor->CreateKey(u"New");
  }
  EXPECT_EQ("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Old]\n@=\"kept\"\n\n", ReadBytes(File()));
}

// Entries of others survive a rewrite, values of other types byte for byte.
TEST_F(RegistryFileTest, ForeignEntriesSurviveARewrite) {
  const std::string foreign =
      "REGEDIT4\r\n"
      "; a comment\r\n"
      "\r\n"
      "[HKEY_CLASSES_ROOT\\Other.App]\r\n"
      "@=\"Other \\\"app\\\"\"\r\n"
      "\"Binary\"=hex:00,01,02,\\\r\n"
      "  03,04\r\n"
      "\"Flags\"=dword:ffffffff\r\n"
      "\"Text\"=hex(2):41,00,00,00\r\n"
      "[HKEY_CLASSES_ROOT\\M\xc3\xbcller]\r\n";
  fs::create_directories(File().parent_path());
  WriteBytes(File(), foreign);
  {
    auto editor = Open();
    ASSERT_TRUE(editor);
    editor->CreateKey(u"Ours");
    ASSERT_EQ(S_OK, editor->Commit());
  }
  const std::string once = ReadBytes(File());
  EXPECT_EQ(
      "REGEDIT4\n\n"
      "[HKEY_CLASSES_ROOT\\M\xc3\xbcller]\n\n"
      "[HKEY_CLASSES_ROOT\\Other.App]\n"
      "@=\"Other \\\"app\\\"\"\n"
      "\"Binary\"=hex:00,01,02,\\\n  03,04\n"
      "\"Flags\"=dword:ffffffff\n"
      "\"Text\"=hex(2):41,00,00,00\n\n"
      "[HKEY_CLASSES_ROOT\\Ours]\n\n",
      once);
  {
    auto editor = Open();
    ASSERT_TRUE(editor);
    ASSERT_EQ(S_OK, editor->Commit());
  }
  EXPECT_EQ(once, ReadBytes(File()));
}

// A file this layer could not write back as it was is refused and left untouched.
TEST_F(RegistryFileTest, UnreadableFilesAreRefusedAndKept) {
  const std::string rows[] = {
      "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\A]\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n",
      "REGEDIT4\n[-HKEY_CLASSES_ROOT\\A]\n",
      "REGEDIT4\n@=\"before any key\"\n",
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n@=\"bad \\escape\"\n",
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n@=\"unterminated\n",
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=dword:123\n",
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\nnot a value\n",
      std::string("REGEDIT4\n[HKEY_CLASSES_ROOT\\A\0B]\n", 33),
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\A\xff]\n",
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\A\\\\B]\n",
      // An empty quoted name would be written back as the default value.
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"\"=\"x\"\n",
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=hexagon\n",
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=hex:0g\n",
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=hex(2x):00\n",
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=hex():00\n",
      // A continuation line that is not hex data is no part of the value, and no value itself.
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=hex:00,\\\n  zz\n",
  };
  fs::create_directories(File().parent_path());
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    WriteBytes(File(), text);
    std::unique_ptr<RegistryEditor> editor;
    EXPECT_EQ(REGDB_E_READREGDB, qv::plat::OpenClassesRegistry(&editor));
    EXPECT_FALSE(editor);
    EXPECT_EQ(text, ReadBytes(File()));
  }
}

// REGEDIT4 holds one line per value and is UTF-8: a line break cannot be stored, nor a text that
// has no UTF-8 form (an unpaired surrogate); both are refused rather than written as a file that
// could not be read again.
TEST_F(RegistryFileTest, TextsThatCannotBeWrittenAreRefused) {
  auto editor = Open();
  ASSERT_TRUE(editor);
  ASSERT_EQ(S_OK, editor->CreateKey(u"A"));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), editor->SetStringValue(u"A", nullptr, u"one\ntwo"));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), editor->SetStringValue(u"A", u"x\ry", u"v"));
  EXPECT_EQ(E_INVALIDARG, editor->CreateKey(u"B\nC"));
  EXPECT_EQ(E_INVALIDARG, editor->CreateKey(u"B\\\\C"));
  EXPECT_EQ(E_INVALIDARG, editor->CreateKey(u""));
  const std::u16string unpaired(1, u'\xD800');
  EXPECT_EQ(E_INVALIDARG, editor->CreateKey((u"B" + unpaired).c_str()));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION),
            editor->SetStringValue(u"A", nullptr, unpaired.c_str()));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION),
            editor->SetStringValue(u"A", unpaired.c_str(), u"v"));
  ASSERT_EQ(S_OK, editor->Commit());
  EXPECT_EQ("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\n", ReadBytes(File()));
}

// One editor at a time: a second waits for the first, then reads what it committed.
TEST_F(RegistryFileTest, EditorsTakeTurns) {
  auto first = Open();
  ASSERT_TRUE(first);
  std::atomic<bool> opened{false};
  bool sawCommit = false;
  std::thread second([&] {
    auto editor = Open();
    opened = true;
    sawCommit = editor && editor->KeyExists(u"FromFirst");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(opened.load());
  first->CreateKey(u"FromFirst");
  ASSERT_EQ(S_OK, first->Commit());
  first.reset();
  second.join();
  EXPECT_TRUE(opened.load());
  EXPECT_TRUE(sawCommit);
}

// Text in the written form is written back byte for byte, through the file and its editor, for
// every construct the reader keeps.
TEST_F(RegistryFileTest, WrittenFormRoundTripsByteForByte) {
  const std::string rows[] = {
      "REGEDIT4\n\n",
      "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Empty]\n\n",
      // Strings with both escapes, UTF-8 in names and values, the default value first.
      "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n@=\"C:\\\\x \\\"y\\\"\"\n\"M\xc3\xbcller\"=\"\xe2\x82\xac\"\n"
      "\"z\"=\"\"\n\n",
      // Numbers as they were written, in either case.
      "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\"lower\"=dword:0000abcd\n\"Upper\"=dword:0000ABCD\n\n",
      // Hex data of every type, empty data, continuation lines.
      "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\"a\"=hex:\n\"b\"=hex(2):41,00,00,00\n"
      "\"c\"=hex(7):41,\\\n  00,00,\\\n\t00,00\n\"d\"=hex:DE,ad\n\n",
      // A backslash that continues into nothing, at the end of the file and before a value.
      "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\"a\"=hex:00,\\\n\"b\"=hex:01,\\\n\n",
      "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\"a\"=hex:00,01,\\\n  02,\\\n\n",
      // Keys in path order with their case kept: a key right before its subkeys.
      "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\a]\n\n[HKEY_CLASSES_ROOT\\a\\B]\n\n[HKEY_CLASSES_ROOT\\A b]\n\n"
      "[HKEY_CLASSES_ROOT\\AZ]\n\n",
  };
  fs::create_directories(File().parent_path());
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    qv::plat::posix::RegistryModel model;
    size_t badLine = 0;
    ASSERT_TRUE(qv::plat::posix::ParseRegistryText(text, &model, &badLine)) << badLine;
    EXPECT_EQ(text, qv::plat::posix::RegistryTextOf(model));
    WriteBytes(File(), text);
    auto editor = Open();
    ASSERT_TRUE(editor);
    ASSERT_EQ(S_OK, editor->Commit());
    EXPECT_EQ(text, ReadBytes(File()));
  }
}

// A backslash at the end of hex data takes only a blank-led line of hex data with it: a key or a
// value on the next line stays what it is.
TEST_F(RegistryFileTest, HexContinuationStopsAtAnythingButHexData) {
  fs::create_directories(File().parent_path());
  WriteBytes(File(), "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=hex:00,\\\n[HKEY_CLASSES_ROOT\\B]\n"
                     "@=\"b\"\n");
  auto editor = Open();
  ASSERT_TRUE(editor);
  EXPECT_TRUE(editor->KeyExists(u"B"));
  qv::Bstr value;
  EXPECT_EQ(S_OK, editor->GetStringValue(u"B", nullptr, &value));
  EXPECT_EQ(u"b", std::u16string(value.Text()));
}

// A refused file names its first bad line.
TEST_F(RegistryFileTest, RefusalNamesTheFileAndTheLine) {
  fs::create_directories(File().parent_path());
  WriteBytes(File(), "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\A]\r\n\"v\"=dword:1\r\n");
  std::unique_ptr<RegistryEditor> editor;
  EXPECT_EQ(REGDB_E_READREGDB, qv::plat::OpenClassesRegistry(&editor));
  const std::string description = TakeDescription();
  EXPECT_NE(std::string::npos, description.find(File().string())) << description;
  EXPECT_NE(std::string::npos, description.find("line 4")) << description;
}

// Many values in one key, and many keys, read and write back whole (in time linear in the size;
// bench/registry_bench measures it).
TEST(RegistryTextTest, LargeRegistryReadsAndWritesBackWhole) {
  std::string text = "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Big]\n";
  for (int i = 0; i < 40000; ++i) text += "\"v" + std::to_string(100000 + i) + "\"=\"x\"\n";
  text += "\n";
  for (int i = 0; i < 20000; ++i) text += "[HKEY_CLASSES_ROOT\\K" + std::to_string(100000 + i) + "]\n\n";
  qv::plat::posix::RegistryModel model;
  size_t badLine = 0;
  ASSERT_TRUE(qv::plat::posix::ParseRegistryText(text, &model, &badLine));
  const qv::plat::posix::RegistryKey* big = model.FindKey(u"BIG");
  ASSERT_NE(nullptr, big);
  EXPECT_EQ(40000u, big->values.size());
  EXPECT_NE(nullptr, qv::plat::posix::RegistryModel::FindValue(*big, u"V139999"));
  EXPECT_EQ(20001u, model.AllKeys().size());
  EXPECT_EQ(text, qv::plat::posix::RegistryTextOf(model));
}

// Locks: a writer is alone and waits at most the set time, saying so while it waits; readers
// take no lock and never wait for a writer.
class RegistryLockTest : public RegistryFileTest {
 protected:
  RegistryLockTest() {
    fs::create_directories(File().parent_path());
    WriteBytes(File(), kText);
    qv::plat::posix::SetRegistryLockWait(kWait);
  }
  ~RegistryLockTest() override {
    qv::plat::posix::SetRegistryLockWait(savedWait_);
    qv::plat::posix::SetRegistryWaitNoticeDelay(savedNotice_);
  }

  // Opens with the access and answers what it returned, checking the wait when it was busy.
  HRESULT OpenTimed(RegistryAccess access) {
    std::unique_ptr<RegistryEditor> editor;
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = qv::plat::OpenClassesRegistry(&editor, access);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(SUCCEEDED(hr), editor != nullptr);
    if (hr == HRESULT_FROM_WIN32(ERROR_BUSY)) {
      EXPECT_GE(waited, kWait);
    }
    return hr;
  }

  static constexpr std::chrono::milliseconds kWait{300};
  static constexpr char kText[] = "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n@=\"a\"\n\n";
  const std::chrono::milliseconds savedWait_ = qv::plat::posix::RegistryLockWait();
  const std::chrono::milliseconds savedNotice_ = qv::plat::posix::RegistryWaitNoticeDelay();
};

TEST_F(RegistryLockTest, DefaultWaitIsAboutTenSecondsAndIsSaidAfterOne) {
  EXPECT_EQ(std::chrono::milliseconds(10000), savedWait_);
  EXPECT_EQ(std::chrono::milliseconds(1000), savedNotice_);
}

// The lock is held for the whole test, so a reader that took it, or waited for it, would fail
// with ERROR_BUSY.
TEST_F(RegistryLockTest, AWriterHoldingTheLockKeepsOnlyWritersWaiting) {
  UniqueFd held = HoldLock(File(), LOCK_EX);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BUSY), OpenTimed(RegistryAccess::kReadWrite));
  const std::string description = TakeDescription();
  EXPECT_NE(std::string::npos, description.find(File().string())) << description;
  EXPECT_NE(std::string::npos, description.find("another program")) << description;
  EXPECT_NE(std::string::npos, description.find("try again")) << description;
  EXPECT_EQ(S_OK, OpenTimed(RegistryAccess::kRead));
  qv::plat::posix::RegistryModel model;
  EXPECT_EQ(S_OK, qv::plat::posix::ReadRegistryFile(&model));
  EXPECT_TRUE(model.KeyExists(u"A"));
  CLSID clsid;
  EXPECT_EQ(qv::plat::kUnknownProgID, qv::plat::ClassIdFromProgID(u"NoSuch.Class", &clsid));
  EXPECT_EQ(kText, ReadBytes(File()));
}

TEST_F(RegistryLockTest, AReaderKeepsNoWriterOut) {
  std::unique_ptr<RegistryEditor> reader;
  ASSERT_EQ(S_OK, qv::plat::OpenClassesRegistry(&reader, RegistryAccess::kRead));
  EXPECT_EQ(S_OK, OpenTimed(RegistryAccess::kReadWrite));
  // The reader keeps the file it read.
  EXPECT_TRUE(reader->KeyExists(u"A"));
}

TEST_F(RegistryLockTest, ALockReleasedWithinTheWaitIsTaken) {
  qv::plat::posix::SetRegistryLockWait(std::chrono::seconds(10));
  UniqueFd held = HoldLock(File(), LOCK_EX);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.Reset();
  });
  std::unique_ptr<RegistryEditor> editor;
  EXPECT_EQ(S_OK, qv::plat::OpenClassesRegistry(&editor));
  release.join();
}

// A writer that waits longer than the notice delay says so once on stderr, naming the file, the
// lock and how long it waits at most; one that gets the lock sooner says nothing.
TEST_F(RegistryLockTest, AWritersWaitIsSaidWhileItLasts) {
  struct Row {
    std::chrono::milliseconds notice;
    bool said;
  };
  const Row rows[] = {{std::chrono::milliseconds(50), true}, {std::chrono::seconds(5), false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.notice.count());
    qv::plat::posix::SetRegistryWaitNoticeDelay(row.notice);
    UniqueFd held = HoldLock(File(), LOCK_EX);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BUSY), OpenTimed(RegistryAccess::kReadWrite));
    const std::string said = ::testing::internal::GetCapturedStderr();
    TakeDescription();
    if (!row.said) {
      EXPECT_EQ("", said);
      continue;
    }
    EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
    EXPECT_NE(std::string::npos, said.find("Waiting to change the registry file '" +
                                           File().string() + "'")) << said;
    EXPECT_NE(std::string::npos, said.find(File().string() + ".lock")) << said;
    EXPECT_NE(std::string::npos, said.find("at most 0.3 seconds")) << said;
  }
}

// Readers that run while writers commit again and again see one whole file each time: the old
// one or the new one, never a part.
TEST_F(RegistryLockTest, ReadersDuringCommitsSeeWholeFiles) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) {
      std::unique_ptr<RegistryEditor> editor;
      if (qv::plat::OpenClassesRegistry(&editor) != S_OK) break;
      const std::u16string value = i % 2 == 0 ? u"even" : u"odd";
      editor->SetStringValue(u"A", u"Turn", value.c_str());
      for (int k = 0; k < 50; ++k) {
        const std::u16string key = u"A\\K" + std::u16string(1, static_cast<char16_t>(u'a' + k % 26)) +
                                   std::u16string(1, static_cast<char16_t>(u'a' + k / 26));
        editor->CreateKey(key.c_str());
      }
      if (editor->Commit() != S_OK) break;
    }
    done = true;
  });
  int reads = 0;
  int whole = 0;
  while (!done || reads == 0) {
    qv::plat::posix::RegistryModel model;
    if (qv::plat::posix::ReadRegistryFile(&model) == S_OK && model.KeyExists(u"A")) ++whole;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(reads, whole) << TakeDescription();
  qv::plat::posix::RegistryModel model;
  ASSERT_EQ(S_OK, qv::plat::posix::ReadRegistryFile(&model));
  EXPECT_TRUE(model.KeyExists(u"A\\Kxa"));
}

// Reading needs no lock file and makes none (the folder may be someone else's).
TEST_F(RegistryFileTest, ReadingWithoutALockFileMakesNone) {
  fs::create_directories(File().parent_path());
  WriteBytes(File(), "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\n");
  qv::plat::posix::RegistryModel model;
  EXPECT_EQ(S_OK, qv::plat::posix::ReadRegistryFile(&model));
  EXPECT_TRUE(model.KeyExists(u"A"));
  std::unique_ptr<RegistryEditor> editor;
  EXPECT_EQ(S_OK, qv::plat::OpenClassesRegistry(&editor, RegistryAccess::kRead));
  EXPECT_FALSE(fs::exists(File().string() + ".lock"));
}

// What is not a regular file, in the registry file's place or its lock file's, is refused at
// once, for reading and for writing, and left where it is.
TEST_F(RegistryFileTest, WhatIsNotARegularFileIsRefusedAtOnce) {
  fs::create_directories(File().parent_path());
  const fs::path socketPath = temp_.Path() / "s";
  UniqueFd socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(socketFd);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(0, bind(socketFd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
  const fs::path fifo = temp_.Path() / "fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const fs::path folder = temp_.Path() / "folder";
  fs::create_directory(folder);

  struct Row {
    fs::path registry;
    const char* kind;
    bool mayWrite;  // a writer may create the lock file beside it
  };
  const Row rows[] = {
      {fifo, "a FIFO", true},
      {folder, "a folder", true},
      {socketPath, "a socket", true},
      {"/dev/null", "a device", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.registry.string());
    ScopedEnv path("QVCFILESVCS_REGISTRY", row.registry.string());
    qv::plat::posix::RegistryModel model;
    EXPECT_EQ(REGDB_E_READREGDB, qv::plat::posix::ReadRegistryFile(&model));
    const std::string description = TakeDescription();
    EXPECT_NE(std::string::npos, description.find(row.kind)) << description;
    EXPECT_NE(std::string::npos, description.find(row.registry.string())) << description;
    std::unique_ptr<RegistryEditor> editor;
    if (row.mayWrite) {
      EXPECT_EQ(REGDB_E_READREGDB, qv::plat::OpenClassesRegistry(&editor));
    }
    EXPECT_EQ(REGDB_E_READREGDB, qv::plat::OpenClassesRegistry(&editor, RegistryAccess::kRead));
    EXPECT_FALSE(editor);
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder));

  // A FIFO in the lock file's place.
  WriteBytes(File(), "REGEDIT4\n\n");
  ASSERT_EQ(0, mkfifo((File().string() + ".lock").c_str(), 0600));
  std::unique_ptr<RegistryEditor> editor;
  EXPECT_EQ(REGDB_E_WRITEREGDB, qv::plat::OpenClassesRegistry(&editor));
  EXPECT_NE(std::string::npos, TakeDescription().find("a FIFO"));
  // A reader takes no lock, so the lock file is not opened at all.
  EXPECT_EQ(S_OK, qv::plat::OpenClassesRegistry(&editor, RegistryAccess::kRead));
  EXPECT_TRUE(fs::is_fifo(File().string() + ".lock"));
}

// A commit replaces whatever an unfinished writer left in the new copy's place, and never writes
// through a link there.
TEST_F(RegistryFileTest, CommitReplacesAStaleNewCopyWithoutFollowingIt) {
  fs::create_directories(File().parent_path());
  const fs::path elsewhere = temp_.Path() / "elsewhere";
  WriteBytes(elsewhere, "kept");
  fs::create_symlink(elsewhere, File().string() + ".new");
  auto editor = Open();
  ASSERT_TRUE(editor);
  ASSERT_EQ(S_OK, editor->CreateKey(u"A"));
  ASSERT_EQ(S_OK, editor->Commit());
  EXPECT_EQ("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\n", ReadBytes(File()));
  EXPECT_EQ("kept", ReadBytes(elsewhere));
  EXPECT_FALSE(fs::exists(fs::symlink_status(File().string() + ".new")));
}

// The class lookup: a registered library is loaded only from an absolute path to a regular file.
class ClassLookupTest : public RegistryFileTest {
 protected:
  static constexpr char16_t kProgId[] = u"Test.Lookup";
  static constexpr char16_t kClsid[] = u"{38000299-0000-0000-C000-000000000046}";

  void Register(const std::string& library) {
    auto editor = Open();
    ASSERT_TRUE(editor);
    const std::u16string progIdKey = std::u16string(kProgId) + u"\\CLSID";
    const std::u16string serverKey = std::u16string(u"CLSID\\") + kClsid + u"\\InprocServer32";
    std::u16string path;
    ASSERT_EQ(0u, qv::plat::posix::Utf8ToUtf16(library, &path));
    ASSERT_EQ(S_OK, editor->CreateKey(progIdKey.c_str()));
    ASSERT_EQ(S_OK, editor->SetStringValue(progIdKey.c_str(), nullptr, kClsid));
    ASSERT_EQ(S_OK, editor->CreateKey(serverKey.c_str()));
    ASSERT_EQ(S_OK, editor->SetStringValue(serverKey.c_str(), nullptr, path.c_str()));
    ASSERT_EQ(S_OK, editor->Commit());
  }
};

// A relative path would be looked up from the current folder: such a library is never loaded,
// even when a file of that name is right there.
TEST_F(ClassLookupTest, ARelativeLibraryPathIsNeverLoaded) {
  const fs::path before = fs::current_path();
  fs::current_path(temp_.Path());
  WriteBytes(temp_.Path() / "x.so", "not a library");
  for (const char* library : {"./x.so", "x.so", "../x.so", "sub/../x.so", "~/x.so"}) {
    SCOPED_TRACE(library);
    Register(library);
    void* factory = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_NAME),
              qv::plat::GetClassObjectByProgID(kProgId, IID_IClassFactory, &factory));
    EXPECT_EQ(nullptr, factory);
    const std::string description = TakeDescription();
    EXPECT_NE(std::string::npos, description.find("Test.Lookup")) << description;
    EXPECT_NE(std::string::npos, description.find(std::string("'") + library + "'")) << description;
    EXPECT_NE(std::string::npos, description.find("not an absolute path")) << description;
  }
  fs::current_path(before);
}

TEST_F(ClassLookupTest, ALibraryThatIsNotARegularFileIsNotOpened) {
  const fs::path fifo = temp_.Path() / "lib.so";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  Register(fifo.string());
  CLSID clsid;
  ASSERT_EQ(S_OK, CLSIDFromString(kClsid, &clsid));
  void* factory = nullptr;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
            qv::plat::GetClassObject(clsid, IID_IClassFactory, &factory));
  const std::string description = TakeDescription();
  EXPECT_NE(std::string::npos, description.find("a FIFO")) << description;
  EXPECT_NE(std::string::npos, description.find("{38000299-0000-0000-C000-000000000046}"))
      << description;
}

TEST(RegistryFilePathTest, ExplicitThenConfigThenHome) {
  {
    ScopedEnv explicitPath("QVCFILESVCS_REGISTRY", std::string("/tmp/x.reg"));
    ScopedEnv config("XDG_CONFIG_HOME", std::string("/cfg"));
    EXPECT_EQ("/tmp/x.reg", qv::plat::posix::RegistryFilePath());
  }
  ScopedEnv noExplicit("QVCFILESVCS_REGISTRY", std::nullopt);
  {
    ScopedEnv config("XDG_CONFIG_HOME", std::string("/cfg"));
    EXPECT_EQ("/cfg/qvcfilesvcs/registry.reg", qv::plat::posix::RegistryFilePath());
  }
  ScopedEnv relativeConfig("XDG_CONFIG_HOME", std::string("relative"));
  ScopedEnv home("HOME", std::string("/home/u"));
  EXPECT_EQ("/home/u/.config/qvcfilesvcs/registry.reg", qv::plat::posix::RegistryFilePath());
}

}  // namespace
