// The files are included by the assembler at build time (no generated sources to compile);
// the CMake list makes this object depend on them.
#include "report/assets.h"

#include "base/embed.h"

VELKA_EMBED(font_regular, VELKA_NOTO_DIR "/NotoSans-Regular.ttf")
VELKA_EMBED(font_bold, VELKA_NOTO_DIR "/NotoSans-Bold.ttf")
VELKA_EMBED(font_italic, VELKA_NOTO_DIR "/NotoSans-Italic.ttf")
VELKA_EMBED(font_bold_italic, VELKA_NOTO_DIR "/NotoSans-BoldItalic.ttf")
VELKA_EMBED(logo, VELKA_ASSETS_DIR "/logo/velka-logo.png")

namespace velka::report::assets {

std::string_view fontRegular() { return VELKA_EMBEDDED(font_regular); }
std::string_view fontBold() { return VELKA_EMBEDDED(font_bold); }
std::string_view fontItalic() { return VELKA_EMBEDDED(font_italic); }
std::string_view fontBoldItalic() { return VELKA_EMBEDDED(font_bold_italic); }
std::string_view logoPng() { return VELKA_EMBEDDED(logo); }

}  // namespace velka::report::assets
