#pragma once
// `velka sync vsphere`.

#include "cli/command.h"

namespace velka::cmd::sync {

cli::Command newVsphereCmd(cli::Syncer& syncer);

}  // namespace velka::cmd::sync
