#include "base/format.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velka::fmtx {
namespace {

using nlohmann::ordered_json;

TEST(Format, DoublesLikeGoPercentV) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {1000000.0, "1e+06"}, {100000.0, "100000"}, {1234567.0, "1.234567e+06"}, {0.0001, "0.0001"},
      {0.00001, "1e-05"},   {0.000012, "1.2e-05"}, {2.5, "2.5"},               {0.0, "0"},
      {-3.0, "-3"},         {1e21, "1e+21"},       {1.5e300, "1.5e+300"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDouble(c.in), c.want) << c.in;
}

TEST(Format, TextFormOfGenericValues) {
  auto v = ordered_json::parse(R"({"b":[1,"two",null,true],"a":{"y":2.5,"x":{}},"c":"text with blanks"})");
  EXPECT_EQ(textForm(v), "map[a:map[x:map[] y:2.5] b:[1 two <nil> true] c:text with blanks]");
  EXPECT_EQ(textForm(ordered_json(nullptr)), "<nil>");
  EXPECT_EQ(textForm(ordered_json::array()), "[]");
  EXPECT_EQ(textForm(ordered_json(1000000)), "1000000");
  EXPECT_EQ(textForm(ordered_json(1000000), true), "1e+06");
  EXPECT_EQ(textForm(ordered_json(1000000.0)), "1e+06");
}

TEST(Format, QuotedEscapesLikeGo) {
  EXPECT_EQ(quoted("vSphere \"Server\" \\"), R"("vSphere \"Server\" \\")");
  EXPECT_EQ(quoted("a\nb\t\x01"), R"("a\nb\t\x01")");
  EXPECT_EQ(quoted("caf\xc3\xa9\xff"), "\"caf\xc3\xa9\\xff\"");
  EXPECT_FALSE(needsQuoting("plain-text_1"));
  EXPECT_TRUE(needsQuoting("two words"));
  EXPECT_TRUE(needsQuoting("caf\xc3\xa9"));
}

// Values read from outside never nest this deep; one built otherwise is cut short, not walked
// off the end of the stack.
TEST(Format, TextFormOfAVeryDeepValueIsCutShort) {
  ordered_json deep = ordered_json::array();
  for (int i = 0; i < 200000; ++i) deep = ordered_json::array({std::move(deep)});
  std::string text = textForm(deep);
  EXPECT_EQ(text.substr(0, 3), "[[[");
  EXPECT_NE(text.find("..."), std::string::npos);
  EXPECT_LT(text.size(), 4000u);
}

}  // namespace
}  // namespace velka::fmtx
