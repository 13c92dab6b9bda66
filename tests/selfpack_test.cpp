// The producer from the outside: its command line; the packages it makes, compared byte for
// byte with the payload layout, then listed, checked, extracted and run on both stubs (the
// Windows one under wine); the inputs it refuses; and check and extract agreeing with what
// the stub does with damaged or hostile packages.
#include "archive/archive.h"
#include "archive/payload.h"
#include "archive/tree.h"
#include "stub/entry_loop.h"
#include "stub/output_file.h"
#include "support/folder.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- Running programs ---------------------------------------------------------------------

RunResult RunTool(std::vector<std::string> args, const fs::path& workDir)
{
	args.insert(args.begin(), SELFPACK_TOOL);
	return RunProgram(args, workDir);
}

// Empty when the build made no selfpack.exe.
std::string ToolPath(Platform platform)
{
	return platform == Platform::Linux ? SELFPACK_TOOL : SELFPACK_WINDOWS_TOOL;
}

// Runs the tool built for the platform, selfpack.exe under wine; its text output has plain
// line ends, as the Linux tool's does.
RunResult RunToolOf(Platform platform, const std::vector<std::string>& args, const fs::path& workDir,
	const std::function<void()>& prepare = {})
{
	std::vector<std::string> argv = PackageRunner(platform);
	argv.push_back(ToolPath(platform));
	argv.insert(argv.end(), args.begin(), args.end());
	RunResult result = RunProgram(argv, workDir, prepare);
	result.out.erase(std::remove(result.out.begin(), result.out.end(), '\r'), result.out.end());
	for (std::string& line : result.errors)
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
	return result;
}

const char* TargetName(Platform platform)
{
	return platform == Platform::Linux ? "linux" : "windows";
}

std::string PackageName(Platform platform)
{
	return platform == Platform::Linux ? "pack" : "pack.exe";
}

// Runs a package where it lies (the Windows one under wine).
RunResult RunPackage(Platform platform, const fs::path& package)
{
	std::vector<std::string> argv = PackageRunner(platform);
	argv.push_back(package.string());
	return RunProgram(argv, package.parent_path());
}

using payload::Entries;
using payload::PayloadOf;

Folder FolderOf(const Entries& entries)
{
	Folder folder;
	for (const auto& [name, content] : entries)
		folder[name] = content;
	return folder;
}

void WritePackage(const fs::path& path, Platform platform, const std::string& payload)
{
	WriteFileBytes(path, ReadFileBytes(StubPath(platform)) + payload);
	fs::permissions(path, fs::perms::owner_all);
}

// A package folder after a run, the package itself left out.
Folder FilesBeside(const fs::path& package)
{
	Folder folder = ListFolder(package.parent_path());
	folder.erase(package.filename().string());
	return folder;
}

// ---- The command line ---------------------------------------------------------------------

struct CommandLineCase
{
	std::vector<std::string> args;
	int exitCode;
	std::string firstError;     // empty: nothing on standard error, and something on standard output
	bool systemReason = false;  // the line ends in the system's words, which differ on Windows
};

void PrintTo(const CommandLineCase& c, std::ostream* out)
{
	for (const std::string& arg : c.args)
		*out << arg << ' ';
}

// The table runs on the Linux tool and on selfpack.exe under wine.
class CommandLine : public testing::TestWithParam<std::tuple<CommandLineCase, Platform>>
{
};

TEST_P(CommandLine, ExitCodeAndFirstErrorLine)
{
	const auto& [c, platform] = GetParam();
	if (ToolPath(platform).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	TempDir dir;
	WriteFileBytes(dir.Path() / "text.txt", "not a package");
	RunResult result = RunToolOf(platform, c.args, dir.Path());
	EXPECT_EQ(result.exitCode, c.exitCode);
	if (c.systemReason && platform == Platform::Windows)
	{
		const std::string before = c.firstError.substr(0, c.firstError.rfind(": ") + 2);
		EXPECT_EQ(result.FirstError().substr(0, before.size()), before);
	}
	else
		EXPECT_EQ(result.FirstError(), c.firstError);
	if (c.firstError.empty())
	{
		EXPECT_FALSE(result.out.empty());
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLine,
	testing::Combine(
		testing::Values(CommandLineCase{{}, 2, "selfpack: no command given (see 'selfpack --help')"},
			CommandLineCase{{"pack"}, 2, "selfpack: unknown command 'pack' (see 'selfpack --help')"},
			CommandLineCase{{"--help"}, 0, ""}, CommandLineCase{{"create", "--help"}, 0, ""},
			CommandLineCase{{"list", "--help"}, 0, ""}, CommandLineCase{{"check", "-h"}, 0, ""},
			CommandLineCase{{"extract", "--help"}, 0, ""},
			CommandLineCase{{"create", "text.txt"}, 2,
				"selfpack create: no output given (-o PACKAGE) (see 'selfpack create --help')"},
			CommandLineCase{
				{"create", "text.txt", "-o"}, 2, "selfpack create: -o needs a value (see 'selfpack create --help')"},
			CommandLineCase{{"create", "-o", "p", "--target", "dos"}, 2,
				"selfpack create: unknown target 'dos' (windows or linux) (see 'selfpack create --help')"},
			CommandLineCase{{"create", "-o", "p", "--terminator"}, 2,
				"selfpack create: unknown option '--terminator' (see 'selfpack create --help')"},
			CommandLineCase{{"list"}, 2, "selfpack list: no package given (see 'selfpack list --help')"},
			CommandLineCase{
				{"list", "a", "b"}, 2, "selfpack list: more than one package given (see 'selfpack list --help')"},
			CommandLineCase{
				{"check", "--json", "a"}, 2, "selfpack check: unknown option '--json' (see 'selfpack check --help')"},
			CommandLineCase{{"extract", "-C"}, 2, "selfpack extract: -C needs a value (see 'selfpack extract --help')"},
			CommandLineCase{{"list", "missing"}, 1, "selfpack: missing: cannot open: No such file or directory", true},
			CommandLineCase{{"check", "text.txt"}, 1,
				"selfpack: text.txt: not a selfpack package (it has no payload offset record)"},
			CommandLineCase{{"extract", "--directory=nowhere", "text.txt"}, 1,
				"selfpack: text.txt: not a selfpack package "
				"(it has no payload offset record)"},
			CommandLineCase{{"create", "-o", "p", "--stub", "text.txt", "--no-terminator"}, 1,
				"selfpack: text.txt: not a selfpack stub (it has no payload offset record of this version)"},
			// "--" ends the options: "-o" is then a file's name.
			CommandLineCase{
				{"create", "--target=linux", "-o", "p", "--", "-o"}, 1, "selfpack: -o: no such file or directory"}),
		testing::Values(Platform::Linux, Platform::Windows)),
	[](const testing::TestParamInfo<std::tuple<CommandLineCase, Platform>>& c) {
		return std::to_string(c.index) + "_" + PlatformName(std::get<1>(c.param));
	});

// selfpack.exe makes a package for each target, and lists, checks and extracts it.
TEST(WindowsTool, CreateListCheckExtract)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	for (Platform target : {Platform::Windows, Platform::Linux})
	{
		TempDir dir;
		// A name beyond ASCII passes the wide command line and the wide calls whole.
		const Folder docs = {{"Gr\xc3\xbc\xc3\x9f\x65.txt", "hello"}, {"readme.txt", "read me first"}};
		MakeFolder(dir.Path() / "docs", docs);
		const std::string package = PackageName(target);
		const std::vector<std::string> create = {"create", "--target", TargetName(target), "-o", package, "docs"};
		RunResult made = RunToolOf(Platform::Windows, create, dir.Path());
		ASSERT_EQ(made.exitCode, 0) << made.ErrorText() << made.out;
		// Made again, over the first.
		made = RunToolOf(Platform::Windows, create, dir.Path());
		ASSERT_EQ(made.exitCode, 0) << made.ErrorText() << made.out;
		RunResult listed = RunToolOf(Platform::Windows, {"list", package}, dir.Path());
		EXPECT_EQ(listed.out,
			"         5  Gr\xc3\xbc\xc3\x9f"
			"e.txt\n        13  readme.txt\n2 entries, 18 bytes\n");
		RunResult checked = RunToolOf(Platform::Windows, {"check", package}, dir.Path());
		EXPECT_EQ(checked.exitCode, 0) << checked.ErrorText();
		EXPECT_EQ(checked.out, package + ": 2 entries, 18 bytes: verified\n");
		fs::create_directory(dir.Path() / "out");
		RunResult extracted = RunToolOf(Platform::Windows, {"extract", "-C", "out", package}, dir.Path());
		EXPECT_EQ(extracted.exitCode, 0) << extracted.ErrorText();
		EXPECT_EQ(DescribeDifferences(docs, ListFolder(dir.Path() / "out")), "");
		// The Linux tool reads what the Windows one made, byte for byte the same, but for the
		// modes of a Linux package, which Windows has none of.
		RunResult again = RunTool({"create", "--target", TargetName(target), "-o", "again", "docs"}, dir.Path());
		ASSERT_EQ(again.exitCode, 0) << again.ErrorText();
		const std::string linuxMade = ReadFileBytes(dir.Path() / "again");
		const std::string windowsMade = ReadFileBytes(dir.Path() / package);
		const std::size_t modes = target == Platform::Linux ? TreePartLength(2) : 0;
		EXPECT_TRUE(linuxMade.size() == windowsMade.size() &&
			linuxMade.compare(0, linuxMade.size() - modes, windowsMade, 0, windowsMade.size() - modes) == 0);
	}
}

// selfpack.exe takes '\\' in the paths a user gives, as operands and in -T lists, and a tree
// deeper than Windows' 260 characters of a path; the payload's names take '/' alone.
TEST(WindowsTool, TreesOfWindowsPaths)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	TempDir dir;
	std::string deep = "in/sub";
	while (deep.size() < 300)
		deep += "/a-folder-of-twenty-";
	fs::create_directories(dir.Path() / deep);
	WriteFileBytes(dir.Path() / deep / "deep.txt", "deep");
	WriteFileBytes(dir.Path() / "in/sub/b.txt", "b");
	WriteFileBytes(dir.Path() / "list", "in\\sub\\b.txt\r\n");
	const std::string tail = deep.substr(std::string("in/").size()) + "/deep.txt";
	const struct
	{
		std::vector<std::string> paths;
		std::vector<std::string> names;
	} cases[] = {
		{{"in\\sub\\b.txt"}, {"b.txt"}},
		{{"-T", "list"}, {"in/sub/b.txt"}},
		{{"in"}, {}},
	};
	for (const auto& c : cases)
	{
		std::vector<std::string> create = {"create", "--target", "linux", "-o", "p"};
		create.insert(create.end(), c.paths.begin(), c.paths.end());
		SCOPED_TRACE(create.back());
		RunResult made = RunToolOf(Platform::Windows, create, dir.Path());
		ASSERT_EQ(made.exitCode, 0) << made.ErrorText();
		RunResult listed = RunTool({"list", "p"}, dir.Path());
		std::vector<std::string> names;
		std::istringstream lines(listed.out);
		for (std::string line; std::getline(lines, line);)
			if (line.size() > 12 && line.compare(10, 2, "  ") == 0)
				names.push_back(line.substr(12));
		if (c.names.empty())
		{
			EXPECT_NE(std::find(names.begin(), names.end(), tail), names.end()) << listed.out;
			EXPECT_NE(std::find(names.begin(), names.end(), "sub/b.txt"), names.end()) << listed.out;
		}
		else
		{
			EXPECT_EQ(names, c.names);
		}
	}
}

