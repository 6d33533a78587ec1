#include "base/text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velka::text {
namespace {

TEST(Text, ExtractGroupGivesNamedGroupsOnly) {
  auto m = extractGroup(R"((?P<user>\w+)@(?P<host>[\w.]+)(\s*))", "mail to bob@example.test now");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::map<std::string, std::string>{{"host", "example.test"}, {"user", "bob"}}));
  EXPECT_EQ(extractGroup(R"((?P<x>\d+))", "no digits"), std::nullopt);
  EXPECT_EQ(extractGroup("(", "x"), std::nullopt);
  auto optional = extractGroup(R"(a(?P<b>b)?)", "a");
  EXPECT_EQ(optional->at("b"), "");
}

TEST(Text, HardWrapAndStripExtraLineBreaks) {
  std::string b64(130, 'A');
  EXPECT_EQ(hardWrap("  " + b64 + "\n", 64), std::string(64, 'A') + "\n" + std::string(64, 'A') + "\nAA");
  EXPECT_EQ(hardWrap(" keep ", 0), " keep ");
  EXPECT_EQ(hardWrap("abcd", 2), "ab\ncd");
  EXPECT_EQ(stripExtraLineBreaks("\n\nfirst\n\n\nsecond\n"), "first\nsecond");
  EXPECT_EQ(stripExtraLineBreaks(""), "");
}

}  // namespace
}  // namespace velka::text
