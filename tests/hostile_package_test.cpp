// Hostile packages: for each, selfpack check must predict the exit code of a run of the
// package on its stub, and selfpack extract must write what that run writes, with one line
// per problem from each. The names with gigabyte lengths are sparse files, which check and
// extract read as far as the reader passes over them. Only the Linux stub runs them: it
// copies the gigabytes into its staging file in about two seconds, the Windows one under wine
// takes more than twice that.
#include "support/folder.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using payload::Entries;
using payload::PayloadOf;

std::string FoldCase(std::string text)
{
	for (char& ch : text)
		if (ch >= 'A' && ch <= 'Z')
			ch = static_cast<char>(ch - 'A' + 'a');
	return text;
}

// Windows names denote the same file whatever their letter case: the later content wins.
Folder AsOnWindows(const Entries& entries)
{
	Folder folder;
	std::vector<std::pair<std::string, std::string>> firstNames;
	for (const auto& [name, content] : entries)
	{
		std::string first = name;
		for (const auto& [folded, earlier] : firstNames)
			if (folded == FoldCase(name))
				first = earlier;
		if (first == name)
			firstNames.emplace_back(FoldCase(name), name);
		folder[first] = content;
	}
	return folder;
}

struct HostileCase
{
	std::string name;
	Entries entries;  // the payload, unless bytes are given
	int exitCode;
	Entries written;             // what a run writes, in order (names that reach one file on Windows fold)
	std::size_t problems;        // lines of the run, and of check unless given below
	std::string bytes = {};      // the payload's bytes, for payloads no entry list makes
	std::uint64_t holeAt = 0;    // where the payload file gets a hole of holeSize zero bytes
	std::uint64_t holeSize = 0;  // (the Windows package is then not run)
	std::optional<Platform> onlyOn = {};
	std::optional<std::size_t> checkLines = {};
};

std::string DeviceVariant(const std::string& device, std::size_t i)
{
	static const char* const kSuffixes[] = {"", ".txt", " .log", "  .tar.gz"};
	std::string name = i % 3 == 1 ? FoldCase(device) : device;
	return name + kSuffixes[i % 4];
}

// A payload of one name of nLength characters (8-bit, or 16-bit units of U+0800 when wide)
// whose first 4 KiB are written and the rest a hole of zero bytes, then a whole entry. Zero
// bytes or units in a name still make it too long; the wide name's units are all written
// where the reader holds them and zero only where it passes over.
HostileCase HugeName(const std::string& name, bool wide, std::uint32_t nLength)
{
	std::string bytes = wide ? std::string("\xff\xfe\xff\xff\xff\xff", 6) : std::string("\xff\xff\xff", 3);
	for (int i = 0; i < 4; ++i)
		bytes += static_cast<char>((nLength >> (8 * i)) & 0xFF);
	const std::size_t nWritten = 4096;
	for (std::size_t i = 0; i < nWritten; ++i)
		bytes += wide ? (i % 2 == 0 ? '\x00' : '\x08') : 'n';
	HostileCase c{name, {}, 1, {{"after.txt", "kept"}}, 1};
	c.holeAt = bytes.size();
	c.holeSize = (wide ? 2ULL * nLength : nLength) - nWritten;
	c.bytes = bytes + std::string("\x04\0\0\0", 4) + "lost" + PayloadOf({{"after.txt", "kept"}});
	return c;
}

std::vector<HostileCase> Cases()
{
	std::vector<HostileCase> cases;
	static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "COM0", "COM1", "COM2", "COM3", "COM4", "COM5",
		"COM6", "COM7", "COM8", "COM9", "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
		"COM\xc2\xb9", "COM\xc2\xb2", "COM\xc2\xb3", "LPT\xc2\xb9", "LPT\xc2\xb2", "LPT\xc2\xb3", "CONIN$", "CONOUT$"};
	Entries devices;
	for (const char* device : kDevices)
		devices.emplace_back(DeviceVariant(device, devices.size()), "device");
	devices.emplace_back("ok.txt", "written");
	HostileCase windowsDevices{"DeviceNames", devices, 1, {{"ok.txt", "written"}}, std::size(kDevices)};
	windowsDevices.onlyOn = Platform::Windows;
	cases.push_back(windowsDevices);
	// Linux has no devices among a folder's names: a Linux package writes them as files.
	HostileCase linuxDevices{"DeviceNamesAreFiles", devices, 0, devices, 0};
	linuxDevices.onlyOn = Platform::Linux;
	cases.push_back(linuxDevices);

	const std::string name255 = std::string(251, 'm') + ".txt";
	const std::string name256 = std::string(252, 'm') + ".txt";
	HostileCase longest{"NameOf255Units", {{name255, "255"}}, 0, {{name255, "255"}}, 0};
	cases.push_back(longest);
	// Within the rule's units, beyond Linux's 255 bytes: check foresees the failure to write.
	std::string accented;
	for (int i = 0; i < 251; ++i)
		accented += "\xc3\xa9";
	HostileCase linuxBytes{"NameOf255UnitsIn506Bytes", {{accented + ".txt", "lost"}, {"after.txt", "kept"}}, 1,
		{{"after.txt", "kept"}}, 1};
	linuxBytes.onlyOn = Platform::Linux;
	cases.push_back(linuxBytes);
	cases.push_back({"NameOf256Units", {{name256, "256"}, {"after.txt", "kept"}}, 1, {{"after.txt", "kept"}}, 1});
	cases.push_back(
		{"NameOf64KiB", {{std::string(64 * 1024, 'k'), "lost"}, {"after.txt", "kept"}}, 1, {{"after.txt", "kept"}}, 1});
	HostileCase wide256{"WideNameOf256Units", {}, 1, {{"after.txt", "kept"}}, 1};
	payload::AppendWideString(wide256.bytes, std::u16string(256, u'\x00e9'));
	wide256.bytes += std::string("\x04\0\0\0", 4) + "lost" + PayloadOf({{"after.txt", "kept"}});
	cases.push_back(wide256);
	const Entries casePairs = {{"Read.me", "first"}, {"READ.ME", "second"}, {"b.txt", "b"}, {"B.TXT", "B"}};
	// Check warns of each pair in a Windows package, as Windows writes one file of it; on
	// Linux they are two files.
	HostileCase pairs{"CasePairs", casePairs, 0, casePairs, 0};
	pairs.checkLines = 2;
	pairs.onlyOn = Platform::Windows;
	cases.push_back(pairs);
	HostileCase linuxPairs{"CasePairsAreTwoFiles", casePairs, 0, casePairs, 0};
	linuxPairs.onlyOn = Platform::Linux;
	cases.push_back(linuxPairs);

	cases.push_back(HugeName("Narrow2GiBName", false, 0x7FFFFFFF));
	cases.push_back(HugeName("WideNamePast2GiBInUtf8", true, 715827883));
	return cases;
}

