#pragma once
// The `analyze` command group: web applications, source code, databases and access logs.

#include "cli/command.h"

namespace velka::cmd {

/// The `analyze` group with its children (`logs`; the other analyses join it as they land).
cli::Command newAnalyzeCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
