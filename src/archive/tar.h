#pragma once
// Tar streams: a one-file archive for uploads into a container, and the contents of every
// entry of an archive read from a byte source (the engine's downloads of container paths).
// Both work on plain byte buffers and streams, so they can be exercised without an engine.

#include <string>
#include <string_view>

#include "base/error.h"

namespace velka::io {
class Input;
class Output;
}  // namespace velka::io

namespace velka::archive {

/// A tar archive holding one regular file `name` with permission bits `mode` and `content`.
/// Fails when libarchive cannot be loaded or refuses the entry (its error text).
Result<std::string> singleFileTar(std::string_view name, std::string_view content, unsigned mode);

/// Reads the tar archive from `in` entry by entry and writes the content of each entry to
/// `sink`, in order, without holding more than one buffer of it. Fails with libarchive's text
/// for a damaged or truncated archive ("tar: ..."), with "read error" when `in` fails, and with
/// "short write" when the sink refuses bytes; what was written before stays written.
Status copyTarContents(io::Input& in, io::Output& sink);

}  // namespace velka::archive
