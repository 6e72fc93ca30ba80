// Where the test programs find the module and the other built programs.
#pragma once

#include <string>

// Full Windows path of a file beside the running test program.
std::wstring PathBesideTest(const std::wstring& fileName);
// Full path of the built module QVScreenCapture.ax.
std::wstring ModulePath();
