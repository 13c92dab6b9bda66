// Faults at the commit of files that replace others (the close's report, the sync, the
// rename), made by a failing call put in the writer's table of them (stub/writer_calls.h), so
// on both platforms: no tracer reaches a Windows run under wine. A fault keeps the old file
// whole and leaves nothing of the attempt, for the files it meets alone; a new name, which
// needs none of these calls, is written all the same.
#include "stub/entry_loop.h"
#include "stub/folder.h"
#include "stub/folder_writer.h"
#include "stub/output_file.h"
#include "stub/writer_calls.h"
#include "support/folder.h"
#include "support/lines_log.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// A code that none of the error families takes (SysErrorIsExists and the like): the writer
// meets it as a plain failure.
const int INJECTED_ERROR = 1117;

struct WriterFault
{
	const char* name;
	void (*pfnBreak)(WRITER_CALLS& calls);
	std::set<std::string> kept;  // the old files that stay as they were
};

void PrintTo(const WriterFault& c, std::ostream* os)
{
	*os << c.name;
}

class WriterFaults : public testing::TestWithParam<WriterFault>
{
protected:
	void SetUp() override
	{
		MakeFolder(m_dir.Path(), OLD);
		ASSERT_EQ(m_folder.Open((m_dir.Path().string() + SYS_PATH_SEPARATOR).c_str()), 0);
		m_saved = g_writerCalls;
		GetParam().pfnBreak(g_writerCalls);
	}
	void TearDown() override { g_writerCalls = m_saved; }

	// The folder afterwards: the old content where the fault kept it, else the new.
	Folder Expected(const Folder& written) const
	{
		Folder expected = written;
		for (const std::string& name : GetParam().kept)
			expected[name] = OLD.at(name);
		return expected;
	}

	const Folder OLD = {{"a.txt", "the old a"}, {"b.txt", "the old b"}};
	TempDir m_dir;
	CFolder m_folder;
	WRITER_CALLS m_saved = {};
};

// The held files are synced in one batch and renamed one by one, after the last entry.
TEST_P(WriterFaults, TheHeldBatchKeepsTheOldFilesThatTheFaultMeets)
{
	const payload::Entries entries = {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}};
	const std::string bytes = payload::PayloadOf(entries);
	CLinesLog log;
	{
		CFolderWriter writer(m_folder.GetHandle(), "Pack.exe", GetNativeNameSystem(), log);
		CMemoryFile file(std::vector<BYTE>(bytes.begin(), bytes.end()));
		CArchive ar(&file, CArchive::load, ARCHIVE_BUFFER_SIZE);
		EXPECT_EQ(ReadEntries(ar, writer, log), PAYLOAD_ENDED);
		writer.Finish();
		ar.Close();
	}
	EXPECT_EQ(DescribeDifferences(
				  Expected({{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}}), ListFolder(m_dir.Path())),
		"");
	std::vector<std::string> told;
	for (const std::string& name : GetParam().kept)
		told.push_back("'" + name + "': cannot write: " + static_cast<LPCSTR>(AfxGetSystemErrorText(INJECTED_ERROR)));
	EXPECT_EQ(log.lines, told);
}

// One file committed by itself (as a mark of origin is), synced and renamed at once.
TEST_P(WriterFaults, OneCommitKeepsTheOldFileThatTheFaultMeets)
{
	for (const char* pszName : {"a.txt", "b.txt"})
	{
		SCOPED_TRACE(pszName);
		COutputFile output(m_folder.GetHandle(), pszName);
		output.Write("new", 3);
		EXPECT_EQ(output.Commit(), GetParam().kept.count(pszName) != 0 ? INJECTED_ERROR : 0);
	}
	EXPECT_EQ(DescribeDifferences(Expected({{"a.txt", "new"}, {"b.txt", "new"}}), ListFolder(m_dir.Path())), "");
}

INSTANTIATE_TEST_SUITE_P(Calls, WriterFaults,
	testing::Values(WriterFault{"Sync",
						[](WRITER_CALLS& calls) {
							calls.pfnFlushFilesToDisk = [](const SysFile*, std::size_t) { return INJECTED_ERROR; };
						},
						{"a.txt", "b.txt"}},
		// The write error that a close would tell (NFS, quotas).
		WriterFault{"CheckClose",
			[](WRITER_CALLS& calls) { calls.pfnCheckClose = [](SysFile) { return INJECTED_ERROR; }; },
			{"a.txt", "b.txt"}},
		// Only the rename over b.txt: a.txt is replaced, and a rename to a temporary name (where
		// the volume makes no file without a name) is not met.
		WriterFault{"RenameOverOneName",
			[](WRITER_CALLS& calls) {
				calls.pfnRenameHeldIn = [](SysFolder hFolder, const char* pszFrom, SysFile hFile, const char* pszTo,
											bool* pbReplaced) {
					return std::strcmp(pszTo, "b.txt") == 0
						? INJECTED_ERROR
						: SysRenameHeldIn(hFolder, pszFrom, hFile, pszTo, pbReplaced);
				};
			},
			{"b.txt"}}),
	[](const testing::TestParamInfo<WriterFault>& c) { return std::string(c.param.name); });

}  // namespace
