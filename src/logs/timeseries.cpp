#include "logs/timeseries.h"

#include <algorithm>

#include <fmt/format.h>

namespace velka::logs {

namespace {
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDaySec = 86400;
}  // namespace

void AggregateLogLine::add(const AggregateLogLine& other) {
  if (users.empty() && &other != this) {
    users = other.users;
  } else {
    for (const auto& u : other.users) users.insert(u);
  }
  transactionCount += other.transactionCount;
  bytes += other.bytes;
  userCount = static_cast<std::int64_t>(users.size());
}

void AggregateLogLine::clear() {
  transactionCount = 0;
  userCount = 0;
  bytes = 0;
  time = Time{};
  users.clear();
}

double selectValue(const AggregateLogLine& a, Selector s) {
  switch (s) {
    case Selector::Users:
      return static_cast<double>(a.userCount);
    case Selector::Megabytes:
      return a.sizeMB();
    default:
      return static_cast<double>(a.transactionCount);
  }
}

void DataStream::add(const AggregateLogLine& a, const Time& t) {
  const Time bt = t.truncate(resolution_);
  if (buckets_.empty() || bt < *begin_) begin_ = bt;
  if (buckets_.empty() || bt > *end_) {
    end_ = bt;
    AggregateLogLine fresh;
    fresh.time = bt;
    fresh.add(a);
    buckets_.push_back(std::move(fresh));
    return;
  }
  auto it = std::lower_bound(buckets_.begin(), buckets_.end(), bt,
                             [](const AggregateLogLine& b, const Time& v) { return b.time < v; });
  if (it != buckets_.end() && it->time == bt) {
    it->add(a);
    return;
  }
  AggregateLogLine fresh;
  fresh.time = bt;
  fresh.add(a);
  buckets_.insert(it, std::move(fresh));
}

std::vector<AggregateLogLine> DataStream::rangeFill(const Time& from, const Time& to) const {
  std::vector<AggregateLogLine> out;
  const Time first = from.truncate(resolution_);
  const Time stop = to.addSeconds(resolution_).truncate(resolution_);
  auto it = buckets_.begin();
  for (Time t = first; t < stop; t = t.addSeconds(resolution_)) {
    AggregateLogLine entry;
    entry.time = t;
    while (it != buckets_.end() && it->time.sec < t.sec) ++it;
    if (it != buckets_.end() && it->time.sec == t.sec) entry.add(*it);
    out.push_back(std::move(entry));
  }
  return out;
}

TimeSeries::TimeSeries() {
  streams_.emplace_back(kHour);
  streams_.emplace_back(kDaySec);
}

void TimeSeries::extend(const Time& t) {
  if (!begin_ || t < *begin_) begin_ = t;
  if (!end_ || t > *end_) end_ = t;
}

void TimeSeries::addBucket(const AggregateLogLine& a) {
  for (auto& s : streams_) s.add(a, a.time);
  total_.add(a);
}

void TimeSeries::add(const AggregateLogLine& a, const Time& t) {
  extend(t);
  for (auto& s : streams_) s.add(a, t);
  total_.add(a);
}

Status TimeSeries::validate() const {
  if (!begin_ || !end_) return fail(std::string(kNotEnoughData));
  const Time b = begin_->truncate(kDaySec);
  const Time e = end_->truncate(kDaySec);
  if (e.sec - b.sec < kDaySec) return fail(std::string(kNotEnoughData));
  return {};
}

DaySeries TimeSeries::cumulativeByDay(Selector s) const {
  DaySeries out;
  if (!begin_ || !end_) return out;
  for (const auto& a : streams_[kDaily].rangeFill(*begin_, *end_)) {
    out.days.push_back(a.time);
    out.values.push_back(selectValue(a, s));
  }
  const auto by = civil(*begin_).year;
  const auto ey = civil(*end_).year;
  out.title = by == ey ? fmt::format("{}", by) : fmt::format("{} - {}", by, ey);
  return out;
}

DaySeries TimeSeries::cumulativeByMonth(Selector s) const {
  DaySeries out;
  if (!end_) return out;
  const Civil c = civil(*end_);
  const Time from = fromCivil(c.year, c.month, 1, 0, 0, 0, 0);
  const Time to = fromCivil(c.year, c.month, daysInMonth(c.year, c.month), 0, 0, 0, 0);
  for (const auto& a : streams_[kDaily].rangeFill(from, to)) {
    out.days.push_back(a.time.truncate(kDaySec).in(0));
    out.values.push_back(selectValue(a, s));
  }
  out.title = fmt::format("{} {}", kMonthNames[c.month - 1], c.year);
  return out;
}

HourSeries TimeSeries::lowestByHour(Selector s) const {
  HourSeries out;
  // The day of fewest requests: the first daily bucket with the smallest count. With no
  // buckets, the zero time (0001-01-01 UTC).
  Time day = fromCivil(1, 1, 1, 0, 0, 0, 0);
  const auto& daily = streams_[kDaily].buckets();
  if (!daily.empty()) {
    const AggregateLogLine* best = &daily.front();
    for (const auto& b : daily)
      if (b.transactionCount < best->transactionCount) best = &b;
    day = best->time;
  }
  out.day = day;
  for (const auto& a : streams_[kHourly].rangeFill(day, day.addSeconds(23 * kHour))) {
    out.hours.push_back(civil(a.time).hour);
    out.values.push_back(selectValue(a, s));
  }
  return out;
}

WeekdaySeries TimeSeries::averageByWeekday(Selector s) const {
  double sum[7] = {};
  int count[7] = {};
  for (const auto& b : streams_[kDaily].buckets()) {
    const int wd = civil(b.time).weekday;
    sum[wd] += selectValue(b, s);
    count[wd] += 1;
  }
  WeekdaySeries out;
  for (int i = 0; i < 7; ++i) {
    const int wd = (i + 1) % 7;  // Monday first
    out.names.emplace_back(kWeekdayNames[wd]);
    out.values.push_back(count[wd] ? sum[wd] / count[wd] : 0.0);
  }
  return out;
}

}  // namespace velka::logs
