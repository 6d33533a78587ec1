#pragma once
// URL normalisation for the web analysis: the form in which a target is fetched, shown and
// uploaded.

#include <string>
#include <string_view>

#include "base/error.h"

namespace velka::web {

/// The normalised text of `raw`: host lower-cased, full-width characters folded, put in Unicode
/// NFC and converted to its ASCII (IDNA) form; scheme lower-cased; percent escapes upper-cased,
/// unnecessary ones decoded and necessary ones added; the scheme's default port, an empty query
/// separator, the fragment, "." and ".." segments, repeated slashes and a trailing slash of the
/// path removed. Fails when the text is not a URL (control characters, bad escapes, bad port,
/// forbidden host characters), has no host, or its host cannot be converted to ASCII.
velka::Result<std::string> normalizeURL(std::string_view raw);

}  // namespace velka::web
