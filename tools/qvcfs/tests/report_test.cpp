// What the client prints for a result and for a failure.
#include <gtest/gtest.h>

#include "tools/qvcfs/report.h"

namespace qv::cli {
namespace {

using Json = nlohmann::ordered_json;

ClientFailure CheckoutRefused() {
  return ClientFailure("checkout of OID 3", E_ACCESSDENIED,
                       {{"OID 3 is checked out by \"alice\".", "SampleWorkspace", "0x80070005"},
                        {"Access is denied.", "", "E_ACCESSDENIED"},
                        {"", "", ""}});
}

TEST(ReportTest, AFailureIsAHeadlineAndOneIndentedLinePerRecordOnStandardError) {
  Invocation in;
  in.command = "checkout";
  const Printed printed = ReportFailure(in, CheckoutRefused());
  EXPECT_EQ("", printed.out);
  EXPECT_EQ("qvcfs: checkout of OID 3 failed: E_ACCESSDENIED\n"
            "  OID 3 is checked out by \"alice\". [SampleWorkspace, E_ACCESSDENIED]\n"
            "  Access is denied. [E_ACCESSDENIED]\n"
            "  (no description)\n",
            printed.err);
}

TEST(ReportTest, AFailureInJsonKeepsEveryRecordInOrder) {
  Invocation in;
  in.command = "checkout";
  in.json = true;
  const Printed printed = ReportFailure(in, CheckoutRefused());
  EXPECT_EQ("", printed.err);
  ASSERT_FALSE(printed.out.empty());
  EXPECT_EQ('\n', printed.out.back());
  const Json json = Json::parse(printed.out);
  EXPECT_EQ(false, json["ok"]);
  EXPECT_EQ("checkout", json["command"]);
  EXPECT_EQ("checkout of OID 3", json["action"]);
  EXPECT_EQ("E_ACCESSDENIED", json["hr"]);
  ASSERT_EQ(3u, json["errors"].size());
  EXPECT_EQ("OID 3 is checked out by \"alice\".", json["errors"][0]["description"]);
  EXPECT_EQ("SampleWorkspace", json["errors"][0]["source"]);
  EXPECT_EQ("0x80070005", json["errors"][0]["hr"]);
  EXPECT_TRUE(json["errors"][1]["source"].is_null());
  EXPECT_TRUE(json["errors"][2]["hr"].is_null());
}

TEST(ReportTest, AResultIsItsTextOrItsFieldsAfterOkAndCommand) {
  Invocation in;
  in.command = "add";
  Outcome outcome;
  outcome.data["oid"] = 12;
  outcome.data["file"] = "/tmp/caf\xC3\xA9 \"x\".txt";
  outcome.text = "Added it.";
  EXPECT_EQ("Added it.\n", ReportOutcome(in, outcome).out);
  EXPECT_EQ("", ReportOutcome(in, outcome).err);

  in.json = true;
  const std::string out = ReportOutcome(in, outcome).out;
  EXPECT_EQ(0u, out.find("{\"ok\":true,\"command\":\"add\",\"oid\":12,"));
  const Json json = Json::parse(out);
  EXPECT_EQ("/tmp/caf\xC3\xA9 \"x\".txt", json["file"]);
}

TEST(ReportTest, InvalidUtf8NeverBreaksTheJson) {
  Invocation in;
  in.command = "list";
  in.json = true;
  Outcome outcome;
  outcome.data["name"] = std::string("a\xFF" "b");
  const Json json = Json::parse(ReportOutcome(in, outcome).out);
  EXPECT_EQ("a\xEF\xBF\xBD" "b", json["name"]);
}

}  // namespace
}  // namespace qv::cli
