#pragma once
// libarchive is opened on first use (see base/lazy_library.h); archive_library.cpp defines the
// libarchive functions this program calls as forwarders with the library's own signatures.

#include "base/error.h"

namespace velka::archive {

/// Opens libarchive (once); an error naming the library when it cannot be loaded.
Status loadArchive();

}  // namespace velka::archive
