#include "base/io.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velka::io {
namespace {

TEST(Input, BomSkipperDropsOnlyALeadingMark) {
  auto read = [](std::shared_ptr<Input> in) {
    std::string out;
    char buf[7];
    for (long n; (n = in->read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  };
  EXPECT_EQ(read(bomSkipper(std::make_shared<StringInput>("\xEF\xBB\xBF{\"a\":1}"))), "{\"a\":1}");
  EXPECT_EQ(read(bomSkipper(std::make_shared<StringInput>("{\"a\":\"\xEF\xBB\xBF\"}"))), "{\"a\":\"\xEF\xBB\xBF\"}");
  EXPECT_EQ(read(bomSkipper(std::make_shared<StringInput>(""))), "");
  EXPECT_EQ(read(bomSkipper(std::make_shared<StringInput>("\xEF\xBB"))), "\xEF\xBB");
  auto lines = bomSkipper(std::make_shared<StringInput>("\xEF\xBB\xBFone\r\ntwo"));
  EXPECT_EQ(lines->readLine(), "one");
  EXPECT_EQ(lines->readLine(), "two");
  EXPECT_EQ(lines->readLine(), std::nullopt);
}

}  // namespace
}  // namespace velka::io
