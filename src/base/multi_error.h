#pragma once
// Several failures reported as one error, in the list form users see in logs and messages.

#include <vector>

#include "base/error.h"

namespace velka {

/// An error whose text lists the failures in the order given: "1 error occurred:" (or "N errors
/// occurred:"), then each as a line feed, a tab, "* " and its text, then two line feeds.
Error multiError(const std::vector<Error>& errors);

}  // namespace velka
