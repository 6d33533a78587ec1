#pragma once
// One way to read the YAML files users write for the program (database lists, discovery
// plans): YAML as the language defines it, where yaml-cpp alone is lenient. A mapping that
// names a key twice is refused (yaml-cpp keeps both and every lookup sees the first), and
// merge keys ("<<: *base", "<<: [*a, *b]") are applied (yaml-cpp keeps "<<" as an ordinary
// key), so readers look values up in the tree as the user meant it.

#include <string_view>

#include "base/error.h"

namespace YAML {
class Node;
}

namespace velka::config {

/// Parses `text` as one YAML document and checks it:
///  - a key written twice in one mapping (same text) fails with
///    "yaml: line L: mapping key \"k\" already defined at line M";
///  - a plain "<<" key is replaced by the entries of the mapping it names, or of each mapping
///    of the list it names, for keys the mapping does not write itself (earlier mappings of the
///    list win over later ones); "<<" naming anything else fails with
///    "yaml: line L: map merge requires map or sequence of maps as the value";
///  - an anchor whose value contains an alias of itself fails with
///    "yaml: line L: anchor value contains itself" (L: the anchor's line), so the tree has no cycle;
///  - aliases that would make a reader walking the tree visit far more nodes than the text
///    holds fail with "yaml: document contains excessive aliasing".
/// Syntax errors read "yaml: line L, column C: message". When `source` is not empty every
/// error text is prefixed by "source: ". An empty document gives a null node. Nodes keep their
/// positions (Mark()), so readers can name the line of a value in their own errors.
Result<YAML::Node> loadYamlStrict(std::string_view text, std::string_view source = {});

}  // namespace velka::config
