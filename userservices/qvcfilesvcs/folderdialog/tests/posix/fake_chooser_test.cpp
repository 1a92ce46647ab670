// ShowDialog over stand-ins for zenity and kdialog: small scripts on PATH that record their
// arguments and answer as a test says. They show how the browser is started (argument vector,
// title, folders only, owner, start folder) and how each of its ends is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/folder_chooser.h"
#include "platform/com/owners.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "userservices/qvcfilesvcs/folderdialog/checkout_folder_dialog.h"

namespace {

namespace fs = std::filesystem;
using qv::Bstr;
using qv::ComPtr;
using qv::IQVCCheckoutFolderDlg;
using OleString = std::basic_string<OLECHAR>;
using qv::testing::ScopedEnv;

// PATH holds only the test's bin folder, so the script names its shell by full path and uses
// commands built into it. Each argument gets its own log line, and the output is printed without
// an added newline so that a test decides about the final one.
constexpr char kFakeScript[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > \"$QV_FAKE_CHOOSER_LOG\"\n"
    "[ -n \"$QV_FAKE_CHOOSER_ERR\" ] && printf '%s\\n' \"$QV_FAKE_CHOOSER_ERR\" >&2\n"
    "printf '%s' \"$QV_FAKE_CHOOSER_OUT\"\n"
    "exit \"${QV_FAKE_CHOOSER_EXIT:-0}\"\n";

// Makes the fixture's bin folder the whole of PATH, so a chooser installed on the machine is not
// found there and ShowDialog meets only what InstallFake put in place.
class FakeChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(Bin());
    fs::create_directory(Home());
    ASSERT_EQ(S_OK, qv::QVCCheckoutFolderDlg::CreateInstance(
                        nullptr, qv::IID_IQVCCheckoutFolderDlg, spDialog_.ReceiveVoid()));
  }

  fs::path Bin() const { return temp_.Path() / "bin"; }
  fs::path Home() const { return temp_.Path() / "home"; }
  fs::path Log() const { return temp_.Path() / "arguments.log"; }

  void InstallFake(const char* program) {
    qv::testing::WriteBytes(Bin() / program, kFakeScript);
    fs::permissions(Bin() / program, fs::perms::owner_all);
  }

  // The fake's answer for the next ShowDialog.
  void Answer(const std::string& output, int exitCode, const std::string& errors = "") {
    out_.emplace("QV_FAKE_CHOOSER_OUT", output);
    exit_.emplace("QV_FAKE_CHOOSER_EXIT", std::to_string(exitCode));
    err_.emplace("QV_FAKE_CHOOSER_ERR", errors);
  }

  // The arguments the fake was started with, or none when it was not started.
  std::optional<std::vector<std::string>> Arguments() const {
    if (!fs::exists(Log())) return std::nullopt;
    std::vector<std::string> args;
    std::string all = qv::testing::ReadBytes(Log());
    size_t start = 0;
    // For a log with the lines ab and c, the newlines stand at 2 and 4, giving substr(0, 2) and
    // substr(3, 1); then start is 5, find gives npos and the loop ends.
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
      args.push_back(all.substr(start, end - start));
    }
    return args;
  }

  // The script overwrites the log when it starts; removing it first keeps a run that starts
  // nothing from being credited with the former run's arguments.
  void ClearLog() { fs::remove(Log()); }

  HRESULT Show(LONG parent, VARIANT_BOOL* ok) { return spDialog_->ShowDialog(nullptr, parent, ok); }

  OleString Selected() {
    Bstr bstrSelection;
    EXPECT_EQ(S_OK, spDialog_->get_SelectedFolder(bstrSelection.Receive()));
    return OleString(bstrSelection.Text());
  }

  // Declared first because the initialisers of path_, home_ and log_ read it; members are
  // destroyed in reverse, so the folder outlives the dialog and the settings that point into it.
  qv::testing::TempFolder temp_;
  ScopedEnv path_{"PATH", (temp_.Path() / "bin").string()};
  ScopedEnv display_{"DISPLAY", std::string(":99")};
  // Unset, so that DISPLAY alone says whether a display exists.
  ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
  ScopedEnv home_{"HOME", (temp_.Path() / "home").string()};
  ScopedEnv log_{"QV_FAKE_CHOOSER_LOG", (temp_.Path() / "arguments.log").string()};
  std::optional<ScopedEnv> out_, exit_, err_;
  ComPtr<IQVCCheckoutFolderDlg> spDialog_;
};

