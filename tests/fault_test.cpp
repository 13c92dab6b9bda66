// Faults of the system, made real where Linux allows: a file-size limit (RLIMIT_FSIZE, whose
// SIGXFSZ the programs ignore) gives the short writes and EFBIG of a full disk, a directory the user may
// not write refuses the staging file, a failing read of the staged payload comes from the
// memory-backed file, and every allocation of a whole run is made to fail in turn. After each
// fault the outcome must be the documented one, with its message; no temporary file may be
// left; and every file that was there before is either unchanged or wholly replaced.
//
// Leaks are found by the sanitizer build of this test (scripts/test.sh), where LeakSanitizer
// checks this process and the stub's at their ends.
#include "archive/archive.h"
#include "archive/payload.h"
#include "stub/entry_loop.h"
#include "stub/extract.h"
#include "stub/folder.h"
#include "stub/folder_writer.h"
#include "stub/staging.h"
#include "support/folder.h"
#include "support/memory_file.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The in-process runs read the payload from a test package whose "stub" is these many bytes.
extern const PAYLOAD_STUB_RECORD g_payloadStatementRecord = {
	{PAYLOAD_OFFSET_TAG, {16, 0, 0, 0}, {0}, {0}, {0}}, {PAYLOAD_TREE_TAG, {0}}};

namespace {

const char kPackage[] = "pack";

std::string Bytes(std::size_t size, char seed)
{
	std::string bytes(size, '\0');
	for (std::size_t i = 0; i < size; ++i)
		bytes[i] = static_cast<char>(seed + i * 7);
	return bytes;
}

// A payload of small entries around one of several buffers' length, so that a run makes
// reads of every kind; "old.txt" and "kept.bin" are also there before each run.
const Folder kEntries = {{"a.txt", Bytes(1000, 'a')}, {"kept.bin", Bytes(20000, 'k')}, {"old.txt", Bytes(10, 'n')},
	{"z.txt", Bytes(300, 'z')}};
const Folder kBefore = {{"old.txt", "the old content"}, {"kept.bin", "kept unless wholly replaced"}};

std::string Payload()
{
	std::string payload;
	for (const char* name : {"a.txt", "kept.bin", "old.txt", "z.txt"})
		payload::AppendEntry(payload, name, kEntries.at(name));
	return payload;
}

// Every file of the folder holds what was there before or the entry's whole content, and
// nothing else is there: no staging file, no temporary file, no part of an entry.
void ExpectWholeFiles(const Folder& folder, const Folder& extra = {})
{
	for (const auto& [name, bytes] : folder)
	{
		if (extra.count(name) != 0 && extra.at(name) == bytes)
			continue;
		bool whole = (kEntries.count(name) != 0 && kEntries.at(name) == bytes) ||
			(kBefore.count(name) != 0 && kBefore.at(name) == bytes);
		EXPECT_TRUE(whole) << "'" << name << "' is not a whole file of before or of the payload";
	}
}

// In the child: files may grow to nBytes. A write beyond sends SIGXFSZ, which the programs
// ignore (SysCatchInterrupts), so that the write fails with EFBIG instead of killing them.
void LimitFileSize(rlim_t nBytes)
{
	struct rlimit limit = {nBytes, nBytes};
	signal(SIGXFSZ, SIG_DFL);
	if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
		_exit(125);
}

// A folder with the files of kBefore and the package of the given stub and Payload().
class PackageFolder : public testing::Test
{
protected:
	void MakePackage(const std::string& stub)
	{
		m_dir = m_temp.Path() / "dir";
		Folder before = kBefore;
		before[kPackage] = stub + Payload();
		MakeFolder(m_dir, before);
	}

	// The folder after the run, the package aside.
	Folder After()
	{
		Folder after = ListFolder(m_dir);
		after.erase(kPackage);
		return after;
	}

	// Back to kBefore for the next run.
	void RestoreBefore()
	{
		MakeFolder(m_dir, kBefore);
		for (const auto& [name, bytes] : After())
			if (kBefore.count(name) == 0)
				fs::remove(m_dir / name);
	}

