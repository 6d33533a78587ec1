#pragma once
// `velka backup`: the configuration file, the cache and the images of every analyzer in one
// zip archive, for a machine without internet access (`velka restore` unpacks it there).

#include <string>
#include <vector>

#include "cli/command.h"
#include "docker/docker.h"

namespace velka::cmd {

class Options;

/// The `backup` command on the root options (configuration and cache file locations).
cli::Command newBackupCmd(Options& options);

/// The images a backup saves, in order: the database analyzer under the tag in effect when the
/// program started, then the code analyzers.
std::vector<docker::Image> backupImages();

/// "velka-backup-YYYYMMDD-hhmmss.zip" for the local time `t`.
std::string defaultBackupName(std::time_t t);

}  // namespace velka::cmd