// Whether the system has the locale, in which wine takes the code pages of its country; a
// failure of the test where it does not.
bool HasLocale(const std::string& locale)
{
	const bool has = std::setlocale(LC_ALL, locale.c_str()) != nullptr;
	std::setlocale(LC_ALL, "C");
	if (!has)
		ADD_FAILURE() << "the system lacks the locale " << locale << " (scripts/setup.sh makes it)";
	return has;
}

// What `selfpack.exe list` shows of entries of the content "hello" under the names.
std::string ListingOfHellos(const std::vector<std::string>& names)
{
	std::string listing;
	for (const std::string& name : names)
		listing += "         5  " + name + "\n";
	return listing + std::to_string(names.size()) + (names.size() == 1 ? " entry, " : " entries, ") +
		std::to_string(5 * names.size()) + " bytes\n";
}

// list.txt of the bytes in the folder, beside a file "hello" of each name.
void MakeListAndFiles(const fs::path& folder, const std::string& list, const std::vector<std::string>& names)
{
	Folder files = {{"list.txt", list}};
	for (const std::string& name : names)
		files[name] = "hello";
	MakeFolder(folder, files);
}

// selfpack.exe create -o pack.exe, with the options, -T list.txt in the folder, in the locale.
RunResult CreateFromList(
	const fs::path& folder, const std::string& locale, const std::vector<std::string>& options = {})
{
	std::vector<std::string> args = {"create", "-o", "pack.exe"};
	args.insert(args.end(), options.begin(), options.end());
	args.insert(args.end(), {"-T", "list.txt"});
	return RunToolOf(Platform::Windows, args, folder, [&locale] { setenv("LC_ALL", locale.c_str(), 1); });
}

// selfpack.exe -T reads lists as Windows writes them: PowerShell's UTF-16LE, a UTF-8 file
// with its byte-order mark, Notepad's ANSI, cmd's OEM code page (dir /b > list.txt) and its
// UTF-16LE without a mark (cmd /u), each list file itself of a name beyond the ANSI code page,
// and each on standard input too. Where the bytes read as more than one of these, the reading
// whose paths exist is the list. The locale gives wine its code pages: C.UTF-8 1252 and 437,
// de_DE 1252 and 850, ru_RU 1251 and 866, ja_JP 932 for both.
TEST(WindowsTool, CreateReadsListsInEachFormWindowsWrites)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	const std::string grusse = "Gr\xc3\xbc\xc3\x9f"
							   "e.txt";
	const std::string privet = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt";  // Привет.txt
	const struct
	{
		const char* what;
		std::string locale;
		std::string name;  // of the one file listed, UTF-8
		std::string list;
	} cases[] = {
		{"UTF-16LE", "C.UTF-8", grusse,
			std::string("\xff\xfe"
						"G\0r\0\xfc\0\xdf\0e\0.\0t\0x\0t\0\r\0\n\0",
				24)},
		{"UTF-16LE without its mark", "C.UTF-8", grusse, std::string("G\0r\0\xfc\0\xdf\0e\0.\0t\0x\0t\0\r\0\n\0", 22)},
		{"UTF-8 with its mark", "C.UTF-8", grusse, "\xef\xbb\xbf" + grusse + "\r\n"},
		{"ANSI", "C.UTF-8", grusse,
			"Gr\xfc\xdf"
			"e.txt\r\n"},
		{"ANSI 1252 in Germany", "de_DE.UTF-8", grusse,
			"Gr\xfc\xdf"
			"e.txt\r\n"},
		{"OEM 850 in Germany", "de_DE.UTF-8", grusse,
			"Gr\x81\xe1"
			"e.txt\r\n"},
		{"ANSI 1251 in Russia", "ru_RU.UTF-8", privet, "\xcf\xf0\xe8\xe2\xe5\xf2.txt\r\n"},
		{"OEM 866 in Russia", "ru_RU.UTF-8", privet, "\x8f\xe0\xa8\xa2\xa5\xe2.txt\r\n"},
		// ﾃｽ.txt in Shift JIS is valid UTF-8 too, as ý.txt.
		{"Shift JIS that is UTF-8 too", "ja_JP.UTF-8", "\xef\xbe\x83\xef\xbd\xbd.txt", "\xc3\xbd.txt\r\n"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		if (!HasLocale(c.locale))
			continue;
		const auto inLocale = [&c] { setenv("LC_ALL", c.locale.c_str(), 1); };
		TempDir dir;
		MakeFolder(dir.Path(), {{c.name, "hello"}, {"Liste \xd0\x96.txt", c.list}});
		RunResult made = RunToolOf(
			Platform::Windows, {"create", "-o", "pack.exe", "-T", "Liste \xd0\x96.txt"}, dir.Path(), inLocale);
		ASSERT_EQ(made.exitCode, 0) << made.ErrorText();
		RunResult listed = RunToolOf(Platform::Windows, {"list", "pack.exe"}, dir.Path());
		EXPECT_EQ(listed.out, "         5  " + c.name + "\n1 entry, 5 bytes\n");
		// The same list on standard input, read as bytes.
		const std::string list = dir.File("Liste \xd0\x96.txt");
		RunResult piped = RunToolOf(Platform::Windows, {"create", "-o", "piped.exe", "-T", "-"}, dir.Path(), [&] {
			inLocale();
			int in = open(list.c_str(), O_RDONLY);
			dup2(in, 0);
		});
		ASSERT_EQ(piped.exitCode, 0) << piped.ErrorText();
		EXPECT_EQ(ReadFileBytes(dir.Path() / "piped.exe"), ReadFileBytes(dir.Path() / "pack.exe"));
	}
}

// selfpack.exe -T reads a line as Windows opens a path, so that lists made by cmd's echo, whose
// lines end in the space before '>', name their files, in the OEM code page of each locale
// (cp850, cp866, Shift JIS, cp857), and each entry has the name of the file opened; byte-order
// marks at a line's start, of Notepad's UTF-8 lists joined by `type a.txt b.txt > c.txt`, are
// none of a name.
TEST(WindowsTool, CreateReadsListsAsCmdAndNotepadWriteThem)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	const struct
	{
		const char* what;
		std::string locale;
		std::string list;
		std::vector<std::string> names;  // listed, UTF-8
	} cases[] = {
		{"echo in Germany", "de_DE.UTF-8",
			"Gr\x81\xe1"
			"e.txt \r\na.txt \r\n",
			{"Gr\xc3\xbc\xc3\x9f"
			 "e.txt",
				"a.txt"}},
		{"echo in Russia", "ru_RU.UTF-8", "\x8f\xe0\xa8\xa2\xa5\xe2.txt \r\n",
			{"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt"}},
		{"echo in Japan", "ja_JP.UTF-8", "\x93\xfa\x96{.txt \r\n", {"\xe6\x97\xa5\xe6\x9c\xac.txt"}},
		{"echo in Turkey", "tr_TR.UTF-8",
			"\x80"
			"ay.txt \r\nI\x9f\x8dk.txt \r\n",
			{"\xc3\x87"
			 "ay.txt",
				"I\xc5\x9f\xc4\xb1k.txt"}},
		{"spaces and dots behind the name", "C.UTF-8", "b.txt. . \r\n", {"b.txt"}},
		{"two Notepad lists joined", "de_DE.UTF-8",
			"\xef\xbb\xbf"
			"a.txt\r\n\xef\xbb\xbf\xc3\x96l.txt\r\n",
			{"a.txt", "\xc3\x96l.txt"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		if (!HasLocale(c.locale))
			continue;
		TempDir dir;
		MakeListAndFiles(dir.Path(), c.list, c.names);
		RunResult made = CreateFromList(dir.Path(), c.locale);
		ASSERT_EQ(made.exitCode, 0) << made.ErrorText();
		EXPECT_EQ(RunToolOf(Platform::Windows, {"list", "pack.exe"}, dir.Path()).out, ListingOfHellos(c.names));
	}
}

// A zero width space or a byte-order mark inside a name is shown escaped, in a problem line
// and by list, so that the user sees why Öl.txt is not the file named.
TEST(WindowsTool, InvisibleMarksInNamesAreShownEscaped)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	TempDir dir;
	MakeListAndFiles(dir.Path(), "\xe2\x80\x8b\xc3\x96l.txt\r\n", {"\xc3\x96l.txt", "b\xef\xbb\xbf.txt"});
	RunResult refused = CreateFromList(dir.Path(), "C.UTF-8");
	EXPECT_EQ(refused.exitCode, 1);
	EXPECT_EQ(refused.ErrorText(), "selfpack: '\\xe2\\x80\\x8b\xc3\x96l.txt': no such file or directory\n");
	RunResult made = RunToolOf(Platform::Windows, {"create", "-o", "pack.exe", "b\xef\xbb\xbf.txt"}, dir.Path());
	ASSERT_EQ(made.exitCode, 0) << made.ErrorText();
	EXPECT_EQ(RunToolOf(Platform::Windows, {"list", "pack.exe"}, dir.Path()).out,
		"         5  'b\\xef\\xbb\\xbf.txt'\n1 entry, 5 bytes\n");
}

