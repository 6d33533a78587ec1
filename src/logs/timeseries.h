#pragma once
// Multi-resolution time series of request aggregates. Each stream keeps one bucket per
// resolution step (hour, day), sorted by time; the series also keeps one total and the
// earliest and latest times ever added.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "logs/time.h"

namespace velka::logs {

/// Heterogeneous-lookup hash so user sets can be probed with string_views.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using UserSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

/// Requests of one period: count, distinct client addresses and transferred bytes.
struct AggregateLogLine {
  std::int64_t transactionCount = 0;
  std::int64_t userCount = 0;
  /// Transferred bytes, exact; megabytes are bytes / 1,000,000.
  std::int64_t bytes = 0;
  Time time;
  UserSet users;

  double sizeMB() const { return static_cast<double>(bytes) / 1e6; }
  /// Merges the other's users, adds its counts and size; userCount becomes the set size.
  void add(const AggregateLogLine& other);
  void clear();
  void copyFrom(const AggregateLogLine& other) { *this = other; }
  void setTs(const Time& t) { time = t; }
  const Time& ts() const { return time; }
};

/// Which value of an aggregate a chart uses.
enum class Selector { RequestCount = 0, Users = 1, Megabytes = 2 };
double selectValue(const AggregateLogLine& a, Selector s);

/// One resolution of a series.
class DataStream {
 public:
  explicit DataStream(std::int64_t resolution) : resolution_(resolution) {}
  void add(const AggregateLogLine& a, const Time& t);
  /// One fresh aggregate per step from `from` to `to` (both truncated), with the bucket of
  /// the same second merged in.
  std::vector<AggregateLogLine> rangeFill(const Time& from, const Time& to) const;
  const std::vector<AggregateLogLine>& buckets() const { return buckets_; }
  std::int64_t resolution() const { return resolution_; }

 private:
  std::int64_t resolution_;
  std::optional<Time> begin_, end_;
  std::vector<AggregateLogLine> buckets_;
};

/// Result of a daily or monthly range for the charts.
struct DaySeries {
  std::vector<Time> days;
  std::vector<double> values;
  std::string title;
};
struct HourSeries {
  std::vector<double> hours;
  std::vector<double> values;
  Time day;
};
struct WeekdaySeries {
  std::vector<std::string> names;
  std::vector<double> values;
};

/// The series of a log analysis: stream 0 hourly, stream 1 daily.
class TimeSeries {
 public:
  static constexpr int kHourly = 0;
  static constexpr int kDaily = 1;

  TimeSeries();

  /// Adds an aggregate at the time `t` to every stream and the total.
  void add(const AggregateLogLine& a, const Time& t);
  /// Widens the begin and end times to include `t` (what add does before the streams).
  void extend(const Time& t);
  /// Adds an aggregate at its own time to every stream and the total without touching the
  /// begin and end times (used to merge partial results of the same data).
  void addBucket(const AggregateLogLine& a);
  bool empty() const { return !begin_.has_value(); }

  std::optional<Time> beginTime() const { return begin_; }
  std::optional<Time> endTime() const { return end_; }
  const DataStream& stream(int id) const { return streams_[id]; }
  const AggregateLogLine& total() const { return total_; }

  /// Error "not enough log data, ..." unless the data span at least two UTC days.
  Status validate() const;
  DaySeries cumulativeByDay(Selector s) const;
  DaySeries cumulativeByMonth(Selector s) const;
  HourSeries lowestByHour(Selector s) const;
  WeekdaySeries averageByWeekday(Selector s) const;

 private:
  std::optional<Time> begin_, end_;
  std::vector<DataStream> streams_;
  AggregateLogLine total_;
};

inline constexpr std::string_view kNotEnoughData =
    "not enough log data, requires log files to include log entries that are from at least 2 different days";

}  // namespace velka::logs
