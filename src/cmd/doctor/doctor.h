#pragma once
// `velka doctor`: one check-list block per thing the program depends on (the program itself,
// the workspace API, the container engine, the zone analyser, vSphere). Findings are shown,
// never returned: the command always succeeds.

#include "cli/command.h"

namespace velka::cmd {

class Options;

/// The `doctor` command on the root options (file locations and TLS switches).
cli::Command newDoctorCmd(Options& options);

}  // namespace velka::cmd
