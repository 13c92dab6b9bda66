// The integrity record end to end: one small package and its damaged copies, each checked,
// listed, extracted and run on both stubs (the Windows one under wine): what check and list
// say, the exit codes, and the files present afterwards. A stub that finds its package
// damaged writes no entry at all; extract leaves out only the entries that do not match.
#include "archive/integrity.h"
#include "support/folder.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using payload::Entries;

std::string Pattern(std::size_t size)
{
	std::string bytes(size, '\0');
	for (std::size_t i = 0; i < size; ++i)
		bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
	return bytes;
}

const Entries kEntries = {{"a.txt", "alpha"}, {"b.bin", Pattern(5000)}, {"c.txt", "gamma"}};

// The payload with its terminator and record, as create writes it, and where its parts lie.
struct Layout
{
	std::string bytes;
	std::vector<std::size_t> names;  // each entry's name field, counted from the payload's start
	std::vector<std::size_t> sizes;
	std::vector<std::size_t> contents;
	std::size_t terminator = 0;
	std::size_t record = 0;
	std::size_t footer = 0;
};

const Layout& ThePayload()
{
	static const Layout layout = [] {
		Layout l;
		for (const auto& [name, content] : kEntries)
		{
			l.names.push_back(l.bytes.size());
			payload::AppendEntryHeader(l.bytes, name, static_cast<std::uint32_t>(content.size()));
			l.sizes.push_back(l.bytes.size() - 4);
			l.contents.push_back(l.bytes.size());
			l.bytes += content;
		}
		l.terminator = l.bytes.size();
		payload::AppendTerminator(l.bytes);
		l.record = l.bytes.size();
		l.bytes += payload::IntegrityRecordOf(l.bytes, kEntries);
		l.footer = l.bytes.size() - INTEGRITY_FOOTER_SIZE;
		return l;
	}();
	return layout;
}

// A change to the package, given where its payload begins.
typedef std::function<void(std::string& package, std::size_t payloadAt)> Damage;

Damage Flip(std::size_t at, char bits = 0x20)
{
	return [at, bits](std::string& package, std::size_t payloadAt) {
		char& byte = package[payloadAt + at];
		byte = static_cast<char>(byte ^ bits);
	};
}

Damage CutAt(std::size_t at)
{
	return [at](std::string& package, std::size_t payloadAt) { package.resize(payloadAt + at); };
}

struct Case
{
	std::string name;
	Damage damage;
	// What check says: parts of standard output, and parts of lines on standard error.
	int checkExit;
	std::vector<std::string> checkSays;
	std::vector<std::string> checkProblems;
	int extractExit;
	std::vector<std::string> extracted;  // the entries extract writes
	std::vector<std::string> extractProblems;
	// The stub finds its package damaged: one line, exit 1, nothing written. Otherwise it
	// writes ran and ends with 0.
	bool stubRefuses;
	std::vector<std::string> ran;
	std::string stubSays = {};
	bool signedFirst = false;  // signed with osslsigncode before the damage: Windows only
};

const char kEntryDamaged[] = ": damaged: it does not match its digest in the integrity record";
const char kNotWritten[] = ": damaged, not written: it does not match its digest in the integrity record";
const char kPayloadDamaged[] = "the package is damaged: its payload does not match its integrity record";
const char kRecordDamaged[] = "the package is damaged: its integrity record does not match its own digest";
const std::vector<std::string> kAll = {"a.txt", "b.bin", "c.txt"};