// Where two readings of a list name files here, and not the same ones, selfpack.exe refuses
// the list with a line that names the first line they read otherwise, both ways, and
// --list-encoding settles it: a cp850 list beside the twin its ANSI reading names, a cp866
// one likewise, Shift JIS that is UTF-8 too, and cp857.
TEST(WindowsTool, CreateRefusesAListThatTwoReadingsFit)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	const std::string privet = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt";  // Привет.txt
	const struct
	{
		std::string locale;
		std::string list;
		std::vector<std::string> files;
		std::string refusal;
		std::string encoding;  // that settles it
		std::vector<std::string> packed;
	} cases[] = {
		{"de_DE.UTF-8", "a.txt\r\nB\x84r.txt\r\n", {"a.txt", "B\xc3\xa4r.txt", "B\xe2\x80\x9er.txt"},
			"its ANSI and its OEM reading both name files here (line 2: 'B\xe2\x80\x9er.txt' or 'B\xc3\xa4r.txt'); "
			"say which it is with --list-encoding=ansi or --list-encoding=oem",
			"oem", {"a.txt", "B\xc3\xa4r.txt"}},
		{"ru_RU.UTF-8", "\x8f\xe0\xa8\xa2\xa5\xe2.txt\r\n",
			{privet, "\xd0\x8f\xd0\xb0\xd0\x81\xd1\x9e\xd2\x90\xd0\xb2.txt"},
			"its ANSI and its OEM reading both name files here (line 1: "
			"'\xd0\x8f\xd0\xb0\xd0\x81\xd1\x9e\xd2\x90\xd0\xb2.txt' or '" +
				privet + "'); say which it is with --list-encoding=ansi or --list-encoding=oem",
			"oem", {privet}},
		{"ja_JP.UTF-8", "\xc3\xbd.txt\r\n", {"\xc3\xbd.txt", "\xef\xbe\x83\xef\xbd\xbd.txt"},
			"its UTF-8 and its ANSI reading both name files here (line 1: '\xc3\xbd.txt' or "
			"'\xef\xbe\x83\xef\xbd\xbd.txt'); say which it is with --list-encoding=utf-8 or --list-encoding=ansi",
			"ansi", {"\xef\xbe\x83\xef\xbd\xbd.txt"}},
		{"tr_TR.UTF-8",
			"\x80"
			"ay.txt\r\n",
			{"\xc3\x87"
			 "ay.txt",
				"\xe2\x82\xac"
				"ay.txt"},
			"its ANSI and its OEM reading both name files here (line 1: '\xe2\x82\xac"
			"ay.txt' or '\xc3\x87"
			"ay.txt'); say which it is with --list-encoding=ansi or --list-encoding=oem",
			"oem",
			{"\xc3\x87"
			 "ay.txt"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.locale);
		if (!HasLocale(c.locale))
			continue;
		TempDir dir;
		MakeListAndFiles(dir.Path(), c.list, c.files);
		RunResult refused = CreateFromList(dir.Path(), c.locale);
		EXPECT_EQ(refused.exitCode, 1);
		EXPECT_EQ(refused.ErrorText(), "selfpack: list.txt: " + c.refusal + "\n");
		EXPECT_FALSE(fs::exists(dir.Path() / "pack.exe"));
		RunResult made = CreateFromList(dir.Path(), c.locale, {"--list-encoding", c.encoding});
		ASSERT_EQ(made.exitCode, 0) << made.ErrorText();
		EXPECT_EQ(RunToolOf(Platform::Windows, {"list", "pack.exe"}, dir.Path()).out, ListingOfHellos(c.packed));
	}
}

// A list whose files are gone is read in the reading that looks least like what a wrong code
// page makes of letters, so that its missing files are named as the user wrote them; lines
// that read alike in every way (a.txt, there) are no reason to refuse it.
TEST(WindowsTool, CreateNamesTheMissingFilesOfAListAsWritten)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	const struct
	{
		std::string locale;
		std::string list;
		std::string missing;
	} cases[] = {
		{"de_DE.UTF-8", "a.txt\r\nB\x84r.txt\r\n", "B\xc3\xa4r.txt"},
		{"de_DE.UTF-8",
			"a.txt\r\nGr\xfc\xdf"
			"e.txt\r\n",
			"Gr\xc3\xbc\xc3\x9f"
			"e.txt"},  // ANSI, whose OEM reading is Gr³▀e.txt
		{"ru_RU.UTF-8", "a.txt\r\n\x8f\xe0\xa8\xa2\xa5\xe2.txt\r\n",
			"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt"},
		{"ru_RU.UTF-8", "a.txt\r\n\xef\xf0\xe8\xe2\xe5\xf2.txt\r\n",
			"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt"},  // привет in ANSI, яЁштхЄ in OEM
		{"tr_TR.UTF-8",
			"a.txt\r\n\x80"
			"ay.txt\r\n",
			"\xc3\x87"
			"ay.txt"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.missing);
		if (!HasLocale(c.locale))
			continue;
		TempDir dir;
		MakeListAndFiles(dir.Path(), c.list, {"a.txt"});
		RunResult refused = CreateFromList(dir.Path(), c.locale);
		EXPECT_EQ(refused.exitCode, 1);
		EXPECT_EQ(refused.ErrorText(), "selfpack: " + c.missing + ": no such file or directory\n");
	}
}

// selfpack.exe extract keeps a read-only file of an entry's name, as Windows does, with its
// line, though wine would let the rename replace it; the other entries are written.
TEST(WindowsTool, ExtractKeepsAReadOnlyFile)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	TempDir dir;
	WritePackage(dir.Path() / "pack.exe", Platform::Windows, PayloadOf({{"a.txt", "new"}, {"b.txt", "written"}}));
	MakeFolder(dir.Path() / "out", {{"a.txt", "old"}});
	// No write permission is what wine shows as the read-only attribute.
	fs::permissions(dir.Path() / "out/a.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
		fs::perm_options::remove);
	RunResult extracted = RunToolOf(Platform::Windows, {"extract", "-C", "out", "pack.exe"}, dir.Path());
	EXPECT_EQ(extracted.exitCode, 1);
	EXPECT_EQ(extracted.ErrorText(), "selfpack: pack.exe: 'a.txt': cannot write: Access denied\n");
	EXPECT_EQ(DescribeDifferences({{"a.txt", "old"}, {"b.txt", "written"}}, ListFolder(dir.Path() / "out")), "");
}

// selfpack.exe create keeps a read-only package, as Windows does, with the line its extract
// gives, though wine would let the rename replace it; nothing of the new one is left.
TEST(WindowsTool, CreateKeepsAReadOnlyPackage)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	TempDir dir;
	const Folder before = {{"a.txt", "a"}, {"pack.exe", "an old package"}};
	MakeFolder(dir.Path(), before);
	// No write permission is what wine shows as the read-only attribute.
	fs::permissions(dir.Path() / "pack.exe", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
		fs::perm_options::remove);
	RunResult made = RunToolOf(Platform::Windows, {"create", "-o", "pack.exe", "a.txt"}, dir.Path());
	EXPECT_EQ(made.exitCode, 1);
	EXPECT_EQ(made.ErrorText(), "selfpack: pack.exe: cannot write: Access denied\n");
	EXPECT_EQ(DescribeDifferences(before, ListFolder(dir.Path())), "");
}

// selfpack.exe reads a package on standard input, "-": through a pipe, copied into its
// temporary folder, of which nothing stays, and as the file itself.
// --null lists on Windows: the names as they stand, UTF-8 text, where paths are text; bytes that
// are none refuse the list, as no file can have such a name.
TEST(WindowsTool, ReadsNullEndedLists)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	const std::string grusse = "Gr\xc3\xbc\xc3\x9f"
							   "e.txt";
	TempDir dir;
	MakeFolder(dir.Path(),
		{{grusse, "hello"}, {"a.txt", "a"}, {"names", grusse + std::string(1, '\0') + "a.txt"},
			{"bytes", std::string("a.txt\0Gr\xfc\xdf", 10)}});
	RunResult made = RunToolOf(Platform::Windows, {"create", "--null", "-T", "names", "-o", "pack.exe"}, dir.Path());
	ASSERT_EQ(made.exitCode, 0) << made.ErrorText();
	RunResult listed = RunToolOf(Platform::Windows, {"list", "pack.exe"}, dir.Path());
	EXPECT_EQ(listed.out, "         5  " + grusse + "\n         1  a.txt\n2 entries, 6 bytes\n");
	RunResult refused = RunToolOf(Platform::Windows, {"create", "--null", "-T", "bytes", "-o", "no.exe"}, dir.Path());
	EXPECT_EQ(refused.exitCode, 1);
	EXPECT_EQ(refused.errors, std::vector<std::string>{"selfpack: bytes: cannot read: a path in it is not UTF-8 text"});
	EXPECT_FALSE(fs::exists(dir.Path() / "no.exe"));
}

