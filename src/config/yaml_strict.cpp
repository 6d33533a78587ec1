#include "config/yaml_strict.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace velka::config {

namespace {

// A reader that walks the tree visits an aliased node once per alias; a document may share
// nodes, but not so that a few kilobytes turn into a walk of millions of nodes.
constexpr std::uint64_t kExpandedLimit = 1'000'000;
constexpr std::uint64_t kExpandedRatio = 16;

std::uint64_t addSaturated(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

int lineOf(const YAML::Node& node) { return node.Mark().line + 1; }

bool isMergeKey(const YAML::Node& key) {
  // Only the plain scalar is the merge key; "<<" in quotes is an ordinary text.
  return key.IsScalar() && key.Tag() == "?" && key.Scalar() == "<<";
}

/// Walks the tree once, children before their mapping, so that a mapping merged into another
/// has its own merges applied already. Aliases share their node in yaml-cpp's tree, so a node
/// is known again by identity (bucketed by its position in the text, then Node::is).
class Checker {
 public:
  Result<std::uint64_t> walk(YAML::Node node) {
    auto& bucket = seen_[node.Mark().pos];
    for (const Seen& s : bucket) {
      if (!s.node.is(node)) continue;
      if (s.open) return fail(Error(fmt::format("yaml: line {}: anchor value contains itself", lineOf(node))));
      return s.size;
    }
    bucket.push_back(Seen{node, 0, true});
    ++distinct_;
    auto size = visit(node);
    if (!size) return size;
    // The bucket may have grown or moved while the children were visited.
    for (Seen& s : seen_[node.Mark().pos]) {
      if (s.node.is(node)) {
        s.open = false;
        s.size = *size;
      }
    }
    return size;
  }

  std::uint64_t distinct() const { return distinct_; }

 private:
  struct Seen {
    YAML::Node node;
    std::uint64_t size;
    bool open;
  };

  Result<std::uint64_t> visit(YAML::Node node) {
    if (node.IsSequence()) {
      std::uint64_t size = 1;
      for (auto it = node.begin(); it != node.end(); ++it) {
        auto s = walk(*it);
        if (!s) return s;
        size = addSaturated(size, *s);
      }
      return size;
    }
    if (!node.IsMap()) return 1;

    YAML::Node merge;
    bool merges = false;
    std::unordered_map<std::string, int> firstLine;
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (auto s = walk(it->first); !s) return s;
      if (auto s = walk(it->second); !s) return s;
      if (!it->first.IsScalar()) continue;
      auto [at, added] = firstLine.emplace(it->first.Scalar(), lineOf(it->first));
      if (!added)
        return fail(Error(fmt::format("yaml: line {}: mapping key \"{}\" already defined at line {}",
                                      lineOf(it->first), it->first.Scalar(), at->second)));
      if (isMergeKey(it->first)) {
        merge.reset(it->second);
        merges = true;
      }
    }
    if (merges) {
      if (auto ok = applyMerge(node, merge, firstLine); !ok) return fail(ok.error());
    }

    std::uint64_t size = 1;
    for (auto it = node.begin(); it != node.end(); ++it) {
      // Every key and value here was walked: the mapping's own above, merged ones with their source.
      auto k = walk(it->first);
      auto v = walk(it->second);
      if (!k) return k;
      if (!v) return v;
      size = addSaturated(size, addSaturated(*k, *v));
    }
    return size;
  }

  static Status applyMerge(YAML::Node& node, const YAML::Node& value, std::unordered_map<std::string, int>& present) {
    std::vector<YAML::Node> sources;
    if (value.IsMap()) {
      sources.push_back(value);
    } else if (value.IsSequence()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!it->IsMap()) {
          sources.clear();
          break;
        }
        sources.push_back(*it);
      }
    }
    if (sources.empty() && !(value.IsSequence() && value.size() == 0))
      return fail(Error(
          fmt::format("yaml: line {}: map merge requires map or sequence of maps as the value", lineOf(value))));
    node.remove("<<");
    for (const YAML::Node& source : sources) {
      for (auto it = source.begin(); it != source.end(); ++it) {
        if (it->first.IsScalar()) {
          if (!present.emplace(it->first.Scalar(), lineOf(it->first)).second) continue;
        }
        node.force_insert(it->first, it->second);
      }
    }
    return {};
  }

  std::unordered_map<int, std::vector<Seen>> seen_;
  std::uint64_t distinct_ = 0;
};

Result<YAML::Node> load(std::string_view text) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return fail(Error("yaml: " + e.msg));
    return fail(Error(fmt::format("yaml: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg)));
  }
  try {
    Checker checker;
    auto size = checker.walk(root);
    if (!size) return fail(size.error());
    if (*size > kExpandedLimit && *size / kExpandedRatio > checker.distinct())
      return fail(Error("yaml: document contains excessive aliasing"));
  } catch (const YAML::Exception& e) {
    return fail(Error(std::string("yaml: ") + e.what()));
  }
  return root;
}

}  // namespace

Result<YAML::Node> loadYamlStrict(std::string_view text, std::string_view source) {
  auto root = load(text);
  if (!root && !source.empty()) return fail(Error(fmt::format("{}: {}", source, root.error().text())));
  return root;
}

}  // namespace velka::config
