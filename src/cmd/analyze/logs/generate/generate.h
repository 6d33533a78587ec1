#pragma once
// `velka analyze logs generate`: the PDF report from a saved JSON result.

#include "cli/command.h"

namespace velka::cmd {

cli::Command newAnalyzeLogsGenerateCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
