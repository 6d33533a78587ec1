#include "base/process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velka::process {
namespace {

using ::testing::HasSubstr;

TEST(Process, CapturesOutputAndStatusWithoutAShell) {
  auto r = run(Command{"/bin/sh", {"-c", "printf 'out'; printf 'err' >&2; exit 3"}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->exitStatus, 3);
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");

  // Arguments reach the child as they are: nothing is expanded or split.
  auto echo = run(Command{"/bin/echo", {"$HOME", "a b", "`id`"}});
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->out, "$HOME a b `id`\n");

  auto signalled = run(Command{"/bin/sh", {"-c", "kill -TERM $$"}});
  ASSERT_TRUE(signalled);
  EXPECT_EQ(signalled->exitStatus, -1);
  EXPECT_EQ(signalled->signal, SIGTERM);
}

TEST(Process, OutputIsBounded) {
  Command endless{"/bin/sh", {"-c", "yes; echo never >&2"}};
  endless.maxOutput = 1 << 16;
  auto r = run(endless);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "/bin/sh: output exceeds 65536 bytes");

  Command chatty{"/bin/sh", {"-c", "head -c 100000 /dev/zero >&2; echo done"}};
  chatty.maxError = 10;
  auto kept = run(chatty);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->err.size(), 10u);
  EXPECT_EQ(kept->out, "done\n");
}

TEST(Process, LookPathAndStartFailures) {
  const std::string dir = (std::filesystem::temp_directory_path() / "velka-lookpath").string();
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/tool") << "#!/bin/sh\n";
  std::ofstream(dir + "/plain") << "not executable\n";
  std::filesystem::permissions(dir + "/tool", std::filesystem::perms::owner_all);
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", ("/nonexistent::" + dir).c_str(), 1);
  auto found = lookPath("tool");
  auto plain = lookPath("plain");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir + "/tool");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind(), kNotFound);
  EXPECT_EQ(plain.error().text(), "exec: \"plain\": executable file not found in $PATH");
  EXPECT_TRUE(lookPath(dir + "/tool"));
  EXPECT_FALSE(lookPath(dir + "/plain"));
  std::filesystem::remove_all(dir);

  auto missing = run(Command{"/nonexistent/tool", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "fork/exec /nonexistent/tool: no such file or directory");

  auto self = executableDir();
  ASSERT_TRUE(self);
  EXPECT_TRUE(std::filesystem::exists(*self + "/base_test"));
}

}  // namespace
}  // namespace velka::process