	TempDir m_temp;
	fs::path m_dir;
};

class StubRun : public PackageFolder
{
protected:
	void SetUp() override
	{
		MakePackage(ReadFileBytes(StubPath(Platform::Linux)));
		fs::permissions(m_dir / kPackage,
			fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec | fs::perms::group_read |
				fs::perms::others_read);
	}

	// The package run in a child process, after prepare (called in the child) has set its
	// limits or its user.
	RunResult Run(const std::function<void()>& prepare)
	{
		return RunProgram({(m_dir / kPackage).string()}, m_dir, prepare);
	}

	// The package run by a user whom the folder's permissions hold: root passes them all, so
	// the run is made as nobody then. Exit code 124: the user could not be changed.
	RunResult RunHeldByPermissions()
	{
		const bool root = geteuid() == 0;
		fs::permissions(m_temp.Path(), fs::perms::others_all, fs::perm_options::add);
		return Run([root] {
			if (root && (setgid(65534) != 0 || setuid(65534) != 0))
				_exit(124);
		});
	}
};

TEST_F(StubRun, FullDiskWhileStaging)
{
	// Room for the first entry and part of the second: the rest of the payload is lost.
	RunResult result = Run([] { LimitFileSize(4000); });
	const std::string errors = result.ErrorText();
	EXPECT_EQ(result.exitCode, 1);
	EXPECT_NE(errors.find("temp.tmp': cannot write the staging file: File too large"), std::string::npos) << errors;
	EXPECT_NE(errors.find("'kept.bin': payload damaged: the data ends inside the content"), std::string::npos)
		<< errors;
	Folder expected = kBefore;
	expected["a.txt"] = kEntries.at("a.txt");
	EXPECT_EQ(DescribeDifferences(expected, After()), "");
}

TEST_F(StubRun, DirectoryThatCannotBeWritten)
{
	fs::permissions(m_dir,
		fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
			fs::perms::others_exec);
	if (geteuid() != 0)
		fs::permissions(m_dir, fs::perms::owner_write, fs::perm_options::remove);
	RunResult result = RunHeldByPermissions();
	fs::permissions(m_dir, fs::perms::owner_write, fs::perm_options::add);
	ASSERT_NE(result.exitCode, 124) << "cannot become nobody";
	EXPECT_EQ(result.exitCode, 1);
	const std::string errors = result.ErrorText();
	EXPECT_NE(errors.find("temp.tmp': cannot create the staging file: Permission denied"), std::string::npos) << errors;
	EXPECT_EQ(DescribeDifferences(kBefore, After()), "");
}

TEST_F(StubRun, DirectoryThatCannotBeListed)
{
	// A folder others may write and pass but not list: new names need no right to list it. A
	// name taken needs the listing to tell whether the folder holds the file under that name.
	fs::permissions(m_dir,
		fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write | fs::perms::group_exec |
			fs::perms::others_write | fs::perms::others_exec);
	RunResult result = RunHeldByPermissions();
	fs::permissions(
		m_dir, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
	ASSERT_NE(result.exitCode, 124) << "cannot become nobody";
	EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
	EXPECT_EQ(result.ErrorText(),
		"'kept.bin': skipped: cannot list the folder: Permission denied\n"
		"'old.txt': skipped: cannot list the folder: Permission denied\n");
	Folder expected = kBefore;
	expected["a.txt"] = kEntries.at("a.txt");
	expected["z.txt"] = kEntries.at("z.txt");
	EXPECT_EQ(DescribeDifferences(expected, After()), "");
}

// ---- In process ------------------------------------------------------------------------------

// Keeps the reported lines for the checks instead of printing them.
class CRecordingLog : public CProblemLog
{
public:
	std::string m_text;

protected:
	void WriteLine(const CString& strLine) override { m_text += static_cast<LPCSTR>(strLine); }
};

// The module path of the in-process run: the test package.
std::string g_packagePath;

CString PackageModulePath()
{
	return g_packagePath.c_str();
}

int OpenPackage(SysFile* pFile)
{
	return SysOpenForRead(g_packagePath.c_str(), pFile);
}

class InProcessRun : public PackageFolder
{
protected:
	void SetUp() override
	{
		MakePackage(std::string(16, 'S'));
		g_packagePath = (m_dir / kPackage).string();
	}

	// The stub's whole run over the package, as its InitInstance makes it.
	void ExtractThePackage(CProblemLog& log) { ExtractSelf(PackageModulePath, OpenPackage, log); }
};

TEST_F(InProcessRun, FullDiskWhileExtracting)
{
	// The staging file is written before the limit; then the largest entry does not fit.
	pid_t pid = fork();
	if (pid == 0)
	{
		CRecordingLog log;
		CString strStaging = (m_dir / STAGING_FILE_NAME).string().c_str();
		CFolder folder;
		SysFile hOwn = SYS_NO_FILE;
		CStagingFile staging;
		CPayloadCheck check;
		if (folder.Open((m_dir.string() + "/").c_str()) != 0 || OpenPackage(&hOwn) != 0 ||
			!StagePayload(hOwn, g_packagePath.c_str(), folder.GetHandle(), strStaging, check, staging, log))
			_exit(2);
		LimitFileSize(5000);
		SysCatchInterrupts();  // as the stub's entry point does
		ExtractEntries(staging, check, hOwn, folder.GetHandle(), kPackage, CString(), log);
		RemoveStagingFile(staging, log);
		bool reported = log.m_text == "'kept.bin': cannot write: File too large\n";
		_exit(reported ? 0 : 3);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "2: staging failed, 3: another report";
	Folder expected = kEntries;
	expected["kept.bin"] = kBefore.at("kept.bin");
	EXPECT_EQ(DescribeDifferences(expected, After()), "");
}

TEST_F(InProcessRun, ReadFailureOfTheStagedPayloadAtEachRead)
{
	std::string payload = Payload();
	for (std::size_t nRead = 0;; ++nRead)
	{
		SCOPED_TRACE("failing read " + std::to_string(nRead));
		CMemoryFile file(std::vector<BYTE>(payload.begin(), payload.end()));
		file.FailRead(nRead, EIO);
		CRecordingLog log;
		PAYLOAD_END end;
		{
			CFolder folder;
			ASSERT_EQ(folder.Open((m_dir.string() + "/").c_str()), 0);
			CArchive ar(&file, CArchive::load, ARCHIVE_BUFFER_SIZE);
			CFolderWriter writer(folder.GetHandle(), kPackage, NAME_SYSTEM_WINDOWS, log);
			end = ReadEntries(ar, writer, log);
			writer.Finish();
		}
		Folder after = After();
		ExpectWholeFiles(after);
		if (end != PAYLOAD_READ_FAILED)
		{
			// Past the last read: the whole payload arrived.
			EXPECT_EQ(end, PAYLOAD_ENDED);
			EXPECT_EQ(DescribeDifferences(kEntries, after), "");
			EXPECT_GT(nRead, 2u);
			break;
		}
		EXPECT_EQ(log.m_text, "cannot read the payload: Input/output error\n");
		RestoreBefore();
	}
}

// Fails the nth allocation of the program's allocator after it is armed.
std::size_t g_nAllocations = 0;
std::size_t g_nFailingAllocation = 0;

BOOL CountAndFail(std::size_t)
{
	return g_nAllocations++ != g_nFailingAllocation;
}

TEST_F(InProcessRun, AllocationFailureAtEachAllocation)
{
	// One run without a failure counts the allocations.
	g_nFailingAllocation = static_cast<std::size_t>(-1);
	g_nAllocations = 0;
	{
		CRecordingLog log;
		AfxSetAllocHook(CountAndFail);
		ExtractThePackage(log);
		AfxSetAllocHook(nullptr);
		ASSERT_EQ(log.m_text, "");
		ASSERT_EQ(DescribeDifferences(kEntries, After()), "");
	}
	const std::size_t nTotal = g_nAllocations;
	ASSERT_GT(nTotal, 10u);

	for (std::size_t k = 0; k < nTotal; ++k)
	{
		SCOPED_TRACE("failing allocation " + std::to_string(k) + " of " + std::to_string(nTotal));
		RestoreBefore();
		CRecordingLog log;
		g_nAllocations = 0;
		g_nFailingAllocation = k;
		AfxSetAllocHook(CountAndFail);
		ExtractThePackage(log);
		AfxSetAllocHook(nullptr);
		EXPECT_NE(log.m_text.find("out of memory"), std::string::npos) << log.m_text;
		ExpectWholeFiles(After());
	}
}

}  // namespace
