#pragma once
// Parsing of template text into a tree (internal to the template module).

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "template/tree.h"

namespace velka::tmpl::detail {

/// The tree of `text`, or the parse error's full text ("template: NAME:LINE:COL: ...").
std::expected<std::shared_ptr<const Tree>, std::string> parseTree(std::string name, std::string_view text);

/// Whether `name` is one of the template functions.
bool isFunction(std::string_view name);

}  // namespace velka::tmpl::detail