TEST(WindowsTool, ReadsAPackageFromStandardInput)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	TempDir dir;
	WritePackage(dir.Path() / "pack.exe", Platform::Windows, PayloadOf({{"a.txt", "alpha"}}) + std::string(1, '\0'));
	const std::pair<const char*, std::function<void()>> feeds[] = {
		{"a pipe", [] { FeedThroughAPipe("pack.exe"); }},
		{"the file", [] { dup2(open("pack.exe", O_RDONLY), 0); }},
	};
	for (const auto& [feed, prepare] : feeds)
	{
		SCOPED_TRACE(feed);
		const RunResult listed = RunToolOf(Platform::Windows, {"list", "-"}, dir.Path(), prepare);
		EXPECT_EQ(listed.exitCode, 0) << listed.ErrorText();
		EXPECT_EQ(listed.out, "         5  a.txt\n1 entry, 5 bytes\n");
		const RunResult checked = RunToolOf(Platform::Windows, {"check", "-"}, dir.Path(), prepare);
		EXPECT_EQ(checked.out, "standard input: 1 entry, 5 bytes, no integrity record: OK\n");
		fs::remove_all(dir.Path() / "out");
		fs::create_directory(dir.Path() / "out");
		const RunResult extracted = RunToolOf(Platform::Windows, {"extract", "-C", "out", "-"}, dir.Path(), prepare);
		EXPECT_EQ(extracted.exitCode, 0) << extracted.ErrorText();
		EXPECT_EQ(DescribeDifferences({{"a.txt", "alpha"}}, ListFolder(dir.Path() / "out")), "");
	}
	for (const fs::directory_entry& entry : fs::recursive_directory_iterator(WinePrefix() / "drive_c/users"))
		EXPECT_FALSE(IsTemporaryName(entry.path().filename().string().c_str())) << "left: " << entry.path();
}

// selfpack.exe lists a folder whose path is longer than the 260 units of the old limit.
TEST(WindowsTool, CreatePacksAFolderOfALongPath)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	TempDir dir;
	const std::string deep = std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(60, 'c');
	MakeFolder(dir.Path(),
		{{deep.substr(0, 120), DIRECTORY}, {deep.substr(0, 241), DIRECTORY}, {deep, DIRECTORY},
			{deep + "/x.txt", "hi"}});
	RunResult made = RunToolOf(Platform::Windows, {"create", "-o", "pack.exe", deep}, dir.Path());
	ASSERT_EQ(made.exitCode, 0) << made.ErrorText();
	EXPECT_EQ(
		RunToolOf(Platform::Windows, {"list", "pack.exe"}, dir.Path()).out, "         2  x.txt\n1 entry, 2 bytes\n");
}

// selfpack.exe on a console writes its names as Unicode, whatever the console's code page:
// run on a terminal (script(1) gives it one), wine makes the terminal its console and shows
// what reached it in the terminal's UTF-8.
TEST(WindowsTool, WritesUnicodeToAConsole)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	TempDir dir;
	const std::string grusse = "Gr\xc3\xbc\xc3\x9f"
							   "e.txt";
	WritePackage(dir.Path() / "pack.exe", Platform::Windows, PayloadOf({{grusse, "hello"}}));
	std::string command;
	std::vector<std::string> argv = PackageRunner(Platform::Windows);
	argv.insert(argv.end(), {ToolPath(Platform::Windows), "list", "pack.exe"});
	for (const std::string& word : argv)
		command += "'" + word + "' ";
	RunResult shown = RunProgram({"script", "-qec", command, "/dev/null"}, dir.Path());
	EXPECT_EQ(shown.exitCode, 0) << shown.out;
	EXPECT_NE(shown.out.find(grusse), std::string::npos) << shown.out;
}

// selfpack.exe extract, as the Windows package, never writes an entry through another file's
// short name.
TEST(WindowsTool, ExtractRefusesTheShortNameOfAnotherFile)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	TempDir dir;
	WritePackage(dir.Path() / "pack.exe", Platform::Windows, PayloadOf({{"LONG~FCN.TXT", "new"}, {"b.txt", "b"}}));
	MakeFolder(dir.Path() / "out", {{"Long Document Name.txt", "old"}});
	RunResult extracted = RunToolOf(Platform::Windows, {"extract", "-C", "out", "pack.exe"}, dir.Path());
	EXPECT_EQ(extracted.exitCode, 1);
	EXPECT_EQ(extracted.errors,
		std::vector<std::string>{"selfpack: pack.exe: 'LONG~FCN.TXT': skipped: names another file by its short name"});
	EXPECT_EQ(
		DescribeDifferences({{"Long Document Name.txt", "old"}, {"b.txt", "b"}}, ListFolder(dir.Path() / "out")), "");
}

TEST(CommandLineVersion, IsTheProjectVersion)
{
	TempDir dir;
	RunResult result = RunTool({"--version"}, dir.Path());
	EXPECT_EQ(result.exitCode, 0);
	EXPECT_EQ(result.out, "selfpack " SELFPACK_TOOL_VERSION "\n");
}

// ---- Round trips --------------------------------------------------------------------------

struct Shape
{
	std::string name;
	Folder inputs;                  // made in the working directory
	std::vector<std::string> args;  // after "create -o PACKAGE --target T"
	Entries entries;                // what the payload must hold, in order
	bool terminator = true;
	bool onWindows = true;  // a name of 255 characters passes Windows' path limit
};

std::string Pattern(std::size_t size)
{
	std::string bytes(size, '\0');
	for (std::size_t i = 0; i < size; ++i)
		bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
	return bytes;
}

const std::string kLongName = std::string(251, 'n') + ".txt";  // needs the word length
const std::string kBig = Pattern(3 * 1024 * 1024 + 7);         // several content pieces

std::vector<Shape> Shapes()
{
	return {
		Shape{"Directory",
			{{"in", DIRECTORY}, {"in/b.txt", "bee"}, {"in/A.txt", "ay\r\n"}, {"in/empty", ""},
				{"in/\xc3\xbc.txt", "umlaut"}, {"in/" + kLongName, "long"}},
			{"in"},
			{{"A.txt", "ay\r\n"}, {"b.txt", "bee"}, {"empty", ""}, {kLongName, "long"}, {"\xc3\xbc.txt", "umlaut"}},
			true, false},
		Shape{"DirectoryWithShortNames",
			{{"in", DIRECTORY}, {"in/b.txt", "bee"}, {"in/A.txt", "ay"}, {"in/\xc3\xbc", "u"}}, {"in"},
			{{"A.txt", "ay"}, {"b.txt", "bee"}, {"\xc3\xbc", "u"}}},
		Shape{"FilesInTheirOrder",
			{{"z.txt", "zed"}, {"sub", DIRECTORY}, {"sub/big.bin", kBig}, {"more", DIRECTORY}, {"more/a.txt", "a"}},
			{"z.txt", "sub/big.bin", "more"}, {{"z.txt", "zed"}, {"big.bin", kBig}, {"a.txt", "a"}}},
		Shape{"NoTerminator",
			{{"one.txt",
				std::string("1\0"
							"1",
					3)}},
			{"--no-terminator", "one.txt"},
			{{"one.txt",
				std::string("1\0"
							"1",
					3)}},
			false},
		Shape{"OnlyTheTerminator", {{"empty", DIRECTORY}}, {"empty"}, {}},
		Shape{"BareStub", {}, {"--no-terminator"}, {}, false},
	};
}

void PrintTo(const Shape& shape, std::ostream* out)
{
	*out << shape.name;
}

class RoundTrip : public testing::TestWithParam<std::tuple<Shape, Platform>>
{
};

