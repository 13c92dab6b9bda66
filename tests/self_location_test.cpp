// The framework's name derivation and the stub's self-location, as pure functions over
// module paths, with Windows' rules and with Linux's. The framework's names come from the
// path cut at its last dot; the stub finds its own file and folder from the module path
// itself, whatever the file's name or extension.
#include "framework/afxwin.h"
#include "stub/self_location.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct WindowsCase
{
	std::string modulePath;
	std::string exeName;
	std::string helpPath;
	std::string exeDir;
	std::string ownFile;
};

class WindowsSelfLocation : public testing::TestWithParam<WindowsCase>
{
};

TEST_P(WindowsSelfLocation, DerivesNamesAndPaths)
{
	const WindowsCase& c = GetParam();
	AFX_MODULE_NAMES names;
	AfxDeriveNames(c.modulePath.c_str(), names);
	EXPECT_STREQ(names.strExeName, c.exeName.c_str());
	EXPECT_STREQ(names.strHelpFilePath, c.helpPath.c_str());

	SELF_LOCATION self;
	LocateSelf(c.modulePath.c_str(), '\\', self);
	EXPECT_STREQ(self.strExeDir, c.exeDir.c_str());
	EXPECT_STREQ(self.strOwnFile, c.ownFile.c_str());
}

const std::string kLongDir = "C:\\" + std::string(290, 'd') + "\\";

INSTANTIATE_TEST_SUITE_P(Paths, WindowsSelfLocation,
	testing::Values(WindowsCase{"D:\\Apps\\Pack\\Name.EXE", "Name", "D:\\Apps\\Pack\\Name.HLP", "D:\\Apps\\Pack\\",
						"D:\\Apps\\Pack\\Name.EXE"},
		WindowsCase{"C:\\x\\Pack.new.exe", "Pack.new", "C:\\x\\Pack.new.HLP", "C:\\x\\", "C:\\x\\Pack.new.exe"},
		// Another extension: the running file itself, never Name.exe beside it.
		WindowsCase{"C:\\x\\Name.bin", "Name", "C:\\x\\Name.HLP", "C:\\x\\", "C:\\x\\Name.bin"},
		WindowsCase{"D:\\Name.exe", "Name", "D:\\Name.HLP", "D:\\", "D:\\Name.exe"},
		// The framework's cut falls inside the directory's name when the file's name has no
		// dot; the package still reads itself and writes beside itself, not in D:\.
		WindowsCase{"D:\\Data.dir\\Name", "Data", "D:\\Data.HLP", "D:\\Data.dir\\", "D:\\Data.dir\\Name"},
		// No dot at all: the whole path is the cut path.
		WindowsCase{"D:\\Apps\\Name", "Name", "D:\\Apps\\Name.HLP", "D:\\Apps\\", "D:\\Apps\\Name"},
		// Longer than any fixed buffer the framework once had.
		WindowsCase{kLongDir + "Name.exe", "Name", kLongDir + "Name.HLP", kLongDir, kLongDir + "Name.exe"}));

TEST(LinuxSelfLocation, TheModulePathIsTheOwnFile)
{
	SELF_LOCATION self;
	LocateSelf("/opt/my.pkgs/data", '/', self);
	EXPECT_STREQ(self.strExeDir, "/opt/my.pkgs/");
	EXPECT_STREQ(self.strOwnFile, "/opt/my.pkgs/data");
	EXPECT_STREQ(FileNameOf(self.strOwnFile, '/'), "data");
}

TEST(LinuxSelfLocation, APathWithoutSeparatorMeansTheCurrentDirectory)
{
	SELF_LOCATION self;
	LocateSelf("data", '/', self);
	EXPECT_STREQ(self.strExeDir, "");
	EXPECT_STREQ(self.strOwnFile, "data");
}

}  // namespace
