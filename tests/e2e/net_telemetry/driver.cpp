// velka_net_driver: the root's start and end steps of a release build (tracking, crash
// reporting, the update check) around one stand-in command, for end-to-end tests across
// processes. The program's own binary is a development build under test and skips all three.
//
//   velka_net_driver --cache FILE --log FILE [--email E] [--version vX.Y.Z]
//                    [--crash-first TEXT] (ok | fail TEXT | check-updates)
//
// --crash-first files a crash report after the cache is open but before reporting is
// configured (as a crash in a start-up step does). Exit status 0 on success, 255 when the command failed.

#include <fcntl.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/console/step.h"
#include "base/io.h"
#include "base/log.h"
#include "cache/cache.h"
#include "cmd/check_updates/check_updates.h"
#include "cmd/root.h"
#include "net/upstream.h"
#include "telemetry/reporting.h"
#include "telemetry/tracking.h"

using namespace velka;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string cacheFile, logFile, email = "jane@example.com", version = "v3.9.3", crashFirst;
  std::vector<std::string> command;
  for (size_t i = 0; i < args.size(); ++i) {
    auto value = [&] { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (args[i] == "--cache") cacheFile = value();
    else if (args[i] == "--log") logFile = value();
    else if (args[i] == "--email") email = value();
    else if (args[i] == "--version") version = value();
    else if (args[i] == "--crash-first") crashFirst = value();
    else command.push_back(args[i]);
  }
  if (command.empty()) {
    std::cerr << "usage: velka_net_driver --cache FILE --log FILE (ok | fail TEXT | check-updates)\n";
    return 2;
  }

  int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  log::global().setLevel(log::Level::Debug).setOutput(log::newJsonWriter(std::make_shared<io::FdOutput>(fd)));

  if (auto st = cache::init(cacheFile); !st) {
    std::cerr << st.error().text() << "\n";
    return 255;
  }
  if (!crashFirst.empty()) telemetry::reporting::submitCrash(crashFirst);

  cmd::Options options;
  telemetry::tracking::TrackingData data;
  data.rootName = "velka";
  data.parentPath = "velka";
  data.parentName = "velka";
  data.name = command[0];
  data.path = "velka " + command[0];
  data.version = version;

  telemetry::tracking::Setup setup;
  setup.userId = [] { return Result<std::string>(std::string()); };
  setup.showNotice = [&](std::string_view text) { options.step()->status(text); };
  telemetry::tracking::initTracking(data, setup, /*developmentBuild=*/false);
  telemetry::reporting::initReporting(email, args, false, /*developmentBuild=*/false);

  upstream::Checker checker;
  checker.current = version;
  checker.skipDevelopmentBuilds = false;

  Status status;
  if (command[0] == "fail") {
    status = std::unexpected(Error(command.size() > 1 ? command[1] : "failed"));
  } else if (command[0] == "check-updates") {
    status = cmd::runCheckUpdates(options, checker);
  }
  if (status) {
    upstream::checkUpdates(false, [&](std::string_view text) { options.step()->error(text); }, checker);
  } else {
    std::cerr << "\n" << status.error().text() << "\n";
    data.error = status.error();
  }
  telemetry::reporting::submitReporting(status ? nullptr : &status.error(), false);
  telemetry::tracking::submitTracking(data, false);
  telemetry::reporting::finish();
  return status ? 0 : 255;
}
