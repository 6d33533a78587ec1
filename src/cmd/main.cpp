// The entry point: signal handling first, then one command run.

#include "base/runtime.h"
#include "cmd/root.h"

int main(int argc, char** argv) {
  velka::runtime::installSignalHandler();
  velka::cmd::Options options;
  options.commandLine.assign(argv, argv + argc);
  velka::cli::Args args(argv + 1, argv + argc);
  return velka::cmd::execute(options, std::move(args));
}
