#include "logs/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "base/fs.h"

namespace velka::logs {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "velka-logs-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ncsa(const std::string& ip, const std::string& when, int size = 100) {
  return fmt::format("{} - - [{}] \"GET /p HTTP/1.1\" 200 {} \"-\" \"curl\"\n", ip, when, size);
}

struct Run {
  ProcessResult result;
  std::vector<ExtractResult> files;
};

Run run(ProcessParams p) {
  Run r;
  r.result = process(p, [&](const ExtractResult& e) { r.files.push_back(e); });
  return r;
}

TEST(Process, SameAddressInTwoHoursOfOneDay) {
  TempDir d;
  auto f = d.file("a.log", ncsa("10.0.0.1", "01/Mar/2021:10:05:00 +0000", 2326) +
                               ncsa("10.0.0.1", "01/Mar/2021:11:05:00 +0000", 1) +
                               ncsa("10.0.0.2", "02/Mar/2021:11:05:00 +0000", 0));
  auto r = run({.locations = {f}});
  ASSERT_FALSE(r.result.err) << r.result.err->text();
  const auto& hours = r.result.timeSeries.stream(TimeSeries::kHourly).buckets();
  ASSERT_EQ(hours.size(), 3u);
  EXPECT_EQ(hours[0].userCount, 1);
  EXPECT_EQ(hours[1].userCount, 1);
  EXPECT_DOUBLE_EQ(hours[0].sizeMB(), 0.002326);
  const auto& days = r.result.timeSeries.stream(TimeSeries::kDaily).buckets();
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].userCount, 1);
  EXPECT_EQ(days[0].transactionCount, 2);
  EXPECT_EQ(r.result.timeSeries.total().userCount, 2);
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].type, "apache/nginx");
  EXPECT_EQ(r.files[0].lines.read, 3);
  EXPECT_EQ(r.result.files.read, 1);
}

TEST(Process, BoundsAreInclusiveInstants) {
  TempDir d;
  auto f = d.file("a.log", ncsa("1.1.1.1", "30/Dec/2020:10:00:00 +0000") + ncsa("1.1.1.1", "31/Dec/2020:00:00:00 +0000") +
                               ncsa("1.1.1.1", "31/Dec/2020:10:00:00 +0000") +
                               ncsa("1.1.1.1", "29/Dec/2020:23:00:00 +0000"));
  auto r = run({.locations = {f}, .startDate = "2020-12-30", .endDate = "2020-12-31"});
  ASSERT_FALSE(r.result.err) << r.result.err->text();
  EXPECT_EQ(r.result.timeSeries.total().transactionCount, 2);
  EXPECT_EQ(formatRFC3339(*r.result.timeSeries.endTime()).value(), "2020-12-31T00:00:00Z");
  // Lines outside the bounds are still read lines.
  EXPECT_EQ(r.result.lines.read, 4);

  // Bounds that do not parse are absent.
  auto all = run({.locations = {f}, .startDate = "2020-13-40", .endDate = "yesterday"});
  EXPECT_EQ(all.result.timeSeries.total().transactionCount, 4);
}

TEST(Process, TwoUtcDaysAreNeeded) {
  TempDir d;
  auto one = d.file("one.log", ncsa("1.1.1.1", "01/Mar/2021:00:10:00 +0000") + ncsa("1.1.1.1", "01/Mar/2021:23:50:00 +0000"));
  auto r = run({.locations = {one}});
  ASSERT_TRUE(r.result.err);
  EXPECT_EQ(r.result.err->text(), kNotEnoughData);

  auto two = d.file("two.log", ncsa("1.1.1.1", "01/Mar/2021:23:30:00 +0000") + ncsa("1.1.1.1", "02/Mar/2021:00:30:00 +0000"));
  EXPECT_FALSE(run({.locations = {two}}).result.err);

  // The same instants written in a zone east of UTC are still one UTC day apart.
  auto zoned = d.file("z.log", ncsa("1.1.1.1", "02/Mar/2021:00:30:00 +0100") + ncsa("1.1.1.1", "02/Mar/2021:01:30:00 +0100"));
  EXPECT_FALSE(run({.locations = {zoned}}).result.err);
}

