#pragma once
// cairo and FreeType are opened when a report is first drawn (see base/lazy_library.h);
// cairo_library.cpp defines the functions the report calls as forwarders.

#include "base/error.h"

namespace velka::report {

/// Opens cairo and FreeType (once); an error naming the library that cannot be loaded.
Status loadRenderer();

}  // namespace velka::report