TEST_P(RoundTrip, CreateListCheckExtractAndRun)
{
	const auto& [shape, platform] = GetParam();
	SKIP_WITHOUT_STUB(platform);
	if (platform == Platform::Windows && !shape.onWindows)
		GTEST_SKIP() << "Windows cannot write these names";
	TempDir dir;
	MakeFolder(dir.Path(), shape.inputs);
	const std::string name = PackageName(platform);
	std::vector<std::string> create = {"create", "-o", name, "--target", TargetName(platform)};
	create.insert(create.end(), shape.args.begin(), shape.args.end());

	RunResult created = RunTool(create, dir.Path());
	ASSERT_EQ(created.exitCode, 0) << created.FirstError();
	// A directory of no file makes a package of none, which create notes.
	std::vector<std::string> notes;
	if (shape.entries.empty() && shape.terminator)
		notes.push_back("selfpack: " + name + ": holds no file: the directories given hold none");
	EXPECT_EQ(created.errors, notes);
	const std::string package = ReadFileBytes(dir.Path() / name);
	std::string payload = PayloadOf(shape.entries);
	std::string record;
	if (shape.terminator)
	{
		payload::AppendTerminator(payload);
		record = payload::IntegrityRecordOf(payload, shape.entries);
	}
	// Behind them the tree part, whose bytes the tree's own tests look into.
	const std::size_t treeLength = payload.empty() ? 0 : TreePartLength(static_cast<DWORD>(shape.entries.size()));
	const std::string tree = package.substr(package.size() - std::min(package.size(), treeLength));
	EXPECT_TRUE(package == payload::StatedPackage(ReadFileBytes(StubPath(platform)), payload, record, tree))
		<< "the package is not the stub stating its payload, the payload, its integrity record and tree part";

	// The same inputs give the same bytes.
	create[2] = "again";
	ASSERT_EQ(RunTool(create, dir.Path()).exitCode, 0);
	EXPECT_TRUE(ReadFileBytes(dir.Path() / "again") == package);

	std::string listing;
	std::size_t total = 0;
	for (const auto& [entryName, content] : shape.entries)
	{
		char size[16];
		std::snprintf(size, sizeof size, "%10zu", content.size());
		listing += size + ("  " + entryName + "\n");
		total += content.size();
	}
	listing += std::to_string(shape.entries.size()) + (shape.entries.size() == 1 ? " entry, " : " entries, ") +
		std::to_string(total) + (total == 1 ? " byte\n" : " bytes\n");
	RunResult listed = RunTool({"list", name}, dir.Path());
	EXPECT_EQ(listed.exitCode, 0);
	EXPECT_EQ(listed.out, listing);

	RunResult checked = RunTool({"check", name}, dir.Path());
	EXPECT_EQ(checked.exitCode, 0) << checked.FirstError();
	EXPECT_TRUE(checked.errors.empty());

	fs::create_directory(dir.Path() / "extracted");
	RunResult extracted = RunTool({"extract", "-C", "extracted", name}, dir.Path());
	EXPECT_EQ(extracted.exitCode, 0) << extracted.FirstError();
	EXPECT_EQ(DescribeDifferences(FolderOf(shape.entries), ListFolder(dir.Path() / "extracted")), "");

	const fs::path ran = dir.Path() / "run" / name;
	fs::create_directory(ran.parent_path());
	fs::copy_file(dir.Path() / name, ran);
	RunResult run = RunPackage(platform, ran);
	EXPECT_EQ(run.exitCode, 0) << run.FirstError();
	EXPECT_TRUE(run.errors.empty());
	EXPECT_EQ(DescribeDifferences(FolderOf(shape.entries), FilesBeside(ran)), "");
}

std::string RoundTripName(const testing::TestParamInfo<std::tuple<Shape, Platform>>& info)
{
	return std::get<0>(info.param).name + (std::get<1>(info.param) == Platform::Linux ? "_Linux" : "_Windows");
}

INSTANTIATE_TEST_SUITE_P(Shapes, RoundTrip,
	testing::Combine(testing::ValuesIn(Shapes()), testing::Values(Platform::Linux, Platform::Windows)), RoundTripName);

class TreeThroughCreate : public testing::TestWithParam<Platform>
{
};

