#include "base/time.h"

#include <gtest/gtest.h>

namespace velka::time {
namespace {

TEST(ParseRFC3339, ReadsInstantFractionAndOffset) {
  struct Case {
    const char* text;
    std::int64_t sec;
    std::int32_t nsec;
    std::int32_t offset;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2021-03-01T10:00:00.5+05:30", 1614592800 - 19800, 500000000, 19800},
      {"2024-01-02T04:04:05-01:00", 1704171845, 0, -3600},
      {"2024-02-29t23:59:59.123456789123z", 1709251199, 123456789, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->sec, c.sec) << c.text;
    EXPECT_EQ(t->nsec, c.nsec) << c.text;
    EXPECT_EQ(t->offset, c.offset) << c.text;
  }
}

TEST(ParseRFC3339, TellsWhyATextIsRefused) {
  struct Case {
    const char* text;
    ParseFailure why;
  } cases[] = {
      {"", ParseFailure::Format},
      {"2024-01-02T03:04:05", ParseFailure::Format},
      {"2024-01-02 03:04:05Z", ParseFailure::Format},
      {"+024-01-02T03:04:05Z", ParseFailure::Format},
      {"2024/01/02T03:04:05Z", ParseFailure::Format},
      {"2024-01-02T03:04:05.Z", ParseFailure::Fraction},
      {"2024-13-02T03:04:05Z", ParseFailure::Range},
      {"2023-02-29T03:04:05Z", ParseFailure::Range},
      {"2024-01-02T24:00:00Z", ParseFailure::Range},
      {"2024-01-02T03:60:00Z", ParseFailure::Range},
      // A leap second, and offsets past 23:59, would shift the instant instead of naming it.
      {"2024-01-02T03:04:60Z", ParseFailure::Range},
      {"2024-01-02T03:04:05+24:00", ParseFailure::Range},
      {"2024-01-02T03:04:05+01:60", ParseFailure::Range},
      {"2024-01-02T03:04:05+0100", ParseFailure::Range},
      {"2024-01-02T03:04:05Z ", ParseFailure::Range},
      {"2024-01-02T03:04:05", ParseFailure::Format},
      {"2024-01-02T03:04:05X", ParseFailure::Range},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error(), c.why) << c.text;
  }
}

TEST(FitsNanosecondClock, EndsWhereSixtyFourBitsOfNanosecondsEnd) {
  EXPECT_TRUE(fitsNanosecondClock(0));
  EXPECT_TRUE(fitsNanosecondClock(parseRFC3339("1677-09-21T00:12:44Z")->sec));
  EXPECT_FALSE(fitsNanosecondClock(parseRFC3339("1677-09-21T00:12:43Z")->sec));
  EXPECT_TRUE(fitsNanosecondClock(parseRFC3339("2262-04-11T23:47:15Z")->sec));
  EXPECT_FALSE(fitsNanosecondClock(parseRFC3339("2262-04-11T23:47:16Z")->sec));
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
}  // namespace velka::time
