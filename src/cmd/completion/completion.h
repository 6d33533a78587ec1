#pragma once
// `velka completion [bash|zsh|fish]`: the shell completion script of the whole command tree.

#include <string>

#include "cli/command.h"

namespace velka::cmd {

/// The zsh script: the fixed preamble, the bash script of `root` (loaded through zsh's bash
/// completion emulation) and the epilogue.
std::string zshCompletion(cli::ParserCommand& root);

/// The `completion` command.
cli::Command newCompletionCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
