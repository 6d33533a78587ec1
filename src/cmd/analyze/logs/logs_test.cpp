#include "cmd/analyze/logs/logs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <random>

#include "logs/process.h"
#include "report/report.h"

namespace velka::cmd {
namespace {

TEST(LogTypeFlag, NamesAndErrors) {
  LogType t = logTypes()[2];
  LogTypeValue v(t);
  ASSERT_TRUE(v.set(""));
  EXPECT_EQ(v.string(), "any");
  EXPECT_EQ(t.types, (std::vector<std::string>{"apache/nginx", "iis"}));
  ASSERT_TRUE(v.set("IIS"));
  EXPECT_EQ(t.types, (std::vector<std::string>{"iis"}));
  ASSERT_TRUE(v.set("Ncsa"));
  EXPECT_EQ(t.types, (std::vector<std::string>{"apache/nginx"}));
  auto bad = v.set("apache");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unknown LogType, supported: any, ncsa, iis");
  EXPECT_EQ(v.string(), "ncsa");  // unchanged by the failed set
  EXPECT_EQ(v.type(), "LogType");
}

}  // namespace
}  // namespace velka::cmd

namespace velka::cmd {
namespace {

// What a user gets, the JSON document and the PDF report, is the same whether a run splits
// its files into ranges over several threads or reads each file whole on one thread: lines
// of one hour come in several zones, and each bucket keeps the zone of its first line.
TEST(LogAnalysis, ThreadsAndRangesGiveTheSameJsonAndPdf) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("velka-logs-threads-" + std::to_string(::getpid()));
  const fs::path logsDir = dir / "logs";
  fs::create_directories(logsDir);
  std::mt19937 rng(11);
  const char* zones[] = {"+0000", "+0200", "-0500"};
  for (int f = 0; f < 3; ++f) {
    std::ofstream out(logsDir / ("f" + std::to_string(f) + ".log"), std::ios::binary);
    for (int i = 0; i < 5000; ++i) {
      if (rng() % 50 == 0) out << "broken line " << i << "\n";
      out << "10.0." << rng() % 4 << "." << rng() % 50 << " - - [" << std::setw(2) << std::setfill('0')
          << 1 + rng() % 20 << "/Mar/2021:" << std::setw(2) << rng() % 24 << ":" << std::setw(2) << rng() % 60
          << ":00 " << zones[rng() % 3] << "] \"GET /a.gif HTTP/1.0\" 200 " << rng() % 100000
          << " \"-\" \"Mozilla\"\n";
    }
  }
  auto analyse = [&](unsigned threads, std::int64_t chunk, const std::string& name) {
    logs::ProcessParams params{.locations = {logsDir.string()}, .threads = threads, .chunkBytes = chunk};
    logs::ProcessResult result = logs::process(params);
    EXPECT_FALSE(result.err);
    result.createdAt = logs::Time{1614556800, 0, 0};
    EXPECT_TRUE(logs::exportToJSON(result, (dir / (name + ".json")).string()));
    auto charts = report::buildCharts(result.timeSeries, logs::Time{1614556800, 0, 0});
    EXPECT_TRUE(charts);
    if (charts) EXPECT_TRUE(charts->exportToPDF((dir / (name + ".pdf")).string()));
  };
  // The PDF carries the moment it was written (/CreationDate): that alone may differ.
  auto bytes = [&](const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (auto at = text.find("/CreationDate ("); at != std::string::npos)
      text.erase(at, text.find(')', at) - at);
    return text;
  };
  analyse(1, std::int64_t{1} << 40, "whole");
  analyse(1, std::int64_t{1} << 40, "again");
  ASSERT_TRUE(bytes("whole.pdf") == bytes("again.pdf")) << "one thread, run twice";
  ASSERT_EQ(bytes("whole.json"), bytes("again.json"));
  for (int round = 0; round < 3; ++round) {
    analyse(4, 997 + round * 1000, "split");
    EXPECT_EQ(bytes("whole.json"), bytes("split.json")) << "round " << round;
    const std::string pdf = bytes("whole.pdf");
    EXPECT_GT(pdf.size(), 1000u);
    EXPECT_TRUE(pdf == bytes("split.pdf")) << "round " << round;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velka::cmd
