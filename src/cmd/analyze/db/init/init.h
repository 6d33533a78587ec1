#pragma once
// `velka analyze db init`: writes the databases.yaml template.

#include <string>

#include "cli/command.h"

namespace velka::cmd {

cli::Command newAnalyzeDbInitCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
