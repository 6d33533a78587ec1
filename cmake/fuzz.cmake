# Fuzz targets. Every src/<subsystem>/.../<name>_fuzz.cpp drives one parser of outside input
# through `LLVMFuzzerTestOneInput` and becomes the executable `<name>_fuzz`, linked with its
# subsystem's library (velka_<subsystem>; the subsystem's own source glob leaves the file out).
#
# With VELKA_FUZZ=ON (clang 19 only; scripts/fuzz.sh sets up build-fuzz/) every library is
# built with coverage instrumentation under AddressSanitizer and UndefinedBehaviorSanitizer and
# the targets are libFuzzer binaries. Otherwise each target is linked with a small driver that
# replays the stored inputs of tests/fuzz-corpus/<name>/ (every input that ever crashed it,
# plus a few seeds), run by ctest as `fuzz_replay_<name>`, so a fixed crash stays fixed.

option(VELKA_FUZZ "Build the *_fuzz targets as libFuzzer binaries (clang, ASan+UBSan)" OFF)
if(VELKA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELKA_FUZZ needs clang (scripts/fuzz.sh configures clang++-19)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Called once every library exists.
function(velka_add_fuzz_targets)
  file(GLOB_RECURSE fuzz_sources RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/*_fuzz.cpp)
  list(SORT fuzz_sources)
  foreach(source ${fuzz_sources})
    get_filename_component(stem ${source} NAME_WE)  # "<name>_fuzz"
    string(REGEX REPLACE "_fuzz$" "" name ${stem})
    string(REGEX REPLACE "^src/([^/]+)/.*" "\\1" subsystem ${source})
    # The command tree is one large library; a target there drives the one file beside it
    # (src/cmd/request/csv_fuzz.cpp: csv.cpp) on the base library instead.
    set(beside "")
    if(subsystem STREQUAL "cmd")
      string(REGEX REPLACE "_fuzz\\.cpp$" ".cpp" beside ${source})
      set(beside ${PROJECT_SOURCE_DIR}/${beside})
      set(subsystem base)
    endif()
    set(library velka_${subsystem})
    # zonerake is a program of its own; its library keeps out of the velka_* set.
    if(NOT TARGET ${library} AND TARGET ${subsystem}_core)
      set(library ${subsystem}_core)
    endif()
    if(NOT TARGET ${library})
      message(FATAL_ERROR "${source}: no library ${library} to link")
    endif()
    if(VELKA_FUZZ)
      add_executable(${stem} ${PROJECT_SOURCE_DIR}/${source} ${beside})
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
    else()
      add_executable(${stem} ${PROJECT_SOURCE_DIR}/${source} ${beside}
                     ${PROJECT_SOURCE_DIR}/tests/support/fuzz/replay_main.cpp)
      add_test(NAME fuzz_replay_${name} COMMAND ${stem} ${PROJECT_SOURCE_DIR}/tests/fuzz-corpus/${name})
      set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS fuzz)
    endif()
    target_link_libraries(${stem} PRIVATE ${library})
    target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fuzz)
    set_target_properties(${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endforeach()
endfunction()