TEST_F(FakeChooserTest, ZenityIsStartedWithAnArgumentVector) {
  InstallFake("zenity");
  Answer("/data/checkouts\n", 0);
  // Neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so the check below passes only if ShowDialog
  // wrote the answer.
  VARIANT_BOOL ok = 0x5a5a;
  ASSERT_EQ(S_OK, Show(0, &ok));
  const std::vector<std::string> expected = {
      "--file-selection", "--directory", "--title=Choose a checkout folder",
      "--filename=" + Home().string() + "/"};
  EXPECT_EQ(expected, Arguments());
  EXPECT_EQ(VARIANT_TRUE, ok);
  EXPECT_EQ(OleString(OLESTR("/data/checkouts")), Selected());
}

TEST_F(FakeChooserTest, OwnerWindowIsPassedAsAnX11WindowId) {
  InstallFake("zenity");
  struct Row {
    LONG parent;
    const char* argument;
  };
  // The handle is printed as an unsigned 32-bit decimal: 0x1234 is 4096 + 512 + 48 + 4 = 4660, and
  // -2 becomes 4294967296 - 2 = 4294967294.
  for (const Row& row : {Row{0x1234, "--attach=4660"}, Row{-2, "--attach=4294967294"}}) {
    ClearLog();
    Answer("/x\n", 0);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, Show(row.parent, &ok));
    auto args = Arguments();
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(row.argument, args->back());
  }
}

TEST_F(FakeChooserTest, KdialogWhenZenityIsMissing) {
  InstallFake("kdialog");
  Answer("/srv/work\n", 0);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, Show(77, &ok));
  const std::vector<std::string> expected = {"--title", "Choose a checkout folder",
                                             "--getexistingdirectory", Home().string(),
                                             "--attach", "77"};
  EXPECT_EQ(expected, Arguments());
  EXPECT_EQ(VARIANT_TRUE, ok);
  EXPECT_EQ(OleString(OLESTR("/srv/work")), Selected());
}

struct EndRow {
  const char* what;
  std::string output;
  int exitCode;
  std::string errors;
  HRESULT hr;
  bool chosen;
  OleString selected;  // what SelectedFolder gives afterwards
};

// Every way the browser can end, after an earlier choice of "/earlier".
TEST_F(FakeChooserTest, EachEndOfTheBrowser) {
  InstallFake("zenity");
  const OleString kEarlier = OLESTR("/earlier");
  // The buffer size counts the terminator, so the longest path is one character shorter. Were the
  // size 10, the row that fits would have 9 characters and the one that is too long 1 + 10 = 11.
  const std::string kLongest(qv::plat::kChosenFolderChars - 1, 'a');
  const std::string kTooLong(qv::plat::kChosenFolderChars, 'a');
  // Exit code 1 means a cancel unless the error text says that the display cannot be opened; other
  // warnings do not change it. Exit code 0 still fails unless the output is one absolute path that
  // decodes as UTF-8 and fits.
  const EndRow rows[] = {
      {"chosen", "/home/user/Check outs\n", 0, "", S_OK, true, OLESTR("/home/user/Check outs")},
      {"without a final newline", "/a/b", 0, "", S_OK, true, OLESTR("/a/b")},
      {"non-ASCII names", "/d/M\xc3\xbcller/\xe6\x97\xa5\n", 0, "", S_OK, true,
       OLESTR("/d/M\u00fcller/\u65e5")},
      {"the longest path that fits", "/" + kLongest.substr(1) + "\n", 0, "", S_OK, true,
       OLESTR("/") + OleString(kLongest.size() - 1, OLESTR('a'))},
      {"cancelled", "", 1, "", S_OK, false, kEarlier},
      {"cancelled with warnings", "", 1, "Gtk-WARNING: something", S_OK, false, kEarlier},
      {"display unreachable", "", 1, "Gtk-WARNING **: cannot open display: :99", qv::plat::kNoFolderChooser,
       false, kEarlier},
      {"timed out", "", 5, "", E_FAIL, false, kEarlier},
      {"crashed", "", 255, "", E_FAIL, false, kEarlier},
      {"confirmed without a path", "", 0, "", E_FAIL, false, kEarlier},
      {"a relative path", "data/x\n", 0, "", E_FAIL, false, kEarlier},
      {"two lines", "/a\n/b\n", 0, "", E_FAIL, false, kEarlier},
      {"too long for the folder buffer", "/" + kTooLong + "\n", 0, "", E_FAIL, false, kEarlier},
      {"bytes that are not UTF-8", "/bad\xff\xfe\n", 0, "", E_FAIL, false, kEarlier},
  };
  for (const EndRow& row : rows) {
    SCOPED_TRACE(row.what);
    // Choosing the same folder before each row keeps the rows independent and gives a known value
    // that a cancel or failure must leave in place.
    Answer("/earlier\n", 0);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, Show(0, &ok));
    Answer(row.output, row.exitCode, row.errors);
    ok = 0x5a5a;
    EXPECT_EQ(row.hr, Show(0, &ok));
    EXPECT_EQ(row.chosen ? VARIANT_TRUE : VARIANT_FALSE, ok);
    EXPECT_EQ(row.selected, Selected());
  }
}

