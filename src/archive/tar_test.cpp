#include "archive/tar.h"

#include <gtest/gtest.h>

#include <string>

#include "base/io.h"

namespace velka::archive {
namespace {

std::string contentsOf(const std::string& tar, Status* status = nullptr) {
  io::StringInput in(tar);
  io::StringOutput out;
  Status s = copyTarContents(in, out);
  if (status != nullptr) *status = s;
  return out.str();
}

TEST(Tar, OneFileRoundTrip) {
  for (std::string content : {std::string(), std::string("hello\n"), std::string(200000, 'x')}) {
    auto tar = singleFileTar("a/b.txt", content, 0600);
    ASSERT_TRUE(tar) << tar.error().text();
    EXPECT_EQ(tar->size() % 512, 0u);
    // The ustar header keeps the name, the mode in octal and the size.
    EXPECT_EQ(tar->substr(0, 7), "a/b.txt");
    EXPECT_EQ(tar->substr(100, 6), "000600");
    Status s;
    EXPECT_EQ(contentsOf(*tar, &s), content);
    EXPECT_TRUE(s) << s.error().text();
  }
}

TEST(Tar, EntriesAreCopiedInOrder) {
  auto first = singleFileTar("one", "first;", 0644);
  auto second = singleFileTar("two", "second", 0644);
  ASSERT_TRUE(first && second);
  // Two archives back to back: drop the end-of-archive blocks of the first.
  std::string joined = first->substr(0, 1024) + *second;
  Status s;
  EXPECT_EQ(contentsOf(joined, &s), "first;second");
  EXPECT_TRUE(s);
}

TEST(Tar, DamagedAndTruncatedArchivesFail) {
  auto tar = singleFileTar("f", std::string(4000, 'y'), 0600);
  ASSERT_TRUE(tar);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not a tar", std::string(1024, 'z')},
      {"cut in the content", tar->substr(0, 1500)},
  };
  for (const auto& c : cases) {
    Status s;
    contentsOf(c.bytes, &s);
    EXPECT_FALSE(s) << c.name;
  }
  Status empty;
  EXPECT_EQ(contentsOf("", &empty), "");
}

TEST(Tar, RefusingSinkStopsTheCopy) {
  auto tar = singleFileTar("f", "data", 0600);
  ASSERT_TRUE(tar);
  struct Refuse : io::Output {
    bool write(std::string_view) override { return false; }
  } sink;
  io::StringInput in(*tar);
  auto s = copyTarContents(in, sink);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "short write");
}

}  // namespace
}  // namespace velka::archive