TEST(Process, FileOutcomesAndStatistics) {
  TempDir d;
  std::string good = ncsa("1.1.1.1", "01/Mar/2021:10:00:00 +0000") + ncsa("1.1.1.2", "03/Mar/2021:10:00:00 +0000");
  d.file("good.log", good + "garbage line\n" + ncsa("1.1.1.3", "03/Mar/2021:11:00:00 +0000").substr(0, 40));
  std::string unknown;
  for (int i = 0; i < 15; ++i) unknown += "nothing to see here\n";
  d.file("unknown.log", unknown + ncsa("1.1.1.1", "01/Mar/2021:10:00:00 +0000"));
  d.file("binary.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  d.file("iis.log", "#Software: Microsoft Internet Information Services 10.0\n"
                    "2021-03-01 10:00:00 10.0.0.5 GET / - 80 - 1.2.3.4 UA - 200 0 0 15\n");
  d.file("empty.log", "");
  fs::create_directory(d.path() + "/sub");
  d.file("sub/nested.log", good);
  fs::create_symlink(d.path() + "/good.log", d.path() + "/link.log");

  auto r = run({.locations = {d.path()}});
  ASSERT_FALSE(r.result.err) << r.result.err->text();
  std::map<std::string, ExtractResult> byName;
  for (auto& f : r.files) byName[fs::path(f.file).filename().string()] = f;
  // Directories inside and symbolic links are not analysed.
  EXPECT_EQ(byName.count("nested.log"), 0u);
  EXPECT_EQ(byName.count("link.log"), 0u);
  ASSERT_EQ(byName.size(), 5u);
  EXPECT_FALSE(byName["good.log"].err);
  EXPECT_EQ(byName["good.log"].lines.total, 3);  // the cut last line has no line feed
  EXPECT_EQ(byName["good.log"].lines.missed, 1);
  EXPECT_EQ(byName["unknown.log"].err->text(), "unsupported log type");
  EXPECT_EQ(byName["binary.bin"].err->text(), "unsupported log type");
  EXPECT_EQ(byName["empty.log"].err->text(), "unsupported log type");
  EXPECT_EQ(byName["iis.log"].type, "iis");
  EXPECT_FALSE(byName["iis.log"].err);
  EXPECT_EQ(r.result.files.total, 5);
  EXPECT_EQ(r.result.files.read, 2);
  EXPECT_EQ(r.result.files.missed, 3);
  EXPECT_EQ(r.result.lines.total, 5);
  EXPECT_EQ(r.result.lines.read, 3);
  EXPECT_EQ(r.result.lines.missed, 2);
}

TEST(Process, UnacceptedFormatsAreSkippedWithoutATrace) {
  TempDir d;
  d.file("a.log", ncsa("1.1.1.1", "01/Mar/2021:10:00:00 +0000") + ncsa("1.1.1.1", "03/Mar/2021:10:00:00 +0000"));
  auto r = run({.locations = {d.path() + "/*.log"}, .logTypes = {"iis"}});
  EXPECT_TRUE(r.files.empty());
  EXPECT_EQ(r.result.files.total, 0);
  EXPECT_EQ(r.result.lines.total, 0);
  ASSERT_TRUE(r.result.err);
  EXPECT_EQ(r.result.err->text(), "no processable log files found");
}

