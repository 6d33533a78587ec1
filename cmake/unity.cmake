# Unity builds: each library's files compiled in batches of 16, so the headers they share (the
# standard library, nlohmann/json, fmt) are parsed and their templates instantiated once a batch
# instead of once a file. A clean build costs a fraction of the processor time; an edit
# recompiles its whole batch, so the build scripts turn it on for a new build folder and a
# developer's own folder may leave it off.
option(VELKA_UNITY "Compile the libraries' files in batches (unity build)" OFF)

# Files whose own names clash with a neighbour's in a batch; each is compiled alone.
set(velka_unity_alone
  src/api/records.cpp
  src/archive/zip.cpp
  src/base/console/spinner.cpp
  src/cmd/analyze/logs/logs.cpp
  src/cmd/analyze/logs/upload/upload.cpp
  src/cmd/analyze/web/web.cpp
  src/cmd/discover/discover.cpp
  src/cmd/request/request.cpp
  src/cmd/restore/restore.cpp
  src/cmd/sync/dbs/dbs.cpp
  src/cmd/sync/servers/servers.cpp
  src/config/file_write.cpp
  src/logs/process.cpp
  src/reader/json_scan.cpp
  src/sync/send.cpp
  src/web/output.cpp
  src/zonerake/zone_reader.cpp
)

# Called once every library exists.
function(velka_use_unity_builds)
  if(NOT VELKA_UNITY)
    return()
  endif()
  file(GLOB subsystem_dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/src/*)
  foreach(dir ${subsystem_dirs})
    if(NOT IS_DIRECTORY ${dir} OR NOT EXISTS ${dir}/CMakeLists.txt)
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
      endif()
    endforeach()
  endforeach()
  foreach(file ${velka_unity_alone})
    string(REGEX REPLACE "^(src/[^/]+)/.*" "\\1" dir ${file})
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
