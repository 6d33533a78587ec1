#include "telemetry/command_data.h"

#include "cli/command.h"
#include "version/version.h"

namespace velka::telemetry {

tracking::TrackingData trackingDataFor(cli::ParserCommand& command, const Status& status) {
  tracking::TrackingData data;
  data.rootName = command.root().name();
  if (cli::ParserCommand* parent = command.parent()) {
    data.parentName = parent->name();
    data.parentPath = parent->commandPath();
  }
  data.name = command.name();
  data.path = command.commandPath();
  if (!status) data.error = status.error();
  data.version = std::string(version::text());
  return data;
}

}  // namespace velka::telemetry
