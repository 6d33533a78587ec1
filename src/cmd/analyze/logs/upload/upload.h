#pragma once
// `velka analyze logs upload`: attaches a saved JSON result to an application of the workspace.

#include <cstdint>

#include "cli/command.h"

namespace velka::cmd {

cli::Command newAnalyzeLogsUploadCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
