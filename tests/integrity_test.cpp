// The integrity record end to end: one small package and its damaged copies, each checked,
// listed, extracted and run on both stubs (the Windows one under wine): what check and list
// say, the exit codes, and the files present afterwards. A stub that finds its package
// damaged writes no entry at all, nor does extract; extract --salvage leaves out only the
// entries that do not match.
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
#include <clocale>
#include <fstream>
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

// The entries with the byte of b.bin that the damage below flips flipped.
const Entries& DamagedEntries()
{
	static const Entries entries = [] {
		Entries damaged = kEntries;
		damaged[1].second[100] ^= 0x20;
		return damaged;
	}();
	return entries;
}

// The package as create writes it, stating its payload and record in the stub; or, for a
// producer that states nothing, the stub as it is with the same bytes behind it.
typedef std::function<std::string(const std::string& stub)> Build;

std::string Stated(const std::string& stub)
{
	const Layout& l = ThePayload();
	return payload::StatedPackage(stub, l.bytes.substr(0, l.record), l.bytes.substr(l.record));
}

// As create writes it with --no-integrity (a terminator) or --no-terminator: the payload
// stated, no record.
Build StatedWithoutRecord(bool terminator)
{
	return [terminator](const std::string& stub) {
		const Layout& l = ThePayload();
		return payload::StatedPackage(stub, l.bytes.substr(0, terminator ? l.record : l.terminator), "");
	};
}

std::string Unstated(const std::string& stub)
{
	return stub + ThePayload().bytes;
}

// The payload whole, with a record that is its own: made of entries (which differ from the
// payload's in an inconsistent record) and of the payload digest unless one is given.
Build WithRecordOf(const Entries& entries, const std::string& payloadDigest = "")
{
	return [entries, payloadDigest](const std::string& stub) {
		const Layout& l = ThePayload();
		const std::string payload = l.bytes.substr(0, l.record);
		std::string record = payload::IntegrityRecordOf(payload, entries);
		if (!payloadDigest.empty())
		{
			const std::string digests = record.substr(DIGEST_SIZE, entries.size() * DIGEST_SIZE);
			record.clear();
			payload::AppendIntegrityRecord(
				record, reinterpret_cast<const unsigned char*>(payloadDigest.data()), digests);
		}
		return payload::StatedPackage(stub, payload, record);
	};
}

// Entries whose last is a whole package, stub, payload and record: create with
// --no-terminator, or with --no-integrity, makes no record of its own.
const Entries& InnerPackageEntries()
{
	static const Entries entries = [] {
		const std::string inner = Stated(ReadFileBytes(StubPath(Platform::Linux)));
		return Entries{{"a.txt", "alpha"}, {"inner.pkg", inner}};
	}();
	return entries;
}

