#pragma once
// `velka login`: asks for the workspace and e-mail and establishes a session.

#include <vector>

#include "cli/command.h"

namespace velka::cmd {

/// The `login` command; `children` are its sub-commands (login vsphere).
cli::Command newLoginCmd(cli::Syncer& syncer, std::vector<cli::Command> children = {});

/// The command's work: always asks "Velka Workspace" and "Velka E-Mail" (stored values offered
/// in brackets), then opens the session. Failures become a LoginError after the line "Login
/// failed for Velka Tools.".
Status runLogin(cli::Syncer& syncer);

}  // namespace velka::cmd
