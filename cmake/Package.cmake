# One folder is one package: one library and one test executable beside it.
#
#   velk_package(<target>
#     DEPS     base fmt::fmt        # what the library links (public)
#     TEST_DEPS tavrotest           # extra links of the test executable only
#   )
#
# The library is every *.cpp of the folder except *_test.cpp and *_main.cpp;
# the tests are the *_test.cpp files, built into one executable <target>_test.
# A folder without sources is a header-only package.
#
# Include paths are rooted at the source tree: #include "base/error.h".

set(VELK_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports std::string copies as overlapping memcpy at -O2 (a known
  # false positive of its -Wrestrict).
  list(APPEND VELK_WARNINGS -Wno-restrict)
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
  cmake_parse_arguments(P "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB P_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB P_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(FILTER P_SOURCES EXCLUDE REGEX "(_test|_main)\\.cpp$")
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
    gtest_discover_tests(${target}_test
      TEST_PREFIX "${target}."
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "VELK_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()

# A program built from one folder; the folder's tests are separate.
function(velk_program target)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${P_SOURCES})
  target_link_libraries(${target} PRIVATE ${P_DEPS})
  velk_compile_options(${target})
endfunction()
