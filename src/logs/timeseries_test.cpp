#include "logs/timeseries.h"

#include <gtest/gtest.h>

namespace velka::logs {
namespace {

AggregateLogLine one(const std::string& user, const Time& t, std::int64_t bytes = 0) {
  AggregateLogLine a;
  a.transactionCount = 1;
  a.userCount = 1;
  a.bytes = bytes;
  a.time = t;
  a.users.insert(user);
  return a;
}

TEST(Time, TruncationCountsFromMidnightUtcAndKeepsTheZone) {
  const Time t = fromCivil(2021, 3, 1, 10, 45, 12, -7 * 3600);
  EXPECT_EQ(formatRFC3339(t.truncate(3600)).value(), "2021-03-01T10:00:00-07:00");
  EXPECT_EQ(formatRFC3339(t.truncate(86400)).value(), "2021-02-28T17:00:00-07:00");
  const Time half = fromCivil(2021, 3, 1, 0, 10, 0, 5 * 3600 + 1800);
  EXPECT_EQ(formatRFC3339(half.truncate(3600)).value(), "2021-02-28T23:30:00+05:30");
  EXPECT_FALSE(formatRFC3339(fromCivil(10000, 1, 1, 0, 0, 0, 0)));
  auto back = parseRFC3339("2021-03-01T10:00:00.5+05:30");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->nsec, 500000000);
  EXPECT_EQ(formatRFC3339(*back).value(), "2021-03-01T10:00:00.5+05:30");
  EXPECT_FALSE(parseRFC3339("2021-02-30T10:00:00Z"));
  EXPECT_EQ(civil(fromCivil(2021, 3, 1, 0, 0, 0, 0)).weekday, 1);  // a Monday
  EXPECT_EQ(civil(fromCivil(1969, 12, 31, 23, 0, 0, 0)).day, 31);
}

TEST(TimeSeries, BucketsInTimeOrderWhateverTheOrderOfAdding) {
  TimeSeries s;
  const Time base = fromCivil(2021, 3, 2, 12, 30, 0, 0);
  for (int h : {5, -30, 0, 2, -30, 49}) s.add(one("u" + std::to_string(h), base.addSeconds(h * 3600)), base.addSeconds(h * 3600));
  const auto& hours = s.stream(TimeSeries::kHourly).buckets();
  ASSERT_EQ(hours.size(), 5u);
  for (std::size_t i = 1; i < hours.size(); ++i) EXPECT_LT(hours[i - 1].time, hours[i].time);
  EXPECT_EQ(hours[0].transactionCount, 2);
  EXPECT_EQ(hours[0].userCount, 1);
  EXPECT_EQ(s.stream(TimeSeries::kDaily).buckets().size(), 3u);  // 1st, 2nd and 4th
  EXPECT_EQ(s.total().userCount, 5);
  EXPECT_EQ(*s.beginTime(), base.addSeconds(-30 * 3600));  // exact, not truncated
}

TEST(TimeSeries, ChartSeries) {
  TimeSeries s;
  // 2021-03-01 (Mon) .. 2021-03-10: three requests a day, one on Wednesday 3rd at 07:xx,
  // none on the 5th.
  for (int d = 1; d <= 10; ++d) {
    if (d == 5) continue;
    const int n = d == 3 ? 1 : 3;
    for (int i = 0; i < n; ++i) {
      const Time t = fromCivil(2021, 3, d, 7 + i, 15, 0, 0);
      s.add(one("10.0.0." + std::to_string(i), t, 500000), t);
    }
  }
  ASSERT_TRUE(s.validate());
  auto days = s.cumulativeByDay(Selector::RequestCount);
  EXPECT_EQ(days.title, "2021");
  ASSERT_EQ(days.values.size(), 10u);
  EXPECT_EQ(days.values[4], 0);
  EXPECT_EQ(days.values[2], 1);
  auto mb = s.cumulativeByDay(Selector::Megabytes);
  EXPECT_DOUBLE_EQ(mb.values[0], 1.5);
  auto month = s.cumulativeByMonth(Selector::RequestCount);
  EXPECT_EQ(month.title, "March 2021");
  EXPECT_EQ(month.values.size(), 31u);
  EXPECT_EQ(formatRFC3339(month.days[30]).value(), "2021-03-31T00:00:00Z");
  auto hours = s.lowestByHour(Selector::RequestCount);
  EXPECT_EQ(formatRFC3339(hours.day).value(), "2021-03-03T00:00:00Z");
  ASSERT_EQ(hours.values.size(), 24u);
  EXPECT_EQ(hours.hours[23], 23);
  EXPECT_EQ(hours.values[7], 1);
  auto week = s.averageByWeekday(Selector::RequestCount);
  ASSERT_EQ(week.names.size(), 7u);
  EXPECT_EQ(week.names[0], "Monday");
  EXPECT_EQ(week.names[6], "Sunday");
  EXPECT_EQ(week.values[2], 2);  // Wednesdays: 1 (3rd) and 3 (10th)
  EXPECT_EQ(week.values[0], 3);  // Mondays 1st and 8th
  EXPECT_EQ(week.values[4], 0);  // the empty Friday 5th has no bucket
}

TEST(TimeSeries, YearsSpanned) {
  TimeSeries s;
  const Time a = fromCivil(2020, 12, 31, 10, 0, 0, 0), b = fromCivil(2021, 1, 2, 10, 0, 0, 0);
  s.add(one("x", a), a);
  s.add(one("x", b), b);
  EXPECT_EQ(s.cumulativeByDay(Selector::RequestCount).title, "2020 - 2021");
  EXPECT_EQ(s.cumulativeByMonth(Selector::RequestCount).title, "January 2021");
}

}  // namespace
}  // namespace velka::logs
