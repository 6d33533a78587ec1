#pragma once
// UTF-8 checks shared by the writers that must not pass on invalid text.

#include <cstddef>
#include <string_view>

namespace velka::utf8 {

/// Length of the valid UTF-8 sequence at the start of `s` (its code point in `cp`), or 0 when
/// it is not valid: overlong forms, surrogates, code points past U+10FFFF and cut sequences
/// are invalid. `s` must not be empty.
std::size_t sequenceLength(std::string_view s, char32_t& cp);

/// Offset of the first byte that does not start a valid sequence, or npos when all of `s` is
/// valid UTF-8.
std::size_t firstInvalid(std::string_view s);

}  // namespace velka::utf8
