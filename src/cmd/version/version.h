#pragma once
// `velka version` and the version block shared with the root's --version.

#include <string_view>

#include "cli/command.h"

namespace velka::cmd {

/// The ASCII-art banner of the product name: a line feed, five lines of art, an empty line.
std::string_view banner();

/// Writes through a step titled "Version": the banner, "Velka Tools %s", "  Build date: %s",
/// "  Built with: %s".
void printVersion(cli::Syncer& syncer);

/// The `version` command.
cli::Command newVersionCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
