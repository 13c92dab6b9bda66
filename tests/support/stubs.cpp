/*
 * Turns the settings that the build hands over into the stub path, runner words and wine prefix
 * the tests ask for.
 */
#include "stubs.h"

#include <sstream>

const char* PlatformName(Platform platform)
{
	return platform == Platform::Linux ? "Linux" : "Windows";
}

std::string StubPath(Platform platform)
{
	return platform == Platform::Linux ? SELFPACK_TEST_LINUX_STUB : SELFPACK_TEST_WINDOWS_STUB;
}

std::vector<std::string> PackageRunner(Platform platform)
{
	std::vector<std::string> words;
	if (platform == Platform::Linux)
		return words;
	// The build hands the command over as a list joined by '|'.
	std::istringstream in(SELFPACK_TEST_WINE_COMMAND);
	// Only '|' separates, so a word may hold spaces: "a|b c" gives "a" and "b c".
	for (std::string word; std::getline(in, word, '|');)
		words.push_back(word);
	return words;
}

std::filesystem::path WinePrefix()
{
	return SELFPACK_TEST_WINEPREFIX;
}
