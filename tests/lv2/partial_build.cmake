# A build that stops short of the bundle (here: one module only, as the
# examples' build does) must leave no zq.lv2 in the scanned folder: an empty
# or half-made bundle there breaks every LV2 host's scan.
#   cmake -DSOURCE=<project> -DSCRATCH=<empty dir> -P partial_build.cmake
set(build ${SCRATCH}/build)
file(REMOVE_RECURSE ${SCRATCH})
execute_process(
  COMMAND ${CMAKE_COMMAND} -G Ninja -S ${SOURCE} -B ${build}
    -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_BENCH=OFF -DZQ_BUILD_TOOLS=OFF
  OUTPUT_QUIET RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring a scratch build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target zq-zuvi
  OUTPUT_QUIET RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building zq-zuvi alone failed")
endif()
if(EXISTS ${build}/lv2/zq.lv2)
  message(FATAL_ERROR "a build without the bundle left ${build}/lv2/zq.lv2 behind")
endif()
file(REMOVE_RECURSE ${SCRATCH})
