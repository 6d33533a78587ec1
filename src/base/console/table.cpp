#include "base/console/table.h"

#include <utf8proc.h>

#include <algorithm>

namespace velka::console {

namespace {

std::vector<std::string_view> splitLines(std::string_view cell) {
  std::vector<std::string_view> lines;
  for (;;) {
    auto nl = cell.find('\n');
    std::string_view line = cell.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) return lines;
    cell.remove_prefix(nl + 1);
  }
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::string border(const std::vector<std::size_t>& widths, std::string_view left, std::string_view middle,
                   std::string_view right) {
  std::string out(left);
  for (std::size_t c = 0; c < widths.size(); ++c) {
    if (c) out += middle;
    out += repeat("─", widths[c] + 2);
  }
  out += right;
  out += '\n';
  return out;
}

}  // namespace

std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      // A byte that starts no valid character shows as one replacement mark.
      ++width;
      ++p;
      --left;
      continue;
    }
    auto category = utf8proc_category(cp);
    if (category == UTF8PROC_CATEGORY_CC)
      ++width;
    else
      width += static_cast<std::size_t>(std::max(0, utf8proc_charwidth(cp)));
    p += n;
    left -= n;
  }
  return width;
}

std::string renderTable(const std::vector<std::vector<std::string>>& rows) {
  std::size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  if (columns == 0) return {};

  // Each row as lines of cells; a row is as tall as its tallest cell.
  std::vector<std::vector<std::vector<std::string_view>>> cells(rows.size());
  std::vector<std::size_t> widths(columns, 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    cells[r].resize(columns);
    for (std::size_t c = 0; c < columns; ++c) {
      cells[r][c] = c < rows[r].size() ? splitLines(rows[r][c]) : std::vector<std::string_view>{""};
      for (auto line : cells[r][c]) widths[c] = std::max(widths[c], displayWidth(line));
    }
  }

  std::string out = border(widths, "┌", "┬", "┐");
  for (const auto& row : cells) {
    std::size_t height = 0;
    for (const auto& cell : row) height = std::max(height, cell.size());
    for (std::size_t l = 0; l < height; ++l) {
      out += "│";
      for (std::size_t c = 0; c < columns; ++c) {
        std::string_view line = l < row[c].size() ? row[c][l] : std::string_view{};
        out += ' ';
        out += line;
        out.append(widths[c] - displayWidth(line) + 1, ' ');
        out += "│";
      }
      out += '\n';
    }
  }
  out += border(widths, "└", "┴", "┘");
  return out;
}

}  // namespace velka::console
