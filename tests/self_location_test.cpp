// The framework's name derivation and the stub's self-location, as pure functions over
// module paths, with Windows' rules and with Linux's.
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
	std::string profileName;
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
	EXPECT_STREQ(names.strProfileName, c.profileName.c_str());

	SELF_LOCATION self;
	LocateSelf(c.modulePath.c_str(), names.strHelpFilePath, names.strExeName, '\\', ".exe", self);
	EXPECT_STREQ(self.strExeDir, c.exeDir.c_str());
	EXPECT_STREQ(self.strOwnFile, c.ownFile.c_str());
}

const std::string kLongDir = "C:\\" + std::string(290, 'd') + "\\";

INSTANTIATE_TEST_SUITE_P(Paths, WindowsSelfLocation,
	testing::Values(WindowsCase{"D:\\Apps\\Pack\\Name.EXE", "Name", "D:\\Apps\\Pack\\Name.HLP", "Name.INI",
						"D:\\Apps\\Pack\\", "D:\\Apps\\Pack\\Name.exe"},
		WindowsCase{
			"C:\\x\\Pack.new.exe", "Pack.new", "C:\\x\\Pack.new.HLP", "Pack.new.INI", "C:\\x\\", "C:\\x\\Pack.new.exe"},
		WindowsCase{"C:\\x\\Name.bin", "Name", "C:\\x\\Name.HLP", "Name.INI", "C:\\x\\", "C:\\x\\Name.exe"},
		WindowsCase{"D:\\Name.exe", "Name", "D:\\Name.HLP", "Name.INI", "D:\\", "D:\\Name.exe"},
		// The cut falls inside the directory's name when the file's name has no dot.
		WindowsCase{"D:\\Data.dir\\Name", "Data", "D:\\Data.HLP", "Data.INI", "D:\\", "D:\\Data.exe"},
		// No dot at all: the whole path is the cut path.
		WindowsCase{"D:\\Apps\\Name", "Name", "D:\\Apps\\Name.HLP", "Name.INI", "D:\\Apps\\", "D:\\Apps\\Name.exe"},
		// Longer than any fixed buffer the framework once had.
		WindowsCase{
			kLongDir + "Name.exe", "Name", kLongDir + "Name.HLP", "Name.INI", kLongDir, kLongDir + "Name.exe"}));

TEST(LinuxSelfLocation, TheModulePathIsTheOwnFile)
{
	AFX_MODULE_NAMES names;
	AfxDeriveNames("/opt/my.pkgs/data", names);
	SELF_LOCATION self;
	LocateSelf("/opt/my.pkgs/data", names.strHelpFilePath, names.strExeName, '/', nullptr, self);
	EXPECT_STREQ(self.strExeDir, "/opt/my.pkgs/");
	EXPECT_STREQ(self.strOwnFile, "/opt/my.pkgs/data");
	EXPECT_STREQ(FileNameOf(self.strOwnFile, '/'), "data");
}

TEST(LinuxSelfLocation, APathWithoutSeparatorMeansTheCurrentDirectory)
{
	SELF_LOCATION self;
	LocateSelf("data", "data.HLP", "data", '/', nullptr, self);
	EXPECT_STREQ(self.strExeDir, "");
	EXPECT_STREQ(self.strOwnFile, "data");
}

}  // namespace