// A folder's tree through create, then through extract and through the package's own run:
// its folders (an empty one too) with their times and the files' (a Windows package's to
// Windows' 100 nanoseconds) and, for Linux, their modes less the umask.
TEST_P(TreeThroughCreate, KeepsModesAndTimes)
{
	const Platform platform = GetParam();
	SKIP_WITHOUT_STUB(platform);
	TempDir dir;
	MakeFolder(dir.Path(),
		{{"in", DIRECTORY}, {"in/run.sh", "#!/bin/sh\n"}, {"in/src", DIRECTORY}, {"in/src/main.c", "int main;\n"},
			{"in/empty", DIRECTORY}});
	const struct
	{
		std::string path;
		mode_t mode;
		time_t seconds;
		long nanoseconds;
	} kept[] = {
		{"run.sh", 0755, 1577836801, 123456789},
		{"src/main.c", 0640, 1262304000, 5},
		{"src", 0750, 1000000000, 999999999},
		{"empty", 0700, 1600000000, 0},
	};
	// Folders last, as making what they hold moves their times.
	for (const auto& entry : kept)
	{
		const std::string path = (dir.Path() / "in" / entry.path).string();
		const timespec times[2] = {{entry.seconds, entry.nanoseconds}, {entry.seconds, entry.nanoseconds}};
		ASSERT_EQ(chmod(path.c_str(), entry.mode), 0);
		ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
	}
	const std::string name = PackageName(platform);
	RunResult created = RunTool({"create", "-o", name, "--target", TargetName(platform), "in"}, dir.Path());
	ASSERT_EQ(created.exitCode, 0) << created.ErrorText();
	fs::create_directory(dir.Path() / "out");
	RunResult extracted = RunTool({"extract", "-C", "out", name}, dir.Path());
	EXPECT_EQ(extracted.exitCode, 0) << extracted.ErrorText();
	const fs::path ran = dir.Path() / "run" / name;
	fs::create_directory(ran.parent_path());
	fs::copy_file(dir.Path() / name, ran);
	RunResult run = RunPackage(platform, ran);
	EXPECT_EQ(run.exitCode, 0) << run.ErrorText();
	const mode_t mask = umask(0);
	umask(mask);
	for (const fs::path& place : {dir.Path() / "out", ran.parent_path()})
		for (const auto& entry : kept)
		{
			const std::string path = (place / entry.path).string();
			struct stat state;
			ASSERT_EQ(stat(path.c_str(), &state), 0) << path;
			EXPECT_EQ(state.st_mtim.tv_sec, entry.seconds) << path;
			EXPECT_EQ(state.st_mtim.tv_nsec,
				platform == Platform::Linux ? entry.nanoseconds : entry.nanoseconds - entry.nanoseconds % 100)
				<< path;
			if (platform == Platform::Linux)
			{
				EXPECT_EQ(state.st_mode & 07777, entry.mode & ~mask) << path;
			}
		}
	EXPECT_EQ(ReadFileBytes(ran.parent_path() / "src/main.c"), "int main;\n");
	fs::permissions(dir.Path() / "in/empty", fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(Targets, TreeThroughCreate, testing::Values(Platform::Linux, Platform::Windows),
	[](const testing::TestParamInfo<Platform>& target) { return std::string(PlatformName(target.param)); });

TEST(ListJson, GivesEveryEntryAndHowThePayloadEnds)
{
	TempDir dir;
	// Names no producer would write, as a foreign package may hold them.
	std::string payload = PayloadOf({{"q\"\\", "12"}, {"\x01", ""}, {"\xc3\xa9", "x"}, {"\xff", ""}});
	payload::AppendTerminator(payload);
	WritePackage(dir.Path() / "p", Platform::Linux, payload);
	const std::string offset = std::to_string(fs::file_size(StubPath(Platform::Linux)));
	RunResult listed = RunTool({"list", "--json", "p"}, dir.Path());
	EXPECT_EQ(listed.exitCode, 0);
	EXPECT_EQ(listed.out,
		"{\n"
		"  \"package\": \"p\",\n"
		"  \"target\": \"linux\",\n"
		"  \"payload_offset\": " +
			offset +
			",\n"
			"  \"stated\": false,\n"
			"  \"entries\": [\n"
			"    {\"name\": \"q\\\"\\\\\", \"path\": \"q\\\"\\\\\", \"size\": 2, \"mode\": null, \"time\": null, "
			"\"digest\": null},\n"
			"    {\"name\": \"\\u0001\", \"path\": \"\\u0001\", \"size\": 0, \"mode\": null, \"time\": null, "
			"\"digest\": null},\n"
			"    {\"name\": \"\xc3\xa9\", \"path\": \"\xc3\xa9\", \"size\": 1, \"mode\": null, \"time\": null, "
			"\"digest\": null},\n"
			"    {\"name\": \"\\\\xff\", \"name_hex\": \"ff\", \"path\": \"\\\\xff\", \"size\": 0, \"mode\": null, "
			"\"time\": null, \"digest\": null}\n"
			"  ],\n"
			"  \"count\": 4,\n"
			"  \"total_size\": 3,\n"
			"  \"end\": \"terminator\",\n"
			"  \"after_terminator\": {\"kind\": \"nothing\"},\n"
			"  \"certificate_table\": null,\n"
			"  \"integrity\": {\"algorithm\": null, \"present\": false, \"matches\": null},\n"
			"  \"tree\": null\n"
			"}\n");
}

// Each entry's digest comes from the record; a package path that is no UTF-8 comes escaped, as
// entry names do, never with its bytes replaced.
TEST(ListJson, GivesEachEntrysDigestAndEscapesThePath)
{
	TempDir dir;
	const payload::Entries entries = {{"a", "1"}, {"b", "22"}};
	std::string payload = payload::PayloadOf(entries);
	payload::AppendTerminator(payload);
	const std::string record = payload::IntegrityRecordOf(payload, entries);
	WriteFileBytes(
		dir.Path() / "p\xff", payload::StatedPackage(ReadFileBytes(StubPath(Platform::Linux)), payload, record));
	RunResult listed = RunTool({"list", "--json", "p\xff"}, dir.Path());
	EXPECT_EQ(listed.exitCode, 0) << listed.ErrorText();
	EXPECT_NE(listed.out.find("\"package\": \"p\\\\xff\""), std::string::npos) << listed.out;
	for (std::size_t k = 0; k < entries.size(); ++k)
	{
		const std::string digest = record.substr(DIGEST_SIZE * (1 + k), DIGEST_SIZE);
		std::string hex;
		for (unsigned char ch : digest)
			hex += "0123456789abcdef"[ch >> 4], hex += "0123456789abcdef"[ch & 0xF];
		const std::string item = "{\"name\": \"" + entries[k].first + "\", \"path\": \"" + entries[k].first +
			"\", \"size\": " + std::to_string(entries[k].second.size()) +
			", \"mode\": null, \"time\": null, \"digest\": \"" + hex + "\"}";
		EXPECT_NE(listed.out.find(item), std::string::npos) << item << " in\n" << listed.out;
	}
}

TEST(CheckTrailer, TellsWhatFollowsTheTerminator)
{
	TempDir dir;
	std::string payload = PayloadOf({{"a", "1"}});
	payload::AppendTerminator(payload);
	const std::pair<std::string, std::string> cases[] = {
		{"", "p: 1 entry, 1 byte, no integrity record: OK\n"},
		{"junk", "p: 1 entry, 1 byte, then 4 other bytes, no integrity record: OK\n"},
	};
	for (const auto& [trailer, summary] : cases)
	{
		WritePackage(dir.Path() / "p", Platform::Linux, payload + trailer);
		RunResult checked = RunTool({"check", "p"}, dir.Path());
		EXPECT_EQ(checked.exitCode, 0);
		EXPECT_EQ(checked.out, summary);
	}
}

// ---- Refused inputs -----------------------------------------------------------------------

struct Refusal
{
	std::string name;
	Folder before;                  // beside an old "out.exe", which must stay as it is
	std::vector<std::string> args;  // after "create --target linux"; Windows' rules: kWindows first
	std::string error;              // the first line of standard error
};

std::string APackage()
{
	std::string package = ReadFileBytes(StubPath(Platform::Linux));
	payload::AppendEntry(package, "x", "y");
	return package;
}

// The Linux stub with a copy of its payload offset record over its last bytes.
std::string AStubWithTheRecordTwice()
{
	std::string stub = ReadFileBytes(StubPath(Platform::Linux));
	const std::size_t record = stub.find(std::string(PAYLOAD_OFFSET_TAG, PAYLOAD_OFFSET_TAG_LENGTH));
	stub.replace(stub.size() - sizeof(PAYLOAD_STATEMENT_RECORD), sizeof(PAYLOAD_STATEMENT_RECORD),
		stub.substr(record, sizeof(PAYLOAD_STATEMENT_RECORD)));
	return stub;
}

// Names that only Windows refuses are refused in a package for Windows.
const char* const kWindows = "--target=windows";

std::vector<Refusal> Refusals()
{
	return {
		{"Missing", {}, {"-o", "out.exe", "nothere.txt"}, "selfpack: nothere.txt: no such file or directory"},
		{"Colon", {{"in", DIRECTORY}, {"in/a:b", "x"}}, {kWindows, "-o", "out.exe", "in"},
			"selfpack: in/a:b: cannot be packed: a colon is not allowed in a file name"},
		{"Backslash", {{"a\\b", "x"}}, {kWindows, "-o", "out.exe", "a\\b"},
			"selfpack: a\\b: cannot be packed: a backslash is not allowed in a file name"},
		{"ForbiddenCharacter", {{"what?", "x"}}, {kWindows, "-o", "out.exe", "what?"},
			"selfpack: what?: cannot be packed: a question mark is not allowed in a file name"},
		{"ControlCharacter", {{"bell\a", "x"}}, {"-o", "out.exe", "bell\a"},
			"selfpack: 'bell\\x07': cannot be packed: a control character is not allowed in a file name"},
		{"TrailingDot", {{"dot.", "x"}}, {kWindows, "-o", "out.exe", "dot."},
			"selfpack: dot.: cannot be packed: a file name must not end with a dot"},
		{"DeviceName", {{"Aux.txt", "x"}}, {kWindows, "-o", "out.exe", "Aux.txt"},
			"selfpack: Aux.txt: cannot be packed: Windows reserves the name for a device"},
		{"StagingFile", {{"TEMP.tmp", "x"}}, {"-o", "out.exe", "TEMP.tmp"},
			"selfpack: TEMP.tmp: cannot be packed: the name of the staging file"},
		{"ThePackagesOwnName", {{"in", DIRECTORY}, {"in/OUT.exe", "x"}}, {"-o", "out.exe", "in"},
			"selfpack: in/OUT.exe: cannot be packed: the name of the package itself"},
		{"NotUtf8", {{"\xff.txt", "x"}}, {"-o", "out.exe", "\xff.txt"},
			"selfpack: '\\xff.txt': its name is not valid UTF-8"},
		{"LetterCase", {{"in", DIRECTORY}, {"in/a.TXT", "1"}, {"in/A.txt", "2"}}, {kWindows, "-o", "out.exe", "in"},
			"selfpack: in/a.TXT: its name differs only in letter case from in/A.txt"},
		{"SameNameTwice", {{"in", DIRECTORY}, {"in/x.txt", "1"}, {"x.txt", "2"}}, {"-o", "out.exe", "x.txt", "in"},
			"selfpack: in/x.txt: has the same name as x.txt"},
		{"LinkToAFolder", {{"in", DIRECTORY}, {"in/a.txt", "1"}, {"in/up", LinkTo("..")}},
			{"-h", "-o", "out.exe", "in"},
			"selfpack: in/up: a symbolic link to a folder (a package never enters a linked folder)"},
		{"OutputIsAnInput", {{"x.txt", "1"}, {"link.exe", LinkTo("x.txt")}}, {"-o", "link.exe", "x.txt"},
			"selfpack: link.exe: the output is also an input (x.txt)"},
		{"OutputIsTheStub", {{"stub", ReadFileBytes(StubPath(Platform::Linux))}},
			{"-o", "stub", "--stub", "stub", "--no-terminator"}, "selfpack: stub: the output is also an input (stub)"},
		{"StubIsAPackage", {{"old.exe", APackage()}}, {"-o", "out.exe", "--stub", "old.exe", "--no-terminator"},
			"selfpack: old.exe: not a bare stub: its payload offset " +
				std::to_string(fs::file_size(StubPath(Platform::Linux))) + " differs from its size " +
				std::to_string(APackage().size()) + " (already a package?)"},
		{"StubWithTheRecordTwice", {{"twice", AStubWithTheRecordTwice()}},
			{"-o", "out.exe", "--stub", "twice", "--no-terminator"},
			"selfpack: twice: not a selfpack stub (its payload offset record occurs more than once)"},
		{"NoSuchOutputDirectory", {{"x.txt", "1"}}, {"-o", "nowhere/out.exe", "x.txt"},
			"selfpack: nowhere/out.exe: cannot create: No such file or directory"},
	};
}

void PrintTo(const Refusal& c, std::ostream* out)
{
	*out << c.name;
}

class RefusedInput : public testing::TestWithParam<Refusal>
{
};

TEST_P(RefusedInput, NamesTheCulpritAndWritesNothing)
{
	const Refusal& c = GetParam();
	// Windows' rules are those of a package for Windows, which needs its stub.
	if (std::find(c.args.begin(), c.args.end(), kWindows) != c.args.end())
	{
		SKIP_WITHOUT_STUB(Platform::Windows);
	}
	TempDir dir;
	Folder before = c.before;
	before["out.exe"] = "an old package";
	MakeFolder(dir.Path(), before);
	std::vector<std::string> args = {"create", "--target", "linux"};
	args.insert(args.end(), c.args.begin(), c.args.end());
	RunResult result = RunTool(args, dir.Path());
	EXPECT_EQ(result.exitCode, 1);
	EXPECT_EQ(result.FirstError(), c.error);
	EXPECT_EQ(result.errors.size(), 1u);
	EXPECT_EQ(DescribeDifferences(before, ListTree(dir.Path())), "");
}

std::string RefusalName(const testing::TestParamInfo<Refusal>& info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedInput, testing::ValuesIn(Refusals()), RefusalName);

TEST(RefusedInputs, AFileOf4GiB)
{
	TempDir dir;
	{
		std::ofstream(dir.File("big.bin")).flush();
	}
	fs::resize_file(dir.Path() / "big.bin", 0x100000000ull);  // sparse: takes no room
	RunResult result = RunTool({"create", "--target", "linux", "-o", "out", "big.bin"}, dir.Path());
	EXPECT_EQ(result.exitCode, 1);
	EXPECT_EQ(result.FirstError(), "selfpack: big.bin: 4 GiB or larger (4294967296 bytes); an entry holds less");
	EXPECT_FALSE(fs::exists(dir.Path() / "out"));
}

TEST(RefusedInputs, AnUnreadableFile)
{
	TempDir dir;
	WriteFileBytes(dir.Path() / "secret", "x");
	fs::permissions(dir.Path() / "secret", fs::perms::none);
	if (std::ifstream(dir.File("secret")))
		GTEST_SKIP() << "permissions do not keep this user out (root?)";
	RunResult result = RunTool({"create", "--target", "linux", "-o", "out", "secret"}, dir.Path());
	EXPECT_EQ(result.exitCode, 1);
	EXPECT_EQ(result.FirstError(), "selfpack: secret: cannot open: Permission denied");
	EXPECT_FALSE(fs::exists(dir.Path() / "out"));
}

// ---- check and extract against the stub ---------------------------------------------------

// What check, extract and a run of the package say about the same package: the same exit
// code, and extract writes what the run writes. list, which reads no content, says only
// whether the payload is whole.
struct Verdicts
{
	int checkExit;
	int listExit;
	RunResult check;
	RunResult run;
	Folder extracted;
	Folder ran;
};

Verdicts Judge(Platform platform, const std::string& payload)
{
	TempDir dir;
	const std::string name = PackageName(platform);
	for (const char* sub : {"extracted", "run"})
		fs::create_directory(dir.Path() / sub);
	WritePackage(dir.Path() / name, platform, payload);
	fs::copy_file(dir.Path() / name, dir.Path() / "run" / name);
	Verdicts verdicts;
	verdicts.check = RunTool({"check", name}, dir.Path());
	verdicts.checkExit = verdicts.check.exitCode;
	verdicts.listExit = RunTool({"list", name}, dir.Path()).exitCode;
	RunResult extract = RunTool({"extract", "-C", "extracted", name}, dir.Path());
	EXPECT_EQ(extract.exitCode, verdicts.checkExit) << "extract and check disagree";
	verdicts.extracted = ListFolder(dir.Path() / "extracted");
	verdicts.run = RunPackage(platform, dir.Path() / "run" / name);
	verdicts.ran = FilesBeside(dir.Path() / "run" / name);
	return verdicts;
}

const Entries kDamageEntries = {{"a.txt", "hello"}, {"\xc3\xbc.txt", "wide"}, {"c", ""}, {"d.txt", "end"}};

// Each cut of the payload: cleanly behind an entry (or at nothing), or inside a field.
void ExpectCutsAgree(Platform platform, const std::vector<std::size_t>& cuts, const Entries& entries = kDamageEntries)
{
	const std::string payload = PayloadOf(entries);
	for (std::size_t cut : cuts)
	{
		SCOPED_TRACE("payload cut to " + std::to_string(cut) + " bytes");
		Entries whole;
		std::size_t end = 0;
		bool clean = cut == 0;
		for (const auto& entry : entries)
		{
			end += PayloadOf({entry}).size();
			if (end <= cut)
				whole.push_back(entry);
			clean = clean || end == cut;
		}
		Verdicts v = Judge(platform, payload.substr(0, cut));
		EXPECT_EQ(v.checkExit, clean ? 0 : 1);
		EXPECT_EQ(v.listExit, v.checkExit) << "list and check disagree";
		EXPECT_EQ(v.run.exitCode, v.checkExit) << v.run.FirstError();
		EXPECT_EQ(v.check.errors.size(), v.run.errors.size());
		EXPECT_EQ(DescribeDifferences(FolderOf(whole), v.extracted), "");
		EXPECT_EQ(DescribeDifferences(FolderOf(whole), v.ran), "");
	}
}

TEST(CheckAgreesWithTheStub, OnEveryCutOfThePayload_Linux)
{
	std::vector<std::size_t> cuts;
	for (std::size_t cut = 0; cut <= PayloadOf(kDamageEntries).size(); ++cut)
		cuts.push_back(cut);
	ExpectCutsAgree(Platform::Linux, cuts);
}

// Contents larger than the reader's buffer, which list passes over by moving the file's
// position: a cut inside one is damage all the same.
TEST(CheckAgreesWithTheStub, OnACutInsideALargeContent_Linux)
{
	const Entries entries = {{"big", std::string(5 * ARCHIVE_BUFFER_SIZE, 'b')},
		{"bigger", std::string(CONTENT_CHUNK_SIZE + 3, 'c')}, {"end", "x"}};
	const std::size_t first = PayloadOf({entries[0]}).size();
	const std::size_t second = first + PayloadOf({entries[1]}).size();
	ExpectCutsAgree(Platform::Linux, {first - 1, first, first + 12 + ARCHIVE_BUFFER_SIZE, second - 1, second}, entries);
}

TEST(CheckAgreesWithTheStub, OnACutInEachField_Windows)
{
	SKIP_WITHOUT_STUB(Platform::Windows);
	// The first entry takes bytes 0-14 (size field from 6); the second's marker 15-17, its
	// length 18, its units 19-28, its size 29-32, its content 33-36.
	ExpectCutsAgree(Platform::Windows, {0, 1, 8, 12, 15, 16, 18, 22, 30, 35, 37, 40, 56});
}

class HostileNames : public testing::TestWithParam<Platform>
{
};

TEST_P(HostileNames, AreReportedByCheckAndSkippedByExtractAsByTheStub)
{
	SKIP_WITHOUT_STUB(GetParam());
	const Entries entries = {{"ok.txt", "1"}, {"/a/b", "2"}, {"..", "3"}, {"temp.tmp", "4"},
		{PackageName(GetParam()), "5"}, {"nul", "6"}, {"a/../b", "8"}, {"end.txt", "7"}};
	std::string payload = PayloadOf(entries);
	payload::AppendTerminator(payload);
	Verdicts v = Judge(GetParam(), payload);
	// A device's name is a file's on Linux.
	const bool linux = GetParam() == Platform::Linux;
	EXPECT_EQ(v.checkExit, 1);
	EXPECT_EQ(v.run.exitCode, 1);
	EXPECT_EQ(v.check.errors.size(), linux ? 5u : 6u);
	EXPECT_EQ(v.run.errors.size(), linux ? 5u : 6u);
	EXPECT_EQ(v.check.FirstError(),
		"selfpack: " + PackageName(GetParam()) + ": '/a/b': would be skipped: a path must not begin with a slash");
	const Folder written = linux ? FolderOf({{"ok.txt", "1"}, {"nul", "6"}, {"end.txt", "7"}})
								 : FolderOf({{"ok.txt", "1"}, {"end.txt", "7"}});
	EXPECT_EQ(DescribeDifferences(written, v.extracted), "");
	EXPECT_EQ(DescribeDifferences(written, v.ran), "");
}

INSTANTIATE_TEST_SUITE_P(Stubs, HostileNames, testing::Values(Platform::Linux, Platform::Windows),
	[](const testing::TestParamInfo<Platform>& testInfo) { return std::string(PlatformName(testInfo.param)); });

TEST(CheckAgreesWithTheStub, DuplicatesWarnButSucceed_Linux)
{
	// Names held before and after a repeated one stay whole.
	Verdicts v = Judge(Platform::Linux,
		PayloadOf({{"A.txt", "1"}, {"b", "2"}, {"a.txt", "3"}, {"b", "4"}, {"c", "5"}, {"a.txt", "6"}, {"c", "7"}}));
	EXPECT_EQ(v.checkExit, 0);
	EXPECT_EQ(v.run.exitCode, 0);
	// Names that differ in letter case are two files on Linux.
	EXPECT_EQ(v.check.errors,
		(std::vector<std::string>{"selfpack: pack: warning: 'b': occurs more than once; the last entry's content wins",
			"selfpack: pack: warning: 'a.txt': occurs more than once; the last entry's content wins",
			"selfpack: pack: warning: 'c': occurs more than once; the last entry's content wins"}));
	EXPECT_EQ(v.ran, FolderOf({{"A.txt", "1"}, {"a.txt", "6"}, {"b", "4"}, {"c", "7"}}));
	EXPECT_EQ(v.extracted, v.ran);
}

// Windows takes names that differ in the case of any letter for one file, and reads an 8-bit
// name in the ANSI code page of the machine that runs the package, which check cannot know.
TEST(CheckAgreesWithTheStub, WindowsNames_Windows)
{
	SKIP_WITHOUT_STUB(Platform::Windows);
	std::string payload = PayloadOf({{"\xc3\x84.txt", "1"}, {"\xc3\xa4.txt", "2"}});
	payload::AppendNarrowString(payload, "caf\xe9.txt");
	payload += std::string("\x01\0\0\0", 4) + "3";
	Verdicts v = Judge(Platform::Windows, payload);
	EXPECT_EQ(v.checkExit, 0);
	EXPECT_EQ(v.run.exitCode, 0) << v.run.ErrorText();
	EXPECT_EQ(v.check.errors,
		(std::vector<std::string>{"selfpack: pack.exe: warning: '\xc3\xa4.txt': the same file on Windows as the "
								  "earlier entry '\xc3\x84.txt'; the later entry's content wins",
			"selfpack: pack.exe: warning: 'caf\\xe9.txt': an 8-bit name beyond ASCII: the file it makes depends on "
			"the code page of the machine that runs the package"}));
	// Wine's code page here is 1252.
	EXPECT_EQ(v.ran, FolderOf({{"\xc3\x84.txt", "2"}, {"caf\xc3\xa9.txt", "3"}}));
}

// Letters that Unicode's case mappings join but NTFS keeps apart are separate files: create
// packs them, check warns of nothing, and the Windows package writes each of them.
TEST(CheckAgreesWithTheStub, LettersNtfsKeepsApart_Windows)
{
	SKIP_WITHOUT_STUB(Platform::Windows);
	// σ and ς, i and dotless ı, s and long ſ, µ and μ.
	const Entries entries = {{"\xcf\x83.txt", "1"}, {"\xcf\x82.txt", "2"}, {"i.txt", "3"}, {"\xc4\xb1.txt", "4"},
		{"s.txt", "5"}, {"\xc5\xbf.txt", "6"}, {"\xc2\xb5.txt", "7"}, {"\xce\xbc.txt", "8"}};
	TempDir dir;
	fs::create_directory(dir.Path() / "in");
	for (const auto& [name, content] : entries)
		WriteFileBytes(dir.Path() / "in" / name, content);
	RunResult created = RunTool({"create", "-o", "pack.exe", "in"}, dir.Path());
	EXPECT_EQ(created.exitCode, 0) << created.ErrorText();

	Verdicts v = Judge(Platform::Windows, PayloadOf(entries));
	EXPECT_EQ(v.checkExit, 0);
	EXPECT_EQ(v.check.errors, std::vector<std::string>{});
	EXPECT_EQ(v.run.exitCode, 0) << v.run.ErrorText();
	EXPECT_EQ(DescribeDifferences(FolderOf(entries), v.ran), "");
}

// ---- Signed packages ------------------------------------------------------------------------

// A Windows package signed with osslsigncode, with a certificate and key made for the test.
class SignedPackage : public testing::Test
{
protected:
	void SetUp() override
	{
		SKIP_WITHOUT_STUB(Platform::Windows);
		for (const char* tool : {"osslsigncode", "openssl"})
			if (RunProgram({tool, "--version"}, dir.Path()).exitCode == 127)
				GTEST_SKIP() << tool << " is not installed";
		RunResult made = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
										"-out", "cert.pem", "-days", "2", "-subj", "/CN=selfpack test"},
			dir.Path());
		ASSERT_EQ(made.exitCode, 0) << made.FirstError();
		MakeFolder(dir.Path(), {{"in", DIRECTORY}, {"in/a.txt", "alpha"}, {"in/b.bin", Pattern(5000)}});
	}

	// Creates the package from in/ and signs it as "signed.exe".
	void CreateAndSign(std::vector<std::string> createArgs = {})
	{
		createArgs.insert(createArgs.begin(), {"create", "-o", "pack.exe"});
		createArgs.push_back("in");
		ASSERT_EQ(RunTool(createArgs, dir.Path()).exitCode, 0);
		RunResult signedUp = RunProgram(
			{"osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-in", "pack.exe", "-out", "signed.exe"},
			dir.Path());
		ASSERT_EQ(signedUp.exitCode, 0) << signedUp.FirstError();
	}

	int Verify()
	{
		return RunProgram({"osslsigncode", "verify", "-CAfile", "cert.pem", "-in", "signed.exe"}, dir.Path()).exitCode;
	}

	const Entries entries = {{"a.txt", "alpha"}, {"b.bin", Pattern(5000)}};
	TempDir dir;
};