std::vector<Case> Cases()
{
	const Layout& l = ThePayload();
	auto none = [](std::string&, std::size_t) {};
	const std::string recordBytes = std::to_string(l.bytes.size() - l.record);
	return {
		{"Intact", none, 0, {": verified"}, {}, 0, kAll, {}, false, kAll},
		{"ContentByte", Flip(l.contents[1] + 100), 1, {": 2 problems"},
			{"'b.bin'" + std::string(kEntryDamaged), kPayloadDamaged}, 1, {"a.txt", "c.txt"},
			{"'b.bin'" + std::string(kNotWritten)}, true, {}, kPayloadDamaged},
		// 'c' becomes 'C': a name as good as the old one, and another.
		{"NameByte", Flip(l.names[2] + 1), 1, {": 2 problems"},
			{"'C.txt'" + std::string(kEntryDamaged), kPayloadDamaged}, 1, {"a.txt", "b.bin"},
			{"'C.txt'" + std::string(kNotWritten)}, true, {}, kPayloadDamaged},
		// b.bin takes one byte more, and what follows is no entry.
		{"SizeByte", Flip(l.sizes[1], 0x01), 1, {},
			{"'b.bin'" + std::string(kEntryDamaged), "payload damaged", kPayloadDamaged}, 1, {"a.txt"},
			{"'b.bin'" + std::string(kNotWritten), "payload damaged"}, true, {}, kPayloadDamaged},
		// The record is read as entries.
		{"TerminatorByte", Flip(l.terminator, 0x01), 1, {}, {kPayloadDamaged}, 1, kAll, {}, true, {}, kPayloadDamaged},
		// Its digests cannot be trusted: extract writes the entries unchecked, and says so.
		{"RecordByte", Flip(l.record + 3 * DIGEST_SIZE + 5), 1, {": 1 problem"}, {kRecordDamaged}, 1, kAll,
			{kRecordDamaged}, true, {}, kRecordDamaged},
		{"FooterByte", Flip(l.footer + INTEGRITY_MAGIC_LENGTH + 8, 0x01), 1, {": 1 problem"},
			{"the package is damaged: its integrity record's length does not match its entry count"}, 1, kAll,
			{"length does not match"}, true, {}, "its integrity record's length does not match its entry count"},
		// Without its magic the footer is no footer: a package without a record, whole.
		{"FooterMagicByte", Flip(l.footer + 1), 0, {", then " + recordBytes + " other bytes, no integrity record: OK"},
			{}, 0, kAll, {}, false, kAll},
		// The cut takes the record and the terminator with it: nothing tells the end.
		{"CutAtAnEntryBoundary", CutAt(l.names[2]), 0,
			{", no terminator and so no integrity record (a cut at an entry boundary would go unseen): OK"}, {}, 0,
			{"a.txt", "b.bin"}, {}, false, {"a.txt", "b.bin"}},
		{"CutInsideTheRecord", CutAt(l.record + 50), 0, {", then 50 other bytes, no integrity record: OK"}, {}, 0, kAll,
			{}, false, kAll},
		{"JunkAppended", [](std::string& package, std::size_t) { package += "junk"; }, 0,
			{", then " + std::to_string(l.bytes.size() - l.record + 4) + " other bytes, no integrity record: OK"}, {},
			0, kAll, {}, false, kAll},
		{"Signed", none, 0, {", then a certificate table of ", ": verified"}, {}, 0, kAll, {}, false, kAll, "", true},
		{"SignedThenDamaged", Flip(l.contents[1] + 4000), 1, {": 2 problems"},
			{"'b.bin'" + std::string(kEntryDamaged), kPayloadDamaged}, 1, {"a.txt", "c.txt"},
			{"'b.bin'" + std::string(kNotWritten)}, true, {}, kPayloadDamaged, true},
	};
}

Folder FolderOf(const std::vector<std::string>& names)
{
	Folder folder;
	for (const auto& [name, content] : kEntries)
		for (const std::string& wanted : names)
			if (wanted == name)
				folder[name] = content;
	return folder;
}

RunResult RunTool(std::vector<std::string> args, const fs::path& workDir)
{
	args.insert(args.begin(), SELFPACK_TOOL);
	return RunProgram(args, workDir);
}

// Empty when every part is found in a line of its own, in order.
std::string MissingParts(const std::vector<std::string>& parts, const std::vector<std::string>& lines)
{
	std::size_t line = 0;
	for (const std::string& part : parts)
	{
		while (line < lines.size() && lines[line].find(part) == std::string::npos)
			++line;
		if (line == lines.size())
			return "no line (in order) holds: " + part;
		++line;
	}
	return "";
}

// Signs dir/name.exe into dir/signed.exe with a certificate made for the test; empty on
// success, else why not.
std::string Sign(const fs::path& dir, const std::string& name)
{
	for (const char* tool : {"osslsigncode", "openssl"})
		if (RunProgram({tool, "--version"}, dir).exitCode == 127)
			return std::string(tool) + " is not installed";
	RunResult made = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
									"-out", "cert.pem", "-days", "2", "-subj", "/CN=selfpack test"},
		dir);
	if (made.exitCode != 0)
		return "openssl: " + made.FirstError();
	RunResult signedUp = RunProgram(
		{"osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-in", name, "-out", "signed.exe"}, dir);
	if (signedUp.exitCode != 0)
		return "osslsigncode: " + signedUp.FirstError();
	return "";
}

struct Param
{
	std::size_t index;
	Platform platform;
};

std::vector<Param> Params()
{
	std::vector<Param> params;
	const std::vector<Case> cases = Cases();
	for (std::size_t i = 0; i < cases.size(); ++i)
		for (Platform platform : {Platform::Linux, Platform::Windows})
			if (!cases[i].signedFirst || platform == Platform::Windows)
				params.push_back({i, platform});
	return params;
}

class DamagedPackage : public testing::TestWithParam<Param>
{
};

