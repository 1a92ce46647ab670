// The POSIX registry file: its text, what it refuses to rewrite, its lock and where it lives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/com/registry.h"
#include "platform/posix/registry_file.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qv::plat::RegistryEditor;
using qv::testing::ReadBytes;
using qv::testing::ScopedEnv;
using qv::testing::WriteBytes;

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

// REGEDIT4 holds one line per value: a line break cannot be stored, and is refused.
TEST_F(RegistryFileTest, LineBreaksAreRefused) {
  auto editor = Open();
  ASSERT_TRUE(editor);
  ASSERT_EQ(S_OK, editor->CreateKey(u"A"));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), editor->SetStringValue(u"A", nullptr, u"one\ntwo"));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), editor->SetStringValue(u"A", u"x\ry", u"v"));
  EXPECT_EQ(E_INVALIDARG, editor->CreateKey(u"B\nC"));
  EXPECT_EQ(E_INVALIDARG, editor->CreateKey(u"B\\\\C"));
  EXPECT_EQ(E_INVALIDARG, editor->CreateKey(u""));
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
