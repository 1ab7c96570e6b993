# Building against libc++ (the libcxx preset, VELK_LIBCXX), the standard
# library the product ships with. Debian's C++ libraries are built against
# libstdc++, whose types do not mix with libc++'s, so:
#   - fmt is used header-only (fmt::fmt stands for fmt's headers with
#     FMT_HEADER_ONLY);
#   - GoogleTest is built here from Debian's googletest sources;
#   - the benchmarks are left out (Google Benchmark is a libstdc++ library).
# Libraries with C interfaces (OpenSSL, zlib, ICU's C++ classes that pass no
# standard types) link as they are.
option(VELK_LIBCXX "Build against libc++: header-only fmt, GoogleTest from source" OFF)
if(NOT VELK_LIBCXX)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VELK_LIBCXX needs clang; configure with the libcxx preset")
endif()

find_path(VELK_FMT_INCLUDE fmt/format-inl.h REQUIRED)
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${VELK_FMT_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
set(fmt_FOUND TRUE)

set(VELK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
if(NOT EXISTS ${VELK_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "VELK_LIBCXX needs GoogleTest's sources in ${VELK_GOOGLETEST_SOURCE} (Debian: googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VELK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set(GTest_FOUND TRUE)
