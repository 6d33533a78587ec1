#pragma once
// Resources carried inside the program: the four Noto Sans faces (from Debian's
// fonts-noto-core, OFL-1.1) and the product logo (assets/logo).

#include <string_view>

namespace velka::report::assets {

std::string_view fontRegular();
std::string_view fontBold();
std::string_view fontItalic();
std::string_view fontBoldItalic();
/// PNG, 431 x 147 pixels, transparent background.
std::string_view logoPng();

}  // namespace velka::report::assets
