// The files are included by the assembler at build time (no generated sources to compile);
// the CMake list makes this object depend on them.
#include "report/assets.h"

#define VELKA_STR2(x) #x
#define VELKA_STR(x) VELKA_STR2(x)

#define VELKA_INCBIN(name, file)                         \
  __asm__(".section .rodata\n"                           \
          ".global velka_asset_" #name "\n"              \
          ".balign 16\n"                                 \
          "velka_asset_" #name ":\n"                     \
          ".incbin \"" file "\"\n"                       \
          ".global velka_asset_" #name "_end\n"          \
          "velka_asset_" #name "_end:\n"                 \
          ".byte 0\n"                                    \
          ".previous\n");                                \
  extern "C" const char velka_asset_##name[];            \
  extern "C" const char velka_asset_##name##_end[];

VELKA_INCBIN(font_regular, VELKA_NOTO_DIR "/NotoSans-Regular.ttf")
VELKA_INCBIN(font_bold, VELKA_NOTO_DIR "/NotoSans-Bold.ttf")
VELKA_INCBIN(font_italic, VELKA_NOTO_DIR "/NotoSans-Italic.ttf")
VELKA_INCBIN(font_bold_italic, VELKA_NOTO_DIR "/NotoSans-BoldItalic.ttf")
VELKA_INCBIN(logo, VELKA_ASSETS_DIR "/logo/velka-logo.png")

namespace velka::report::assets {

#define VELKA_VIEW(name) std::string_view(velka_asset_##name, static_cast<std::size_t>(velka_asset_##name##_end - velka_asset_##name))

std::string_view fontRegular() { return VELKA_VIEW(font_regular); }
std::string_view fontBold() { return VELKA_VIEW(font_bold); }
std::string_view fontItalic() { return VELKA_VIEW(font_italic); }
std::string_view fontBoldItalic() { return VELKA_VIEW(font_bold_italic); }
std::string_view logoPng() { return VELKA_VIEW(logo); }

}  // namespace velka::report::assets
