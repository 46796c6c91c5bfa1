# Build helpers shared by every folder.

set(QUEN_ROOT ${CMAKE_CURRENT_SOURCE_DIR})

add_library(quen_options INTERFACE)
target_compile_options(quen_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
# LLVM's linker where it is installed: the sanitizer tree links some eighty executables, and the
# default linker spends minutes of a fresh build on them.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld QUEN_HAS_LLD)
if(QUEN_HAS_LLD)
  target_link_options(quen_options INTERFACE -fuse-ld=lld)
endif()
if(QUEN_SANITIZE)
  target_compile_options(quen_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Native code that leaves the Lua stack out of balance stops the run where it happened.
  target_compile_definitions(quen_options INTERFACE QUEN_LUA_STACK_CHECKS=1)
  target_link_options(quen_options INTERFACE -fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Debian's RapidJSON adds an offset to a null pointer inside its stack on every parse; clang's
    # UBSan reports that, gcc's does not.
    target_compile_options(quen_options INTERFACE -fno-sanitize=pointer-overflow)
  endif()
endif()

if(QUEN_FUZZ)
  # Coverage for the fuzzer's guidance in the code the fuzz targets feed, not only in the targets.
  target_compile_options(quen_options INTERFACE -fsanitize=fuzzer-no-link
    -fsanitize-coverage-allowlist=${QUEN_ROOT}/fuzz/coverage_allowlist.txt)
endif()

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt, in name order,
# so that a new module needs no edit to a shared file.
function(quen_add_subdirs)
  # CONFIGURE_DEPENDS: a folder added later is found by the next build of an existing tree.
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A folder is a library, and only what links a library sees its headers. Each library gets an
# include folder of its own in the build tree, holding links to the headers of its source folder
# (not of sub-folders, which are libraries of their own) under the path code includes them by:
# "platform/core/object.h" for src/platform/core, "tools/devserver/server.h" for tools/devserver.
# Nothing else of the tree is on any include path, so an include that climbs a layer fails to
# compile.
function(quen_expose_headers target scope)
  file(RELATIVE_PATH rel ${QUEN_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^src/" "" include_path "${rel}")
  set(farm ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${farm})
  file(MAKE_DIRECTORY ${farm}/${include_path})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  foreach(header IN LISTS headers)
    get_filename_component(header_name ${header} NAME)
    file(CREATE_LINK ${header} ${farm}/${include_path}/${header_name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${farm})
endfunction()

# quen_library(NAME SOURCES ... [LIBS ...]): LIBS are exactly the layers below it that it uses.
function(quen_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${Q_SOURCES})
  quen_expose_headers(${name} PUBLIC)
  target_link_libraries(${name} PUBLIC quen_options ${Q_LIBS})
endfunction()

# quen_header_library(NAME [LIBS ...]): a folder of headers only (test and benchmark support).
function(quen_header_library name)
  cmake_parse_arguments(Q "" "" "LIBS" ${ARGN})
  add_library(${name} INTERFACE)
  quen_expose_headers(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE quen_options ${Q_LIBS})
endfunction()

# quen_command(NAME SOURCES ... LIBS ...): a subcommand of `quen` that a tool contributes. Its
# objects are linked into the executable whole, so that its registrar runs.
function(quen_command name)
  cmake_parse_arguments(Q "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${Q_SOURCES})
  target_link_libraries(${name} PUBLIC quen_options quen_cli ${Q_LIBS})
  set_property(GLOBAL APPEND PROPERTY QUEN_COMMANDS ${name})
endfunction()

# quen_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest suite, run by ctest. Tests find their fixtures through QUEN_SOURCE_DIR.
function(quen_test name)
  cmake_parse_arguments(Q "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE quen_options quen_test_support ${Q_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  quen_expose_headers(${name} PRIVATE)
  target_compile_definitions(${name} PRIVATE QUEN_SOURCE_DIR="${QUEN_ROOT}" QUEN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${Q_TIMEOUT} LABELS "${Q_LABELS}")
endfunction()

# quen_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark program, built and run by `make bench`
# only (not part of the default build, which the tests share).
function(quen_bench name)
  cmake_parse_arguments(Q "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE quen_options quen_bench_support quen_test_support ${Q_LIBS} benchmark::benchmark)
  quen_expose_headers(${name} PRIVATE)
  target_compile_definitions(${name} PRIVATE QUEN_SOURCE_DIR="${QUEN_ROOT}")
  set_property(GLOBAL APPEND PROPERTY QUEN_BENCHES ${name})
endfunction()

# quen_fuzz(NAME SOURCES ... [LIBS ...] [CORPUS dir])
# With QUEN_FUZZ (clang) the target is a libFuzzer binary. Otherwise it is linked with a small
# driver that replays every file of the corpus folder, and ctest runs that replay, so the corpus
# stays a regression suite in every build, the sanitizer build included.
function(quen_fuzz name)
  cmake_parse_arguments(Q "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE quen_options ${Q_LIBS})
  quen_expose_headers(${name} PRIVATE)
  if(QUEN_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${QUEN_ROOT}/fuzz/replay_main.cpp)
    if(Q_CORPUS)
      add_test(NAME ${name} COMMAND ${name} ${Q_CORPUS})
      set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
    endif()
  endif()
endfunction()
