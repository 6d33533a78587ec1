#include "cli/args.h"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cli/command.h"
#include "cli/text.h"

namespace velka::cli {

namespace {

Result<std::string> absolutePath(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  if (ec) return fail(fmt::format("{}: {}", path, ec.message()));
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Status NoArgs(ParserCommand& cmd, Args& args) {
  if (!args.empty()) return fail(fmt::format("unknown command {} for {}", goQuote(args[0]), goQuote(cmd.commandPath())));
  return {};
}

Status ArbitraryArgs(ParserCommand&, Args&) { return {}; }

Status OnlyValidArgs(ParserCommand& cmd, Args& args) {
  const auto& valid = cmd.validArgs();
  if (valid.empty()) return {};
  for (const auto& a : args) {
    bool ok = std::any_of(valid.begin(), valid.end(), [&](const std::string& v) {
      return std::string_view(v).substr(0, v.find('\t')) == a;  // a valid word may carry "\tdescription"
    });
    if (!ok) return fail(fmt::format("invalid argument {} for {}", goQuote(a), goQuote(cmd.commandPath())));
  }
  return {};
}

ArgsValidator ExactArgs(int n) {
  return [n](ParserCommand&, Args& args) -> Status {
    if (static_cast<int>(args.size()) != n) {
      return fail(fmt::format("accepts {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}

ArgsValidator MinimumNArgs(int n) {
  return [n](ParserCommand&, Args& args) -> Status {
    if (static_cast<int>(args.size()) < n) {
      return fail(fmt::format("requires at least {} arg(s), only received {}", n, args.size()));
    }
    return {};
  };
}

ArgsValidator MaximumNArgs(int n) {
  return [n](ParserCommand&, Args& args) -> Status {
    if (static_cast<int>(args.size()) > n) {
      return fail(fmt::format("accepts at most {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}

ArgsValidator RangeArgs(int min, int max) {
  return [min, max](ParserCommand&, Args& args) -> Status {
    int n = static_cast<int>(args.size());
    if (n < min || n > max) return fail(fmt::format("accepts between {} and {} arg(s), received {}", min, max, n));
    return {};
  };
}

ArgsValidator With(std::vector<ArgsValidator> validators) {
  return [validators = std::move(validators)](ParserCommand& cmd, Args& args) -> Status {
    for (const auto& v : validators) {
      if (auto st = v(cmd, args); !st) return st;
    }
    return {};
  };
}

namespace {
// std::error_code messages start with a capital ("No such file or directory"); the program's
// texts follow the system call wording in lower case.
std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}
}  // namespace

Status AbsFile(ParserCommand&, Args& args) {
  for (auto& a : args) {
    auto abs = absolutePath(a);
    if (!abs) return fail(abs.error());
    std::error_code ec;
    // The path itself: a symbolic link is not a regular file, even when it names one.
    auto st = std::filesystem::symlink_status(a, ec);
    // A path that cannot be examined (missing, no permission) is reported as such; only a path
    // that exists but is no regular file gets the generic text.
    if (ec) return fail(fmt::format("stat {}: {}", *abs, lowerFirst(ec.message())));
    if (!std::filesystem::is_regular_file(st)) return fail(std::string("must be a valid file path argument"));
    a = *abs;
  }
  return {};
}

Status AbsPath(ParserCommand&, Args& args) {
  for (auto& a : args) {
    auto abs = absolutePath(a);
    if (!abs) return fail(abs.error());
    a = *abs;
  }
  return {};
}

}  // namespace velka::cli
