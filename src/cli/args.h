#pragma once
// Validators of positional arguments. A validator may also rewrite the arguments in place
// (AbsFile, AbsPath make them absolute).

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace velka::cli {

class ParserCommand;
using Args = std::vector<std::string>;

/// Checks (and possibly rewrites) the positional arguments of a command.
using ArgsValidator = std::function<Status(ParserCommand& cmd, Args& args)>;

/// Accepts no argument: `unknown command "x" for "velka version"` otherwise.
Status NoArgs(ParserCommand& cmd, Args& args);
/// Accepts any arguments.
Status ArbitraryArgs(ParserCommand& cmd, Args& args);
/// Only words of the command's valid arguments: `invalid argument "x" for "velka completion"`.
Status OnlyValidArgs(ParserCommand& cmd, Args& args);
/// "accepts %d arg(s), received %d" unless exactly n.
ArgsValidator ExactArgs(int n);
/// "requires at least %d arg(s), only received %d".
ArgsValidator MinimumNArgs(int n);
/// "accepts at most %d arg(s), received %d".
ArgsValidator MaximumNArgs(int n);
/// "accepts between %d and %d arg(s), received %d".
ArgsValidator RangeArgs(int min, int max);
/// Runs the validators in order and gives the first error.
ArgsValidator With(std::vector<ArgsValidator> validators);
/// Each argument must name an existing regular file ("must be a valid file path argument");
/// each is replaced by its absolute form.
Status AbsFile(ParserCommand& cmd, Args& args);
/// Each argument is replaced by its absolute form (no existence test).
Status AbsPath(ParserCommand& cmd, Args& args);

}  // namespace velka::cli
