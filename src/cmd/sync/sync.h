#pragma once
// The `sync` group: pushes inventories (applications, databases, Nmap scans, servers) into the
// workspace.

#include "cli/command.h"

namespace velka::cmd {

/// The `sync` command with its children apps, dbs, nmap and servers.
cli::Command newSyncCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
