#include "base/error.h"

#include <gtest/gtest.h>

namespace velka {

TEST(Error, WrapKeepsCauseReachableAndJoinsTexts) {
  Error inner("NotInteractiveError", "Terminal is not interactive");
  inner.set("Property", std::string("velka.url"));
  Error outer = Error::wrap(inner, "could not log in");
  EXPECT_EQ(outer.text(), "could not log in: Terminal is not interactive");
  EXPECT_TRUE(outer.is(Error::kGeneric));
  EXPECT_FALSE(outer.is("NotInteractiveError"));
  ASSERT_NE(outer.find("NotInteractiveError"), nullptr);
  EXPECT_EQ(outer.find("NotInteractiveError")->str("Property"), "velka.url");
  ASSERT_NE(outer.unwrap(), nullptr);
  EXPECT_EQ(outer.unwrap()->kind(), "NotInteractiveError");
  EXPECT_EQ(outer.find("Missing"), nullptr);
}

TEST(Error, ListJoinsTextsAndKeepsEach) {
  Error e = Error::list({Error("a"), Error("b")});
  EXPECT_EQ(e.kind(), Error::kList);
  EXPECT_EQ(e.text(), "a; b");
  ASSERT_EQ(e.errors().size(), 2u);
}

TEST(Error, FieldsByType) {
  Error e("ErrorResponse", "boom");
  e.set("StatusCode", std::int64_t{401}).set("Paths", std::vector<std::string>{"a", "b"});
  EXPECT_EQ(e.integer("StatusCode"), 401);
  EXPECT_EQ(e.str("StatusCode"), "401");
  EXPECT_EQ(e.strings("Paths").size(), 2u);
  EXPECT_EQ(e.str("Missing"), "");
}

}  // namespace velka
