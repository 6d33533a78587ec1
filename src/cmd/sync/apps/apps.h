#pragma once
// `velka sync apps`.

#include "cli/command.h"

namespace velka::cmd::sync {

cli::Command newAppsCmd(cli::Syncer& syncer);

}  // namespace velka::cmd::sync
