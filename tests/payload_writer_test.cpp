// What the producer's writer makes, the stub's reader takes back: archive strings of every
// length form, at both edges of each, in the 8-bit and the 16-bit form.
#include "archive/archive.h"
#include "support/memory_file.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const BYTE SENTINEL = 0x5A;

// Reads one archive string from the bytes, then checks that the reader stopped right behind
// it, at the sentinel.
CString ReadBack(const std::string& bytes)
{
	std::string data = bytes + static_cast<char>(SENTINEL);
	CMemoryFile file(std::vector<BYTE>(data.begin(), data.end()));
	CArchive ar(&file, CArchive::load, ARCHIVE_BUFFER_SIZE);
	CString str;
	ar >> str;
	BYTE by = 0;
	ar >> by;
	EXPECT_EQ(by, SENTINEL) << "the reader took more or less than the string";
	return str;
}

TEST(WriterToReader, ArchiveStringsOfEveryLengthForm)
{
	for (std::uint32_t length : {0u, 1u, 0xFEu, 0xFFu, 0xFFFDu, 0xFFFEu, 0xFFFFu, 0x10000u})
	{
		SCOPED_TRACE("length " + std::to_string(length));
		std::string text(length, '\0');
		std::u16string units(length, u'\0');
		for (std::uint32_t i = 0; i < length; ++i)
			units[i] = text[i] = static_cast<char>('a' + i % 26);

		std::string narrow;
		payload::AppendNarrowString(narrow, text);
		CString strNarrow = ReadBack(narrow);
		EXPECT_EQ(std::string(strNarrow, static_cast<std::size_t>(strNarrow.GetLength())), text);

		std::string wide;
		payload::AppendWideString(wide, units);
		CString strWide = ReadBack(wide);
		EXPECT_EQ(std::string(strWide, static_cast<std::size_t>(strWide.GetLength())), text);
	}
}

}  // namespace
