#pragma once
// `velka check-updates`: compares the build's version with the newest release.

#include "cli/command.h"
#include "net/upstream.h"

namespace velka::cmd {

/// The `check-updates` command. `checker` is what the check uses (defaults: the update site,
/// the default cache store, the build's version).
cli::Command newCheckUpdatesCmd(cli::Syncer& syncer, upstream::Checker checker = {});

/// The command's work: a step "Check Updates" with one status line; never fails. It asks the
/// site even while a failed check is remembered, taking the outcome of the check the root
/// started in the background when that one asked.
Status runCheckUpdates(cli::Syncer& syncer, upstream::Checker checker);

}  // namespace velka::cmd