TEST_F(SignedPackage, VerifiesRunsAndReadsAsTheSamePackage_Windows)
{
	CreateAndSign();
	EXPECT_EQ(Verify(), 0);

	const RunResult unsignedList = RunTool({"list", "pack.exe"}, dir.Path());
	const RunResult signedList = RunTool({"list", "signed.exe"}, dir.Path());
	EXPECT_EQ(signedList.exitCode, 0);
	EXPECT_EQ(signedList.out, unsignedList.out);
	const std::string json = RunTool({"list", "--json", "signed.exe"}, dir.Path()).out;
	EXPECT_NE(json.find("\"after_terminator\": {\"kind\": \"certificate table\""), std::string::npos) << json;

	RunResult checked = RunTool({"check", "signed.exe"}, dir.Path());
	EXPECT_EQ(checked.exitCode, 0) << checked.FirstError();
	EXPECT_NE(checked.out.find(", then a certificate table of "), std::string::npos) << checked.out;

	fs::create_directory(dir.Path() / "extracted");
	EXPECT_EQ(RunTool({"extract", "-C", "extracted", "signed.exe"}, dir.Path()).exitCode, 0);
	EXPECT_EQ(DescribeDifferences(FolderOf(entries), ListFolder(dir.Path() / "extracted")), "");

	const fs::path ran = dir.Path() / "run" / "pack.exe";
	fs::create_directory(ran.parent_path());
	fs::copy_file(dir.Path() / "signed.exe", ran);
	RunResult run = RunPackage(Platform::Windows, ran);
	EXPECT_EQ(run.exitCode, 0) << run.FirstError();
	EXPECT_EQ(DescribeDifferences(FolderOf(entries), FilesBeside(ran)), "");  // no temp.tmp either
}

