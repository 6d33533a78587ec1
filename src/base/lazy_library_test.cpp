#include "base/lazy_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velka {
namespace {

using ::testing::HasSubstr;

TEST(LazyLibraryTest, OpensOnceAndFindsFunctions) {
  LazyLibrary zlib("libz.so.1");
  ASSERT_TRUE(zlib.load());
  ASSERT_TRUE(zlib.load()) << "a second load gives the first outcome";
  using Version = const char* (*)();
  auto version = reinterpret_cast<Version>(zlib.require("zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_THAT(std::string(version()), ::testing::MatchesRegex("1\\..*"));
}

TEST(LazyLibraryTest, AMissingLibraryIsAnErrorNamingIt) {
  LazyLibrary missing("libvelka-no-such-library.so.7");
  auto first = missing.load();
  ASSERT_FALSE(first);
  EXPECT_THAT(first.error().text(), HasSubstr("cannot load libvelka-no-such-library.so.7: "));
  EXPECT_FALSE(missing.load());
}

// A forwarder whose library or function is missing ends the process as the dynamic loader would
// have at start-up, instead of calling through a null pointer.
TEST(LazyLibraryDeathTest, RequireEndsTheProcessLikeTheLoader) {
  EXPECT_EXIT(
      {
        LazyLibrary missing("libvelka-no-such-library.so.7");
        missing.require("anything");
      },
      ::testing::ExitedWithCode(127), "velka: error while loading shared libraries: .*libvelka-no-such-library");
  EXPECT_EXIT(
      {
        LazyLibrary zlib("libz.so.1");
        zlib.require("no_such_function_in_zlib");
      },
      ::testing::ExitedWithCode(127), "no_such_function_in_zlib");
}

}  // namespace
}  // namespace velka
