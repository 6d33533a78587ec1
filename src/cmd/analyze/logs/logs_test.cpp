#include "cmd/analyze/logs/logs.h"

#include <gtest/gtest.h>

namespace velka::cmd {
namespace {

TEST(LogTypeFlag, NamesAndErrors) {
  LogType t = logTypes()[2];
  LogTypeValue v(t);
  ASSERT_TRUE(v.set(""));
  EXPECT_EQ(v.string(), "any");
  EXPECT_EQ(t.types, (std::vector<std::string>{"apache/nginx", "iis"}));
  ASSERT_TRUE(v.set("IIS"));
  EXPECT_EQ(t.types, (std::vector<std::string>{"iis"}));
  ASSERT_TRUE(v.set("Ncsa"));
  EXPECT_EQ(t.types, (std::vector<std::string>{"apache/nginx"}));
  auto bad = v.set("apache");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unknown LogType, supported: any, ncsa, iis");
  EXPECT_EQ(v.string(), "ncsa");  // unchanged by the failed set
  EXPECT_EQ(v.type(), "LogType");
}

}  // namespace
}  // namespace velka::cmd
