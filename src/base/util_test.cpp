#include "base/util.h"

#include <gtest/gtest.h>

namespace velka::util {
namespace {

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
