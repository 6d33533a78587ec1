#pragma once
// `velka restore FILE...`: unpacks backup archives made by `velka backup` (configuration, cache
// and analyzer images) on this machine.

#include "cli/command.h"

namespace velka::cmd {

class Options;

/// The `restore` command on the root options (configuration and cache file locations).
cli::Command newRestoreCmd(Options& options);

}  // namespace velka::cmd
