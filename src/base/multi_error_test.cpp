#include "base/multi_error.h"

#include <gtest/gtest.h>

namespace velka {
namespace {

TEST(MultiError, ListsEachFailureOnItsOwnLine) {
  EXPECT_EQ(multiError({Error("a")}).text(), "1 error occurred:\n\t* a\n\n");
  EXPECT_EQ(multiError({Error("a"), Error("b")}).text(), "2 errors occurred:\n\t* a\n\t* b\n\n");
}

}  // namespace
}  // namespace velka
