# Shared helpers for the project's libraries and tests.

set(TESSARINE_WARNINGS -Wall -Wextra -Werror)
# Test code is built for a quick build rather than quick code: the code under
# test keeps the build's optimisation, the tests' own code is not optimised,
# and line tables are enough for their backtraces. The sanitizer executables
# build the code under test too, at -O1, as the sanitizers advise.
set(TESSARINE_TEST_OPTIMIZATION $<$<CONFIG:RelWithDebInfo>:-O0> $<$<CONFIG:RelWithDebInfo>:-g1>)
set(TESSARINE_SANITIZER_TEST_OPTIMIZATION $<$<CONFIG:RelWithDebInfo>:-O1> $<$<CONFIG:RelWithDebInfo>:-g1>)

# In a unity unit every file but the first counts as a header for GCC, which
# then warns about coroutine frames that hold a type of the file's own.
if(TESSARINE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TESSARINE_WARNINGS -Wno-subobject-linkage)
endif()

# The test executables precompile what nearly every test file includes:
# GoogleTest, gmock, nlohmann-json and the standard headers around them.
# Turning it off builds each file on its own includes (to check that a file
# includes what it uses).
option(TESSARINE_PRECOMPILED_HEADERS "Precompile the common headers of the libraries and the test executables" ON)
set(TESSARINE_TEST_PRECOMPILED_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
  <algorithm> <chrono> <filesystem> <functional> <map> <memory> <optional> <string> <string_view> <vector>)
# Every test executable is compiled with the same options that a precompiled
# header checks (position-independent code, as Qt requires; _REENTRANT, which
# libpulse's flags bring and glibc's headers test), so the executables without
# headers of their own share one precompiled header, built once.
set(TESSARINE_TEST_SHARED_OPTIONS -fPIC)
set(TESSARINE_SHARED_DEFINITIONS _REENTRANT)

# The libraries share one precompiled header too: the standard headers and
# nlohmann-json, which most of their files include. They are all built as
# position-independent code already, with _REENTRANT as the tests.
set(TESSARINE_LIBRARY_PRECOMPILED_HEADERS
  <nlohmann/json.hpp>
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <coroutine> <deque> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
  <unordered_map> <variant> <vector>)

# tessarine_shared_precompiled_headers(<target> HEADERS ... [OPTIONS ...] [LINK ...])
# The target that builds a precompiled header for others to reuse
# (REUSE_FROM): compiled with the project's warnings, _REENTRANT and OPTIONS,
# which must be those of every target that reuses it.
function(tessarine_shared_precompiled_headers target)
  cmake_parse_arguments(ARG "" "" "HEADERS;OPTIONS;LINK" ${ARGN})
  set(source ${PROJECT_BINARY_DIR}/${target}/shared.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// ${target} is built with this file.\n")
  add_library(${target} STATIC ${source})
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE ${TESSARINE_WARNINGS} ${ARG_OPTIONS})
  target_compile_definitions(${target} PRIVATE ${TESSARINE_SHARED_DEFINITIONS})
  target_link_libraries(${target} PRIVATE ${ARG_LINK})
  target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
  tessarine_ccache_precompiled_headers(${target})
endfunction()

