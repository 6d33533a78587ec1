#include "base/util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/http.h"
#include "base/io.h"

namespace velka::util {
namespace {

namespace stdfs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "velka-util-XXXXXX").string();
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

TEST_F(Files, JsonFileToObjectGivesOpenAndDecodeErrors) {
  put(path("ok.json"), R"({"b":1,"a":[true]})");
  nlohmann::ordered_json v;
  ASSERT_TRUE(jsonFileToObject(path("ok.json"), v));
  EXPECT_EQ(v.dump(), R"({"b":1,"a":[true]})");
  EXPECT_EQ(jsonFileToObject(path("none.json"), v).error().text(),
            "open " + path("none.json") + ": no such file or directory");
  put(path("bad.json"), "{nope");
  EXPECT_FALSE(jsonFileToObject(path("bad.json"), v));
}

TEST_F(Files, AtomicWriteReplacesWholeFileWithModeAndLeavesNoTemp) {
  std::string target = path("config.yaml");
  put(target, "old content that is longer");
  ASSERT_TRUE(fs::writeFileAtomic(target, "new", 0600));
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(mode(target), 0600u);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), {}), 1) << "temporary file left behind";
  EXPECT_FALSE(fs::writeFileAtomic(path("missing/x"), "y"));
}

TEST_F(Files, AtomicFileCommitsOrRemovesItsTemporary) {
  std::string target = path("report.json");
  put(target, "before");
  {
    auto f = fs::AtomicFile::create(target, 0644);
    ASSERT_TRUE(f);
    (*f)->write("half");
    EXPECT_EQ(read(target), "before") << "target changed before commit";
  }
  EXPECT_EQ(read(target), "before");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), {}), 1) << "abandoned temporary file left";
  auto f = fs::AtomicFile::create(target, 0644);
  ASSERT_TRUE(f);
  for (int i = 0; i < 1000; ++i) (*f)->write("0123456789");
  ASSERT_TRUE((*f)->commit());
  EXPECT_EQ(read(target).size(), 10000u);
  EXPECT_EQ(mode(target), 0644u);
  EXPECT_FALSE((*f)->commit()) << "second commit";
}

http::Request jsonRequest(std::string body) {
  http::Request r;
  r.method = "POST";
  r.url = "https://ws.example.test/api/v1/authenticate";
  r.headers = {{"User-Agent", "velka/1.0"}, {"Content-Type", "application/json"}, {"Accept", "a"}, {"accept", "b"}};
  r.body = std::move(body);
  return r;
}

TEST(Curl, RendersRequestsWithQuotedPartsAndRedactsSecrets) {
  auto r = jsonRequest(R"({"email":"me@x.test","password":"s3cr'et"})");
  EXPECT_EQ(requestAsCurl(r),
            "curl -X 'POST' -d '{\"email\":\"me@x.test\",\"password\":\"s3cr'\\''et\"}' -H 'User-Agent: velka/1.0' "
            "-H 'Content-Type: application/json' -H 'Accept: a b' 'https://ws.example.test/api/v1/authenticate'");
  EXPECT_EQ(*r.body, R"({"email":"me@x.test","password":"s3cr'et"})") << "body consumed";
  std::string safe = requestAsSafeCurl(r);
  EXPECT_NE(safe.find(R"("password":"<REDACTED>")"), std::string::npos) << safe;
  EXPECT_EQ(safe.find("s3cr"), std::string::npos) << safe;

  http::Request get;
  get.url = "https://ws.example.test/api/v1/ping";
  get.headers = {{"Authorization", "Bearer eyJhbGciOi.payload.sig"}};
  EXPECT_EQ(requestAsSafeCurl(get),
            "curl -X 'GET' -H 'Authorization: Bearer <REDACTED>' 'https://ws.example.test/api/v1/ping'");
}

TEST(Curl, PasswordWithEscapedQuoteIsRedactedWhole) {
  std::string text = R"(-d '{"password":"ab\"cd\\","email":"x"}')";
  EXPECT_EQ(httpSanitize(text), R"(-d '{"password":"<REDACTED>","email":"x"}')");
}

TEST(Curl, MultipartAndNonJsonBodiesGiveTheSummary) {
  auto form = jsonRequest("");
  form.body.reset();
  form.headers = {{"User-Agent", "velka/1.0"}};
  form.form.push_back({"file", "data", "", "a.zip", ""});
  EXPECT_EQ(requestAsCurl(form), "velka/1.0: POST https://ws.example.test/api/v1/authenticate");
  auto text = jsonRequest("a=b");
  text.headers[1].second = "application/x-www-form-urlencoded";
  EXPECT_EQ(requestAsCurl(text), "velka/1.0: POST https://ws.example.test/api/v1/authenticate");
  auto untyped = jsonRequest("{}");
  untyped.headers.erase(untyped.headers.begin() + 1);
  EXPECT_NE(requestAsCurl(untyped).find("-d '{}'"), std::string::npos);
}

TEST(Text, ExtractGroupGivesNamedGroupsOnly) {
  auto m = extractGroup(R"((?P<user>\w+)@(?P<host>[\w.]+)(\s*))", "mail to bob@example.test now");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::map<std::string, std::string>{{"host", "example.test"}, {"user", "bob"}}));
  EXPECT_EQ(extractGroup(R"((?P<x>\d+))", "no digits"), std::nullopt);
  EXPECT_EQ(extractGroup("(", "x"), std::nullopt);
  auto optional = extractGroup(R"(a(?P<b>b)?)", "a");
  EXPECT_EQ(optional->at("b"), "");
}

