// The five charts of a log analysis and the report built from them.

#include <fmt/format.h>

#include "logs/process.h"
#include "logs/timeseries.h"
#include "report/report.h"

namespace velka::report {

namespace {

std::string abbr(int month) { return std::string(logs::kMonthNames[month - 1]).substr(0, 3); }

constexpr const char* kDescriptions[5] = {
    "This time series graph displays the number of requests in one week intervals throughout a yearly span of 52 "
    "weeks. The highest and lowest number of requests have been tagged for convenience. Please note that the "
    "lowest number of requests refers to the lowest number greater than 0. Weeks that show no data are recorded as "
    "having no requests for that period of time.",
    "This time series graph displays the number of requests per day in one given month. The month is selected by "
    "the analysis tool algorithm to display the data for the month with the lowest number request period. Hence, "
    "the month displayed in this graph is the optimal time for server migration. As noted above, the highest and "
    "lowest number of requests have been tagged for convenience.",
    "This graph displays the number of requests per hour in one given day. The displayed day is chosen by the "
    "algorithm as the optimal day for migration. Please take note of the highest number of requests, as the scale "
    "may appear larger than reality. As noted above, the highest and lowest number of requests have been tagged "
    "for convenience.",
    "Based on the log files input into the analysis tool, the bar chart provided above outlines the expected "
    "requests throughout an average week. This gives an indication of what an average week of network traffic "
    "will look like for a broader perspective.",
    "This time series graph displays the network utilisation (in megabytes) in one week intervals throughout a "
    "yearly span of 52 weeks. The highest and lowest network utilisation periods have been tagged for "
    "convenience. Please note that the lowest total data transfer refers to the lowest period of data transfer "
    "including missing dates, as they may have been no network utilisation in this period.",
};

}  // namespace

std::string longDate(const logs::Time& t) {
  const logs::Civil c = logs::civil(t);
  return fmt::format("{} {} {} {}", logs::kWeekdayNames[c.weekday], logs::kMonthNames[c.month - 1], c.day, c.year);
}

std::string shortDateTime(const logs::Time& t) {
  const logs::Civil c = logs::civil(t);
  return fmt::format("{} {} {} {:02d}:{:02d}:{:02d}", c.day, abbr(c.month), c.year, c.hour, c.minute, c.second);
}

std::string pdfPathFor(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && path.find_first_of("/\\", dot) == std::string_view::npos)
    return std::string(path.substr(0, dot)) + ".pdf";
  return std::string(path) + ".pdf";
}

Result<Charts> buildCharts(const logs::TimeSeries& series, const logs::Time& now) {
  if (auto v = series.validate(); !v) return fail(v.error());
  using logs::Selector;
  const auto byDay = series.cumulativeByDay(Selector::RequestCount);
  const auto byMonth = series.cumulativeByMonth(Selector::RequestCount);
  const auto byHour = series.lowestByHour(Selector::RequestCount);
  const auto byWeekday = series.averageByWeekday(Selector::RequestCount);
  const auto mbByDay = series.cumulativeByDay(Selector::Megabytes);

  Charts charts("Web Log Analysis", "Assessment Report",
                fmt::format("Generated on {}\nLog dates between {} - {}", longDate(now),
                            shortDateTime(*series.beginTime()), shortDateTime(*series.endTime())));
  charts.addChart(fmt::format("Request Count For {}", byDay.title), kDescriptions[0], "Date Recorded",
                  "Number of Requests", byDay.days, byDay.values);
  charts.addChart(fmt::format("Request Count For {}", byMonth.title), kDescriptions[1], "Date Recorded",
                  "Number of Requests", byMonth.days, byMonth.values);
  const logs::Civil d = logs::civil(byHour.day);
  charts.addChart(fmt::format("Request Count Per Hour For {} {:02d} {}", logs::kWeekdayNames[d.weekday], d.day,
                              abbr(d.month)),
                  kDescriptions[2], "Hours in Day", "Number of Requests", byHour.hours, byHour.values);
  charts.addChart("Average Requests Per Day", kDescriptions[3], "Day of Week", "Number of Requests", byWeekday.names,
                  byWeekday.values);
  charts.addChart(fmt::format("Total Network Utilisation For {}", mbByDay.title), kDescriptions[4], "Date Recorded",
                  "Network Traffic", mbByDay.days, mbByDay.values);
  return charts;
}

Status exportCharts(const logs::TimeSeries* series, const std::string& path) {
  if (!series) return fail(std::string(logs::kNotEnoughData));
  auto charts = buildCharts(*series, logs::now());
  if (!charts) return fail(charts.error());
  return charts->exportToPDF(path);
}

}  // namespace velka::report
