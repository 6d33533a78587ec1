#pragma once
// `velka get vsphere`: prints the virtual machines of the configured vCenter as JSON.

#include "cli/command.h"

namespace velka::cmd::get {

cli::Command newVsphereCmd(cli::Syncer& syncer);

}  // namespace velka::cmd::get
