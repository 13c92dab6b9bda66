// The letter case of names against the file system's own table: every one of the 65,536
// UTF-16 units folds as the upcase table ($UpCase) of a fresh NTFS volume maps it, the table
// Windows compares file names by. The volume is made here with ntfs-3g's mkntfs on a file and
// the table read from it with ntfscat, no mount needed.
#include "stub/name_rule.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The command run through the shell, with the folders that hold ntfs-3g's programs on PATH.
RunResult RunNtfsTool(const std::string& command, const TempDir& dir)
{
	return RunProgram({"sh", "-c", "PATH=\"$PATH:/usr/sbin:/sbin\" " + command}, dir.Path());
}

TEST(CaseFold, EveryUnitAsTheUpcaseTableOfAnNtfsVolume)
{
	TempDir dir;
	RunResult made = RunNtfsTool("truncate -s 8M volume.img && mkntfs -F -f -q volume.img", dir);
	ASSERT_EQ(made.exitCode, 0) << "mkntfs (Debian's ntfs-3g, which scripts/setup.sh installs): " << made.ErrorText();
	RunResult table = RunNtfsTool("ntfscat volume.img '$UpCase'", dir);
	ASSERT_EQ(table.exitCode, 0) << table.ErrorText();
	ASSERT_EQ(table.out.size(), 2u * 65536u);

	int nWrong = 0;
	for (std::uint32_t unit = 0; unit < 65536; ++unit)
	{
		const unsigned char* pb = reinterpret_cast<const unsigned char*>(table.out.data()) + 2 * unit;
		const std::uint32_t upper = pb[0] | (static_cast<std::uint32_t>(pb[1]) << 8);
		if (FoldNameCase(unit) != upper && ++nWrong <= 20)
			ADD_FAILURE() << std::hex << "U+" << unit << " folds to U+" << FoldNameCase(unit) << ", NTFS maps it to U+"
						  << upper;
	}
	EXPECT_EQ(nWrong, 0);
	// Beyond the plane NTFS compares the units of a pair, which it maps to themselves.
	EXPECT_EQ(FoldNameCase(0x10428), 0x10428u);  // DESERET SMALL LETTER LONG I
}

}  // namespace
