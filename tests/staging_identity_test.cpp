// The staging file is held by one handle from its creation to its removal: whatever is put in
// its place between the copy and the extraction (a file renamed over it, one written anew
// under its name, a link) is never read, and is left as it is at the end, with one
// line. On Windows nobody may rename or delete the held file at all. The two steps run here
// one after the other, with the swap between them, as a racer would make it.
#include "archive/payload.h"
#include "stub/entry_loop.h"
#include "stub/extract.h"
#include "stub/folder.h"
#include "stub/staging.h"
#include "support/folder.h"
#include "support/lines_log.h"
#include "support/temp_dir.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The package's "stub" here is these many bytes.
extern const PAYLOAD_STUB_RECORD g_payloadStatementRecord = {
	{PAYLOAD_OFFSET_TAG, {8, 0, 0, 0}, {0}, {0}, {0}}, {PAYLOAD_TREE_TAG, {0}}};

namespace {

const bool kPosix = SYS_PATH_SEPARATOR == '/';

// One entry of a short 8-bit name and a short content.
std::string PayloadOf(const std::string& name, const std::string& content)
{
	return static_cast<char>(name.size()) + name + static_cast<char>(content.size()) + std::string(3, '\0') + content;
}

// The run's two steps over the package dir/pack, as the stub takes them: its payload staged
// into staging, then, after between, extracted beside it and the staging file removed.
void StageAndExtract(
	const fs::path& dir, CStagingFile& staging, CProblemLog& log, const std::function<void()>& between = {})
{
	const CString strDir = (dir.string() + SYS_PATH_SEPARATOR).c_str();
	CFolder folder;
	ASSERT_EQ(folder.Open(strDir), 0);
	CSysFileHolder own;
	ASSERT_EQ(SysOpenForRead(strDir + "pack", own.Receive()), 0);
	CPayloadCheck check;
	ASSERT_TRUE(StagePayload(
		own.GetHandle(), strDir + "pack", folder.GetHandle(), strDir + STAGING_FILE_NAME, check, staging, log));
	if (between)
		between();
	ExtractEntries(staging, check, own.GetHandle(), folder.GetHandle(), "pack", CString(), log);
	RemoveStagingFile(staging, log);
}

// What the racer puts in the staging file's place: a payload of its own.
const std::string& RacerPayload()
{
	static const std::string payload = PayloadOf("theirs.txt", "the racer's");
	return payload;
}

struct SwapCase
{
	const char* name;
	// Between staging and extraction; false when the system refused it.
	std::function<bool(const fs::path& dir)> swap;
	Folder after;  // the folder afterwards, the package aside, when the swap was made
};

void PrintTo(const SwapCase& c, std::ostream* os)
{
	*os << c.name;
}

class StagingIdentity : public testing::TestWithParam<SwapCase>
{
};

TEST_P(StagingIdentity, WhatIsPutInTheStagingFilesPlaceIsNeitherReadNorRemoved)
{
	const SwapCase& c = GetParam();
	TempDir dir;
	WriteFileBytes(dir.Path() / "pack", std::string(8, 'S') + PayloadOf("ours.txt", "staged"));
	WriteFileBytes(dir.Path() / "racer.tmp", RacerPayload());

	CLinesLog log;
	bool swapped = false;
	CStagingFile staging;
	StageAndExtract(dir.Path(), staging, log, [&] { swapped = c.swap(dir.Path()); });

	// Only Windows refuses, and only the swaps that take the held file's name.
	EXPECT_EQ(swapped, kPosix || std::string(c.name) == "NoSwap" || std::string(c.name) == "LinkPutInItsPlace");
	Folder after = ListFolder(dir.Path());
	after.erase("pack");
	Folder expected = swapped ? c.after : Folder{{"ours.txt", "staged"}, {"racer.tmp", RacerPayload()}};
	EXPECT_EQ(DescribeDifferences(expected, after), "");
	const bool replaced = expected.count(STAGING_FILE_NAME) != 0;
	ASSERT_EQ(log.lines.size(), replaced ? 1u : 0u);
	if (replaced)
	{
		EXPECT_NE(log.lines[0].find("another file was put under the staging file's name"), std::string::npos)
			<< log.lines[0];
	}
}

std::vector<SwapCase> Swaps()
{
	const std::string& racer = RacerPayload();
	std::vector<SwapCase> swaps = {
		{"NoSwap", [](const fs::path&) { return true; }, {{"ours.txt", "staged"}, {"racer.tmp", racer}}},
		{"RenamedOver",
			[](const fs::path& dir) {
				std::error_code error;
				fs::rename(dir / "racer.tmp", dir / STAGING_FILE_NAME, error);
				return !error;
			},
			{{"ours.txt", "staged"}, {STAGING_FILE_NAME, racer}}},
		// A new file under the name, which may get the number of the one removed.
		{"RemovedAndWrittenAgain",
			[racer](const fs::path& dir) {
				std::error_code error;
				if (!fs::remove(dir / STAGING_FILE_NAME, error))
					return false;
				WriteFileBytes(dir / STAGING_FILE_NAME, racer);
				return true;
			},
			{{"ours.txt", "staged"}, {STAGING_FILE_NAME, racer}, {"racer.tmp", racer}}},
	};
	// Links as Linux makes them; wine's stand for Windows' only in part.
	if (kPosix)
	{
		swaps.push_back({"LinkPutInItsPlace",
			[](const fs::path& dir) {
				fs::remove(dir / STAGING_FILE_NAME);
				fs::create_symlink("racer.tmp", dir / STAGING_FILE_NAME);
				return true;
			},
			{{"ours.txt", "staged"}, {STAGING_FILE_NAME, LinkTo("racer.tmp")}, {"racer.tmp", racer}}});
	}
	return swaps;
}

INSTANTIATE_TEST_SUITE_P(Swaps, StagingIdentity, testing::ValuesIn(Swaps()),
	[](const testing::TestParamInfo<SwapCase>& swap) { return std::string(swap.param.name); });

// The package extracts only from a folder that holds its own open file under its name: a copy
// under that name (a package renamed over it as it started), or no file of that name, yields
// nothing but one line.
TEST(OwnFolder, MustHoldTheOpenPackageUnderItsName)
{
	for (const char* pszCase : {"TheOwnFile", "ACopyUnderItsName", "NoFileOfItsName"})
	{
		SCOPED_TRACE(pszCase);
		TempDir dir;
		const std::string package = std::string(8, 'S') + PayloadOf("ours.txt", "staged");
		WriteFileBytes(dir.Path() / "opened", package);
		if (std::string(pszCase) == "ACopyUnderItsName")
			WriteFileBytes(dir.Path() / "pack", package);
		const CString strDir = (dir.Path().string() + SYS_PATH_SEPARATOR).c_str();
		const bool own = std::string(pszCase) == "TheOwnFile";
		SELF_LOCATION self = {strDir, strDir + (own ? "opened" : "pack")};
		SysFile hOwn = SYS_NO_FILE;
		ASSERT_EQ(SysOpenForRead(strDir + "opened", &hOwn), 0);
		CLinesLog log;
		ExtractPackage(self, hOwn, log);
		SysClose(hOwn);
		Folder after = ListFolder(dir.Path());
		after.erase("opened");
		after.erase("pack");
		EXPECT_EQ(DescribeDifferences(own ? Folder{{"ours.txt", "staged"}} : Folder{}, after), "");
		ASSERT_EQ(log.lines.size(), own ? 0u : 1u);
		if (!own)
		{
			EXPECT_NE(log.lines[0].find("the package is no longer in its folder under its name"), std::string::npos)
				<< log.lines[0];
		}
	}
}

// A staging file that gives back other bytes than it took, from byte nFrom on: a file system
// that reads back zeros (fusefat), or one changed byte.
class CMisreadStagingFile : public CStagingFile
{
public:
	CMisreadStagingFile(ULONGLONG nFrom, ULONGLONG nTo) : m_nFrom(nFrom), m_nTo(nTo) {}
	UINT Read(void* lpBuf, UINT nCount) override
	{
		const ULONGLONG nStart = GetPosition();
		const UINT nRead = CStagingFile::Read(lpBuf, nCount);
		for (UINT n = 0; n < nRead; ++n)
			if (nStart + n >= m_nFrom && nStart + n < m_nTo)
				static_cast<BYTE*>(lpBuf)[n] = 0;
		return nRead;
	}

private:
	ULONGLONG m_nFrom;
	ULONGLONG m_nTo;
};

struct MisreadCase
{
	const char* name;
	std::uint64_t from;  // in the payload: the first byte read back as zero
	std::uint64_t to;
	Folder after;  // the package aside
	std::vector<std::string> lines;
};

// What the run reads back is held against the record behind the payload it staged: an entry
// that does not match its digest never lands, and entries that end before the payload does
// (at a terminator of the file system's making) are a problem line. Either way exit 1.
TEST(ReadBack, AnEntryReadBackWrongNeverLands)
{
	const payload::Entries entries = {{"one.txt", "first"}, {"two.txt", "second"}, {"three.txt", "third"}};
	std::string staged = payload::PayloadOf(entries);
	payload::AppendTerminator(staged);
	const std::uint64_t twoContent = staged.find("second");
	const std::vector<MisreadCase> cases = {
		{"NothingChanged", 0, 0, {{"one.txt", "first"}, {"two.txt", "second"}, {"three.txt", "third"}}, {}},
		{"ZerosFromTheStart", 0, ~0ULL, {},
			{"the entries read back from it end at byte 1, but the payload at byte " + std::to_string(staged.size())}},
		{"OneByteOfAContent", twoContent + 2, twoContent + 3, {{"one.txt", "first"}, {"three.txt", "third"}},
			{"'two.txt': damaged, not written: " ENTRY_DIGEST_MISMATCH}},
		{"ZerosFromTheSecondEntry", twoContent - 12, ~0ULL, {{"one.txt", "first"}},
			{"the entries read back from it end at byte " + std::to_string(twoContent - 11)}},
	};
	for (const MisreadCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		TempDir dir;
		WriteFileBytes(dir.Path() / "pack", std::string(8, 'S') + staged + payload::IntegrityRecordOf(staged, entries));
		WriteFileBytes(dir.Path() / "two.txt", "old");
		CLinesLog log;
		CMisreadStagingFile staging(c.from, c.to);
		StageAndExtract(dir.Path(), staging, log);
		Folder after = ListFolder(dir.Path());
		after.erase("pack");
		Folder expected = c.after;
		expected.emplace("two.txt", "old");
		EXPECT_EQ(DescribeDifferences(expected, after), "");
		ASSERT_EQ(log.lines.size(), c.lines.size());
		for (std::size_t n = 0; n < c.lines.size(); ++n)
			EXPECT_NE(log.lines[n].find(c.lines[n]), std::string::npos) << log.lines[n];
	}
}

// What a folder holds under the staging file's name, as the run (and check -C) tell it: only
// the start of the package's payload, with whole pieces given back, is a leftover that may go.
TEST(StagingName, OnlyTheStartOfThePayloadIsALeftover)
{
	const std::uint64_t kPiece = STAGING_RELEASE_SIZE;
	std::string payload(2 * kPiece + kPiece / 4, '\0');
	for (std::size_t i = 0; i < payload.size(); ++i)
		payload[i] = static_cast<char>(i * 7 + i / 251 + 1);
	const std::string zeros(kPiece, '\0');
	auto differing = payload.substr(0, 1000);
	differing[500] ^= 1;
	auto partly = payload.substr(0, kPiece + kPiece / 2);
	partly.replace(kPiece, kPiece / 2, kPiece / 2, '\0');
	struct LookCase
	{
		const char* name;
		std::function<void(const fs::path&)> make;
		STAGING_NAME_STATE state;
	};
	std::vector<LookCase> cases = {
		{"Nothing", [](const fs::path&) {}, STAGING_NAME_FREE},
		{"Empty", [](const fs::path& file) { WriteFileBytes(file, ""); }, STAGING_NAME_LEFTOVER},
		{"Start", [&](const fs::path& file) { WriteFileBytes(file, payload.substr(0, 100)); }, STAGING_NAME_LEFTOVER},
		{"Whole", [&](const fs::path& file) { WriteFileBytes(file, payload); }, STAGING_NAME_LEFTOVER},
		{"FirstPieceGivenBack", [&](const fs::path& file) { WriteFileBytes(file, zeros + payload.substr(kPiece)); },
			STAGING_NAME_LEFTOVER},
		{"TwoPiecesGivenBack",
			[&](const fs::path& file) { WriteFileBytes(file, zeros + zeros + payload.substr(2 * kPiece, 10)); },
			STAGING_NAME_LEFTOVER},
		{"ZerosShortOfAWholePiece", [&](const fs::path& file) { WriteFileBytes(file, partly); }, STAGING_NAME_TAKEN},
		{"OneByteDiffers", [&](const fs::path& file) { WriteFileBytes(file, differing); }, STAGING_NAME_TAKEN},
		{"LongerThanThePayload", [&](const fs::path& file) { WriteFileBytes(file, payload + "x"); },
			STAGING_NAME_TAKEN},
		{"AFolder", [](const fs::path& file) { fs::create_directory(file); }, STAGING_NAME_TAKEN},
	};
	// Links as Linux makes them; wine's stand for Windows' only in part.
	if (kPosix)
	{
		cases.push_back({"ALinkToTheStartOfThePayload",
			[&](const fs::path& file) {
				WriteFileBytes(file.parent_path() / "start", payload.substr(0, 100));
				fs::create_symlink("start", file);
			},
			STAGING_NAME_TAKEN});
	}
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		TempDir dir;
		WriteFileBytes(dir.Path() / "pack", std::string(8, 'S') + payload);
		c.make(dir.Path() / STAGING_FILE_NAME);
		CFolder folder;
		ASSERT_EQ(folder.Open((dir.Path().string() + SYS_PATH_SEPARATOR).c_str()), 0);
		CSysFileHolder own;
		ASSERT_EQ(SysOpenForRead((dir.Path() / "pack").string().c_str(), own.Receive()), 0);
		STAGING_NAME_STATE state = STAGING_NAME_FREE;
		CSysFileHolder leftover;
		EXPECT_EQ(LookAtStagingName(
					  folder.GetHandle(), STAGING_FILE_NAME, own.GetHandle(), 8, ~0ULL, &state, leftover.Receive()),
			0);
		EXPECT_EQ(state, c.state);
		EXPECT_EQ(leftover.GetHandle() != SYS_NO_FILE, c.state == STAGING_NAME_LEFTOVER);
	}
}

