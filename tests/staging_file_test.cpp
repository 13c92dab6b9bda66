// The staging file as the extraction reads it: every byte reads as it was staged, and what
// the reader has passed, in whole pieces, is given back where the system can.
#include "stub/staging.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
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

// Whether the system gives back parts of a file open for reading.
bool SystemGivesBack(const std::string& path)
{
	SysFile hFile = SYS_NO_FILE;
	SysFile hRelease = SYS_NO_FILE;
	if (SysOpenForRead(path.c_str(), &hFile) != 0)
		return false;
	bool bGivesBack = SysOpenForRelease(hFile, &hRelease) == 0;
	if (bGivesBack)
		SysClose(hRelease);
	SysClose(hFile);
	return bGivesBack;
}

TEST(StagingFile, ReadsEveryByteAsStagedAndGivesBackWholePiecesPassed)
{
	// Shorter than a piece: nothing is given back. Longer: the whole pieces passed are, the
	// rest stays.
	for (std::size_t nLength : {std::size_t{STAGING_RELEASE_SIZE} - 1, std::size_t{3} * STAGING_RELEASE_SIZE + 12345})
	{
		TempDir dir;
		const std::string path = dir.File("temp.tmp");
		const std::string staged = Pattern(nLength);
		std::ofstream(path, std::ios::binary) << staged;
		const bool bGivesBack = SystemGivesBack(path);

		CStagingFile file;
		ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead | CFile::typeBinary | CFile::openNoLink));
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
		file.Close();

		std::ifstream in(path, std::ios::binary);
		const std::string after{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
		ASSERT_EQ(after.size(), nLength) << "the length stays";
		const std::size_t nGivenBack = bGivesBack ? nLength - nLength % STAGING_RELEASE_SIZE : 0;
		EXPECT_EQ(after.find_first_not_of('\0'), nGivenBack) << nLength;
		EXPECT_EQ(after.substr(nGivenBack), staged.substr(nGivenBack)) << nLength;
	}
}

}  // namespace
