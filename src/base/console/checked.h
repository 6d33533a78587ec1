#pragma once
// Check-list items of the doctor: "[√] title" (or "[-]") in bold, then sub-items
// "    • title" (or "    X title" in yellow), continuation lines indented to the title.
// Bold and colour only on colour terminals.

#include <string>
#include <vector>

namespace velka::io {
class Output;
}

namespace velka::console {

struct Checked {
  bool ok = false;
  /// May hold line feeds.
  std::string title;
  std::vector<Checked> subItems;

  /// The item line, each sub-item, then an empty line.
  void print(io::Output& out) const;
  /// The item as a sub-item line.
  void printAsSub(io::Output& out) const;
};

}  // namespace velka::console