# tessarine_test_precompiled_headers() and tessarine_library_precompiled_headers():
# the two shared headers; call each once, before the first tessarine_test()
# or tessarine_library().
function(tessarine_test_precompiled_headers)
  if(TESSARINE_PRECOMPILED_HEADERS)
    find_package(nlohmann_json REQUIRED)
    tessarine_shared_precompiled_headers(tessarine_test_precompiled_headers
      HEADERS ${TESSARINE_TEST_PRECOMPILED_HEADERS}
      OPTIONS ${TESSARINE_TEST_OPTIMIZATION} ${TESSARINE_TEST_SHARED_OPTIONS}
      LINK GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  endif()
endfunction()

function(tessarine_library_precompiled_headers)
  if(TESSARINE_PRECOMPILED_HEADERS)
    find_package(nlohmann_json REQUIRED)
    tessarine_shared_precompiled_headers(tessarine_library_precompiled_headers
      HEADERS ${TESSARINE_LIBRARY_PRECOMPILED_HEADERS}
      LINK nlohmann_json::nlohmann_json)
  endif()
endfunction()

# ccache caches files built on a precompiled header only when told that the
# header's macros and time stamps may be ignored.
function(tessarine_ccache_precompiled_headers name)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# tessarine_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Creates the static library tessarine_<name>; headers are included as
# "<folder>/<Header>.h" from src/.
function(tessarine_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(tessarine_${name} STATIC ${ARG_SOURCES})
  # The layer is the folder under src/ that the library is defined in.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" layer "${folder}")
  set_property(GLOBAL APPEND PROPERTY TESSARINE_LIBRARIES tessarine_${name})
  set_target_properties(tessarine_${name} PROPERTIES TESSARINE_LAYER "${layer}")
  target_include_directories(tessarine_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(tessarine_${name} PRIVATE ${TESSARINE_WARNINGS})
  target_link_libraries(tessarine_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(tessarine_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_definitions(tessarine_${name} PRIVATE ${TESSARINE_SHARED_DEFINITIONS})
  if(TESSARINE_PRECOMPILED_HEADERS)
    target_precompile_headers(tessarine_${name} REUSE_FROM tessarine_library_precompiled_headers)
    tessarine_ccache_precompiled_headers(tessarine_${name})
  endif()
endfunction()

# tessarine_test(<name> SOURCES ... DEPS ... [ENVIRONMENT ...] [TIMEOUT <s>]
#                [PRECOMPILE_HEADERS <header>...])
# One GoogleTest executable per library; every case becomes its own CTest test.
# PRECOMPILE_HEADERS adds headers of that executable's own to its precompiled
# ones (the Qt modules of the widget tests).
#
# In the sanitizer build (TESSARINE_SANITIZE) only the executables named in
# TESSARINE_SANITIZER_TESTS are built (target tessarine_sanitizer_tests) and
# registered, their cases labelled "sanitized"; the others stay out of it.
if(TESSARINE_SANITIZE)
  add_custom_target(tessarine_sanitizer_tests)
endif()
function(tessarine_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;ENVIRONMENT;PRECOMPILE_HEADERS" ${ARGN})
  set(registered ON)
  if(TESSARINE_SANITIZE AND NOT name IN_LIST TESSARINE_SANITIZER_TESTS)
    set(registered OFF)
  endif()
  if(registered)
    add_executable(${name} ${ARG_SOURCES})
  else()
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  endif()
  target_compile_options(${name} PRIVATE
    ${TESSARINE_WARNINGS} ${TESSARINE_TEST_OPTIMIZATION} ${TESSARINE_TEST_SHARED_OPTIONS})
  target_compile_definitions(${name} PRIVATE ${TESSARINE_SHARED_DEFINITIONS})
  if(TESSARINE_PRECOMPILED_HEADERS)
    if(ARG_PRECOMPILE_HEADERS)
      target_precompile_headers(${name} PRIVATE ${TESSARINE_TEST_PRECOMPILED_HEADERS} ${ARG_PRECOMPILE_HEADERS})
    else()
      target_precompile_headers(${name} REUSE_FROM tessarine_test_precompiled_headers)
    endif()
    tessarine_ccache_precompiled_headers(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tessarine_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TESSARINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TESSARINE_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/resources"
    TESSARINE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT registered)
    return()
  endif()
  # Only the properties that have a value: an empty one is dropped on its
  # way to the discovered tests, and the next name would be taken for its
  # value (LABELS as the environment, the label lost).
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(TESSARINE_SANITIZE)
    add_dependencies(tessarine_sanitizer_tests ${name})
    list(APPEND properties LABELS sanitized)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# A ThreadSanitizer build of tests that use only the plain shared helpers
# (below) leaves every other helper of tests/support out: the rigs that need
# an X server, a Wayland compositor, a desktop's shell, SQLite packs, a private
# session bus or the private sound servers, with what they would need to link.
# A new rig is left out without being named here.
set(TESSARINE_TSAN_TEST_SUPPORT TempDir ChildProcess SpeechFixture SpokenStream InterruptedWrite Waiting)
file(GLOB TESSARINE_TSAN_UNUSED_TEST_SUPPORT RELATIVE ${PROJECT_SOURCE_DIR}/tests/support
  ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
list(TRANSFORM TESSARINE_TSAN_UNUSED_TEST_SUPPORT REPLACE "\\.cpp$" "")
list(REMOVE_ITEM TESSARINE_TSAN_UNUSED_TEST_SUPPORT ${TESSARINE_TSAN_TEST_SUPPORT})
list(JOIN TESSARINE_TSAN_UNUSED_TEST_SUPPORT "|" TESSARINE_TSAN_UNUSED_TEST_SUPPORT)
set(TESSARINE_TSAN_UNUSED_TEST_SUPPORT "/tests/support/(${TESSARINE_TSAN_UNUSED_TEST_SUPPORT})\\.cpp$")

# tessarine_tsan_test(<name> TEST <ctest name> SOURCES ... LIBRARIES ...
#                     [EXCLUDE <regex>] [LINK ...])
# The given sources once more under ThreadSanitizer, run as one CTest test: the
# sources of LIBRARIES are built again into the executable with
# -fsanitize=thread (Debian's GTest is not instrumented; it runs on the test's
# thread only). Sources matching EXCLUDE stay out; LINK adds libraries those
# sources need beyond JSON, ICU and GTest.
# The sanitizer build leaves these out (ThreadSanitizer does not mix with
# AddressSanitizer).
function(tessarine_tsan_test name)
  if(TESSARINE_SANITIZE)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TEST;EXCLUDE" "SOURCES;LIBRARIES;LINK" ${ARGN})
  set(sources ${ARG_SOURCES})
  foreach(library IN LISTS ARG_LIBRARIES)
    get_target_property(library_sources ${library} SOURCES)
    get_target_property(library_dir ${library} SOURCE_DIR)
    list(TRANSFORM library_sources PREPEND ${library_dir}/ REGEX "^[^/]")
    list(APPEND sources ${library_sources})
  endforeach()
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  find_package(ICU REQUIRED COMPONENTS uc i18n data)
  find_package(nlohmann_json REQUIRED)
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${TESSARINE_WARNINGS} ${TESSARINE_SANITIZER_TEST_OPTIMIZATION}
    -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=thread)
  if(TESSARINE_PRECOMPILED_HEADERS)
    target_precompile_headers(${name} PRIVATE ${TESSARINE_TEST_PRECOMPILED_HEADERS})
  endif()
  target_compile_definitions(${name} PRIVATE
    TESSARINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TESSARINE_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/resources"
    TESSARINE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE
    nlohmann_json::nlohmann_json ${ARG_LINK} ICU::uc ICU::i18n ICU::data Threads::Threads
    GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${ARG_TEST} COMMAND ${name})
  set_tests_properties(${ARG_TEST} PROPERTIES
    TIMEOUT 900 ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
endfunction()

# tessarine_bench(<name> SOURCES ... DEPS ...): a Google Benchmark executable
# bench_<name>, placed in build/bench/. The benchmarks are built by the target
# tessarine_benchmarks (`make bench`), not by the default build.
function(tessarine_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  add_dependencies(tessarine_benchmarks bench_${name})
  target_compile_options(bench_${name} PRIVATE ${TESSARINE_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_definitions(bench_${name} PRIVATE TESSARINE_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/resources")
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# tessarine_check_layers(<layer>...): fails the configure step when the
# libraries break the layer order given (bottom first):
# - a library links or includes only libraries and headers of its own layer
#   or of the layers listed before it;
# - only the composition root (app) and test doubles link an implementation
#   of a platform interface (tessarine_platform_<name>);
# - only test doubles (tessarine_*_testing) link test doubles.
# Includes are read from the sources ("<layer>/Header.h" from src/).
function(tessarine_check_layers)
  set(layers ${ARGN})
  get_property(libraries GLOBAL PROPERTY TESSARINE_LIBRARIES)
  set(faults)
  foreach(library IN LISTS libraries)
    get_target_property(layer ${library} TESSARINE_LAYER)
    list(FIND layers ${layer} rank)
    if(rank EQUAL -1)
      list(APPEND faults "${library} is in src/${layer}/, which is not a listed layer")
      continue()
    endif()
    string(REGEX MATCH "_testing$" is_double "${library}")
    get_target_property(links ${library} LINK_LIBRARIES)
    if(NOT links)
      set(links)
    endif()
    foreach(link IN LISTS links)
      if(NOT TARGET ${link})
        continue()
      endif()
      get_target_property(link_layer ${link} TESSARINE_LAYER)
      if(NOT link_layer)
        continue()
      endif()
      list(FIND layers ${link_layer} link_rank)
      if(link_rank GREATER rank)
        list(APPEND faults "${library} (${layer}) links ${link} (${link_layer}), a layer above it")
      endif()
      if(link MATCHES "_testing$" AND NOT is_double)
        list(APPEND faults "${library} links the test doubles ${link}")
      elseif(link MATCHES "^tessarine_platform_" AND NOT layer STREQUAL "platform" AND NOT layer STREQUAL "app"
             AND NOT is_double)
        list(APPEND faults "${library} links the platform implementation ${link}; only app/ picks implementations")
      endif()
    endforeach()
  endforeach()
  # Headers: a file in src/<layer>/ includes "<other>/..." only for layers
  # listed before its own.
  foreach(layer IN LISTS layers)
    list(FIND layers ${layer} rank)
    file(GLOB_RECURSE files ${PROJECT_SOURCE_DIR}/src/${layer}/*.h ${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp)
    foreach(file IN LISTS files)
      file(STRINGS ${file} includes REGEX "^#include \"[a-z]+/")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" included "${line}")
        list(FIND layers ${included} included_rank)
        if(included_rank GREATER rank)
          file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
          list(APPEND faults "${shown} includes a header of ${included}/, a layer above ${layer}/")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(faults)
    list(REMOVE_DUPLICATES faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "The layer order is broken (bottom first: ${layers}):\n  ${text}")
  endif()
endfunction()