Build InnerPackageLast(bool terminator)
{
	return [terminator](const std::string& stub) {
		std::string payload = payload::PayloadOf(InnerPackageEntries());
		if (terminator)
			payload::AppendTerminator(payload);
		return payload::StatedPackage(stub, payload, "");
	};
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

Damage Append(const std::string& bytes)
{
	return [bytes](std::string& package, std::size_t) { package += bytes; };
}

Damage Both(const Damage& first, const Damage& second)
{
	return [first, second](std::string& package, std::size_t payloadAt) {
		first(package, payloadAt);
		second(package, payloadAt);
	};
}

struct Case
{
	std::string name;
	Build build;
	Damage damage;
	// What check says: parts of standard output, and parts of lines on standard error.
	int checkExit;
	std::vector<std::string> checkSays;
	std::vector<std::string> checkProblems;
	// What extract --salvage does; extract alone does the same unless the stub refuses, when
	// it says what the stub says and writes nothing.
	int extractExit;
	std::vector<std::string> salvaged;  // the entries extract --salvage writes
	std::vector<std::string> salvageProblems;
	// The stub finds its package damaged: one line, exit 1, nothing written. Otherwise it
	// writes ran, and ends as extract does, with its lines.
	bool stubRefuses;
	std::vector<std::string> ran;
	std::string stubSays = {};
	bool signedFirst = false;            // signed with osslsigncode before the damage: Windows only
	const Entries* entries = &kEntries;  // what the package holds
};

const char kEntryDamaged[] = ": damaged: it does not match its digest in the integrity record";
const char kNotWritten[] = ": damaged, not written: it does not match its digest in the integrity record";
const char kPayloadDamaged[] = "the package is damaged: its payload does not match its integrity record";
const char kRecordDamaged[] = "the package is damaged: its integrity record does not match its own digest";
const char kCutShort[] = "the package is damaged: it is cut short: it ends before its integrity record does";
const char kPayloadCut[] = "the package is damaged: it is cut short: it ends before its payload does";
const char kInconsistent[] = "warning: its integrity record is inconsistent: ";
const std::vector<std::string> kAll = {"a.txt", "b.bin", "c.txt"};

std::vector<Case> Cases()
{
	const Layout& l = ThePayload();
	auto none = [](std::string&, std::size_t) {};
	const std::size_t recordSize = l.bytes.size() - l.record;
	const std::string recordBytes = std::to_string(recordSize);
	const Entries changed = {kEntries[0], {"b.bin", "beta"}, kEntries[2]};
	const Entries fewer = {kEntries[0], kEntries[1]};
	const Entries more = {kEntries[0], kEntries[1], kEntries[2], {"d.txt", ""}};
	const std::vector<std::string> inner = {"a.txt", "inner.pkg"};
	return {
		{"Intact", Stated, none, 0, {": verified"}, {}, 0, kAll, {}, false, kAll},
		{"ContentByte", Stated, Flip(l.contents[1] + 100), 1, {": 2 problems"},
			{"'b.bin'" + std::string(kEntryDamaged), kPayloadDamaged}, 1, {"a.txt", "c.txt"},
			{"'b.bin'" + std::string(kNotWritten)}, true, {}, kPayloadDamaged},
		// 'c' becomes 'C': a name as good as the old one, and another.
		{"NameByte", Stated, Flip(l.names[2] + 1), 1, {": 2 problems"},
			{"'C.txt'" + std::string(kEntryDamaged), kPayloadDamaged}, 1, {"a.txt", "b.bin"},
			{"'C.txt'" + std::string(kNotWritten)}, true, {}, kPayloadDamaged},
		// b.bin takes one byte more, and what follows is no entry.
		{"SizeByte", Stated, Flip(l.sizes[1], 0x01), 1, {},
			{"'b.bin'" + std::string(kEntryDamaged), "payload damaged", kPayloadDamaged}, 1, {"a.txt"},
			{"'b.bin'" + std::string(kNotWritten), "payload damaged"}, true, {}, kPayloadDamaged},
		// A name of one byte begins where the payload ends.
		{"TerminatorByte", Stated, Flip(l.terminator, 0x01), 1, {}, {"payload damaged", kPayloadDamaged}, 1, kAll,
			{"payload damaged"}, true, {}, kPayloadDamaged},
		// Its digests cannot be trusted: a salvage writes the entries unchecked, and says so.
		{"RecordByte", Stated, Flip(l.record + 3 * DIGEST_SIZE + 5), 1, {": 1 problem"}, {kRecordDamaged}, 1, kAll,
			{kRecordDamaged}, true, {}, kRecordDamaged},
		{"FooterLengthByte", Stated, Flip(l.footer + INTEGRITY_MAGIC_LENGTH + 8, 0x01), 1, {": 1 problem"},
			{"its integrity record's length differs from the one the package states"}, 1, kAll, {"length differs"},
			true, {}, "its integrity record's length differs from the one the package states"},
		{"FooterMagicByte", Stated, Flip(l.footer + 1), 1, {": 1 problem"},
			{"its integrity record is not where the package says it is"}, 1, kAll, {"not where the package says"}, true,
			{}, "its integrity record is not where the package says it is"},
		// Whatever is appended, the record is where the package says it is.
		{"ByteAppended", Stated, Append("x"), 0, {", then 1 other byte: verified"}, {}, 0, kAll, {}, false, kAll},
		{"ContentByteThenByteAppended", Stated, Both(Flip(l.contents[1] + 100), Append("x")), 1, {": 2 problems"},
			{"'b.bin'" + std::string(kEntryDamaged), kPayloadDamaged}, 1, {"a.txt", "c.txt"},
			{"'b.bin'" + std::string(kNotWritten)}, true, {}, kPayloadDamaged},
		{"SecondRecordAppended", Stated, Append(l.bytes.substr(l.record)), 0,
			{", then " + recordBytes + " other bytes: verified"}, {}, 0, kAll, {}, false, kAll},
		// A cut anywhere is damage, wherever it falls.
		{"OneByteCut", Stated, CutAt(l.bytes.size() - 1), 1, {": 1 problem"}, {kCutShort}, 1, kAll, {kCutShort}, true,
			{}, kCutShort},
		{"CutAtAnEntryBoundary", Stated, CutAt(l.names[2]), 1, {": 1 problem"}, {kCutShort}, 1, {"a.txt", "b.bin"},
			{kCutShort}, true, {}, kCutShort},
		{"CutInsideAnEntry", Stated, CutAt(l.contents[1] + 100), 1, {": 2 problems"}, {"payload damaged", kCutShort}, 1,
			{"a.txt"}, {"payload damaged", kCutShort}, true, {}, kCutShort},
		{"CutInsideTheRecord", Stated, CutAt(l.record + 50), 1, {": 1 problem"}, {kCutShort}, 1, kAll, {kCutShort},
			true, {}, kCutShort},
		// The record cannot be trusted, so a salvage writes every entry, b.bin as it now is.
		{"ContentByteThenOneByteCut", Stated, Both(Flip(l.contents[1] + 100), CutAt(l.bytes.size() - 1)), 1, {},
			{kCutShort}, 1, kAll, {kCutShort}, true, {}, kCutShort, false, &DamagedEntries()},
		// Records no producer of ours writes, their own digests intact: the payload digest
		// decides whether the package is damaged. The stub and extract alike write only what
		// matches its own digest, as neither can tell such a record from bytes read back or
		// read again changed since the payload was digested.
		{"EntryDigestWrong", WithRecordOf(changed), none, 0, {": verified"},
			{kInconsistent + std::string("1 entry does not match its digest")}, 1, {"a.txt", "c.txt"},
			{"'b.bin'" + std::string(kNotWritten)}, false, {"a.txt", "c.txt"}},
		{"CountTooSmall", WithRecordOf(fewer), none, 0, {": verified"},
			{kInconsistent + std::string("it counts 2 entries, the payload holds 3")}, 1, {"a.txt", "b.bin"},
			{"'c.txt'" + std::string(kNotWritten)}, false, {"a.txt", "b.bin"}},
		{"CountTooLarge", WithRecordOf(more), none, 0, {": verified"},
			{kInconsistent + std::string("it counts 4 entries, the payload holds 3")}, 0, kAll, {}, false, kAll},
		{"CountZero", WithRecordOf({}), none, 0, {": verified"},
			{kInconsistent + std::string("it counts 0 entries, the payload holds 3")}, 1, {},
			{"'a.txt'" + std::string(kNotWritten), "'b.bin'", "'c.txt'"}, false, {}},
		// Every entry matches its digest, but the payload does not match its own: damage, of
		// which extract writes every entry that matches.
		{"PayloadDigestWrong", WithRecordOf(kEntries, std::string(DIGEST_SIZE, '\x5a')), none, 1, {": 1 problem"},
			{kPayloadDamaged}, 1, kAll, {kPayloadDamaged}, true, {}, kPayloadDamaged},
		// A package as the last entry, whose own record ends the file: no record is looked for.
		{"InnerPackageLastWithoutTerminator", InnerPackageLast(false), none, 0,
			{", no terminator and so no integrity record"}, {}, 0, inner, {}, false, inner, "", false,
			&InnerPackageEntries()},
		{"InnerPackageLastWithoutRecord", InnerPackageLast(true), none, 0, {", no integrity record: OK"}, {}, 0, inner,
			{}, false, inner, "", false, &InnerPackageEntries()},
		// Without a record the statement alone tells a cut, at an entry boundary too.
		{"NoRecordCutAfterTheFirstEntry", StatedWithoutRecord(true), CutAt(l.names[1]), 1, {": 1 problem"},
			{kPayloadCut}, 1, {"a.txt"}, {kPayloadCut}, true, {}, kPayloadCut},
		{"NoRecordCutBeforeTheTerminator", StatedWithoutRecord(true), CutAt(l.terminator), 1, {": 1 problem"},
			{kPayloadCut}, 1, kAll, {kPayloadCut}, true, {}, kPayloadCut},
		{"NoTerminatorCutAfterTheSecondEntry", StatedWithoutRecord(false), CutAt(l.names[2]), 1, {": 1 problem"},
			{kPayloadCut}, 1, {"a.txt", "b.bin"}, {kPayloadCut}, true, {}, kPayloadCut},
		{"NoTerminatorCutInsideAnEntry", StatedWithoutRecord(false), CutAt(l.contents[1] + 100), 1, {},
			{"payload damaged", kPayloadCut}, 1, {"a.txt"}, {"payload damaged", kPayloadCut}, true, {}, kPayloadCut},
		// Nothing behind the stated payload is an entry, without a terminator to end it either.
		{"NoTerminatorEntryAppended", StatedWithoutRecord(false), Append(payload::PayloadOf({{"d.txt", "delta"}})), 0,
			{", then 15 other bytes, no terminator and so no integrity record: OK"}, {}, 0, kAll, {}, false, kAll},
		{"Signed", Stated, none, 0, {", then a certificate table of ", ": verified"}, {}, 0, kAll, {}, false, kAll, "",
			true},
		{"SignedThenDamaged", Stated, Flip(l.contents[1] + 4000), 1, {": 2 problems"},
			{"'b.bin'" + std::string(kEntryDamaged), kPayloadDamaged}, 1, {"a.txt", "c.txt"},
			{"'b.bin'" + std::string(kNotWritten)}, true, {}, kPayloadDamaged, true},
		// A package that states nothing, its payload appended to a bare stub by hand, is read
		// as before: its record found by the footer that ends the file.
		{"UnstatedIntact", Unstated, none, 0, {": verified"}, {}, 0, kAll, {}, false, kAll},
		{"UnstatedContentByte", Unstated, Flip(l.contents[1] + 100), 1, {": 2 problems"},
			{"'b.bin'" + std::string(kEntryDamaged), kPayloadDamaged}, 1, {"a.txt", "c.txt"},
			{"'b.bin'" + std::string(kNotWritten)}, true, {}, kPayloadDamaged},
		// Its record found before the certificate table the headers name.
		{"UnstatedSigned", Unstated, none, 0, {", then a certificate table of ", ": verified"}, {}, 0, kAll, {}, false,
			kAll, "", true},
		{"UnstatedSignedThenDamaged", Unstated, Flip(l.contents[1] + 4000), 1, {": 2 problems"},
			{"'b.bin'" + std::string(kEntryDamaged), kPayloadDamaged}, 1, {"a.txt", "c.txt"},
			{"'b.bin'" + std::string(kNotWritten)}, true, {}, kPayloadDamaged, true},
		// Without its magic the footer is no footer: a package without a record, whole.
		{"UnstatedFooterMagicByte", Unstated, Flip(l.footer + 1), 0,
			{", then " + recordBytes + " other bytes, no integrity record: OK"}, {}, 0, kAll, {}, false, kAll},
		// The cut takes the record and the terminator with it: nothing tells the end.
		{"UnstatedCutAtAnEntryBoundary", Unstated, CutAt(l.names[2]), 0,
			{", no terminator and so no integrity record (a cut at an entry boundary would go unseen): OK"}, {}, 0,
			{"a.txt", "b.bin"}, {}, false, {"a.txt", "b.bin"}},
		{"UnstatedJunkAppended", Unstated, Append("junk"), 0,
			{", then " + std::to_string(recordSize + 4) + " other bytes, no integrity record: OK"}, {}, 0, kAll, {},
			false, kAll},
	};
}

Folder FolderOf(const std::vector<std::string>& names, const Entries& entries = kEntries)
{
	Folder folder;
	for (const auto& [name, content] : entries)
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
	std::string package = c.build(stub);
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

	// list --json tells the same, and fails as check does: a record the stub refuses does not
	// match, one that check verifies does, and the others are no record; a package cut short
	// of a payload without a record has none, and is damaged all the same.
	const bool verified = std::any_of(c.checkSays.begin(), c.checkSays.end(),
		[](const std::string& part) { return part.find(": verified") != std::string::npos; });
	const bool cutWithoutRecord = c.stubSays == kPayloadCut;
	const std::string integrity = cutWithoutRecord
		? "{\"algorithm\": null, \"present\": false, \"matches\": null, \"damage\": \"it is cut short"
		: c.stubRefuses ? "\"present\": true, \"matches\": false"
		: verified      ? "{\"algorithm\": \"XXH3-128\", \"present\": true, \"matches\": true}"
						: "{\"algorithm\": null, \"present\": false, \"matches\": null}";
	RunResult listed = RunTool({"list", "--json", name}, dir.Path());
	EXPECT_EQ(listed.exitCode, c.stubRefuses ? 1 : 0) << listed.ErrorText();
	EXPECT_NE(listed.out.find("\"integrity\": "), std::string::npos) << listed.out;
	EXPECT_NE(listed.out.find(integrity), std::string::npos) << listed.out << "\nexpected a part: " << integrity;
	// The plain listing reads no content, so it sees every damage but a payload that does not
	// match its digest.
	RunResult table = RunTool({"list", name}, dir.Path());
	if (!c.stubRefuses || c.stubSays != kPayloadDamaged)
	{
		EXPECT_EQ(table.exitCode, c.stubRefuses ? 1 : 0) << table.ErrorText();
	}

	// extract writes nothing of a damaged package, as the stub does; a salvage writes what
	// can be had.
	for (const bool salvage : {false, true})
	{
		SCOPED_TRACE(salvage ? "extract --salvage" : "extract");
		const fs::path out = dir.Path() / (salvage ? "salvaged" : "out");
		fs::create_directory(out);
		std::vector<std::string> args = {"extract", "-C", out.string(), name};
		if (salvage)
			args.insert(args.begin() + 1, "--salvage");
		RunResult extracted = RunTool(args, dir.Path());
		const bool refused = c.stubRefuses && !salvage;
		EXPECT_EQ(extracted.exitCode, refused ? 1 : c.extractExit) << extracted.ErrorText();
		EXPECT_EQ(DescribeDifferences(
					  FolderOf(refused ? std::vector<std::string>{} : c.salvaged, *c.entries), ListFolder(out)),
			"");
		if (refused)
		{
			ASSERT_EQ(extracted.errors.size(), 1u) << extracted.ErrorText();
			EXPECT_NE(extracted.errors[0].find(c.stubSays), std::string::npos) << extracted.errors[0];
		}
		else
		{
			EXPECT_EQ(MissingParts(c.salvageProblems, extracted.errors), "") << extracted.ErrorText();
		}
	}

	const fs::path ran = dir.Path() / "run" / name;
	fs::create_directory(ran.parent_path());
	WriteFileBytes(ran, package);
	fs::permissions(ran, fs::perms::owner_all, fs::perm_options::add);
	std::vector<std::string> argv = PackageRunner(platform);
	argv.push_back(ran.string());
	RunResult run = RunProgram(argv, ran.parent_path());
	Folder after = ListFolder(ran.parent_path());
	after.erase(name);
	EXPECT_EQ(DescribeDifferences(FolderOf(c.ran, *c.entries), after), "") << "no staging file either";
	if (c.stubRefuses)
	{
		EXPECT_EQ(run.exitCode, 1);
		ASSERT_EQ(run.errors.size(), 1u) << run.ErrorText();
		EXPECT_NE(run.errors[0].find(c.stubSays), std::string::npos) << run.errors[0];
	}
	else
	{
		EXPECT_EQ(run.exitCode, c.extractExit) << run.ErrorText();
		EXPECT_EQ(run.errors.size(), c.salvageProblems.size()) << run.ErrorText();
		EXPECT_EQ(MissingParts(c.salvageProblems, run.errors), "") << run.ErrorText();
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

// extract NAME passes over the entries it is not asked for, and each still takes its turn of
// the record's digests: of a damaged package, a salvage matches the entry asked for against its
// own.
TEST(ExtractByName, EntriesPassedOverKeepTheDigestsInStep)
{
	SKIP_WITHOUT_STUB(Platform::Linux);
	TempDir dir;
	const Layout& l = ThePayload();
	std::string package = Stated(ReadFileBytes(StubPath(Platform::Linux)));
	Flip(l.contents[1] + 100)(package, package.size() - l.bytes.size());
	WriteFileBytes(dir.Path() / "pack", package);
	for (const auto& [asked, written] : std::vector<std::pair<std::string, bool>>{{"c.txt", true}, {"b.bin", false}})
	{
		SCOPED_TRACE(asked);
		const fs::path out = dir.Path() / ("out-" + asked);
		fs::create_directory(out);
		RunResult extracted = RunTool({"extract", "--salvage", "-C", out.string(), "pack", asked}, dir.Path());
		EXPECT_EQ(extracted.exitCode, 1);
		EXPECT_EQ(MissingParts({kPayloadDamaged}, extracted.errors), "") << extracted.ErrorText();
		EXPECT_EQ(DescribeDifferences(FolderOf(written ? std::vector<std::string>{asked} : std::vector<std::string>{}),
					  ListFolder(out)),
			"")
			<< extracted.ErrorText();
	}
}

// AddressSanitizer reserves terabytes of address space for its shadow memory: under it the
// limit is left out, and the unsanitized build shows the bound.
#if defined(__SANITIZE_ADDRESS__)
const bool kLimitAddressSpace = false;
#else
const bool kLimitAddressSpace = true;
#endif

// A record that claims 2^28 entries, whole, its own digest matching, in a sparse file of
// 4 GiB: the digests of the payload's three entries, then a hole. Check, list and extract read
// it within an address space of 1 GiB, as the Linux stub does; the payload and its entries
// match, so each extracts all of it, and check warns of the count.
class HugeRecord : public testing::TestWithParam<Platform>
{
};

TEST_P(HugeRecord, IsReadInBoundedMemory)
{
	const Platform platform = GetParam();
	SKIP_WITHOUT_STUB(platform);
	TempDir dir;
	const std::string name = platform == Platform::Linux ? "pack" : "pack.exe";
	const Layout& l = ThePayload();
	const std::string payload = l.bytes.substr(0, l.record);
	const DWORD count = 1u << 28;
	const std::uint64_t digests = static_cast<std::uint64_t>(count) * DIGEST_SIZE;
	const std::string payloadDigest = l.bytes.substr(l.record, DIGEST_SIZE);
	const std::string entryDigests = l.bytes.substr(l.record + DIGEST_SIZE, kEntries.size() * DIGEST_SIZE);
	std::string footer(INTEGRITY_FOOTER_SIZE, '\0');
	BYTE* fields = reinterpret_cast<BYTE*>(&footer[0]);
	EncodeIntegrityFooterFields(fields, count);
	CDigest digest;
	digest.Update(payloadDigest.data(), DIGEST_SIZE);
	digest.Update(entryDigests.data(), entryDigests.size());
	const std::vector<char> zeros(1 << 20, '\0');
	digest.Update(zeros.data(), zeros.size() - entryDigests.size());
	for (std::uint64_t left = digests - zeros.size(); left > 0; left -= zeros.size())
		digest.Update(zeros.data(), zeros.size());
	digest.Update(fields, INTEGRITY_FOOTER_SIZE - DIGEST_SIZE);
	digest.Finish(fields + INTEGRITY_FOOTER_SIZE - DIGEST_SIZE);
	const std::string head =
		payload::StatedStub(ReadFileBytes(StubPath(platform)), payload.size(), IntegrityRecordLength(count)) + payload +
		payloadDigest + entryDigests;
	{
		std::ofstream out(dir.Path() / name, std::ios::binary);
		out.write(head.data(), static_cast<std::streamsize>(head.size()));
		out.seekp(static_cast<std::streamoff>(head.size() - entryDigests.size() + digests));  // the rest: a hole
		out.write(footer.data(), static_cast<std::streamsize>(footer.size()));
		ASSERT_TRUE(out.good());
	}
	fs::permissions(dir.Path() / name, fs::perms::owner_all, fs::perm_options::add);
	const auto limited = [] {
		if (!kLimitAddressSpace)
			return;
		struct rlimit limit = {1u << 30, 1u << 30};
		if (setrlimit(RLIMIT_AS, &limit) != 0)
			_exit(125);
	};

	RunResult checked = RunProgram({SELFPACK_TOOL, "check", name}, dir.Path(), limited);
	EXPECT_EQ(checked.exitCode, 0) << checked.ErrorText();
	EXPECT_NE(checked.out.find(": verified"), std::string::npos) << checked.out;
	EXPECT_EQ(
		MissingParts({std::string(kInconsistent) + "it counts 268435456 entries, the payload holds 3"}, checked.errors),
		"")
		<< checked.ErrorText();
	RunResult listed = RunProgram({SELFPACK_TOOL, "list", "--json", name}, dir.Path(), limited);
	EXPECT_EQ(listed.exitCode, 0) << listed.ErrorText();
	EXPECT_NE(listed.out.find("\"present\": true, \"matches\": true"), std::string::npos) << listed.out;
	fs::create_directory(dir.Path() / "out");
	RunResult extracted = RunProgram({SELFPACK_TOOL, "extract", "-C", "out", name}, dir.Path(), limited);
	EXPECT_EQ(extracted.exitCode, 0) << extracted.ErrorText();
	EXPECT_EQ(DescribeDifferences(FolderOf(kAll), ListFolder(dir.Path() / "out")), "");

	// Wine itself needs more room than the limit leaves.
	const fs::path ran = dir.Path() / "run" / name;
	fs::create_directory(ran.parent_path());
	fs::rename(dir.Path() / name, ran);
	std::vector<std::string> argv = PackageRunner(platform);
	argv.push_back(ran.string());
	RunResult run =
		RunProgram(argv, ran.parent_path(), platform == Platform::Linux ? limited : std::function<void()>());
	EXPECT_EQ(run.exitCode, 0) << run.ErrorText();
	fs::remove(ran);  // not read back whole
	EXPECT_EQ(DescribeDifferences(FolderOf(kAll), ListFolder(ran.parent_path())), "");
}

INSTANTIATE_TEST_SUITE_P(Stubs, HugeRecord, testing::Values(Platform::Linux, Platform::Windows),
	[](const testing::TestParamInfo<Platform>& testInfo) { return std::string(PlatformName(testInfo.param)); });

// On Windows an 8-bit name that the ANSI code page cannot read (a lead byte of Shift JIS
// before a full stop) is skipped by the entry loop itself, without a sink. The record's
// digests stay in step all the same, so that each later entry meets its own digest: the
// Windows tool's check and extract (a salvage, of the damaged package) agree with the stub.
TEST(CodePage, ASkippedNameKeepsTheDigestsInStep_Windows)
{
	SKIP_WITHOUT_STUB(Platform::Windows);
	if (std::string(SELFPACK_WINDOWS_TOOL).empty())
		GTEST_SKIP() << "the build made no selfpack.exe";
	if (std::setlocale(LC_ALL, "ja_JP.UTF-8") == nullptr)
		GTEST_SKIP() << "no ja_JP.UTF-8 locale";
	std::setlocale(LC_ALL, "C");
	const Entries entries = {{"a.txt", "alpha"}, {"bad\x81.txt", "skipped"}, {"after.txt", "after"}};
	std::string payload = payload::PayloadOf(entries);
	payload::AppendTerminator(payload);
	const std::string record = payload::IntegrityRecordOf(payload, entries);
	const std::string stub = ReadFileBytes(StubPath(Platform::Windows));
	const auto japanese = [] { setenv("LC_ALL", "ja_JP.UTF-8", 1); };
	const auto runTool = [&](const std::vector<std::string>& args, const fs::path& work) {
		std::vector<std::string> argv = PackageRunner(Platform::Windows);
		argv.push_back(SELFPACK_WINDOWS_TOOL);
		argv.insert(argv.end(), args.begin(), args.end());
		RunResult result = RunProgram(argv, work, japanese);
		for (std::string& line : result.errors)
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
		return result;
	};
	const std::string skipped = "skipped: its bytes are no text in this system's code page";

	for (bool damaged : {false, true})
	{
		SCOPED_TRACE(damaged ? "a.txt damaged" : "whole");
		TempDir dir;
		std::string package = payload::StatedPackage(stub, payload, record);
		if (damaged)
			package[package.size() - payload.size() - record.size() + 11] ^= 0x20;  // "alpha"
		WriteFileBytes(dir.Path() / "pack.exe", package);

		RunResult checked = runTool({"check", "pack.exe"}, dir.Path());
		EXPECT_EQ(checked.exitCode, 1);
		const std::string text = checked.ErrorText();
		EXPECT_NE(text.find(skipped), std::string::npos) << text;
		EXPECT_EQ(text.find("'after.txt'"), std::string::npos) << text;
		EXPECT_EQ(text.find("inconsistent"), std::string::npos) << text;
		EXPECT_EQ(text.find("'a.txt': damaged") != std::string::npos, damaged) << text;

		fs::create_directory(dir.Path() / "out");
		RunResult extracted = runTool({"extract", "--salvage", "-C", "out", "pack.exe"}, dir.Path());
		EXPECT_EQ(extracted.exitCode, 1);
		Folder expected = {{"after.txt", "after"}};
		if (!damaged)
			expected["a.txt"] = "alpha";
		EXPECT_EQ(DescribeDifferences(expected, ListFolder(dir.Path() / "out")), "") << extracted.ErrorText();

		const fs::path ran = dir.Path() / "run" / "pack.exe";
		fs::create_directory(ran.parent_path());
		WriteFileBytes(ran, package);
		std::vector<std::string> argv = PackageRunner(Platform::Windows);
		argv.push_back(ran.string());
		RunResult run = RunProgram(argv, ran.parent_path(), japanese);
		EXPECT_EQ(run.exitCode, 1);
		Folder after = ListFolder(ran.parent_path());
		after.erase("pack.exe");
		EXPECT_EQ(
			DescribeDifferences(damaged ? Folder() : Folder{{"a.txt", "alpha"}, {"after.txt", "after"}}, after), "")
			<< run.ErrorText();
	}
}

INSTANTIATE_TEST_SUITE_P(
	Cases, DamagedPackage, testing::ValuesIn(Params()), [](const testing::TestParamInfo<Param>& testInfo) {
		return std::string(PlatformName(testInfo.param.platform)) + "_" + Cases()[testInfo.param.index].name;
	});

}  // namespace
