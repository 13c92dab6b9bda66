// The real CFile over a real temporary file, through the platform's back end.
#include "archive/archive.h"
#include "archive/file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

class FileTest : public testing::Test
{
protected:
	// A file of the given bytes in the test's own directory; returns its path.
	std::string MakeFile(const std::string& name, const std::string& content)
	{
		std::string path = m_dir.File(name);
		std::ofstream(path, std::ios::binary) << content;
		return path;
	}

	TempDir m_dir;
};

TEST_F(FileTest, OpenOfAMissingFileReportsWithoutRaising)
{
	for (const std::string& path : {m_dir.File("missing.bin"), m_dir.File("no-such-dir/missing.bin")})
	{
		CFile file;
		CFileException error;
		EXPECT_FALSE(file.Open(path.c_str(), CFile::modeRead | CFile::typeBinary, &error)) << path;
		// Nothing has the name, whether the file or its folder is missing.
		EXPECT_TRUE(SysErrorIsNotFound(static_cast<int>(error.m_lOsError))) << path << ": " << error.m_lOsError;
		EXPECT_STREQ(error.m_strFileName, path.c_str());
		EXPECT_FALSE(file.Open(path.c_str(), CFile::modeRead | CFile::typeBinary)) << "no record to fill";
	}
}

TEST_F(FileTest, ReadSeekLengthAndClose)
{
	std::string path = MakeFile("data.bin", "0123456789");
	CFile file;
	CFileException error;
	ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead | CFile::typeBinary, &error)) << error.m_lOsError;
	EXPECT_EQ(file.GetLength(), 10u);

	char buffer[16] = {};
	EXPECT_EQ(file.Read(buffer, 0), 0u);
	EXPECT_EQ(file.Read(buffer, 4), 4u);
	EXPECT_EQ(std::string(buffer, 4), "0123");
	EXPECT_EQ(file.Seek(-3, CFile::current), 1u);
	EXPECT_EQ(file.GetPosition(), 1u);
	EXPECT_EQ(file.Read(buffer, sizeof buffer), 9u) << "a short count at the end";
	EXPECT_EQ(std::string(buffer, 9), "123456789");
	EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);

	file.Close();
	file.Close();  // nothing held: nothing to release, nothing raised
	// A released handle lets the file go (Windows refuses to delete a file still open).
	EXPECT_TRUE(std::filesystem::remove(path));
}

// The producer reads stubs and packages this way, so that two runs over one file never shut
// each other out (Windows refuses the second open of a file opened without sharing).
TEST_F(FileTest, SharedOpensOfOneFileAtOnce)
{
	std::string path = MakeFile("data.bin", "0123456789");
	CFile first;
	CFile second;
	ASSERT_TRUE(first.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary));
	CFileException error;
	EXPECT_TRUE(second.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary, &error))
		<< error.m_lOsError;
	char buffer[4] = {};
	EXPECT_EQ(second.Read(buffer, sizeof buffer), 4u);
	EXPECT_EQ(std::string(buffer, 4), "0123");
}

TEST_F(FileTest, RefusedCallsRaiseTheSystemsError)
{
	std::string path = MakeFile("data.bin", "0123456789");
	CFile file;
	ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead | CFile::typeBinary));
	auto errorOf = [](auto call) -> LONG {
		try
		{
			call();
		}
		catch (CFileException* e)
		{
			LONG lOsError = e->m_lOsError;
			e->Delete();
			return lOsError;
		}
		return 0;
	};
	EXPECT_NE(errorOf([&] { file.Seek(-1, CFile::current); }), 0) << "before the start";
	EXPECT_EQ(file.GetPosition(), 0u);
	file.Close();
	char buffer[4];
	EXPECT_NE(errorOf([&] { file.Read(buffer, sizeof buffer); }), 0) << "after Close";
}

TEST_F(FileTest, DestructionReleasesTheHandle)
{
	std::string path = MakeFile("data.bin", "0123456789");
	{
		CFile file;
		ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead | CFile::typeBinary));
	}
	EXPECT_TRUE(std::filesystem::remove(path));
}

// The reader's Close moves the real file back over what it did not deliver: a negative seek
// through the back end.
TEST_F(FileTest, ReaderCloseLeavesTheFileAtTheReadersPosition)
{
	std::string path = MakeFile("data.bin", std::string(6000, 'a'));
	CFile file;
	ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead | CFile::typeBinary));
	CArchive ar(&file, CArchive::load, 4096);
	DWORD dw;
	ar >> dw;
	ar.Close();
	EXPECT_EQ(file.GetPosition(), 4u);
	EXPECT_EQ(dw, 0x61616161u);
}

}  // namespace