TEST(Extract, OneFileLineByLine) {
  TempDir d;
  auto f = d.file("a.log", ncsa("1.1.1.1", "01/Mar/2021:10:00:00 +0000", 7) + "junk\n" +
                               ncsa("1.1.1.2", "01/Mar/2021:11:00:00 +0000"));
  std::vector<LogLine> lines;
  auto r = extract(f, {}, [&](const LogLine& l) { lines.push_back(l); });
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.type, "apache/nginx");
  EXPECT_EQ(r.lines.total, 3);
  EXPECT_EQ(r.lines.missed, 1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].requestBody, "GET /p");
  EXPECT_EQ(lines[0].size, 7);

  EXPECT_EQ(extract(f, {"iis"}).err->text(), "skipped extraction");
  auto missing = extract(d.path() + "/missing.log", {});
  ASSERT_TRUE(missing.err);
  EXPECT_EQ(missing.err->text(), "open " + d.path() + "/missing.log: no such file or directory");
  auto onlyJunk = extract(d.file("j.log", ncsa("1.1.1.1", "01/Mar/2021:10:00:00 +0000").substr(0, 60) + "\n" +
                                              ncsa("1.1.1.1", "01/Mar/2021:10:00:00 +0000")),
                          {});
  // The first line matches no format, the second does: the file is recognised; its only
  // analysable line is the last, which has a line feed.
  EXPECT_FALSE(onlyJunk.err);
  EXPECT_EQ(onlyJunk.lines.read, 1);

  // Recognised by the pattern, but no line has a date that reads.
  auto badDates = extract(d.file("b.log", ncsa("1.1.1.1", "32/Mar/2021:10:00:00 +0000") +
                                              ncsa("1.1.1.1", "01/Mar/2021:25:00:00 +0000")),
                          {});
  ASSERT_TRUE(badDates.err);
  EXPECT_EQ(badDates.err->text(), "no extractable data found");
  EXPECT_EQ(badDates.lines.missed, 2);
}

TEST(Process, NothingMatchedOrUnreadable) {
  TempDir d;
  auto r = run({.locations = {d.path() + "/*.nothing", d.path() + "/missing.log"}});
  EXPECT_TRUE(r.files.empty());
  EXPECT_EQ(r.result.err->text(), "no processable log files found");

  auto f = d.file("locked.log", ncsa("1.1.1.1", "01/Mar/2021:10:00:00 +0000"));
  fs::permissions(f, fs::perms::none);
  if (::geteuid() != 0) {
    auto locked = run({.locations = {f}});
    ASSERT_EQ(locked.files.size(), 1u);
    EXPECT_TRUE(locked.files[0].err->is("PathError"));
  }
}

// Splitting files into byte ranges over several threads gives the same document as one
// thread reading every file whole, run after run: lines of one hour come in several zones, and
// the bucket keeps the zone of the first of them in the order of the files and their lines.
TEST(Process, RangesAndThreadsDoNotChangeTheResult) {
  TempDir d;
  std::mt19937 rng(7);
  const char* zones[] = {"+0000", "+0200", "-0500"};
  for (int f = 0; f < 3; ++f) {
    std::string content;
    for (int i = 0; i < 4000; ++i) {
      const int day = 1 + static_cast<int>(rng() % 20);
      const int hour = static_cast<int>(rng() % 24);
      if (rng() % 50 == 0) content += "broken line " + std::to_string(i) + "\n";
      content += ncsa(fmt::format("10.0.{}.{}", rng() % 4, rng() % 50),
                      fmt::format("{:02d}/Mar/2021:{:02d}:{:02d}:00 {}", day, hour, rng() % 60, zones[rng() % 3]),
                      static_cast<int>(rng() % 100000));
    }
    d.file(fmt::format("f{}.log", f), content);
  }
  auto whole = run({.locations = {d.path()}, .threads = 1, .chunkBytes = 1 << 30});
  ASSERT_FALSE(whole.result.err);
  for (int round = 0; round < 5; ++round) {
    auto split = run({.locations = {d.path()}, .threads = 4, .chunkBytes = 997});
    split.result.createdAt = whole.result.createdAt;
    ASSERT_EQ(toCompactJSON(whole.result).value(), toCompactJSON(split.result).value()) << "round " << round;
    EXPECT_EQ(whole.result.lines.total, split.result.lines.total);
    EXPECT_EQ(whole.result.lines.missed, split.result.lines.missed);
  }
}

