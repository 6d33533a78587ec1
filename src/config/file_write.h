#pragma once
// Replacing the configuration file without ever leaving it half written.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace velka::config {

/// Writes `bytes` to a new temporary file beside `path` (mode `mode`), flushes it to disk and
/// renames it over `path`, so readers see either the old or the new file. Errors:
/// "failed to prepare config file: %w" when the temporary file cannot be made,
/// "failed to write config: %w" when writing, flushing or renaming fails (the temporary file
/// is removed and `path` is untouched).
Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace velka::config
