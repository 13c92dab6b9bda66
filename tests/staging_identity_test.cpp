// The staging file read back is the one that was staged: a file put in its place between the
// copy and the extraction (renamed over it, or a link) yields nothing, one line, and the
// file that was put there stays as it is. The two steps run here one after the other, with
// the swap between them, as a racer would make it.
#include "archive/payload.h"
#include "stub/extract.h"
#include "stub/folder.h"
#include "stub/staging.h"
#include "support/folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The package's "stub" here is these many bytes.
extern const PAYLOAD_OFFSET_RECORD g_payloadOffsetRecord = {PAYLOAD_OFFSET_TAG, {8, 0, 0, 0}, {0}, {0}, {0}};

namespace {

class CLinesLog : public CProblemLog
{
public:
	std::vector<std::string> lines;

protected:
	void WriteLine(const CString& strLine) override { lines.emplace_back(strLine, strLine.GetLength() - 1); }
};

// One entry of a short 8-bit name and a short content.
std::string PayloadOf(const std::string& name, const std::string& content)
{
	return static_cast<char>(name.size()) + name + static_cast<char>(content.size()) + std::string(3, '\0') + content;
}

struct SwapCase
{
	const char* name;
	std::function<void(const fs::path& dir)> swap;  // between staging and extraction
	Folder after;                                   // the folder afterwards, the package aside
	const char* line;                               // a part of the one line reported
};

void PrintTo(const SwapCase& c, std::ostream* os)
{
	*os << c.name;
}

class StagingIdentity : public testing::TestWithParam<SwapCase>
{
};

// What the racer puts in the staging file's place: a payload of its own.
const std::string& RacerPayload()
{
	static const std::string payload = PayloadOf("theirs.txt", "the racer's");
	return payload;
}

TEST_P(StagingIdentity, AFileInTheStagingFilesPlaceYieldsNothing)
{
	const SwapCase& c = GetParam();
	TempDir dir;
	WriteFileBytes(dir.Path() / "pack", std::string(8, 'S') + PayloadOf("ours.txt", "staged"));
	WriteFileBytes(dir.Path() / "racer.tmp", RacerPayload());

	CLinesLog log;
	const CString strDir = (dir.Path().string() + SYS_PATH_SEPARATOR).c_str();
	const CString strStaging = strDir + STAGING_FILE_NAME;
	CFolder folder;
	ASSERT_EQ(folder.Open(strDir), 0);
	SysFileIdentity staged = {};
	ASSERT_TRUE(StagePayload(strDir + "pack", folder.GetHandle(), strStaging, &staged, log));
	c.swap(dir.Path());
	if (ExtractEntries(strStaging, staged, folder.GetHandle(), "pack", CString(), log))
		RemoveStagingFile(folder.GetHandle(), strStaging, log);

	Folder after = ListFolder(dir.Path());
	after.erase("pack");
	EXPECT_EQ(DescribeDifferences(c.after, after), "");
	ASSERT_EQ(log.lines.size(), c.line[0] == '\0' ? 0u : 1u);
	if (!log.lines.empty())
	{
		EXPECT_NE(log.lines[0].find(c.line), std::string::npos) << log.lines[0];
	}
}

std::vector<SwapCase> Swaps()
{
	std::vector<SwapCase> swaps = {
		{"NoSwap", [](const fs::path&) {}, {{"ours.txt", "staged"}, {"racer.tmp", RacerPayload()}}, ""},
		{"RenamedOver", [](const fs::path& dir) { fs::rename(dir / "racer.tmp", dir / STAGING_FILE_NAME); },
			{{STAGING_FILE_NAME, RacerPayload()}}, "the staging file was replaced after it was written"},
	};
	// Links as Linux makes them; wine's stand for Windows' only in part.
	if (SYS_PATH_SEPARATOR == '/')
		swaps.push_back({"LinkPutInItsPlace",
			[](const fs::path& dir) {
				fs::remove(dir / STAGING_FILE_NAME);
				fs::create_symlink("racer.tmp", dir / STAGING_FILE_NAME);
			},
			{{STAGING_FILE_NAME, LinkTo("racer.tmp")}, {"racer.tmp", RacerPayload()}}, "cannot open the staging file"});
	return swaps;
}

INSTANTIATE_TEST_SUITE_P(Swaps, StagingIdentity, testing::ValuesIn(Swaps()),
	[](const testing::TestParamInfo<SwapCase>& swap) { return std::string(swap.param.name); });

// Nobody but its owner may write what the run will extract.
TEST(StagingFile, IsItsOwnersAloneOnPosix)
{
	if (SYS_PATH_SEPARATOR != '/')
		GTEST_SKIP() << "Windows gives a new file its folder's permissions";
	TempDir dir;
	WriteFileBytes(dir.Path() / "pack", std::string(8, 'S') + PayloadOf("ours.txt", "staged"));
	fs::permissions(dir.Path(), fs::perms::all);  // a folder others may write
	CLinesLog log;
	const CString strDir = (dir.Path().string() + SYS_PATH_SEPARATOR).c_str();
	CFolder folder;
	ASSERT_EQ(folder.Open(strDir), 0);
	SysFileIdentity staged = {};
	ASSERT_TRUE(StagePayload(strDir + "pack", folder.GetHandle(), strDir + STAGING_FILE_NAME, &staged, log));
	const fs::perms perms = fs::status(dir.Path() / STAGING_FILE_NAME).permissions();
	EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

}  // namespace
