# zqhost for Windows, included by tools/CMakeLists.txt: render (32-bit float WAV
# output, no input files) and info (no measured corners), built with
# ZQHOST_MINIMAL. Debian has no Windows builds of libsndfile or FFTW, and
# validate forks; minimal_commands.cpp answers plot and validate.
#
# CLI11 and nlohmann-json are header-only, so Debian's headers serve the
# target too; only their own directories are linked into the build tree, so
# that nothing else of the build machine's /usr/include can shadow the
# target's headers.
set(header_dir ${CMAKE_BINARY_DIR}/header-only)
foreach(header CLI/CLI.hpp nlohmann/json.hpp)
  get_filename_component(name ${header} DIRECTORY)
  find_path(ZQ_${name}_INCLUDE_DIR ${header} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(MAKE_DIRECTORY ${header_dir})
  file(CREATE_LINK ${ZQ_${name}_INCLUDE_DIR}/${name} ${header_dir}/${name} SYMBOLIC)
endforeach()

set(tools ${CMAKE_CURRENT_SOURCE_DIR})
add_executable(zqhost
  ${tools}/cli/main.cpp ${tools}/cli/info.cpp ${tools}/cli/render.cpp ${tools}/cli/minimal_commands.cpp
  ${tools}/engine/rig.cpp ${tools}/engine/patch.cpp ${tools}/engine/signals.cpp
  ${tools}/engine/audio_file.cpp ${tools}/common/module_files.cpp ${tools}/common/text.cpp)
target_compile_definitions(zqhost PRIVATE ZQHOST_MINIMAL)
target_include_directories(zqhost PRIVATE ${tools}/cli ${tools}/engine ${tools}/common
  ${tools}/measure ${header_dir})
target_link_libraries(zqhost PRIVATE zq_host zq_catalog)
set_target_properties(zqhost PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# GCC 12 at -O3 warns falsely about "text" + std::string (its bug 105651).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(zqhost PRIVATE -Wno-restrict)
endif()
