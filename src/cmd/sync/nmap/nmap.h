#pragma once
// `velka sync nmap`: sends Nmap scan results (XML, or the platform's JSON form) to the workspace.

#include "cli/command.h"

namespace velka::cmd::sync {

cli::Command newNmapCmd(cli::Syncer& syncer);

}  // namespace velka::cmd::sync
