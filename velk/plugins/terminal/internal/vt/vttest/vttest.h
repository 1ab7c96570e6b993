// Package vttest helps tests that need libghostty-vt: it loads the project's
// stand-in library, built beside the tests, once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace velk::vt::vttest {

// The stand-in's path under the build folder CTest names, or empty outside
// CTest (VELK_TEST_BINARY_DIR unset).
std::string StandinPath();

// Loads the stand-in (vt::Load); an error when it cannot be found or loaded.
base::Error LoadStandin();

// The stand-in's test hook: the next `times` calls of the export `name`
// answer `result`, reporting `length` where the export reports a length.
// Stops the process when the stand-in is not loaded.
void Fail(const char* name, int32_t result, size_t length = 0, int32_t times = 1);

}  // namespace velk::vt::vttest
