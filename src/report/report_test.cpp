#include "report/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/fs.h"
#include "logs/process.h"
#include "logs/timeseries.h"

namespace velka::report {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "velka-report-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Annotations, LowestAndHighestPoints) {
  struct Case {
    std::vector<double> ys;
    std::optional<std::size_t> lowest, highest;
  };
  const std::vector<Case> cases = {
      {{3, 3, 3}, {}, {}},
      {{7}, {}, {}},
      {{0, 5, 0, 3}, 2, 1},
      {{0, 0, 4, 2}, 3, 2},
      {{1, 9, 4}, 0, 1},
  };
  for (const auto& c : cases) {
    const Annotations a = annotate(c.ys);
    EXPECT_EQ(a.lowest, c.lowest);
    EXPECT_EQ(a.highest, c.highest);
  }
}

TEST(Report, PdfPathOfAResultFile) {
  EXPECT_EQ(pdfPathFor("/data/result.json"), "/data/result.pdf");
  EXPECT_EQ(pdfPathFor("/data/rel-1.2/result"), "/data/rel-1.2/result.pdf");
  EXPECT_EQ(pdfPathFor("C:\\rel.1\\result"), "C:\\rel.1\\result.pdf");
  EXPECT_EQ(pdfPathFor("a.b.json"), "a.b.pdf");
}

TEST(Report, DateTexts) {
  EXPECT_EQ(longDate(logs::fromCivil(2026, 12, 15, 9, 0, 0, 0)), "Tuesday December 15 2026");
  EXPECT_EQ(shortDateTime(logs::fromCivil(2021, 3, 1, 10, 0, 0, 0)), "1 Mar 2021 10:00:00");
}

TEST(Report, ChartDataErrorsWriteNothing) {
  TempDir d;
  struct Case {
    XValues xs;
    std::vector<double> ys;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {std::vector<double>{}, {}, kEmptyData},
      {std::vector<std::string>{"a"}, {}, kEmptyData},
      {std::vector<double>{1, 2}, {1}, kSizeMismatch},
      {std::monostate{}, {1}, kInvalidAxis},
  };
  for (const auto& c : cases) {
    Charts charts("t", "s", "d");
    charts.addChart("c", "d", "x", "y", c.xs, c.ys);
    // Later additions do not replace the first error.
    charts.addChart("ok", "d", "x", "y", std::vector<double>{1}, {1});
    const std::string out = d.path() + "/r.pdf";
    auto r = charts.exportToPDF(out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_TRUE(fs::is_empty(d.path()));
}

logs::TimeSeries sampleSeries(int days) {
  logs::TimeSeries s;
  for (int d = 0; d < days; ++d)
    for (int h = 0; h < 24; h += 3) {
      logs::AggregateLogLine a;
      a.transactionCount = 10 + (d * 7 + h) % 13;
      a.bytes = 1000000 * (1 + d % 5);
      a.users = {"10.0.0." + std::to_string(h)};
      a.userCount = 1;
      a.time = logs::fromCivil(2021, 2, 20, 0, 0, 0, 0).addSeconds(d * 86400 + h * 3600);
      s.add(a, a.time);
    }
  return s;
}

int pageCount(const std::string& pdf) {
  int n = 0;
  for (std::size_t p = pdf.find("/Type /Page"); p != std::string::npos; p = pdf.find("/Type /Page", p + 1))
    if (pdf.compare(p, 12, "/Type /Pages") != 0) ++n;
  return n;
}

TEST(Report, SixPagesWithEmbeddedFont) {
  TempDir d;
  auto series = sampleSeries(20);
  const std::string out = d.path() + "/report.pdf";
  ASSERT_TRUE(exportCharts(&series, out));
  const std::string pdf = velka::fs::readFile(out).value();
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  EXPECT_EQ(pageCount(pdf), 6);
  EXPECT_NE(pdf.find("NotoSans"), std::string::npos);
  EXPECT_NE(pdf.find("/FontFile"), std::string::npos);  // embedded, not referenced
  // Only the report is left in the directory (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1);
}

TEST(Report, ChartsAndTitles) {
  auto series = sampleSeries(20);
  auto charts = buildCharts(series, logs::fromCivil(2026, 12, 15, 9, 0, 0, 0));
  ASSERT_TRUE(charts);
  ASSERT_EQ(charts->charts().size(), 5u);
  EXPECT_EQ(charts->charts()[0].info().title, "Request Count For 2021");
  EXPECT_EQ(charts->charts()[1].info().title, "Request Count For March 2021");
  EXPECT_EQ(charts->charts()[3].info().title, "Average Requests Per Day");
  EXPECT_EQ(charts->charts()[4].info().title, "Total Network Utilisation For 2021");
  EXPECT_EQ(charts->charts()[4].info().yLabel, "Network Traffic");
  EXPECT_FALSE(charts->charts()[0].isBar());
  EXPECT_TRUE(charts->charts()[3].isBar());
  auto png = charts->charts()[0].toPNG();
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(1, 3), "PNG");
}

TEST(Report, OneDayOfDataIsRefusedBeforeWriting) {
  TempDir d;
  auto series = sampleSeries(1);
  const std::string out = d.path() + "/report.pdf";
  auto r = exportCharts(&series, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), logs::kNotEnoughData);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(exportCharts(nullptr, out).error().text(), logs::kNotEnoughData);
}

// A report made from the saved JSON result draws the same charts as one made right after the
// analysis.
TEST(Report, SameChartsFromTheSavedResult) {
  TempDir d;
  logs::ProcessResult r;
  r.timeSeries = sampleSeries(40);
  const std::string json = d.path() + "/r.json";
  ASSERT_TRUE(logs::exportToJSON(r, json));
  auto back = logs::importFromJSON(json);
  ASSERT_TRUE(back);
  const auto now = logs::fromCivil(2026, 12, 15, 9, 0, 0, 0);
  auto a = buildCharts(r.timeSeries, now), b = buildCharts(back->timeSeries, now);
  ASSERT_TRUE(a && b);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(a->charts()[i].info().title, b->charts()[i].info().title);
    EXPECT_EQ(a->charts()[i].toPNG().value(), b->charts()[i].toPNG().value()) << "chart " << i;
  }
}

TEST(Report, FailedWriteLeavesNoFile) {
  auto series = sampleSeries(5);
  auto r = exportCharts(&series, "/nonexistent-dir/report.pdf");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is("PathError"));
  EXPECT_FALSE(fs::exists("/nonexistent-dir"));
}

}  // namespace
}  // namespace velka::report
