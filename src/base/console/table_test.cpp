#include "base/console/table.h"

#include <gtest/gtest.h>

namespace velka::console {
namespace {

TEST(Table, FramesRowsWithLightLinesAndNoneBetweenRows) {
  EXPECT_EQ(renderTable({{"https://a.example", "DNS A", "192.0.2.1", "AS64500 Example"},
                         {"https://a.example", "Web servers", "Nginx", "1.2"}}),
            "┌───────────────────┬─────────────┬───────────┬─────────────────┐\n"
            "│ https://a.example │ DNS A       │ 192.0.2.1 │ AS64500 Example │\n"
            "│ https://a.example │ Web servers │ Nginx     │ 1.2             │\n"
            "└───────────────────┴─────────────┴───────────┴─────────────────┘\n");
}

TEST(Table, NoRowsGiveNoText) {
  EXPECT_EQ(renderTable({}), "");
  EXPECT_EQ(renderTable({{}, {}}), "");
}

TEST(Table, EmptyCellsAndShortRowsKeepTheColumns) {
  EXPECT_EQ(renderTable({{"a", ""}, {"bb"}}),
            "┌────┬──┐\n"
            "│ a  │  │\n"
            "│ bb │  │\n"
            "└────┴──┘\n");
}

TEST(Table, WidthsCountTerminalColumnsNotBytes) {
  // "日本" is four columns wide in six bytes; "é" written as e + combining acute is one column
  // in three bytes; "ü" precomposed is one column in two bytes.
  EXPECT_EQ(renderTable({{"日本", "x"}, {"e\u0301t\u00fc", "y"}, {"abcd", "z"}}),
            "┌──────┬───┐\n"
            "│ 日本 │ x │\n"
            "│ e\u0301t\u00fc  │ y │\n"
            "│ abcd │ z │\n"
            "└──────┴───┘\n");
}

TEST(Table, CellWithLineBreaksSpansSeveralLinesOfItsRow) {
  EXPECT_EQ(renderTable({{"a", "one\ntwo\r\nthree"}, {"b", "c"}}),
            "┌───┬───────┐\n"
            "│ a │ one   │\n"
            "│   │ two   │\n"
            "│   │ three │\n"
            "│ b │ c     │\n"
            "└───┴───────┘\n");
}

TEST(DisplayWidth, Cases) {
  struct Case {
    std::string_view text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"日本語", 6},
      {"e\u0301", 1},
      {"\xff" "a", 2},       // an invalid byte counts as one replacement mark
      {"\xe6\x97", 2},       // a cut-off sequence: one per byte
      {"\x1b", 1},
      {"\U0001F600", 2},     // emoji presentation: wide
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

}  // namespace
}  // namespace velka::console
