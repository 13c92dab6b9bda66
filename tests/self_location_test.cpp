// The stub's self-location, as pure functions over module paths, with Windows' rules and with
// Linux's: the folder it writes into, the file it reads its payload from and the name it keeps
// that file under, all from the module path itself, whatever the file's name or extension.
#include "stub/self_location.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SelfLocationCase
{
	std::string modulePath;
	char separator;
	std::string exeDir;
	std::string ownName;
};

class SelfLocation : public testing::TestWithParam<SelfLocationCase>
{
};

TEST_P(SelfLocation, FindsTheFolderAndTheOwnFile)
{
	const SelfLocationCase& c = GetParam();
	SELF_LOCATION self;
	LocateSelf(c.modulePath.c_str(), c.separator, self);
	EXPECT_STREQ(self.strExeDir, c.exeDir.c_str());
	EXPECT_STREQ(self.strOwnFile, c.modulePath.c_str());
	EXPECT_STREQ(FileNameOf(self.strOwnFile, c.separator), c.ownName.c_str());
}

const std::string kLongDir = "C:\\" + std::string(290, 'd') + "\\";

INSTANTIATE_TEST_SUITE_P(Paths, SelfLocation,
	testing::Values(SelfLocationCase{"D:\\Apps\\Pack\\Name.EXE", '\\', "D:\\Apps\\Pack\\", "Name.EXE"},
		SelfLocationCase{"C:\\x\\Pack.new.exe", '\\', "C:\\x\\", "Pack.new.exe"},
		// Another extension: the running file itself, never Name.exe beside it.
		SelfLocationCase{"C:\\x\\Name.bin", '\\', "C:\\x\\", "Name.bin"},
		SelfLocationCase{"D:\\Name.exe", '\\', "D:\\", "Name.exe"},
		// A dot in the folder's name and none in the file's: the package still reads itself and
		// writes beside itself, not in D:\.
		SelfLocationCase{"D:\\Data.dir\\Name", '\\', "D:\\Data.dir\\", "Name"},
		// Longer than any fixed buffer the framework once had.
		SelfLocationCase{kLongDir + "Name.exe", '\\', kLongDir, "Name.exe"},
		SelfLocationCase{"/opt/my.pkgs/data", '/', "/opt/my.pkgs/", "data"},
		// A backslash is a name's own character on Linux.
		SelfLocationCase{"/opt/a\\b", '/', "/opt/", "a\\b"},
		// No separator: the current directory.
		SelfLocationCase{"data", '/', "", "data"}));

}  // namespace
