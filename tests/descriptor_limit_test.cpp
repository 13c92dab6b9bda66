// selfpack create holds the inputs it measured open for the copy while the system allows the
// descriptors; beyond that it opens them again, in their folders opened again. Under a low
// limit the package must come out byte for byte as without one, a tree's too.
#include "support/folder.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Packs the folder in dir/in without a limit and under a limit of 100 open files, hard too:
// the two packages must be one.
void ExpectTheSamePackageUnderALimit(const TempDir& dir)
{
	const std::string in = (dir.Path() / "in").string();
	const std::string free = (dir.Path() / "free.pkg").string();
	const std::string limited = (dir.Path() / "limited.pkg").string();
	RunResult unlimited = RunProgram({SELFPACK_TOOL, "create", "-o", free, "--target", "linux", in}, dir.Path());
	ASSERT_EQ(unlimited.exitCode, 0) << unlimited.ErrorText();
	RunResult result = RunProgram({SELFPACK_TOOL, "create", "-o", limited, "--target", "linux", in}, dir.Path(),
		[] { LimitOpenFiles(100, 100); });
	ASSERT_EQ(result.exitCode, 0) << result.ErrorText();
	EXPECT_TRUE(ReadFileBytes(limited) == ReadFileBytes(free)) << "the packages differ";
}

TEST(CreateUnderADescriptorLimit, MakesTheSamePackage)
{
	TempDir dir;
	Folder files;
	for (int i = 0; i < 300; ++i)
		files["file " + std::to_string(i) + ".dat"] =
			std::string(static_cast<std::size_t>(i * 13 % 700), static_cast<char>('a' + i % 26));
	MakeFolder(dir.Path() / "in", files);
	ExpectTheSamePackageUnderALimit(dir);
}

// A tree's folders are held only down one path at a time: a tree of more folders than the
// process may ever hold open (its hard limit too) is packed all the same.
TEST(CreateUnderADescriptorLimit, ListsATreeOfMoreFolders)
{
	TempDir dir;
	Folder tree;
	for (int i = 0; i < 300; ++i)
	{
		tree["folder " + std::to_string(i)] = DIRECTORY;
		tree["folder " + std::to_string(i) + "/f.txt"] = std::to_string(i);
	}
	MakeFolder(dir.Path() / "in", tree);
	ExpectTheSamePackageUnderALimit(dir);
}

}  // namespace
