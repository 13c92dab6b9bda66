// The finished stubs of this build and how to run a package made of one, for the tests that
// run packages from the outside. Native builds only; the build hands the paths over.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

enum class Platform
{
	Linux,
	Windows
};

// "Linux" or "Windows".
const char* PlatformName(Platform platform);

// Empty when the build made no such stub.
std::string StubPath(Platform platform);

// The words that run a package of the platform before its path: none on Linux, on Windows
// wine quietly in the build's wine prefix.
std::vector<std::string> PackageRunner(Platform platform);

// The build's wine prefix.
std::filesystem::path WinePrefix();

// Skips the test when the build made no stub of the platform.
#define SKIP_WITHOUT_STUB(platform)                                                                                    \
	if (StubPath(platform).empty())                                                                                    \
	GTEST_SKIP() << "the build made no " << PlatformName(platform) << " stub"
