#include "base/console/multi_select.h"

#include <fmt/core.h>

#include <optional>

#include "base/console/prompt.h"
#include "base/console/terminal.h"
#include "base/io.h"

namespace velka::console {

namespace {

enum class Key { Up, Down, Toggle, All, None, Enter, Cancel, Other, End };

Key readKey(io::Input& in) {
  auto next = [&]() -> std::optional<char> {
    char c;
    if (in.read(&c, 1) != 1) return std::nullopt;
    return c;
  };
  auto c = next();
  if (!c) return Key::End;
  switch (*c) {
    case '\r':
    case '\n': return Key::Enter;
    case ' ': return Key::Toggle;
    case 'k': return Key::Up;
    case 'j': return Key::Down;
    case 0x03: return Key::Cancel;
    case 0x1b: {
      auto b = next();
      if (!b) return Key::End;
      if (*b != '[' && *b != 'O') return Key::Other;
      auto d = next();
      if (!d) return Key::End;
      switch (*d) {
        case 'A': return Key::Up;
        case 'B': return Key::Down;
        case 'C': return Key::All;
        case 'D': return Key::None;
        default: return Key::Other;
      }
    }
    default: return Key::Other;
  }
}

class Screen {
 public:
  Screen(io::Output& out, std::string_view label, const std::vector<std::string>& options)
      : out_(out), label_(label), options_(options) {}

  void draw(const std::vector<bool>& chosen, std::size_t cursor, bool redraw) {
    std::string text;
    if (redraw) text += fmt::format("\x1b[{}A", options_.size());
    for (std::size_t i = 0; i < options_.size(); ++i) {
      text += "\r\x1b[2K";
      text += i == cursor ? "> " : "  ";
      text += chosen[i] ? "[x] " : "[ ] ";
      text += options_[i];
      text += '\n';
    }
    out_.write(text);
  }

  void header() {
    out_.write("? " + label_ + "  [Use arrows to move, space to select, <right> to all, <left> to none]\n");
  }

  /// Replaces the question with one line naming the answer.
  void done(const std::vector<bool>& chosen) {
    std::string names;
    for (std::size_t i = 0; i < options_.size(); ++i) {
      if (!chosen[i]) continue;
      if (!names.empty()) names += ", ";
      names += options_[i];
    }
    out_.write(fmt::format("\x1b[{}A\r\x1b[J? {}: {}\n", options_.size() + 1, label_, names));
  }

 private:
  io::Output& out_;
  std::string label_;
  const std::vector<std::string>& options_;
};

}  // namespace

Result<std::vector<std::size_t>> multiSelect(std::string_view label, const std::vector<std::string>& options,
                                             io::Input& in, io::Output& out,
                                             const std::vector<std::size_t>& selected) {
  std::vector<std::size_t> result;
  if (!isReaderInteractive(&in)) {
    for (std::size_t i = 0; i < options.size(); ++i) result.push_back(i);
    return result;
  }
  if (options.empty()) return result;

  std::unique_ptr<TerminalMode> mode;
  if (isTerminal(in.fd())) {
    auto m = TerminalMode::raw(in.fd());
    if (!m) return fail(m.error());
    mode = std::move(*m);
  }

  std::vector<bool> chosen(options.size(), false);
  for (auto i : selected)
    if (i < chosen.size()) chosen[i] = true;
  std::size_t cursor = 0;
  Screen screen(out, label, options);
  screen.header();
  screen.draw(chosen, cursor, false);
  for (;;) {
    switch (readKey(in)) {
      case Key::Up: cursor = cursor == 0 ? options.size() - 1 : cursor - 1; break;
      case Key::Down: cursor = (cursor + 1) % options.size(); break;
      case Key::Toggle: chosen[cursor] = !chosen[cursor]; break;
      case Key::All: chosen.assign(options.size(), true); break;
      case Key::None: chosen.assign(options.size(), false); break;
      case Key::Enter:
        screen.done(chosen);
        for (std::size_t i = 0; i < options.size(); ++i)
          if (chosen[i]) result.push_back(i);
        return result;
      case Key::Cancel:
        out.write("\n");
        return fail(Error(std::string(kPromptCancelledError), "selection cancelled"));
      case Key::End: {
        out.write("\n");
        Error e(std::string(kEndOfInputError), "no answer for \"" + std::string(label) + "\": end of input");
        e.set("Property", std::string(label));
        return fail(e);
      }
      case Key::Other: continue;
    }
    screen.draw(chosen, cursor, true);
  }
}

}  // namespace velka::console
