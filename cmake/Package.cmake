# One folder is one package: one library and one test executable beside it.
#
#   velk_package(<target>
#     DEPS     base fmt::fmt        # what the library links (public)
#     TEST_DEPS tavrotest           # extra links of the test executable only
#     FUZZ_DEPS usage               # extra links of the fuzz targets only
#     DISPLAY_TESTS                 # the tests need a display (below)
#   )
#
# The library is every *.cpp of the folder except *_test.cpp, *_main.cpp and
# *_fuzz.cpp; the tests are the *_test.cpp files, built into one executable
# <target>_test. A folder without sources is a header-only package.
#
# Each <name>_fuzz.cpp is a fuzz target, an executable <name>_fuzz (names are
# unique across the project) whose saved inputs are in testdata/fuzz/<name>/.
# The `fuzz` preset (VELK_FUZZ) links it with libFuzzer; every other build
# links it with a replay main and registers <target>.Fuzz.<name> with CTest,
# which runs each saved input once.
#
# Include paths are rooted at the source tree: #include "base/error.h".
#
# DISPLAY_TESTS: the test executable is one CTest test, <target>, run whole
# under a virtual X server of its own (xvfb-run), so that the tests of one
# display share it and CTest's parallel runs never do. Every other test runs
# with VELK_BACKEND=headless, so that none opens a window on the developer's
# display.

set(VELK_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports std::string copies as overlapping memcpy at -O2 (a known
  # false positive of its -Wrestrict).
  list(APPEND VELK_WARNINGS -Wno-restrict)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12's std::stable_sort calls its own deprecated
  # get_temporary_buffer, which clang reports at our call. Undefining the
  # macro drops libstdc++'s deprecation marks only; g++ still reports ours.
  list(APPEND VELK_WARNINGS -U__DEPRECATED)
endif()

option(VELK_FUZZ "Link the fuzz targets with libFuzzer (clang only)" OFF)
if(VELK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELK_FUZZ needs clang (libFuzzer); configure with the fuzz preset")
  endif()
  # Coverage for the fuzzer in every library a target links.
  list(APPEND VELK_SANITIZE fuzzer-no-link)
  # Targets and their corpus folders, for ./dev fuzz.
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "")
endif()

function(velk_compile_options target)
  target_compile_options(${target} PRIVATE ${VELK_WARNINGS} -ffp-contract=off)
  if(VELK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(VELK_SANITIZE)
    string(REPLACE ";" "," san "${VELK_SANITIZE}")
    target_compile_options(${target} PRIVATE -fsanitize=${san} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${san})
  endif()
endfunction()

function(velk_package target)
  cmake_parse_arguments(P "DISPLAY_TESTS" "" "DEPS;TEST_DEPS;FUZZ_DEPS" ${ARGN})
  file(GLOB P_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB P_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB P_FUZZ CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  list(FILTER P_SOURCES EXCLUDE REGEX "(_test|_main|_fuzz)\\.cpp$")
  if(P_SOURCES)
    add_library(${target} STATIC ${P_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${P_DEPS})
    velk_compile_options(${target})
    if(VELK_SANITIZE)
      string(REPLACE ";" "," san "${VELK_SANITIZE}")
      target_link_options(${target} INTERFACE -fsanitize=${san})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${P_DEPS})
  endif()
  if(P_TESTS)
    add_executable(${target}_test ${P_TESTS})
    target_link_libraries(${target}_test PRIVATE ${target} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    velk_compile_options(${target}_test)
    # Tests run from their package folder so that testdata/ is found by a relative path.
    # Test names carry the package, so that two packages' suites of one name
    # stay apart in CTest.
    if(P_DISPLAY_TESTS)
      velk_display_test(${target})
    else()
      gtest_discover_tests(${target}_test
        TEST_PREFIX "${target}."
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "VELK_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}"
                   ENVIRONMENT_MODIFICATION "VELK_BACKEND=set:headless")
    endif()
  endif()
  foreach(src IN LISTS P_FUZZ)
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name ${name})
    velk_fuzz_target(${target} ${name} ${src} ${P_FUZZ_DEPS})
  endforeach()
endfunction()

# The test executable of a DISPLAY_TESTS package, run whole under xvfb-run.
# A tsan.supp or lsan.supp beside the tests holds ThreadSanitizer or
# LeakSanitizer suppressions of the window system's libraries.
function(velk_display_test target)
  add_test(NAME ${target}
    COMMAND xvfb-run -a -s "-screen 0 1920x1200x24" $<TARGET_FILE:${target}_test>
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set(env "VELK_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};NO_AT_BRIDGE=1;GDK_BACKEND=x11")
  foreach(san tsan lsan)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${san}.supp)
      string(TOUPPER ${san} var)
      list(APPEND env "${var}_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/${san}.supp")
    endif()
  endforeach()
  set_tests_properties(${target} PROPERTIES ENVIRONMENT "${env}")
endfunction()

function(velk_fuzz_target package name src)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/testdata/fuzz/${name})
  set(exe ${name}_fuzz)
  if(VELK_FUZZ)
    add_executable(${exe} ${src})
    target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${name} ${corpus}\n")
  else()
    add_executable(${exe} ${src} ${PROJECT_SOURCE_DIR}/cmake/fuzz/replay_main.cpp)
    add_test(NAME ${package}.Fuzz.${name} COMMAND ${exe} ${corpus} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${exe} PRIVATE ${package} ${ARGN})
  velk_compile_options(${exe})
endfunction()

# A program built from one folder; the folder's tests are separate.
function(velk_program target)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${P_SOURCES})
  target_link_libraries(${target} PRIVATE ${P_DEPS})
  velk_compile_options(${target})
endfunction()
