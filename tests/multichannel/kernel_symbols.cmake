# cmake -DNM=<nm> -DOBJECTS=<object;...> -P kernel_symbols.cmake
# Fails naming every weak or unique symbol an 8-lane kernel object defines
# that is not code over its own 8-wide lane types: such a symbol is code or
# data other objects may share, which an object compiled for its own
# instruction set must not provide.
foreach(object ${OBJECTS})
  execute_process(COMMAND ${NM} -C --defined-only ${object}
    OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} could not read ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(shared "")
  foreach(line ${lines})
    if(line MATCHES "^[0-9a-fA-F]* [WVu] " AND NOT line MATCHES "(Lanes|LaneMask)<[a-z0-9_]+, 8>")
      string(APPEND shared "\n  ${line}")
    endif()
  endforeach()
  if(shared)
    message(FATAL_ERROR "${object} defines symbols other objects may share; keep scalar code "
      "and shared inline functions out of lane kernels, or make them inline into them:${shared}")
  endif()
endforeach()
