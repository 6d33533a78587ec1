#pragma once
// `velka config` and its children `list`, `get-value` and `set`.

#include "cli/command.h"

namespace velka::cmd {

/// The `config` group (no operation of its own) with list, get-value and set.
cli::Command newConfigCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
