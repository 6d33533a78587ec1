#pragma once
// Running outside executables: found on the search path, started directly with an argument
// list (never through a shell, so no argument is ever interpreted), their output captured up to
// a bound so a runaway child cannot exhaust memory.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velka::process {

/// Kind of the error of an executable that is not on the search path. Text
/// `exec: "NAME": executable file not found in $PATH`.
inline constexpr std::string_view kNotFound = "ExecNotFoundError";

/// The path of the executable `name`: a name containing a slash is taken as it is; otherwise
/// the first regular, executable file of that name in the folders of PATH (an empty entry
/// meaning the working directory). The kNotFound error when there is none.
Result<std::string> lookPath(std::string_view name);

/// The folder of the running program's own executable; the error when the system cannot tell.
Result<std::string> executableDir();

struct Command {
  /// The executable to start (a path; no search is done here).
  std::string path;
  /// The arguments after the program name (argv[1...]); argv[0] is `path`.
  std::vector<std::string> args;
  /// Most bytes of standard output kept; a child writing more is killed and the run fails.
  std::size_t maxOutput = 64u << 20;
  /// Most bytes of standard error kept; the rest is read and dropped.
  std::size_t maxError = 64u << 10;
};

struct Outcome {
  /// The exit status, or -1 when a signal ended the child (then `signal` is set).
  int exitStatus = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

/// Starts the command with standard input on /dev/null and the environment of this process,
/// captures standard output and standard error, and waits for the child. An error when it
/// cannot be started ("fork/exec PATH: reason") or its output exceeds maxOutput ("PATH: output
/// exceeds N bytes"; the child is killed). A child that ends with a non-zero status or by a
/// signal is not an error here: the caller reads the outcome.
Result<Outcome> run(const Command& command);

}  // namespace velka::process
