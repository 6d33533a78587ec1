#pragma once
// `velka analyze web`: technologies and DNS facts of web applications, printed as a table, JSON
// or a user template, optionally uploaded; or the upload of stored results.

#include <string>

#include "cli/command.h"

namespace velka::cmd {

struct AnalyzeWebOptions {
  std::string dnsServer;
  std::string outputFormat;
  std::string outputType = "table";
  bool upload = false;
  std::string uploadFile;
  bool useProxy = false;
  int timeout = 10;
};

/// The `analyze web` command.
cli::Command newAnalyzeWebCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
