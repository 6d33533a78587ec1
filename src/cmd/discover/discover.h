#pragma once
// `velka discover PLAN...`: the host:port pairs of a user's applications, from the DNS data
// named by discovery plans.

#include "cli/command.h"

namespace velka::cmd {

/// The `discover` command.
cli::Command newDiscoverCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
