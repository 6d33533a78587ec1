#pragma once
// Tables for the console: cells in columns framed by light box-drawing lines, as the web
// analysis prints its results.

#include <string>
#include <string_view>
#include <vector>

namespace velka::console {

/// The rows as a table with no header: every cell left-aligned with one blank either side,
/// light lines around the table and between the columns and none between the rows, each line
/// ending in a line break. Column widths count terminal columns, not bytes (East Asian wide
/// characters take two, combining marks none); a cell holding line breaks spans several lines
/// of its row. Rows shorter than the longest get empty cells. No rows (or only empty ones):
/// empty text.
std::string renderTable(const std::vector<std::vector<std::string>>& rows);

/// The number of terminal columns the text takes on one line (invalid UTF-8 bytes and
/// control characters count one each).
std::size_t displayWidth(std::string_view text);

}  // namespace velka::console
