#pragma once
// `velka sync servers`.

#include "cli/command.h"

namespace velka::cmd::sync {

cli::Command newServersCmd(cli::Syncer& syncer);

}  // namespace velka::cmd::sync
