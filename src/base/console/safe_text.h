#pragma once
// Text that came from elsewhere (server headers, fault strings, page titles) made harmless for
// a terminal: a control character in it could move the cursor, clear the screen or retitle the
// window, so each one is shown as an escape instead of being sent to the console.

#include <string>
#include <string_view>

namespace velka::console {

/// Whether line breaks and tabs of the text are kept (output that spans several lines, such
/// as a template's) or shown as escapes like every other control (a table cell, one line).
enum class LineBreaks { escape, keep };

/// `text` with every C0 control (U+0000..U+001F), DEL and every C1 control (U+0080..U+009F,
/// as UTF-8) replaced by a visible escape: `\x1b` for a C0 control or DEL, `\u009b` for a C1
/// control. Bytes that are not valid UTF-8 are shown as `\xNN` each, so a terminal reading
/// eight-bit controls cannot meet one either. Valid UTF-8 is kept as it is. With
/// `LineBreaks::keep`, line feeds and tabs are kept; a carriage return is always escaped (it
/// would let the text overwrite what the line shows). Never fails.
std::string safeText(std::string_view text, LineBreaks lineBreaks = LineBreaks::escape);

}  // namespace velka::console
