// The staging file as the extraction reads it, through the handle that wrote it: every byte
// reads as it was staged, what the reader has passed, in whole pieces, is given back where the
// system can, and its removal takes it away.
#include "stub/folder.h"
#include "stub/staging.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Bytes of which none is zero, so that a part given back shows.
std::string Pattern(std::size_t nLength)
{
	std::string content(nLength, '\0');
	for (std::size_t i = 0; i < nLength; ++i)
		content[i] = static_cast<char>(1 + (i * 131 + i / 4099) % 255);
	return content;
}

// Whether the system gives back parts of a file open for writing.
bool SystemGivesBack(const CFolder& folder)
{
	SysFile hFile = SYS_NO_FILE;
	if (SysCreatePrivateIn(folder.GetHandle(), "probe", &hFile) != 0)
		return false;
	const std::string bytes(8192, 'p');
	bool bGivesBack = SysWrite(hFile, bytes.data(), bytes.size()) == 0 && SysReleaseRange(hFile, 0, 4096) == 0;
	SysClose(hFile);
	SysRemoveIn(folder.GetHandle(), "probe");
	return bGivesBack;
}

// The file's bytes, read while the staging file holds it.
std::string ReadHeldFile(const CFolder& folder, const char* pszName)
{
	SysFile hFile = SYS_NO_FILE;
	if (SysOpenForSharedReadIn(folder.GetHandle(), pszName, &hFile) != 0)
		return "(cannot open)";
	std::string bytes;
	std::string piece(1024 * 1024, '\0');
	std::uint32_t nRead = 0;
	while (SysRead(hFile, &piece[0], static_cast<std::uint32_t>(piece.size()), &nRead) == 0 && nRead > 0)
		bytes.append(piece, 0, nRead);
	SysClose(hFile);
	return bytes;
}

TEST(StagingFile, ReadsEveryByteAsStagedAndGivesBackWholePiecesPassed)
{
	// Shorter than a piece: nothing is given back. Longer: the whole pieces passed are, the
	// rest stays.
	for (std::size_t nLength : {std::size_t{STAGING_RELEASE_SIZE} - 1, std::size_t{3} * STAGING_RELEASE_SIZE + 12345})
	{
		TempDir dir;
		CFolder folder;
		ASSERT_EQ(folder.Open((dir.Path().string() + SYS_PATH_SEPARATOR).c_str()), 0);
		const std::string path = dir.File(STAGING_FILE_NAME);
		const std::string staged = Pattern(nLength);
		const bool bGivesBack = SystemGivesBack(folder);

		CStagingFile file;
		ASSERT_EQ(file.Create(folder.GetHandle(), path.c_str()), 0);
		ASSERT_EQ(file.Write(staged.data(), staged.size()), 0);
		file.Rewind();
		std::string piece(1024 * 1024 - 3, '\0');
		std::size_t nPosition = 0;
		BOOL bSkipped = FALSE;
		while (nPosition < nLength)
		{
			// A skip forward in the middle, as the reader passes over a skipped entry.
			if (!bSkipped && nPosition > nLength / 2)
			{
				nPosition = static_cast<std::size_t>(file.Seek(1000, CFile::current));
				bSkipped = TRUE;
			}
			UINT nRead = file.Read(&piece[0], static_cast<UINT>(piece.size()));
			ASSERT_GT(nRead, 0U) << nPosition;
			ASSERT_EQ(piece.substr(0, nRead), staged.substr(nPosition, nRead)) << nPosition;
			nPosition += nRead;
		}
		EXPECT_EQ(file.Read(&piece[0], 1), 0U);
		EXPECT_EQ(file.GetLength(), nLength);

		const std::string after = ReadHeldFile(folder, STAGING_FILE_NAME);
		ASSERT_EQ(after.size(), nLength) << "the length stays";
		const std::size_t nGivenBack = bGivesBack ? nLength - nLength % STAGING_RELEASE_SIZE : 0;
		EXPECT_EQ(after.find_first_not_of('\0'), nGivenBack) << nLength;
		EXPECT_EQ(after.substr(nGivenBack), staged.substr(nGivenBack)) << nLength;
		BOOL bReplaced = TRUE;
		EXPECT_EQ(file.Remove(&bReplaced), 0);
		EXPECT_FALSE(bReplaced);
		EXPECT_FALSE(std::filesystem::exists(path));
	}
}

}  // namespace
