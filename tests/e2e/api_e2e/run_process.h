#pragma once
// Runs the real binary as a child process with its own environment and standard input, every
// wait bounded: the child is killed when it outlives its deadline.

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace velka::e2e {

struct ProcessResult {
  int status = -1;  // exit status; -1 when killed or not started
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct ProcessSpec {
  std::vector<std::string> argv;
  /// Variables set in addition to (or replacing) the inherited ones.
  std::map<std::string, std::string> env;
  /// Variables removed from the inherited environment.
  std::vector<std::string> unset;
  /// Fed to standard input, which is then closed (a pipe: not a terminal).
  std::string input;
  std::string cwd;
  std::chrono::milliseconds timeout{60000};
};

ProcessResult runProcess(const ProcessSpec& spec);

/// Starts the program without waiting for it (standard streams on /dev/null, `input` and
/// `timeout` of the spec ignored); its process id, or -1. The caller ends and reaps it.
int startProcess(const ProcessSpec& spec);

/// One prompt and its answer: when `waitFor` appears in the output (after the previous
/// prompt), `answer` is typed.
struct Exchange {
  std::string waitFor;
  std::string answer;
};

/// Runs the program on a pseudo-terminal (standard input, output and error all on it), typing
/// the answers of `script` in turn. Everything the program wrote is in `out`; `input` of the
/// spec is ignored.
ProcessResult runInTerminal(const ProcessSpec& spec, const std::vector<Exchange>& script);

}  // namespace velka::e2e
