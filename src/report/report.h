#pragma once
// The log analysis report: PNG charts drawn with cairo and an A4 PDF document (cover page and
// one page per chart) with the Noto Sans font and the product logo embedded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "logs/time.h"

namespace velka::logs {
class TimeSeries;
}

namespace velka::report {

inline constexpr std::string_view kEmptyData = "chart creation data can not be empty";
inline constexpr std::string_view kSizeMismatch = "chart creation data must have same size";
inline constexpr std::string_view kInvalidAxis = "invalid axis type provided";
inline constexpr std::string_view kUnsupportedData = "could not export unsupported data";
inline constexpr std::string_view kExportErrorKind = "ExportError";

struct ChartInfo {
  std::string title, description, xLabel, yLabel;
};

/// X values of a chart: times give a time line chart, numbers a line chart with hour ticks,
/// texts a bar chart. std::monostate stands for any other kind.
using XValues = std::variant<std::monostate, std::vector<logs::Time>, std::vector<double>, std::vector<std::string>>;

/// Positions of the "Lowest" and "Highest" annotations of a line chart's values.
struct Annotations {
  std::optional<std::size_t> lowest, highest;
};
Annotations annotate(const std::vector<double>& ys);

class Chart {
 public:
  Chart(ChartInfo info, XValues xs, std::vector<double> ys)
      : info_(std::move(info)), xs_(std::move(xs)), ys_(std::move(ys)) {}
  const ChartInfo& info() const { return info_; }
  bool isBar() const { return std::holds_alternative<std::vector<std::string>>(xs_); }
  int width() const { return isBar() ? 1024 : 1280; }
  int height() const { return isBar() ? 512 : 720; }
  /// Renders the chart into a PNG image in memory.
  Result<std::string> toPNG() const;
  /// Writes the chart as a PNG file (replacing it). Errors are ExportErrors naming the chart.
  Status exportToPNG(const std::string& path) const;

  // Drawing onto a cairo context of width() x height() pixels (used by the PDF writer).
  Status draw(void* cairoContext) const;

 private:
  ChartInfo info_;
  XValues xs_;
  std::vector<double> ys_;
};

/// The report being assembled.
class Charts {
 public:
  Charts(std::string title, std::string subtitle, std::string description)
      : title_(std::move(title)), subtitle_(std::move(subtitle)), description_(std::move(description)) {}

  /// Adds one chart; data errors are recorded (the first one wins) and given by exportToPDF.
  void addChart(std::string title, std::string description, std::string xLabel, std::string yLabel, XValues xs,
                std::vector<double> ys);
  const std::vector<Chart>& charts() const { return charts_; }
  const std::optional<Error>& error() const { return err_; }

  /// Writes the document to `path` atomically: on any failure no file is left at `path`.
  Status exportToPDF(const std::string& path) const;

 private:
  std::string title_, subtitle_, description_;
  std::vector<Chart> charts_;
  std::optional<Error> err_;
};

/// The five charts of a log analysis written as the report at `path`. A series with less
/// than two days of data (or none) gives the "not enough log data" error and writes nothing.
Status exportCharts(const logs::TimeSeries* series, const std::string& path);

/// The charts exportCharts would write (for tests and `generate`).
Result<Charts> buildCharts(const logs::TimeSeries& series, const logs::Time& now);

/// "Tuesday December 15 2026".
std::string longDate(const logs::Time& t);
/// "1 Mar 2021 10:00:00".
std::string shortDateTime(const logs::Time& t);
/// The path with its extension replaced by ".pdf" (a dot in a directory name is no extension).
std::string pdfPathFor(std::string_view path);

}  // namespace velka::report
