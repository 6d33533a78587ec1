#pragma once
// The tracking data of an executed command, read off the command tree.

#include "base/error.h"
#include "telemetry/tracking.h"

namespace velka::cli {
class ParserCommand;
}

namespace velka::telemetry {

/// Root name, parent name and path (empty for the root), name, path, the error of `status`
/// (none on success) and the program's version text.
tracking::TrackingData trackingDataFor(cli::ParserCommand& command, const Status& status);

}  // namespace velka::telemetry
