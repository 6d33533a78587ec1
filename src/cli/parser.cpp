// Parsing the command line and running the hooks of the chosen command.

#include <fmt/core.h>

#include <algorithm>

#include "base/io.h"
#include "cli/command.h"
#include "cli/text.h"

namespace velka::cli {

class Parser {
 public:
  // Whether `-x`/`--name` (without "=value") consumes the next word as its value.
  static bool takesValue(ParserCommand& c, std::string_view word) {
    FlagSet& flags = c.flags();
    if (word.starts_with("--")) {
      Flag* f = flags.lookup(word.substr(2));
      return f != nullptr && f->noOptDefVal.empty();
    }
    // A short group takes a value when its last letter is a flag needing one and nothing of
    // the value is attached (-abf VALUE).
    std::string_view shorts = word.substr(1);
    for (std::size_t i = 0; i < shorts.size(); ++i) {
      Flag* f = flags.lookupShorthand(shorts[i]);
      if (f == nullptr) return false;
      if (f->noOptDefVal.empty()) return i + 1 == shorts.size();
    }
    return false;
  }

  static bool isFlagWord(std::string_view s) { return s.size() > 1 && s[0] == '-'; }

  // The words that are not flags or flag values, up to "--".
  static std::vector<std::string> stripFlags(const Args& args, ParserCommand& c) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& s = args[i];
      if (s == "--") break;
      if (isFlagWord(s)) {
        if (s.find('=') == std::string::npos && takesValue(c, s)) ++i;
        continue;
      }
      words.push_back(s);
    }
    return words;
  }

  // `args` without the first non-flag occurrence of `word`.
  static Args argsMinusFirst(const Args& args, ParserCommand& c, std::string_view word) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& s = args[i];
      if (s == "--") break;
      if (isFlagWord(s)) {
        if (s.find('=') == std::string::npos && takesValue(c, s)) ++i;
        continue;
      }
      if (s == word) {
        Args out(args.begin(), args.begin() + static_cast<long>(i));
        out.insert(out.end(), args.begin() + static_cast<long>(i) + 1, args.end());
        return out;
      }
    }
    return args;
  }

  static std::pair<ParserCommand*, Args> find(ParserCommand& c, const Args& args) {
    auto words = stripFlags(args, c);
    if (words.empty()) return {&c, args};
    ParserCommand* next = c.findChild(words[0]);
    if (next == nullptr) return {&c, args};
    return find(*next, argsMinusFirst(args, c, words[0]));
  }

  static std::string suggestions(ParserCommand& c, std::string_view typed) {
    std::string out;
    std::string lowerTyped;
    for (char ch : typed) lowerTyped.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    for (ParserCommand* child : c.commands()) {
      if (!child->isAvailable()) continue;
      std::string n = child->name();
      std::string lowerName;
      for (char ch : n) lowerName.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
      if (levenshtein(typed, n, true) <= 2 || lowerName.starts_with(lowerTyped)) out += "\t" + n + "\n";
    }
    if (out.empty()) return out;
    return "\n\nDid you mean this?\n" + out;
  }

  // The error for a word that names no command of `c`; a group's help goes to the error
  // stream with it (the root's does not: its error alone says enough).
  static Error unknownCommand(ParserCommand& c, std::string_view word) {
    if (c.parent_ != nullptr) c.errOrStderr()->write(c.helpText());
    return Error(fmt::format("unknown command {} for {}{}", goQuote(word), goQuote(c.commandPath()),
                             suggestions(c, word)));
  }

  static Error invalidValue(const Flag& f, std::string_view value, const Error& cause) {
    std::string flagName = f.shorthand.empty() ? "--" + f.name : "-" + f.shorthand + ", --" + f.name;
    return Error(fmt::format("invalid argument {} for {} flag: {}", goQuote(value), goQuote(flagName), cause.text()));
  }

  static Status setFlag(Flag& f, std::string_view value) {
    if (auto st = f.value->set(value); !st) return fail(invalidValue(f, value, st.error()));
    f.changed = true;
    return {};
  }

  static std::string quoteChar(char c) {
    // A single character in single quotes, escaped as a character literal.
    if (c == '\'') return "'\\''";
    if (c == '\\') return "'\\\\'";
    std::string q = goQuote(std::string_view(&c, 1));
    return "'" + q.substr(1, q.size() - 2) + "'";
  }

  // Parses flags; gives the positional arguments.
  static Result<Args> parseFlags(ParserCommand& c, const Args& input) {
    FlagSet& flags = c.flags();
    Args positional;
    for (std::size_t i = 0; i < input.size(); ++i) {
      const std::string& s = input[i];
      if (s.size() < 2 || s[0] != '-') {
        positional.push_back(s);
        continue;
      }
      if (s[1] == '-') {
        if (s.size() == 2) {  // "--" ends the flags
          positional.insert(positional.end(), input.begin() + static_cast<long>(i) + 1, input.end());
          break;
        }
        std::string_view body = std::string_view(s).substr(2);
        if (body[0] == '-' || body[0] == '=') return fail(fmt::format("bad flag syntax: {}", s));
        auto eq = body.find('=');
        std::string_view name = body.substr(0, eq);
        Flag* f = flags.lookup(name);
        if (f == nullptr) return fail(fmt::format("unknown flag: --{}", name));
        std::string value;
        if (eq != std::string_view::npos) value = std::string(body.substr(eq + 1));
        else if (!f->noOptDefVal.empty()) value = f->noOptDefVal;
        else if (i + 1 < input.size()) value = input[++i];
        else return fail(fmt::format("flag needs an argument: {}", s));
        if (auto st = setFlag(*f, value); !st) return fail(st.error());
        continue;
      }
      std::string_view shorts = std::string_view(s).substr(1);
      while (!shorts.empty()) {
        char ch = shorts[0];
        Flag* f = flags.lookupShorthand(ch);
        if (f == nullptr) return fail(fmt::format("unknown shorthand flag: {} in -{}", quoteChar(ch), shorts));
        std::string value;
        std::string_view rest = shorts.substr(1);
        if (shorts.size() > 2 && shorts[1] == '=') {
          value = std::string(shorts.substr(2));
          rest = {};
        } else if (!f->noOptDefVal.empty()) {
          value = f->noOptDefVal;
        } else if (shorts.size() > 1) {
          value = std::string(shorts.substr(1));
          rest = {};
        } else if (i + 1 < input.size()) {
          value = input[++i];
        } else {
          return fail(fmt::format("flag needs an argument: {} in -{}", quoteChar(ch), shorts));
        }
        if (auto st = setFlag(*f, value); !st) return fail(st.error());
        shorts = rest;
      }
    }
    return positional;
  }

  static Status checkRequired(ParserCommand& c) {
    std::vector<std::string> missing;
    for (const auto& f : c.flags().sorted()) {
      auto it = f->annotations.find(kRequiredAnnotation);
      if (it != f->annotations.end() && !it->second.empty() && it->second[0] == "true" && !f->changed) {
        missing.push_back(f->name);
      }
    }
    if (!missing.empty()) {
      std::string names;
      for (std::size_t i = 0; i < missing.size(); ++i) names += (i ? "\", \"" : "") + missing[i];
      return fail(fmt::format("required flag(s) \"{}\" not set", names));
    }
    for (const auto& group : c.exclusiveGroups_) {
      std::vector<std::string> set;
      for (const auto& n : group) {
        if (c.flags().changed(n)) set.push_back(n);
      }
      if (set.size() > 1) {
        auto join = [](const std::vector<std::string>& v) {
          std::string s;
          for (std::size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + v[i];
          return s;
        };
        return fail(fmt::format("if any flags in the group [{}] are set none of the others can be; [{}] were all set",
                                join(group), join(set)));
      }
    }
    return {};
  }

  static Status run(ParserCommand& c, Args args) {
    c.addHelpFlag();
    auto positional = parseFlags(c, args);
    if (!positional) return fail(positional.error());
    if (c.helpRequested_) return c.help();
    if (!c.runnable()) {
      // A group given a word that names none of its commands fails like the root does, so a
      // typo never passes for success; its help goes to the error stream, away from pipes.
      if (!positional->empty()) return fail(unknownCommand(c, positional->front()));
      return c.help();
    }
    Args& a = *positional;
    if (auto st = c.validateArgs(a); !st) return st;
    for (ParserCommand* p = &c; p != nullptr; p = p->parent_) {
      if (p->persistentBefore_) {
        if (auto st = p->persistentBefore_(c, a); !st) return st;
        break;
      }
    }
    if (c.before_) {
      if (auto st = c.before_(c, a); !st) return st;
    }
    if (auto st = checkRequired(c); !st) return st;
    if (auto st = c.run_(c, a); !st) return st;
    if (c.after_) {
      if (auto st = c.after_(c, a); !st) return st;
    }
    for (ParserCommand* p = &c; p != nullptr; p = p->parent_) {
      if (p->persistentAfter_) {
        if (auto st = p->persistentAfter_(c, a); !st) return st;
        break;
      }
    }
    return {};
  }

  // ---- completion requests ----

  static std::string firstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

  // What the shell should do with a flag's value: its file extensions or folders, else files.
  static int valueDirective(const Flag& f, std::vector<std::string>& out) {
    auto filename = f.annotations.find(kFilenameAnnotation);
    if (filename != f.annotations.end() && !filename->second.empty()) {
      out.insert(out.end(), filename->second.begin(), filename->second.end());
      return kCompFilterFileExt;
    }
    if (f.annotations.count(kDirnameAnnotation) != 0 || f.value->type() == "Dir") return kCompFilterDirs;
    return kCompDefault;
  }

  static Flag* flagOfWord(ParserCommand& c, std::string_view word) {
    if (word.starts_with("--")) return c.flags().lookup(word.substr(2, word.find('=') - 2));
    if (word.size() >= 2) return c.flags().lookupShorthand(word.back());
    return nullptr;
  }

  // The candidates for the last word of `all` (after the request word), one a line (with a tab
  // and a one-line description when asked for), then ":" and the directive for the shell.
  static Status complete(ParserCommand& root, const Args& all) {
    const bool descriptions = all.front() == kCompleteRequest;
    Args words(all.begin() + 1, all.end());
    const std::string toComplete = words.empty() ? std::string() : words.back();
    if (!words.empty()) words.pop_back();
    auto [cmd, rest] = find(root, words);
    ParserCommand& c = *cmd;
    c.addHelpFlag();
    std::vector<std::string> out;
    int directive = kCompDefault;
    auto add = [&](const std::string& name, std::string_view description) {
      if (!name.starts_with(toComplete)) return;
      out.push_back(descriptions && !description.empty() ? name + "\t" + firstLine(description) : name);
    };
    const std::string* previous = rest.empty() ? nullptr : &rest.back();
    if (previous != nullptr && isFlagWord(*previous) && previous->find('=') == std::string::npos &&
        takesValue(c, *previous) && !(rest.size() >= 2 && rest[rest.size() - 2] == "--")) {
      // The value of a flag that takes one.
      if (Flag* f = flagOfWord(c, *previous)) directive = valueDirective(*f, out);
    } else if (toComplete.starts_with("-") && toComplete.find('=') != std::string::npos) {
      if (Flag* f = flagOfWord(c, toComplete); f && f->noOptDefVal.empty()) directive = valueDirective(*f, out);
      else directive = kCompNoFileComp;
    } else if (toComplete.starts_with("-")) {
      for (const auto& f : c.flags().sorted()) {
        if (f->hidden) continue;
        add("--" + f->name, f->usage);
        if (!f->shorthand.empty() && !toComplete.starts_with("--")) add("-" + f->shorthand, f->usage);
      }
      directive = kCompNoFileComp;
    } else {
      Args positional = stripFlags(rest, c);
      if (positional.empty()) {
        for (ParserCommand* child : c.commands()) {
          if (child->isAvailable()) add(child->name(), child->short_);
        }
        for (const auto& v : c.validArgs_) add(v.substr(0, v.find('\t')), v.find('\t') == std::string::npos ? "" : v.substr(v.find('\t') + 1));
      }
      if (!out.empty() || !c.runnable() || (c.parent_ == nullptr && !c.children_.empty())) {
        directive = kCompNoFileComp;
      } else if (c.validArgsFunction_) {
        for (const auto& v : c.validArgsFunction_(c, positional, toComplete)) add(v, "");
        if (!out.empty()) directive = kCompNoFileComp;
      }
    }
    std::string text;
    for (const auto& line : out) text += line + "\n";
    text += ":" + std::to_string(directive) + "\n";
    root.outOrStdout()->write(text);
    return {};
  }

  // The standard `help [command]` command of the root.
  static void addHelpCommand(ParserCommand& root) {
    if (root.helpCommand_ || root.children_.empty() || root.findChild("help") != nullptr) return;
    auto help = std::make_shared<ParserCommand>();
    help->use_ = "help [command]";
    help->short_ = "Help about any command";
    help->long_ = "Help provides help for any command in the application.\nSimply type " + root.name() +
                  " help [path to command] for full details.";
    help->run_ = [](ParserCommand& self, Args& args) -> Status {
      ParserCommand& top = self.root();
      auto [target, rest] = find(top, args);
      // A topic that names no command is a failure, the same as running it would be.
      auto words = stripFlags(rest, *target);
      if (!words.empty()) return fail(unknownCommand(*target, words.front()));
      return target->help();
    };
    root.helpCommand_ = help;
    root.addCommand(help);
  }
};

Status ParserCommand::validateArgs(Args& args) {
  if (args_) return args_(*this, args);
  // Without a validator a leaf takes anything; the root refuses an unknown first word.
  if (children_.empty() || parent_ != nullptr || args.empty()) return {};
  return fail(Parser::unknownCommand(*this, args[0]));
}

bool isCompletionRequest(const Args& args) {
  return !args.empty() && (args.front() == kCompleteRequest || args.front() == kCompleteNoDescRequest);
}

Execution ParserCommand::execute(Args args) {
  Parser::addHelpCommand(*this);
  if (parent_ == nullptr && isCompletionRequest(args)) return {this, Parser::complete(*this, args)};
  auto [found, rest] = Parser::find(*this, args);
  if (!found->args_ && !found->children_.empty() && found->parent_ == nullptr) {
    // An unknown first word fails before anything else, even before --help.
    auto words = Parser::stripFlags(rest, *found);
    if (!words.empty()) return {found, fail(Parser::unknownCommand(*found, words[0]))};
  }
  return {found, Parser::run(*found, std::move(rest))};
}

}  // namespace velka::cli