TEST_F(SignedPackage, FailsVerificationWhenAPayloadByteChanges_Windows)
{
	CreateAndSign();
	const fs::path path = dir.Path() / "signed.exe";
	std::string bytes = ReadFileBytes(path);
	const std::size_t content = bytes.find("alpha");
	ASSERT_NE(content, std::string::npos);
	bytes[content] = 'A';
	WriteFileBytes(path, bytes);
	EXPECT_NE(Verify(), 0);
}

// The package states where its payload ends, so that nothing behind it, a certificate table
// with no terminator before it included, is read as entries.
TEST_F(SignedPackage, WithoutTerminatorReadsOnlyItsPayload_Windows)
{
	CreateAndSign({"--no-terminator"});
	RunResult checked = RunTool({"check", "signed.exe"}, dir.Path());
	EXPECT_EQ(checked.exitCode, 0) << checked.FirstError();
	EXPECT_NE(checked.out.find(", then a certificate table of "), std::string::npos) << checked.out;
	const fs::path ran = dir.Path() / "run" / "pack.exe";
	fs::create_directory(ran.parent_path());
	fs::copy_file(dir.Path() / "signed.exe", ran);
	RunResult run = RunPackage(Platform::Windows, ran);
	EXPECT_EQ(run.exitCode, 0) << run.FirstError();
	EXPECT_EQ(DescribeDifferences(FolderOf(entries), FilesBeside(ran)), "");
}

// ---- check -C: what a run in a folder would meet there -------------------------------------

// check -C DIR says, before a run, what running the package in DIR would do to what DIR holds:
// the files it would replace (read-only ones too), and the names it would not write there. Its
// lines and exit code are check's: a warning for a replacement, a problem for a name not
// written.
TEST(CheckInAFolder, SaysWhatARunThereWouldMeet)
{
	// 128 characters of two bytes: few enough for Windows, too many bytes for the folder's file
	// system, and not so many that the line cuts the name.
	std::string tooLong;
	for (int i = 0; i < 128; ++i)
		tooLong += "\xc3\xa9";
	const struct
	{
		const char* what;
		Platform target;
		Folder before;  // the folder's
		std::string entry;
		int exitCode;
		std::string line;  // on standard error, behind "selfpack: PACKAGE: "; empty for none
		bool readOnly;     // the file there
	} cases[] = {
		{"a new name", Platform::Linux, {{"b.txt", "other"}}, "a.txt", 0, "", false},
		{"a file there", Platform::Linux, {{"a.txt", "old"}}, "a.txt", 0,
			"warning: 'a.txt': would replace a file there", false},
		{"a read-only file, which Linux replaces", Platform::Linux, {{"a.txt", "old"}}, "a.txt", 0,
			"warning: 'a.txt': would replace a read-only file there", true},
		{"a read-only file, which Windows does not", Platform::Windows, {{"a.txt", "old"}}, "a.txt", 1,
			"'a.txt': could not be written: it would replace a read-only file, which Windows refuses", true},
		{"a link there", Platform::Linux, {{"a.txt", LinkTo("elsewhere")}}, "a.txt", 0,
			"warning: 'a.txt': would replace a link there", false},
		{"a folder there", Platform::Linux, {{"a.txt", DIRECTORY}}, "a.txt", 1,
			"'a.txt': would be skipped: the folder holds a folder of this name", false},
		{"a name too long for the folder's file system", Platform::Windows, {}, tooLong, 1,
			"'" + tooLong + "': would be skipped: the folder's file system takes no name this long", false},
		// The run stages under a name of its own, and destroys nothing but its own leftover there.
		{"a user's file under the staging file's name", Platform::Linux, {{"temp.tmp", "mine"}}, "a.txt", 1,
			"'temp.tmp': the run would write nothing: the folder holds a file of the staging file's name that no run "
			"of this package left: move it away",
			false},
		{"a user's file under the staging file's name in capitals", Platform::Windows, {{"TEMP.TMP", "mine"}}, "a.txt",
			1,
			"'TEMP.TMP': the run would write nothing: the folder holds a file of the staging file's name that no run "
			"of this package left: move it away",
			false},
		{"a staging file a run left", Platform::Linux, {{"temp.tmp", PayloadOf({{"a.txt", "new"}}).substr(0, 3)}},
			"a.txt", 0, "warning: 'temp.tmp': would replace the staging file a run of this package left there", false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		SKIP_WITHOUT_STUB(c.target);
		TempDir dir;
		MakeFolder(dir.Path() / "out", c.before);
		if (c.readOnly)
			fs::permissions(dir.Path() / "out" / c.entry, fs::perms::owner_read);
		const std::string package = PackageName(c.target);
		WritePackage(dir.Path() / package, c.target, PayloadOf({{c.entry, "new"}}) + std::string(1, '\0'));
		RunResult checked = RunTool({"check", "-C", "out", package}, dir.Path());
		EXPECT_EQ(checked.exitCode, c.exitCode) << checked.ErrorText();
		EXPECT_EQ(checked.errors,
			c.line.empty() ? std::vector<std::string>{}
						   : std::vector<std::string>{"selfpack: " + package + ": " + c.line});
		EXPECT_EQ(DescribeDifferences(c.before, ListFolder(dir.Path() / "out")), "") << "the folder changed";
	}
}

TEST(CheckInAFolder, AFolderThatIsNotThere)
{
	TempDir dir;
	WritePackage(dir.Path() / "pack", Platform::Linux, PayloadOf({{"a.txt", "new"}}) + std::string(1, '\0'));
	RunResult checked = RunTool({"check", "-C", "missing", "pack"}, dir.Path());
	EXPECT_EQ(checked.exitCode, 1);
	EXPECT_EQ(checked.errors,
		std::vector<std::string>{"selfpack: missing: cannot look into the folder: No such file or directory"});
}

// Under wine, as on Windows, a folder reaches a file by its short name, and by a name that
// differs only in letter case: the first the run leaves alone, the second it replaces.
TEST(WindowsTool, CheckInAFolderMeetsWhatWindowsTakesForOneName)
{
	if (ToolPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows tool";
	TempDir dir;
	WritePackage(dir.Path() / "pack.exe", Platform::Windows,
		PayloadOf({{"LONG~FCN.TXT", "new"}, {"README.TXT", "new"}, {"b.txt", "b"}}) + std::string(1, '\0'));
	const Folder before = {{"Long Document Name.txt", "old"}, {"readme.txt", "old"}};
	MakeFolder(dir.Path() / "out", before);
	RunResult checked = RunToolOf(Platform::Windows, {"check", "-C", "out", "pack.exe"}, dir.Path());
	EXPECT_EQ(checked.exitCode, 1);
	EXPECT_EQ(checked.errors,
		(std::vector<std::string>{"selfpack: pack.exe: 'LONG~FCN.TXT': would be skipped: names another file by its "
								  "short name",
			"selfpack: pack.exe: warning: 'README.TXT': would replace a file there, 'readme.txt'"}));
	EXPECT_EQ(DescribeDifferences(before, ListFolder(dir.Path() / "out")), "");
}

}  // namespace
