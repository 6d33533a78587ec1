#pragma once
// `velka login vsphere`: asks for the vCenter connection settings, tests them, saves them.

#include "cli/command.h"

namespace velka::cmd::login {

cli::Command newVsphereCmd(cli::Syncer& syncer);

}  // namespace velka::cmd::login
