# One folder is one package: one library and one test executable beside it.
#
#   velk_package(<target>
#     CHAPTERS core layout ...      # sub-folders of a large package, lowest first
#     DEPS     base fmt::fmt        # what the library links (public)
#     TEST_DEPS tavrotest           # extra links of the test executable only
#     FUZZ_DEPS usage               # extra links of the fuzz targets only
#     DISPLAY_TESTS                 # the tests need a display (below)
#     OWN_MAIN                      # the tests bring their own main (no gtest_main)
#   )
#
# The library is every *.cpp of the folder except *_test.cpp, *_main.cpp and
# *_fuzz.cpp; the tests are the *_test.cpp files, built into one executable
# <target>_test. A folder without sources is a header-only package.
#
# A package past about 10,000 lines may group its files in chapters:
# sub-folders by concern, named in CHAPTERS. A chapter is not a package: the
# library, the namespace and the CTest names stay the package's own. Each
# chapter's tests build into an executable of their own,
# <target>_<chapter>_test, so that they compile and link in parallel and a
# change in one chapter relinks one of them. The package's test executables
# are left in <target>_TESTS for the folder's CMakeLists.txt.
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
# under a virtual X server of its own (cmake/xvfb-test), so that the tests of one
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
  cmake_parse_arguments(P "DISPLAY_TESTS;OWN_MAIN" "" "CHAPTERS;DEPS;TEST_DEPS;FUZZ_DEPS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(ch IN LISTS P_CHAPTERS)
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${ch})
      message(FATAL_ERROR "velk_package(${target}): chapter ${ch} is not a folder of ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${ch})
  endforeach()
  set(P_SOURCES "")
  set(P_FUZZ "")
  foreach(dir IN LISTS dirs)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND P_SOURCES ${found})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*_fuzz.cpp)
    list(APPEND P_FUZZ ${found})
  endforeach()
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
  # One test executable for the folder's own tests, one per chapter.
  set(tests "")
  foreach(dir IN LISTS dirs)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    if(NOT found)
      continue()
    endif()
    if(dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      set(exe ${target}_test)
    else()
      get_filename_component(ch ${dir} NAME)
      set(exe ${target}_${ch}_test)
    endif()
    add_executable(${exe} ${found})
    if(P_OWN_MAIN)
      target_link_libraries(${exe} PRIVATE ${target} ${P_TEST_DEPS} GTest::gmock GTest::gtest)
    else()
      target_link_libraries(${exe} PRIVATE ${target} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    endif()
    velk_compile_options(${exe})
    # Tests run from their package folder so that testdata/ is found by a relative path.
    # Test names carry the package, so that two packages' suites of one name
    # stay apart in CTest.
    if(P_DISPLAY_TESTS)
      string(REGEX REPLACE "_test$" "" name ${exe})
      velk_display_test(${name} ${exe})
    else()
      gtest_discover_tests(${exe}
        TEST_PREFIX "${target}."
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "VELK_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}"
                   ENVIRONMENT_MODIFICATION "VELK_BACKEND=set:headless")
    endif()
    list(APPEND tests ${exe})
  endforeach()
  set(${target}_TESTS ${tests} PARENT_SCOPE)
  if(P_CHAPTERS)
    # The chapters' order holds: no file includes a header of a later chapter.
    file(RELATIVE_PATH prefix ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE ";" "," chapters "${P_CHAPTERS}")
    add_test(NAME ${target}.Chapters
      COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_CURRENT_SOURCE_DIR} -DPREFIX=${prefix} -DCHAPTERS=${chapters}
              -DEXCEPTIONS=${CMAKE_CURRENT_SOURCE_DIR}/chapters.txt -P ${PROJECT_SOURCE_DIR}/cmake/CheckChapters.cmake)
  endif()
  foreach(src IN LISTS P_FUZZ)
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name ${name})
    velk_fuzz_target(${target} ${name} ${src} ${P_FUZZ_DEPS})
  endforeach()
