#pragma once
// The embedded Noto Sans faces as cairo font faces (loaded once through FreeType).

typedef struct _cairo_font_face cairo_font_face_t;

namespace velka::report {

/// Family "NotoSans": regular, "B", "BI" and "I".
enum class FontStyle { Regular = 0, Bold = 1, BoldItalic = 2, Italic = 3 };

/// The face, or nullptr when the embedded font could not be loaded.
cairo_font_face_t* notoSans(FontStyle style);

}  // namespace velka::report
