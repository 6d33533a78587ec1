#pragma once
// ldns (DNS queries) and gumbo (HTML parsing) are opened when the web analysis first needs them
// (see base/lazy_library.h); libraries.cpp defines the functions the analysis calls as
// forwarders.

#include "base/error.h"

struct GumboInternalOptions;

namespace velka::web {

/// Opens ldns (once); an error naming the library when it cannot be loaded.
Status loadDnsLibrary();
/// Opens gumbo (once); an error naming the library when it cannot be loaded.
Status loadHtmlParser();
/// gumbo's default parsing options (a data symbol of the library). Call after loadHtmlParser().
const GumboInternalOptions* gumboDefaultOptions();

}  // namespace velka::web
