#pragma once
// Files compiled into the binary by the assembler (no generated sources): VELKA_EMBED(name,
// "path") at namespace scope in one .cpp defines the symbols, VELKA_EMBEDDED(name) is the
// file's bytes as a std::string_view. The including target's CMake list should make that
// object depend on the files (OBJECT_DEPENDS) so that edits rebuild it.

#include <cstddef>
#include <string_view>

#define VELKA_EMBED(name, file)                          \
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

#define VELKA_EMBEDDED(name) \
  std::string_view(velka_asset_##name, static_cast<std::size_t>(velka_asset_##name##_end - velka_asset_##name))