// A staging file that its run holds: on Windows nobody may remove it, so it is in use; on
// POSIX the run's hold on the folder tells that instead.
TEST(StagingName, HeldByARun)
{
	TempDir dir;
	WriteFileBytes(dir.Path() / "pack", std::string(8, 'S') + PayloadOf("ours.txt", "staged"));
	CFolder folder;
	ASSERT_EQ(folder.Open((dir.Path().string() + SYS_PATH_SEPARATOR).c_str()), 0);
	CSysFileHolder own;
	ASSERT_EQ(SysOpenForRead((dir.Path() / "pack").string().c_str(), own.Receive()), 0);
	CSysFileHolder held;
	ASSERT_EQ(SysCreatePrivateIn(folder.GetHandle(), STAGING_FILE_NAME, held.Receive()), 0);
	STAGING_NAME_STATE state = STAGING_NAME_FREE;
	EXPECT_EQ(LookAtStagingName(folder.GetHandle(), STAGING_FILE_NAME, own.GetHandle(), 8, ~0ULL, &state, nullptr), 0);
	EXPECT_EQ(state, kPosix ? STAGING_NAME_LEFTOVER : STAGING_NAME_IN_USE);
	CSysFileHolder lock;
	ASSERT_EQ(SysLockFolderForRun(folder.GetHandle(), lock.Receive()), 0);
	CFolder again;
	ASSERT_EQ(again.Open((dir.Path().string() + SYS_PATH_SEPARATOR).c_str()), 0);
	CSysFileHolder second;
	const int nError = SysLockFolderForRun(again.GetHandle(), second.Receive());
	EXPECT_EQ(SysErrorIsInUse(nError), kPosix) << nError;
}

// Nobody but its owner may write what the run will extract.
TEST(StagingFile, IsItsOwnersAloneOnPosix)
{
	if (!kPosix)
		GTEST_SKIP() << "Windows gives a new file its folder's permissions";
	TempDir dir;
	WriteFileBytes(dir.Path() / "pack", std::string(8, 'S') + PayloadOf("ours.txt", "staged"));
	fs::permissions(dir.Path(), fs::perms::all);  // a folder others may write
	CLinesLog log;
	const CString strDir = (dir.Path().string() + SYS_PATH_SEPARATOR).c_str();
	CFolder folder;
	ASSERT_EQ(folder.Open(strDir), 0);
	SysFile hOwn = SYS_NO_FILE;
	ASSERT_EQ(SysOpenForRead(strDir + "pack", &hOwn), 0);
	CStagingFile staging;
	CPayloadCheck check;
	ASSERT_TRUE(
		StagePayload(hOwn, strDir + "pack", folder.GetHandle(), strDir + STAGING_FILE_NAME, check, staging, log));
	SysClose(hOwn);
	const fs::perms perms = fs::status(dir.Path() / STAGING_FILE_NAME).permissions();
	EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

}  // namespace