TEST(Text, HardWrapAndStripExtraLineBreaks) {
  std::string b64(130, 'A');
  EXPECT_EQ(hardWrap("  " + b64 + "\n", 64), std::string(64, 'A') + "\n" + std::string(64, 'A') + "\nAA");
  EXPECT_EQ(hardWrap(" keep ", 0), " keep ");
  EXPECT_EQ(hardWrap("abcd", 2), "ab\ncd");
  EXPECT_EQ(stripExtraLineBreaks("\n\nfirst\n\n\nsecond\n"), "first\nsecond");
  EXPECT_EQ(stripExtraLineBreaks(""), "");
}

TEST(Text, BomSkipperDropsOnlyALeadingMark) {
  auto read = [](std::shared_ptr<io::Input> in) {
    std::string out;
    char buf[7];
    for (long n; (n = in->read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  };
  EXPECT_EQ(read(bomSkipper(std::make_shared<io::StringInput>("\xEF\xBB\xBF{\"a\":1}"))), "{\"a\":1}");
  EXPECT_EQ(read(bomSkipper(std::make_shared<io::StringInput>("{\"a\":\"\xEF\xBB\xBF\"}"))), "{\"a\":\"\xEF\xBB\xBF\"}");
  EXPECT_EQ(read(bomSkipper(std::make_shared<io::StringInput>(""))), "");
  EXPECT_EQ(read(bomSkipper(std::make_shared<io::StringInput>("\xEF\xBB"))), "\xEF\xBB");
  auto lines = bomSkipper(std::make_shared<io::StringInput>("\xEF\xBB\xBFone\r\ntwo"));
  EXPECT_EQ(lines->readLine(), "one");
  EXPECT_EQ(lines->readLine(), "two");
  EXPECT_EQ(lines->readLine(), std::nullopt);
}

TEST(Dates, OnlyDateAndIsoWeeks) {
  using namespace std::chrono;
  // 2024-03-05 23:30 at UTC-02:00 is 2024-03-06 01:30 UTC.
  Time t = sys_days{2024y / March / 6} + 1h + 30min;
  EXPECT_EQ(onlyDate(t), Time{sys_days{2024y / March / 6}});
  EXPECT_EQ(*firstDayOfISOWeek(2021, 1), Time{sys_days{2021y / January / 4}});
  EXPECT_EQ(*firstDayOfISOWeek(2020, 53), Time{sys_days{2020y / December / 28}});
  EXPECT_EQ(*firstDayOfISOWeek(2026, 1), Time{sys_days{2025y / December / 29}});
  EXPECT_EQ(*firstDayOfISOWeek(2021, 1, hours{2}), Time{sys_days{2021y / January / 4}} - hours{2});
  EXPECT_FALSE(firstDayOfISOWeek(2021, 53)) << "2021 has 52 weeks";
  EXPECT_FALSE(firstDayOfISOWeek(2021, 0));
  for (int y = 2015; y <= 2030; ++y)
    for (int w = 1; w <= 53; ++w) {
      auto d = firstDayOfISOWeek(y, w);
      if (!d) continue;
      EXPECT_EQ(isoWeek(floor<days>(*d)), std::make_pair(y, w));
      EXPECT_EQ(weekday{floor<days>(*d)}, Monday);
    }
}

}  // namespace
}  // namespace velka::util