void WritePackage(const fs::path& path, Platform platform, const HostileCase& c)
{
	std::string payload = c.bytes.empty() ? PayloadOf(c.entries) : c.bytes;
	std::string stub = ReadFileBytes(StubPath(platform));
	if (c.holeSize == 0)
		WriteFileBytes(path, stub + payload);
	else
	{
		// The head, then the tail behind the hole: the file system stores no zeros between.
		const std::size_t at = stub.size() + static_cast<std::size_t>(c.holeAt);
		const std::string whole = stub + payload;
		WriteFileBytes(path, whole.substr(0, at));
		int fd = open(path.c_str(), O_WRONLY);
		ASSERT_GE(fd, 0);
		const std::string tail = whole.substr(at);
		ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(at + c.holeSize)),
			static_cast<ssize_t>(tail.size()));
		close(fd);
	}
	fs::permissions(path, fs::perms::owner_all);
}

RunResult RunTool(std::vector<std::string> args, const fs::path& workDir)
{
	args.insert(args.begin(), SELFPACK_TOOL);
	return RunProgram(args, workDir);
}

struct Param
{
	std::size_t index;
	Platform platform;
};

class HostilePackage : public testing::TestWithParam<Param>
{
};

TEST_P(HostilePackage, CheckPredictsTheRunAndExtractWritesWhatItWrites)
{
	const HostileCase c = Cases()[GetParam().index];
	const Platform platform = GetParam().platform;
	SKIP_WITHOUT_STUB(platform);
	TempDir dir;
	const std::string name = platform == Platform::Linux ? "pack" : "pack.exe";
	for (const char* sub : {"extracted", "run"})
		fs::create_directory(dir.Path() / sub);
	WritePackage(dir.Path() / name, platform, c);

	RunResult check = RunTool({"check", name}, dir.Path());
	EXPECT_EQ(check.exitCode, c.exitCode) << check.ErrorText();
	EXPECT_EQ(check.errors.size(), c.checkLines.value_or(c.problems)) << check.ErrorText();
	RunResult extract = RunTool({"extract", "-C", "extracted", name}, dir.Path());
	EXPECT_EQ(extract.exitCode, c.exitCode) << extract.ErrorText();
	Folder written;
	for (const auto& [entry, content] : c.written)
		written[entry] = content;
	EXPECT_EQ(DescribeDifferences(written, ListFolder(dir.Path() / "extracted")), "");
	if (c.holeSize != 0 && platform == Platform::Windows)
		return;

	const fs::path package = dir.Path() / "run" / name;
	WritePackage(package, platform, c);
	std::vector<std::string> argv = PackageRunner(platform);
	argv.push_back(package.string());
	RunResult run = RunProgram(argv, package.parent_path());
	EXPECT_EQ(run.exitCode, c.exitCode) << run.ErrorText();
	EXPECT_EQ(run.errors.size(), c.problems) << run.ErrorText();
	fs::remove(package);  // which may be gigabytes long, not to be read back
	Folder ran = ListFolder(package.parent_path());
	EXPECT_EQ(DescribeDifferences(platform == Platform::Windows ? AsOnWindows(c.written) : written, ran), "");
}

std::vector<Param> Params()
{
	std::vector<Param> params;
	const std::vector<HostileCase> cases = Cases();
	for (std::size_t i = 0; i < cases.size(); ++i)
		for (Platform platform : {Platform::Linux, Platform::Windows})
			if (!cases[i].onlyOn || *cases[i].onlyOn == platform)
				params.push_back({i, platform});
	return params;
}

INSTANTIATE_TEST_SUITE_P(
	Cases, HostilePackage, testing::ValuesIn(Params()), [](const testing::TestParamInfo<Param>& param) {
		return std::string(PlatformName(param.param.platform)) + "_" + Cases()[param.param.index].name;
	});

}  // namespace