// No browser at all is a failure that says so, never a cancellation.
TEST_F(FakeChooserTest, NoBrowserIsAClearFailure) {
  struct Row {
    const char* what;
    bool installFake;
    std::optional<std::string> display;
  };
  // The order matters: a fake installed by one row stays in bin, so the row that needs an empty
  // bin comes first.
  const Row rows[] = {
      {"neither program installed", false, std::string(":99")},
      {"no display", true, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.installFake) InstallFake("zenity");
    ScopedEnv display("DISPLAY", row.display);
    Answer("/x\n", 0);
    VARIANT_BOOL ok = 0x5a5a;
    EXPECT_EQ(qv::plat::kNoFolderChooser, Show(0, &ok));
    EXPECT_EQ(VARIANT_FALSE, ok);
    EXPECT_FALSE(Arguments().has_value());
    ComPtr<IErrorInfo> spInfo;
    // GetErrorInfo also clears the thread's slot, so the second row cannot pass on the description
    // left by the first.
    ASSERT_EQ(S_OK, GetErrorInfo(0, spInfo.Receive()));
    Bstr bstrDescription;
    spInfo->GetDescription(bstrDescription.Receive());
    EXPECT_NE(OleString::npos, OleString(bstrDescription.Text()).find(OLESTR("zenity")));
  }
}

TEST_F(FakeChooserTest, MissingAnswerPlaceShowsNothing) {
  InstallFake("zenity");
  Answer("/x\n", 0);
  // A working fake is ready, so the missing log shows that the pointer is checked before the
  // browser is started.
  EXPECT_EQ(E_POINTER, Show(0, nullptr));
  EXPECT_FALSE(Arguments().has_value());
}

// Late bound, with lParentHWnd left out, the browser gets no owner.
TEST_F(FakeChooserTest, LateBoundWithoutOwnerWindow) {
  InstallFake("zenity");
  Answer("/chosen\n", 0);
  VARIANT args[1];
  VariantInit(&args[0]);
  args[0].vt = VT_DISPATCH;
  args[0].pdispVal = nullptr;
  // Only one of the two inputs is given; as automation fills parameters from the end of the array,
  // args[0] is pWorkspace.
  DISPPARAMS params = {args, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(S_OK, spDialog_->Invoke(0x60020101, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                    &params, &result, nullptr, nullptr));
  EXPECT_EQ(VT_BOOL, result.vt);
  EXPECT_EQ(VARIANT_TRUE, result.boolVal);
  auto logged = Arguments();
  ASSERT_TRUE(logged.has_value());
  // Searches within each argument, since zenity's form joins the owner to the option, as in
  // --attach=4660.
  for (const std::string& arg : *logged) EXPECT_EQ(std::string::npos, arg.find("--attach"));
}

}  // namespace
