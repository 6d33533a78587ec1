#pragma once
// The test workspace's answer to a sync request ({"servers":[...]} and the like): the sent
// records, each with an "id" of its own. Inventories of a hundred thousand records are answered
// from their text: one validating pass finds where each record lies, and the answer is made
// piece by piece from those bytes with the "id" spliced in, without a document tree.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::testing {

/// Whether `body` is valid JSON, an object, and has the member `member` (of any value); the
/// same validating pass, without a document tree.
bool hasMember(std::string_view body, std::string_view member);

class SyncAnswer {
 public:
  /// The records of list `member` of the JSON object `body` (its last occurrence, as a parser
  /// keeps it); nullopt when `body` is not valid JSON, not an object, or the member is missing
  /// or not a list. `body` must outlive the answer.
  static std::optional<SyncAnswer> scan(std::string_view body, std::string_view member);

  std::size_t count() const { return elements_.size(); }

  /// Numbers the records from `firstId` on. An object gets "id" after its members (in place of
  /// one it has); anything else becomes {"id":N}.
  void number(long firstId);

  /// Length of the whole answer text (after number()).
  std::size_t size() const { return size_; }

  /// Appends the next records' text to `out`, stopping once it has grown by `limit` bytes or
  /// more; false when nothing was left.
  bool next(std::string& out, std::size_t limit);

  /// The whole answer text.
  std::string text();

 private:
  enum class Kind { Object, EmptyObject, ObjectWithId, Other };
  struct Element {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past its last byte
    Kind kind = Kind::Other;
  };
  friend class SyncScanner;

  void append(std::string& out, std::size_t index) const;

  std::string_view body_;
  std::vector<Element> elements_;
  std::map<std::size_t, std::string> rewritten_;  // objects with an "id" of their own, re-encoded
  long firstId_ = 0;
  std::size_t size_ = 2;
  std::size_t next_ = 0;
  bool opened_ = false;
  bool closed_ = false;
};

}  // namespace velka::testing
