# Builds both probes; the same-layer one must succeed and the upper-layer one must fail, and fail
# because its include is not found.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target layer_probe_same_layer
                RESULT_VARIABLE same OUTPUT_VARIABLE same_out ERROR_VARIABLE same_out)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "a header of the library's own layer did not compile:\n${same_out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target layer_probe_upper_layer
                RESULT_VARIABLE upper OUTPUT_VARIABLE upper_out ERROR_VARIABLE upper_out)
if(upper EQUAL 0)
  message(FATAL_ERROR "the engine core compiled an include of the Lua binding: the layers are not enforced")
endif()
if(NOT upper_out MATCHES "platform/lua/env.h")
  message(FATAL_ERROR "the upper-layer probe failed for another reason:\n${upper_out}")
endif()
message(STATUS "layers enforced: the upper-layer include was refused")
