#pragma once
// `velka analyze db`: the migVisor probe of every database in databases.yaml files, archives
// uploaded to the workspace (online), saved as files (--offline) or saved files uploaded
// (--upload); hidden --dump-config prints the probes' connection files. Child `init`.

#include <ctime>
#include <string>

#include "cli/command.h"

namespace velka::cmd {

/// The name of an offline archive made at `when` (local time):
/// "db-analyze-YYYY-MM-DD_HH-M-S.zip", minute and second without leading zeros.
std::string offlineArchiveName(std::time_t when);

/// The `analyze db` command with its child `init`.
cli::Command newAnalyzeDbCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