TEST_P(DamagedPackage, CheckExtractAndBothStubsAgree)
{
	const Case c = Cases()[GetParam().index];
	const Platform platform = GetParam().platform;
	SKIP_WITHOUT_STUB(platform);
	TempDir dir;
	const std::string name = platform == Platform::Linux ? "pack" : "pack.exe";
	const std::string stub = ReadFileBytes(StubPath(platform));
	std::string package = stub + ThePayload().bytes;
	if (c.signedFirst)
	{
		WriteFileBytes(dir.Path() / name, package);
		const std::string problem = Sign(dir.Path(), name);
		if (problem.find("not installed") != std::string::npos)
			GTEST_SKIP() << problem;
		ASSERT_EQ(problem, "");
		package = ReadFileBytes(dir.Path() / "signed.exe");
	}
	c.damage(package, stub.size());
	WriteFileBytes(dir.Path() / name, package);
	fs::permissions(dir.Path() / name, fs::perms::owner_all, fs::perm_options::add);

	RunResult checked = RunTool({"check", name}, dir.Path());
	EXPECT_EQ(checked.exitCode, c.checkExit) << checked.out << checked.ErrorText();
	for (const std::string& part : c.checkSays)
		EXPECT_NE(checked.out.find(part), std::string::npos) << checked.out << "\nexpected a part: " << part;
	EXPECT_EQ(MissingParts(c.checkProblems, checked.errors), "") << checked.ErrorText();
	if (c.checkProblems.empty())
	{
		EXPECT_EQ(checked.ErrorText(), "");
	}

	// list --json tells the same: a record the stub refuses does not match, one that check
	// verifies does, and the others are no record.
	const std::string integrity = c.stubRefuses ? "\"present\": true, \"matches\": false"
		: std::find(c.checkSays.begin(), c.checkSays.end(), ": verified") != c.checkSays.end()
		? "{\"algorithm\": \"XXH3-128\", \"present\": true, \"matches\": true}"
		: "{\"algorithm\": null, \"present\": false, \"matches\": null}";
	RunResult listed = RunTool({"list", "--json", name}, dir.Path());
	EXPECT_NE(listed.out.find("\"integrity\": "), std::string::npos) << listed.out;
	EXPECT_NE(listed.out.find(integrity), std::string::npos) << listed.out << "\nexpected a part: " << integrity;

	fs::create_directory(dir.Path() / "out");
	RunResult extracted = RunTool({"extract", "-C", "out", name}, dir.Path());
	EXPECT_EQ(extracted.exitCode, c.extractExit) << extracted.ErrorText();
	EXPECT_EQ(DescribeDifferences(FolderOf(c.extracted), ListFolder(dir.Path() / "out")), "");
	EXPECT_EQ(MissingParts(c.extractProblems, extracted.errors), "") << extracted.ErrorText();

	const fs::path ran = dir.Path() / "run" / name;
	fs::create_directory(ran.parent_path());
	WriteFileBytes(ran, package);
	fs::permissions(ran, fs::perms::owner_all, fs::perm_options::add);
	std::vector<std::string> argv = PackageRunner(platform);
	argv.push_back(ran.string());
	RunResult run = RunProgram(argv, ran.parent_path());
	Folder after = ListFolder(ran.parent_path());
	after.erase(name);
	EXPECT_EQ(DescribeDifferences(FolderOf(c.ran), after), "") << "no staging file either";
	if (c.stubRefuses)
	{
		EXPECT_EQ(run.exitCode, 1);
		ASSERT_EQ(run.errors.size(), 1u) << run.ErrorText();
		EXPECT_NE(run.errors[0].find(c.stubSays), std::string::npos) << run.errors[0];
	}
	else
	{
		EXPECT_EQ(run.exitCode, 0) << run.ErrorText();
		EXPECT_EQ(run.ErrorText(), "");
	}
}

// A copy that falls short cannot be matched against the record: the stub says why, removes
// the staging file and writes nothing, and does not call the package damaged.
TEST(StagingCutShort, WritesNothingAndBlamesTheDisk_Linux)
{
	SKIP_WITHOUT_STUB(Platform::Linux);
	TempDir dir;
	const fs::path package = dir.Path() / "pack";
	WriteFileBytes(package, ReadFileBytes(StubPath(Platform::Linux)) + ThePayload().bytes);
	fs::permissions(package, fs::perms::owner_all, fs::perm_options::add);
	RunResult run = RunProgram({package.string()}, dir.Path(), [] {
		struct rlimit limit = {3000, 3000};
		signal(SIGXFSZ, SIG_IGN);
		if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
			_exit(125);
	});
	EXPECT_EQ(run.exitCode, 1);
	EXPECT_NE(run.ErrorText().find("cannot write the staging file: File too large"), std::string::npos)
		<< run.ErrorText();
	EXPECT_EQ(run.ErrorText().find("damaged"), std::string::npos) << run.ErrorText();
	Folder after = ListFolder(dir.Path());
	after.erase("pack");
	EXPECT_EQ(DescribeDifferences({}, after), "");
}

INSTANTIATE_TEST_SUITE_P(
	Cases, DamagedPackage, testing::ValuesIn(Params()), [](const testing::TestParamInfo<Param>& testInfo) {
		return std::string(PlatformName(testInfo.param.platform)) + "_" + Cases()[testInfo.param.index].name;
	});

}  // namespace