endfunction()

# The test executable of a DISPLAY_TESTS package, run whole under a virtual X
# server of its own (xvfb-test beside this file), within 900 s rather than the
# presets' 300 s for one test.
# A tsan.supp or lsan.supp beside the tests holds ThreadSanitizer or
# LeakSanitizer suppressions of the window system's libraries.
function(velk_display_test name exe)
  add_test(NAME ${name}
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/xvfb-test -screen 1920x1200x24 $<TARGET_FILE:${exe}>
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set(env "VELK_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};NO_AT_BRIDGE=1;GDK_BACKEND=x11")
  foreach(san tsan lsan)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${san}.supp)
      string(TOUPPER ${san} var)
      list(APPEND env "${var}_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/${san}.supp")
    endif()
  endforeach()
  # The whole package's real windows run one after another in one test, so
  # it gets longer than the default limit of a test.
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 900)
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

# A shared library built from a package's sources, for programs that open it
# at run time (dlopen) rather than link it:
#
#   velk_shared_library(<target>
#     OUTPUT_NAME    ghostty-vt        # lib<name>.so, in <build>/lib
#     SOURCES        a.cpp b.cpp       # default: the folder's library sources
#     VERSION_SCRIPT exports.map       # which names stay global
#     EXPORTS        exports.txt       # the exact dynamic symbols, one a line
#   )
#
# Position-independent, hidden visibility (the sources mark what they export),
# every symbol resolved at link time, and only the C++ standard library
# linked. With EXPORTS, CTest runs <target>.Exports.NmD: `nm -D --defined-only`
# must list exactly those names.
function(velk_shared_library target)
  cmake_parse_arguments(S "" "OUTPUT_NAME;VERSION_SCRIPT;EXPORTS" "SOURCES" ${ARGN})
  if(NOT S_SOURCES)
    file(GLOB S_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER S_SOURCES EXCLUDE REGEX "(_test|_main|_fuzz)\\.cpp$")
  endif()
  add_library(${target} SHARED ${S_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${S_OUTPUT_NAME}
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  velk_compile_options(${target})
  if(APPLE)
    if(S_EXPORTS)
      file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${S_EXPORTS} names)
      list(TRANSFORM names PREPEND "_")
      list(JOIN names "\n" text)
      file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}.exported "${text}\n")
      target_link_options(${target} PRIVATE -Wl,-exported_symbols_list,${CMAKE_CURRENT_BINARY_DIR}/${target}.exported)
    endif()
  else()
    if(S_VERSION_SCRIPT)
      target_link_options(${target} PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/${S_VERSION_SCRIPT})
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${S_VERSION_SCRIPT})
    endif()
    # Sanitizer runtimes resolve their symbols when the program loads.
    if(NOT VELK_SANITIZE)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
  if(S_EXPORTS AND NOT APPLE)
    set(script ${CMAKE_BINARY_DIR}/velk_check_exports.cmake)
    file(WRITE ${script} [=[
# Compares the defined dynamic symbols of LIB with the names in EXPECTED.
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(got "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    set(name ${CMAKE_MATCH_1})
    # Symbol versions of the linker script itself are not exports.
    if(NOT line MATCHES " A ")
      list(APPEND got ${name})
    endif()
  endif()
endforeach()
file(STRINGS ${EXPECTED} want)
list(SORT got)
list(REMOVE_DUPLICATES got)
list(SORT want)
set(missing ${want})
list(REMOVE_ITEM missing ${got})
set(extra ${got})
list(REMOVE_ITEM extra ${want})
if(missing OR extra)
  message(FATAL_ERROR "exports differ\n missing: ${missing}\n unexpected: ${extra}")
endif()
list(LENGTH got n)
message(STATUS "${n} exports as expected")
]=])
    add_test(NAME ${target}.Exports.NmD
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:${target}>
              -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/${S_EXPORTS} -P ${script})
  endif()
endfunction()
