#pragma once
// `velka ping`: tests the connection to the workspace API.

#include "cli/command.h"

namespace velka::cmd {

cli::Command newPingCmd(cli::Syncer& syncer);

/// The command's work: opens the session and reports "API server at SCHEME://HOST is up".
Status runPing(cli::Syncer& syncer);

}  // namespace velka::cmd
