// The stub's lookup tables: CHashTable itself, and the two the writer keeps over it, the files
// a run wrote (CWrittenFiles) and the names its folder lists (CFolderNames). Each must find
// every key it was given, however many, and only those, whatever their hashes.
#include "stub/folder.h"
#include "stub/folder_names.h"
#include "stub/hash_table.h"
#include "stub/written_files.h"
#include "support/folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct NUMBERED
{
	int nKey = 0;
	int nValue = 0;
	BOOL Matches(int nOther) const { return nKey == nOther; }
};

// Hashes that spread the keys, that fall on few slots, and that are all one.
struct HashCase
{
	const char* name;
	ULONGLONG (*pfnHash)(int nKey);
};

void PrintTo(const HashCase& c, std::ostream* os)
{
	*os << c.name;
}

class HashTable : public testing::TestWithParam<HashCase>
{
};

TEST_P(HashTable, FindsEveryKeyAfterGrowingAndNoOther)
{
	const int COUNT = 2000;  // many times the first size: the table grows several times
	CHashTable<NUMBERED> table;
	EXPECT_EQ(table.Find(GetParam().pfnHash(1), 1), nullptr);
	for (int nKey = 0; nKey < COUNT; ++nKey)
		table.Insert(GetParam().pfnHash(nKey), nKey, NUMBERED{nKey, nKey * 3});
	// Again for every other key: its entry is replaced, not added beside.
	for (int nKey = 0; nKey < COUNT; nKey += 2)
		table.Insert(GetParam().pfnHash(nKey), nKey, NUMBERED{nKey, -nKey});
	for (int nKey = 0; nKey < COUNT; ++nKey)
	{
		const NUMBERED* pFound = table.Find(GetParam().pfnHash(nKey), nKey);
		ASSERT_NE(pFound, nullptr) << nKey;
		EXPECT_EQ(pFound->nValue, nKey % 2 == 0 ? -nKey : nKey * 3) << nKey;
	}
	EXPECT_EQ(table.Find(GetParam().pfnHash(COUNT), COUNT), nullptr);
	EXPECT_EQ(table.Find(GetParam().pfnHash(-1), -1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Hashes, HashTable,
	testing::Values(HashCase{"Spread", [](int nKey) { return MixHash(static_cast<ULONGLONG>(nKey)); }},
		HashCase{"OnFewSlots", [](int nKey) { return static_cast<ULONGLONG>(nKey % 7) << 32; }},
		HashCase{"AllOne", [](int) { return ULONGLONG(42); }}),
	[](const testing::TestParamInfo<HashCase>& c) { return std::string(c.param.name); });

TEST(HashTableSeed, DiffersBetweenTables)
{
	// A seed that came from the random source: two tables, two seeds (a chance of 2^-64 aside).
	CHashTable<NUMBERED> one;
	CHashTable<NUMBERED> two;
	EXPECT_NE(one.GetSeed(), two.GetSeed());
}

TEST(WrittenFiles, KnowsEachFileByItsIdentityAndItsLatestName)
{
	CWrittenFiles written;
	const SysFileIdentity first = {7, 100};
	EXPECT_EQ(written.Find(first), nullptr);
	for (std::uint64_t nFile = 100; nFile < 1100; ++nFile)
		written.Add({7, nFile}, CString(("file " + std::to_string(nFile)).c_str()));
	written.Add(first, "a later entry's");
	ASSERT_NE(written.Find(first), nullptr);
	EXPECT_STREQ(*written.Find(first), "a later entry's");
	for (std::uint64_t nFile = 101; nFile < 1100; ++nFile)
	{
		ASSERT_NE(written.Find({7, nFile}), nullptr) << nFile;
		EXPECT_EQ(std::string(*written.Find({7, nFile})), "file " + std::to_string(nFile));
	}
	// The same file number on another volume is another file.
	EXPECT_EQ(written.Find({8, 100}), nullptr);
	EXPECT_EQ(written.Find({7, 1100}), nullptr);
}

// Beyond its bounds a file is not remembered, and those remembered stay as they were: a later
// name that reaches it is told by the folder's listing instead.
TEST(WrittenFiles, RemembersNoMoreThanItsBounds)
{
	CWrittenFilesRoom room(3, 12);
	CWrittenFiles written(&room);
	written.Add({7, 1}, "first");
	written.Add({7, 2}, "second");
	written.Add({7, 3}, "long name");  // 9 bytes: past 12 with the others'
	EXPECT_EQ(written.Find({7, 3}), nullptr);
	written.Add({7, 4}, "4");
	written.Add({7, 5}, "5");  // the fourth file
	EXPECT_EQ(written.Find({7, 5}), nullptr);
	ASSERT_NE(written.Find({7, 1}), nullptr);
	EXPECT_STREQ(*written.Find({7, 1}), "first");
	ASSERT_NE(written.Find({7, 4}), nullptr);
	// A file remembered takes a later entry's name that fits where its own was...
	written.Add({7, 1}, "later");
	ASSERT_NE(written.Find({7, 1}), nullptr);
	EXPECT_STREQ(*written.Find({7, 1}), "later");
	// ... and is forgotten for one that does not, never left under the earlier name.
	written.Add({7, 2}, "a longer name");
	EXPECT_EQ(written.Find({7, 2}), nullptr);
	// It still counts among the files; the bytes of its name are free for another's.
	written.Add({7, 6}, "six");
	EXPECT_EQ(written.Find({7, 6}), nullptr);
	written.Add({7, 4}, "four");
	ASSERT_NE(written.Find({7, 4}), nullptr);
	EXPECT_STREQ(*written.Find({7, 4}), "four");
}

// The tables of one run share their bounds: a folder's files take room from the others' until
// it goes.
TEST(WrittenFiles, ShareOneRoomUntilTheyGo)
{
	CWrittenFilesRoom room(2, 100);
	CWrittenFiles outer(&room);
	outer.Add({7, 1}, "outer");
	{
		CWrittenFiles inner(&room);
		inner.Add({7, 2}, "inner");
		outer.Add({7, 3}, "outer, later");
		EXPECT_EQ(outer.Find({7, 3}), nullptr);
		ASSERT_NE(inner.Find({7, 2}), nullptr);
	}
	outer.Add({7, 3}, "outer, later");
	ASSERT_NE(outer.Find({7, 3}), nullptr);
	EXPECT_STREQ(*outer.Find({7, 3}), "outer, later");
}

class FolderNamesTest : public testing::Test
{
protected:
	void SetUp() override
	{
		Folder files;
		for (int i = 0; i < 600; ++i)
			files["listed " + std::to_string(i) + ".txt"] = "";
		MakeFolder(m_dir.Path(), files);
		ASSERT_EQ(m_folder.Open((m_dir.Path().string() + SYS_PATH_SEPARATOR).c_str()), 0);
	}

	BOOL Lists(CFolderNames& names, const char* pszName)
	{
		BOOL bListed = FALSE;
		EXPECT_EQ(names.Lists(pszName, &bListed), 0);
		return bListed;
	}

	TempDir m_dir;
	CFolder m_folder;
};

TEST_F(FolderNamesTest, ListsTheFolderOnceAndTheNamesAddedSince)
{
	CFolderNames names(m_folder.GetHandle());
	names.Add("added before the listing.txt");  // the listing, when made, holds what is there
	for (int i = 0; i < 600; ++i)
		EXPECT_TRUE(Lists(names, ("listed " + std::to_string(i) + ".txt").c_str())) << i;
	EXPECT_FALSE(Lists(names, "added before the listing.txt"));
	EXPECT_FALSE(Lists(names, "listed 600.txt"));
	// Made after the listing: known only once added.
	WriteFileBytes(m_dir.Path() / "made since.txt", "");
	EXPECT_FALSE(Lists(names, "made since.txt"));
	names.Add("made since.txt");
	EXPECT_TRUE(Lists(names, "made since.txt"));
}

TEST_F(FolderNamesTest, ComparesByTheSystemsRuleOfLetterCase)
{
	CFolderNames names(m_folder.GetHandle());
	EXPECT_EQ(Lists(names, "LISTED 5.TXT"), GetNativeNameSystem() == NAME_SYSTEM_WINDOWS ? TRUE : FALSE);
	EXPECT_TRUE(Lists(names, "listed 5.txt"));
}

}  // namespace
