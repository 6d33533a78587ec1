#include "base/console/checked.h"

#include "base/console/terminal.h"
#include "base/io.h"

namespace velka::console {

namespace {
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kReset = "\x1b[0m";
}  // namespace

void Checked::print(io::Output& out) const {
  bool colour = isColourTerminal(out);
  std::string text;
  if (colour) text.append(kBold);
  text.append(ok ? "[\xe2\x88\x9a]" : "[-]");
  text.push_back(' ');
  text.append(title);
  if (colour) text.append(kReset);
  text.push_back('\n');
  out.write(text);
  for (const auto& sub : subItems) sub.printAsSub(out);
  out.write("\n");
}

void Checked::printAsSub(io::Output& out) const {
  bool colour = isColourTerminal(out);
  std::string text(ok ? "    \xe2\x80\xa2 " : "    X ");
  // Continuation lines start under the title: as many blanks as the marker has characters.
  for (char c : title) {
    text.push_back(c);
    if (c == '\n') text.append(6, ' ');
  }
  if (colour && !ok) text = std::string(kYellow) + text + std::string(kReset);
  text.push_back('\n');
  out.write(text);
}

}  // namespace velka::console
