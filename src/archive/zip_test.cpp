#include "archive/zip.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/io.h"

namespace velka::archive {
namespace {

namespace fs = std::filesystem;

class Zip : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velka-zip-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  /// Writes the entries (name, content) to `path` in order.
  Status write(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::ofstream file(path, std::ios::binary);
    struct FileOut : io::Output {
      std::ofstream* f;
      bool write(std::string_view b) override { return static_cast<bool>(f->write(b.data(), static_cast<long>(b.size()))); }
    } out;
    out.f = &file;
    auto zip = ZipWriter::open(out, 1);
    if (!zip) return fail(zip.error());
    for (const auto& [name, content] : entries) {
      auto st = (*zip)->addEntry(name, [&](io::Output& o) -> Status {
        // In pieces, as a stream arrives.
        for (std::size_t at = 0; at < content.size(); at += 100000) o.write(std::string_view(content).substr(at, 100000));
        return {};
      });
      if (!st) return st;
    }
    return (*zip)->close();
  }

  /// Every entry (name, content) read back.
  static Result<std::vector<std::pair<std::string, std::string>>> read(const fs::path& path) {
    auto zip = ZipReader::open(path.string());
    if (!zip) return fail(zip.error());
    std::vector<std::pair<std::string, std::string>> entries;
    for (;;) {
      auto name = (*zip)->next();
      if (!name) return fail(name.error());
      if (!*name) return entries;
      std::string content;
      char buf[7000];
      for (long n; (n = (*zip)->content().read(buf, sizeof buf)) != 0;) {
        if (n < 0) return fail((*zip)->error());
        content.append(buf, static_cast<std::size_t>(n));
      }
      entries.emplace_back(**name, content);
    }
  }

  static std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
  }

  fs::path dir;
};

TEST_F(Zip, EntriesRoundTripInOrderAndInfoZipReadsThem) {
  std::mt19937 rng(7);
  std::string noise(3 << 20, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"config", "velka:\n  url: https://acme.example\n"}, {"cache", ""}, {"docker", noise + std::string(2 << 20, 'a')}};
  fs::path path = dir / "a.zip";
  auto written = write(path, entries);
  ASSERT_TRUE(written) << written.error().text();

  auto back = read(path);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, entries);

  // Another implementation agrees: names in order, deflated, intact.
  EXPECT_EQ(run("unzip -Z1 " + path.string()), "config\ncache\ndocker\n");
  std::string listing = run("unzip -v " + path.string());
  EXPECT_NE(listing.find("Defl:"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Stored"), std::string::npos) << listing;
  EXPECT_NE(run("unzip -t " + path.string()).find("No errors detected"), std::string::npos);
  std::ofstream(dir / "docker.expected", std::ios::binary) << entries[2].second;
  EXPECT_EQ(run("unzip -p " + path.string() + " docker | cmp - " + (dir / "docker.expected").string() + " && echo same"),
            "same\n");
}

TEST_F(Zip, AnArchiveMadeByInfoZipIsRead) {
  std::ofstream(dir / "one") << "first";
  std::ofstream(dir / "two") << std::string(100000, 'z');
  run("cd " + dir.string() + " && zip -q -9 made.zip one two");
  auto back = read(dir / "made.zip");
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0], (std::pair<std::string, std::string>{"one", "first"}));
  EXPECT_EQ((*back)[1].second, std::string(100000, 'z'));
}

TEST_F(Zip, WhatIsNoZipIsRefused) {
  std::ofstream(dir / "empty");
  std::ofstream(dir / "text") << "velka:\n  url: x\n";
  std::ofstream(dir / "tar") << run("tar -C " + dir.string() + " -cf - text");
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", "zip: not a valid zip file"},
      {"text", "zip: not a valid zip file"},
      {"tar", "zip: not a valid zip file"},
      // The system's reason, not only libarchive's "Failed to open".
      {"missing", "open " + (dir / "missing").string() + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    auto zip = ZipReader::open((dir / c.name).string());
    Result<std::optional<std::string>> first = zip ? (*zip)->next() : fail(zip.error());
    ASSERT_FALSE(first) << c.name;
    EXPECT_EQ(first.error().text(), c.text) << c.name;
  }
}

TEST_F(Zip, ATruncatedArchiveFails) {
  fs::path path = dir / "a.zip";
  ASSERT_TRUE(write(path, {{"config", "x"}, {"docker", std::string(1 << 20, 'q')}}));
  fs::resize_file(path, fs::file_size(path) / 2);
  EXPECT_FALSE(read(path));
}

TEST_F(Zip, AFailingFillOrSinkEndsTheEntry) {
  io::StringOutput sink;
  auto zip = ZipWriter::open(sink, 1);
  ASSERT_TRUE(zip);
  auto st = (*zip)->addEntry("docker", [](io::Output&) -> Status { return fail("export failed"); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "export failed");

  struct Refusing : io::Output {
    bool write(std::string_view) override { return false; }
  } refusing;
  auto broken = ZipWriter::open(refusing, 1);
  ASSERT_TRUE(broken);
  std::mt19937 rng(1);
  std::string noise(1 << 20, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  Status refused = (*broken)->addEntry("docker", [&](io::Output& o) -> Status {
    if (!o.write(noise)) return fail("cannot write the answer's body");
    return {};
  });
  Status closed = refused ? (*broken)->close() : refused;
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), "short write");

  // A sink that tells why (a full disk): its reason is the entry's error, whatever the fill
  // made of its refused write.
  struct Full : velka::fs::ExplainedOutput {
    Error reason{"write /backups/a.zip.tmp-1: no space left on device"};
    bool failed = false;
    bool write(std::string_view) override {
      failed = true;
      return false;
    }
    const Error* writeError() const override { return failed ? &reason : nullptr; }
  } full;
  auto onFull = ZipWriter::open(full, 1);
  ASSERT_TRUE(onFull);
  Status st2 = (*onFull)->addEntry("docker", [&](io::Output& o) -> Status {
    if (!o.write(noise)) return fail(velka::fs::writeErrorOf(o, "cannot write the answer's body"));
    return {};
  });
  Status closed2 = st2 ? (*onFull)->close() : st2;
  ASSERT_FALSE(closed2);
  EXPECT_EQ(closed2.error().text(), "write /backups/a.zip.tmp-1: no space left on device");
}

}  // namespace
}  // namespace velka::archive
