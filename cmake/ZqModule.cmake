# zq_add_module(<deliverable> DIR <name> SOURCES <files...> LIBRARY <file>)
#
# Builds two targets from a module directory:
#   zq_<name>      a static library of the module's sources, for tests and
#                  benchmarks that reach inside the module;
#   <deliverable>  the loadable module <deliverable>.sem: the static library,
#                  the frame, the exported entry points and LIBRARY (the file
#                  that names the module's texts and class). It exports exactly
#                  getModuleProperties and makeModule.
function(zq_add_module deliverable)
  cmake_parse_arguments(ARG "" "DIR;LIBRARY" "SOURCES" ${ARGN})
  set(core zq_${ARG_DIR})

  add_library(${core} STATIC ${ARG_SOURCES})
  target_link_libraries(${core} PUBLIC zq_frame zq_dsp)
  target_include_directories(${core} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${core} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  add_library(${deliverable} MODULE ${ARG_LIBRARY} ${PROJECT_SOURCE_DIR}/frame/entry.cpp)
  target_link_libraries(${deliverable} PRIVATE ${core})
  set_target_properties(${deliverable} PROPERTIES
    PREFIX "" SUFFIX ".sem"
    LIBRARY_OUTPUT_DIRECTORY ${ZQ_MODULE_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  zq_module_link_options(${deliverable})
  set_property(GLOBAL APPEND PROPERTY ZQ_MODULES ${deliverable})
endfunction()

# The link options of every .sem: only the two entry points exported, no
# undefined symbol. On Windows the entry points' dllexport decides what is
# exported, and the runtime (libgcc, libstdc++, winpthread) is linked in
# statically, so that the DLL needs nothing but the system's own DLLs.
function(zq_module_link_options target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -Wl,--no-undefined)
  else()
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/frame/exports.map)
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/frame/exports.map)
    # In the fuzz build the sanitizer and coverage entries a module calls live
    # in the fuzz program that loads it (clang links their runtime statically).
    if(NOT ZQ_BUILD_FUZZ)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()

# zq_add_multichannel(DIR <name> SOURCES <files...> KERNELS <files...>)
#
# The static library zq_<name>_multichannel: the module's many-channel
# processor (SOURCES, built for the baseline instruction set) and its lane
# kernels (KERNELS), compiled once for each width in ZQ_LANE_WIDTHS with
# ZQ_LANE_WIDTH set. Only the 8-lane objects get -mavx2, so nothing else can
# reach an AVX2 instruction. It is never linked into the .sem.
function(zq_add_multichannel)
  cmake_parse_arguments(ARG "" "DIR" "SOURCES;KERNELS" ${ARGN})
  set(core zq_${ARG_DIR})
  set(target ${core}_multichannel)
  add_library(${target} STATIC ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC ${core})
  foreach(width ${ZQ_LANE_WIDTHS})
    add_library(${target}_w${width} OBJECT ${ARG_KERNELS})
    target_link_libraries(${target}_w${width} PRIVATE ${core})
    target_compile_definitions(${target}_w${width} PRIVATE ZQ_LANE_WIDTH=${width})
    # Lane values never cross a call between objects, so the note that
    # 32-byte vector arguments pass differently without AVX does not apply.
    target_compile_options(${target}_w${width} PRIVATE -Wno-psabi)
    if(width EQUAL 8)
      target_compile_options(${target}_w${width} PRIVATE -mavx2)
    endif()
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_w${width}>)
  endforeach()
  if("8" IN_LIST ZQ_LANE_WIDTHS)
    target_compile_definitions(${target} PUBLIC ZQ_HAVE_LANES_8=1)
  endif()
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
