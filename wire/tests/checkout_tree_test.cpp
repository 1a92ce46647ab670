// The checkout tree's folder name and the escape of a workspace identifier, row by row as the
// table reads; the same rule over UTF-16 and UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "wire/checkout_tree.h"

namespace qv::wire {
namespace {

template <typename Char>
std::basic_string<Char> FolderOf(const std::basic_string<Char>& id) {
  std::basic_string<Char> folder;
  EscapeWorkspaceFolder(
      id.data(), id.size(), [&](Char c) { folder += c; },
      [&](const char* ascii) {
        for (; *ascii != 0; ++ascii) folder += static_cast<Char>(*ascii);
      });
  return folder;
}

struct Row {
  std::string identifier;
  std::string folder;
};

// Written out by hand from the table, one row per rule.
const Row kRows[] = {
    {"/home/ann/team.qvws", "~47~home~47~ann~47~team.qvws"},
    {"C:\\data\\p.qvws", "C~58~~_~data~_~p.qvws"},
    {"\\\\srv\\share\\w.db", "srv~_~share~_~w.db"},   // one leading pair of backslashes goes
    {"\\\\\\\\x", "~_~~_~x"},                          // only one pair
    {"postgresql:projectx:0f1e", "postgresql~58~projectx~58~0f1e"},
    {"a\"b*c<d>e?f|g", "a~34~b~42~c~60~d~62~e~63~f~124~g"},
    {"~tilde~", "~~tilde~~"},
    {std::string("nul\0here", 8), "nul~0~here"},
    {".", "~46~"},
    {"..", "~46~~46~"},
    {". .", "~46~ ~46~"},
    {"...x", "...x"},      // dots with something else stay
    {"   ", "   "},       // blanks alone hold no dot
    {"", ""},
    {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 bytes beyond ASCII stay
};

TEST(CheckoutTreeTest, EscapesEveryRowOfTheTable) {
  for (const Row& row : kRows) {
    EXPECT_EQ(row.folder, FolderOf(row.identifier)) << row.identifier;
  }
}

// Every folder of the table leads back to its identifier (and, where the escape dropped a leading
// pair of backslashes, to that one too); names no identifier gives lead nowhere.
TEST(CheckoutTreeTest, AFolderLeadsBackToTheIdentifiersThatGiveIt) {
  for (const Row& row : kRows) {
    const std::vector<std::string> ids = IdentifiersOfWorkspaceFolder(row.folder);
    EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), row.identifier)) << row.folder;
    for (const std::string& id : ids) EXPECT_EQ(row.folder, FolderOf(id)) << id;
  }
  const std::vector<std::string> unc = IdentifiersOfWorkspaceFolder("srv~_~share~_~w.db");
  EXPECT_EQ((std::vector<std::string>{"srv\\share\\w.db", "\\\\srv\\share\\w.db"}), unc);
  for (const char* folder : {"a~b", "~", "~99~", "x~46~", "~47"}) {
    EXPECT_TRUE(IdentifiersOfWorkspaceFolder(folder).empty()) << folder;
  }
}

// The component escapes UTF-16, the client UTF-8: the same folder either way.
TEST(CheckoutTreeTest, Utf16GivesTheSameFolderAsUtf8) {
  const std::u16string id = u"/home/\u00e9l\u00e8ve/\u20ac:\u0441\u0442/~.qvws";
  const std::u16string expected = u"~47~home~47~\u00e9l\u00e8ve~47~\u20ac~58~\u0441\u0442~47~~~.qvws";
  EXPECT_EQ(expected, FolderOf(id));
  const std::u16string dots = u"..";
  EXPECT_EQ(u"~46~~46~", FolderOf(dots));
}

TEST(CheckoutTreeTest, TheTreeFolderReadsTheSameInBothForms) {
  EXPECT_STREQ("ZEVureRazovedud", kCheckoutTreeFolderUtf8);
  const std::basic_string<OLECHAR> ole(kCheckoutTreeFolder);
  EXPECT_EQ(std::string(kCheckoutTreeFolderUtf8), std::string(ole.begin(), ole.end()));
}

}  // namespace
}  // namespace qv::wire
