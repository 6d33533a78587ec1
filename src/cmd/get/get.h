#pragma once
// `velka get`: retrieves information from outside resources (vSphere).

#include "cli/command.h"

namespace velka::cmd {

cli::Command newGetCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