TEST(Document, RoundTripKeepsSeriesAndCharts) {
  TempDir d;
  std::string content;
  for (int day = 1; day <= 40; ++day)
    for (int h = 0; h < 24; h += 5)
      content += ncsa(fmt::format("10.1.{}.{}", day % 3, h), fmt::format("{:02d}/{}/2021:{:02d}:10:00 -0700",
                                                                         day > 31 ? day - 31 : day,
                                                                         day > 31 ? "Apr" : "Mar", h),
                      day * 1000 + h);
  auto f = d.file("a.log", content);
  auto r = run({.locations = {f}});
  ASSERT_FALSE(r.result.err);
  const std::string json = d.path() + "/r.json";
  ASSERT_TRUE(exportToJSON(r.result, json));
  EXPECT_EQ(fs::status(json).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto back = importFromJSON(json);
  ASSERT_TRUE(back) << back.error().text();
  for (auto sel : {Selector::RequestCount, Selector::Users, Selector::Megabytes}) {
    auto a = r.result.timeSeries.cumulativeByDay(sel);
    auto b = back->timeSeries.cumulativeByDay(sel);
    EXPECT_EQ(a.values, b.values);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(r.result.timeSeries.cumulativeByMonth(sel).values, back->timeSeries.cumulativeByMonth(sel).values);
    EXPECT_EQ(r.result.timeSeries.lowestByHour(sel).values, back->timeSeries.lowestByHour(sel).values);
    EXPECT_EQ(r.result.timeSeries.averageByWeekday(sel).values, back->timeSeries.averageByWeekday(sel).values);
  }
  // Writing the document read back gives the same text.
  EXPECT_EQ(toCompactJSON(r.result).value(), toCompactJSON(*back).value());
  EXPECT_EQ(back->lines.read, r.result.lines.read);
}

TEST(Document, LayoutOfTheFile) {
  ProcessResult r;
  AggregateLogLine a;
  a.transactionCount = 2;
  a.bytes = 2326;
  a.users = {"b<1>", "a&2"};
  a.userCount = 2;
  a.time = fromCivil(2021, 3, 1, 10, 0, 0, 3600);
  r.timeSeries.add(a, a.time);
  r.lines = {3, 2, 1};
  r.files = {1, 1, 0};
  r.createdAt = fromCivil(2021, 3, 5, 8, 0, 0, 0);
  r.createdAt.nsec = 120000000;
  const std::string expected = R"({
  "time_series": [
    {
      "transaction_count": 2,
      "user_count": 2,
      "size_mb": 0.002326,
      "time": "2021-03-01T10:00:00+01:00",
      "users": {
        "a\u00262": true,
        "b\u003c1\u003e": true
      }
    }
  ],
  "lines": {
    "total": 3,
    "read": 2,
    "missed": 1
  },
  "files": {
    "total": 1,
    "read": 1,
    "missed": 0
  },
  "created_at": "2021-03-05T08:00:00.12Z"
})";
  TempDir d;
  ASSERT_TRUE(exportToJSON(r, d.path() + "/x.json"));
  EXPECT_EQ(velka::fs::readFile(d.path() + "/x.json").value(), expected);
}

TEST(Document, TextsThatAreNotResults) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "invalid JSON: the document is null, not a log analysis result"},
      {"[1,2]", "json: cannot unmarshal array into value of type ProcessResult"},
      {"{\"time_series\": 5}", "json: cannot unmarshal number into field time_series of type []AggregateLogLine"},
      {"{\"time_series\": [{\"time\": \"yesterday\"}]}", "parsing time \"yesterday\" as RFC 3339: cannot parse"},
      {"{\"lines\": {\"read\": \"x\"}}", "json: cannot unmarshal string into field lines.read of type int"},
  };
  for (const auto& [text, error] : cases) {
    auto r = decodeJSON(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), error);
  }
  EXPECT_FALSE(decodeJSON("{\"time_series\": [").has_value());
  EXPECT_FALSE(decodeJSON("\x89PNG").has_value());
  // An object without series is a result without data.
  auto empty = decodeJSON("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->timeSeries.validate().error().text(), kNotEnoughData);
}

}  // namespace
}  // namespace velka::logs
