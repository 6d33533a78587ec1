#pragma once
// Replacing the configuration file without ever leaving it half written.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace velka::config {

/// Writes `bytes` to a new temporary file beside the file `path` names (symbolic links
/// followed, so a link stays a link), flushes it to disk and renames it over that file, so
/// readers see either the old or the new file. Where the folder takes no new file (permission
/// denied) the file is rewritten in place instead. A file the process may not write is left
/// alone (permission denied, as opening it for writing would give). Errors: "failed to prepare config file: %w"
/// when no file can be opened, "failed to write config: %w" when writing, flushing or renaming
/// fails (the temporary file is removed and the file is untouched, except that a failed write
/// in place may leave it truncated).
Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace velka::config
