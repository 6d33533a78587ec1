#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/json.h"

namespace velka::fs {
namespace {

namespace stdfs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "velka-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  std::string path(std::string_view rel) const { return (dir_ / rel).string(); }
  static std::string read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  static void put(const std::string& p, std::string_view data) {
    std::ofstream f(p, std::ios::binary);
    f << data;
  }
  static unsigned mode(const std::string& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  stdfs::path dir_;
};

using Files = TempDir;

TEST_F(Files, MakePathAndTouchFileCreatePrivateFoldersAndKeepContent) {
  std::string file = path("a/b/c/config.yaml");
  ASSERT_TRUE(touchFile(file));
  EXPECT_EQ(mode(path("a")), 0700u);
  EXPECT_EQ(mode(path("a/b/c")), 0700u);
  EXPECT_EQ(mode(file), 0600u);
  put(file, "keep me");
  ASSERT_TRUE(touchFile(file));
  EXPECT_EQ(read(file), "keep me");
  EXPECT_TRUE(makePath(file)) << "existing folder";
  put(path("plain"), "x");
  auto bad = makePath(path("plain/sub/file"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), "PathError");
}

TEST_F(Files, IsFileAndIsDirLookAtThePathItself) {
  put(path("f"), "x");
  stdfs::create_directory(path("d"));
  stdfs::create_symlink(path("f"), path("link"));
  EXPECT_TRUE(*isFile(path("f")));
  EXPECT_FALSE(*isDir(path("f")));
  EXPECT_TRUE(*isDir(path("d")));
  EXPECT_FALSE(*isFile(path("link"))) << "symbolic link followed";
  auto missing = isFile(path("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "lstat " + path("none") + ": no such file or directory");
}

TEST_F(Files, JsonFileDecodeGivesOpenAndDecodeErrors) {
  put(path("ok.json"), R"({"b":1,"a":[true]})");
  nlohmann::ordered_json v;
  ASSERT_TRUE(json::decodeFile(path("ok.json"), v));
  EXPECT_EQ(v.dump(), R"({"b":1,"a":[true]})");
  EXPECT_EQ(json::decodeFile(path("none.json"), v).error().text(),
            "open " + path("none.json") + ": no such file or directory");
  put(path("bad.json"), "{nope");
  EXPECT_FALSE(json::decodeFile(path("bad.json"), v));
}

TEST_F(Files, AtomicWriteReplacesWholeFileWithModeAndLeavesNoTemp) {
  std::string target = path("config.yaml");
  put(target, "old content that is longer");
  ASSERT_TRUE(writeFileAtomic(target, "new", 0600));
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(mode(target), 0600u);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), {}), 1) << "temporary file left behind";
  EXPECT_FALSE(writeFileAtomic(path("missing/x"), "y"));
}

TEST_F(Files, AtomicFileCommitsOrRemovesItsTemporary) {
  std::string target = path("report.json");
  put(target, "before");
  {
    auto f = AtomicFile::create(target, 0644);
    ASSERT_TRUE(f);
    (*f)->write("half");
    EXPECT_EQ(read(target), "before") << "target changed before commit";
  }
  EXPECT_EQ(read(target), "before");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), {}), 1) << "abandoned temporary file left";
  auto f = AtomicFile::create(target, 0644);
  ASSERT_TRUE(f);
  for (int i = 0; i < 1000; ++i) (*f)->write("0123456789");
  ASSERT_TRUE((*f)->commit());
  EXPECT_EQ(read(target).size(), 10000u);
  EXPECT_EQ(mode(target), 0644u);
  EXPECT_FALSE((*f)->commit()) << "second commit";
}

}  // namespace
}  // namespace velka::fs
