#pragma once
// The path error of the log analysis. Its cause is the system's reason alone, which is what
// the message catalogue shows as the reason of a failed file.

#include <string_view>

#include "base/error.h"

namespace velka::logs {

/// A PathError ("open /x: permission denied") for the operation, path and errno value.
Error pathError(std::string_view op, std::string_view path, int errnum);

}  // namespace velka::logs
