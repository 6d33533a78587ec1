#pragma once
// `velka sync dbs`.

#include "cli/command.h"

namespace velka::cmd::sync {

cli::Command newDbsCmd(cli::Syncer& syncer);

}  // namespace velka::cmd::sync
