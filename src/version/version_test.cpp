#include "version/version.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velka::version {
namespace {

TEST(VersionTest, ParsesAndPrints) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"v3.9.3", "3.9.3"},       {"3.9.3", "3.9.3"},          {"1", "1.0.0"},
      {"v1.2", "1.2.0"},         {"1.2.3.4", "1.2.3.4"},      {"3.9.3-rc1", "3.9.3-rc1"},
      {"v0.1.0-dev", "0.1.0-dev"}, {"1.0.0+build.5", "1.0.0+build.5"}, {"1.0-beta.2+exp.sha.5114f85", "1.0.0-beta.2+exp.sha.5114f85"},
  };
  for (const auto& c : cases) {
    auto v = NewVersion(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().text();
    EXPECT_EQ(v->string(), c.out) << c.in;
  }
}

TEST(VersionTest, RejectsMalformed) {
  for (std::string in : {"", "v", "x1.2", "1..2", "1.2.", "1.a.3", "1.2.3-", "1.2.3+", "1.2.3-a..b", "vv1", "1.2.3-ü"}) {
    auto v = NewVersion(in);
    ASSERT_FALSE(v) << in;
    EXPECT_EQ(v.error().text(), "malformed version: " + in);
  }
}

TEST(VersionTest, OrdersBySemanticPrecedence) {
  struct Case {
    std::string lower, higher;
  } cases[] = {
      {"3.9.3", "3.10.0"},          // numeric, not text, comparison
      {"3.9.3-rc1", "3.9.3"},       // a pre-release is lower than its release
      {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-rc.1", "1.0.0"}, {"1.2", "1.2.0.1"},
  };
  for (const auto& c : cases) {
    auto a = *NewVersion(c.lower), b = *NewVersion(c.higher);
    EXPECT_TRUE(a.lessThan(b)) << c.lower << " < " << c.higher;
    EXPECT_FALSE(b.lessThan(a)) << c.higher << " !< " << c.lower;
    EXPECT_FALSE(a.equal(b));
  }
  EXPECT_TRUE(NewVersion("v3.9.3")->equal(*NewVersion("3.9.3")));
  EXPECT_TRUE(NewVersion("1.2")->equal(*NewVersion("1.2.0+meta")));  // metadata has no precedence
  EXPECT_FALSE(NewVersion("3.9.3")->lessThan(*NewVersion("3.9.3")));
}

TEST(VersionTest, AbsentValuesCompareEqualOnlyToEachOther) {
  std::optional<Version> none, some = *NewVersion("1.0.0");
  EXPECT_TRUE(equal(none, none));
  EXPECT_FALSE(equal(none, some));
  EXPECT_FALSE(equal(some, none));
  EXPECT_TRUE(equal(some, *NewVersion("v1")));
}

TEST(VersionTest, JsonRoundTrip) {
  auto v = *NewVersion("v3.10.0-rc.1");
  EXPECT_EQ(marshalJSON(v), "\"3.10.0-rc.1\"");
  auto back = unmarshalJSON("\"v3.10.0-rc.1\"");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->equal(v));
  EXPECT_FALSE(unmarshalJSON("3"));
  EXPECT_FALSE(unmarshalJSON("\"nope\""));
  nlohmann::json j = v;
  EXPECT_EQ(j.get<Version>().string(), "3.10.0-rc.1");
  EXPECT_THROW(nlohmann::json(42).get<Version>(), nlohmann::json::exception);
}

TEST(VersionTest, DevelopmentBuildsEndInDevOrDirty) {
  EXPECT_TRUE(isDevelopmentText("v0.1.0-dev"));
  EXPECT_TRUE(isDevelopmentText("v3.9.3-12-gabc-dirty"));
  EXPECT_FALSE(isDevelopmentText("v3.9.3"));
  EXPECT_FALSE(isDevelopmentText("v3.9.3-devel"));
  EXPECT_EQ(isDevelopmentBuild(), isDevelopmentText(text()));
}

}  // namespace
}  // namespace velka::version
