# Third-party libraries as link targets `velka_dep_<name>`.
#
# A target with the property VELKA_STATIC_DEPS set (the shipped binary) links the static
# archives, so the dynamic loader has nothing to map at start-up but the C library: each
# shared library costs a command like `velka version` more than its own work. Every other
# target (tests, test servers) links the shared libraries as usual. The libraries that only
# some commands need (libcurl, cairo, libarchive) are not linked at all; they are opened on first use
# (src/base/lazy_library.h).

define_property(TARGET PROPERTY VELKA_STATIC_DEPS
  BRIEF_DOCS "Link third-party libraries statically"
  FULL_DOCS "Set on an executable to link the velka_dep_* libraries from their static archives.")

set(velka_static_wanted "$<BOOL:$<TARGET_PROPERTY:VELKA_STATIC_DEPS>>")

# velka_dependency(NAME SHARED <targets or libraries> STATIC <archive names> [STATIC_EXTRA <libraries>])
# Falls back to the shared form everywhere when an archive is missing.
function(velka_dependency name)
  cmake_parse_arguments(dep "" "" "SHARED;STATIC;STATIC_EXTRA" ${ARGN})
  set(archives "")
  foreach(archive ${dep_STATIC})
    string(MAKE_C_IDENTIFIER "${archive}" id)
    find_library(VELKA_ARCHIVE_${id} NAMES ${archive})
    if(NOT VELKA_ARCHIVE_${id})
      message(STATUS "No ${archive}: the binary links ${name} as a shared library")
      set(archives "")
      break()
    endif()
    list(APPEND archives ${VELKA_ARCHIVE_${id}})
  endforeach()
  add_library(velka_dep_${name} INTERFACE)
  if(NOT archives)
    target_link_libraries(velka_dep_${name} INTERFACE ${dep_SHARED})
    return()
  endif()
  foreach(item ${dep_SHARED})
    target_link_libraries(velka_dep_${name} INTERFACE "$<$<NOT:${velka_static_wanted}>:${item}>")
  endforeach()
  foreach(item ${archives} ${dep_STATIC_EXTRA})
    target_link_libraries(velka_dep_${name} INTERFACE "$<${velka_static_wanted}:${item}>")
  endforeach()
  # Headers come from the shared form's usage requirements in either case.
  foreach(item ${dep_SHARED})
    if(TARGET ${item})
      target_include_directories(velka_dep_${name} SYSTEM INTERFACE
        "$<TARGET_PROPERTY:${item},INTERFACE_INCLUDE_DIRECTORIES>")
    endif()
  endforeach()
endfunction()

find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

velka_dependency(re2 SHARED PkgConfig::RE2 STATIC libre2.a STATIC_EXTRA Threads::Threads)
velka_dependency(yamlcpp SHARED PkgConfig::YAMLCPP STATIC libyaml-cpp.a)
velka_dependency(crypto SHARED OpenSSL::Crypto STATIC libcrypto.a STATIC_EXTRA ${CMAKE_DL_LIBS} Threads::Threads)
velka_dependency(sqlite3 SHARED SQLite::SQLite3 STATIC libsqlite3.a STATIC_EXTRA m ${CMAKE_DL_LIBS} Threads::Threads)
velka_dependency(pugixml SHARED PkgConfig::PUGIXML STATIC libpugixml.a)
velka_dependency(uuid SHARED uuid STATIC libuuid.a)
velka_dependency(utf8proc SHARED PkgConfig::UTF8PROC STATIC libutf8proc.a)

# Host names of the web analysis (IDNA).
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
velka_dependency(idn2 SHARED PkgConfig::IDN2 STATIC libidn2.a libunistring.a)

# Headers of the libraries opened on first use; nothing is linked.
find_package(CURL REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-ft cairo-pdf cairo-png freetype2)
add_library(velka_headers_curl INTERFACE)
target_include_directories(velka_headers_curl SYSTEM INTERFACE
  "$<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>")
find_package(LibArchive REQUIRED)
add_library(velka_headers_archive INTERFACE)
target_include_directories(velka_headers_archive SYSTEM INTERFACE ${LibArchive_INCLUDE_DIRS})
pkg_check_modules(LDNS REQUIRED IMPORTED_TARGET ldns)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
add_library(velka_headers_web INTERFACE)
target_include_directories(velka_headers_web SYSTEM INTERFACE
  "$<TARGET_PROPERTY:PkgConfig::LDNS,INTERFACE_INCLUDE_DIRECTORIES>"
  "$<TARGET_PROPERTY:PkgConfig::GUMBO,INTERFACE_INCLUDE_DIRECTORIES>")
add_library(velka_headers_cairo INTERFACE)
target_include_directories(velka_headers_cairo SYSTEM INTERFACE
  "$<TARGET_PROPERTY:PkgConfig::CAIRO,INTERFACE_INCLUDE_DIRECTORIES>")
target_compile_options(velka_headers_cairo INTERFACE "$<TARGET_PROPERTY:PkgConfig::CAIRO,INTERFACE_COMPILE_OPTIONS>")
