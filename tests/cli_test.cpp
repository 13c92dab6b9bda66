// The producer's command line as users of tar and the like expect it: every refused input in
// one run, output errors as failures, extract with names and -k, create with -C, -T and
// --exclude, symbolic links inside directories, help texts within 80 columns.
//
// Each case runs the tool in a fresh folder made from `before` and compares the exit code,
// every line of standard error and the folder afterwards; a case that makes a package also
// compares the names the package lists.
#include "archive/endian.h"
#include "archive/payload.h"
#include "archive/tree.h"
#include "support/folder.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

RunResult RunTool(std::vector<std::string> args, const fs::path& workDir, const std::function<void()>& prepare = {},
	const std::function<void(int)>& watch = {})
{
	args.insert(args.begin(), SELFPACK_TOOL);
	return RunProgram(args, workDir, prepare, watch);
}

// The names a package lists, in order.
std::vector<std::string> ListedNames(const fs::path& package)
{
	RunResult listed = RunTool({"list", package.string()}, package.parent_path());
	std::vector<std::string> names;
	std::istringstream lines(listed.out);
	for (std::string line; std::getline(lines, line);)
		if (line.size() > 12 && line[10] == ' ' && line[11] == ' ')
			names.push_back(line.substr(12));
	return names;
}

struct ToolCase
{
	std::string name;
	Folder before;
	std::vector<std::string> args;
	int exitCode;
	std::vector<std::string> errors;  // every line of standard error
	Folder after;                     // what the folder holds afterwards, the package left out
	std::optional<std::vector<std::string>> listed = std::nullopt;  // the names in the package, when one is made
	std::string input = "";                                         // standard input
	std::string package = "pack";
	std::optional<std::string> out = std::nullopt;  // standard output, when it matters
	bool inputPiped = false;                        // input through a pipe, else a file
};

void PrintTo(const ToolCase& c, std::ostream* out)
{
	*out << c.name;
}

class Tool : public testing::TestWithParam<ToolCase>
{
};

TEST_P(Tool, ExitCodeErrorsAndTheFolderAfterwards)
{
	const ToolCase& c = GetParam();
	TempDir dir;
	MakeFolder(dir.Path(), c.before);
	// A Folder cannot hold a special file: a case that wants one names it "fifo" or "socket"
	// (in a folder).
	std::vector<fs::path> fifos;
	for (const auto& [name, content] : c.before)
	{
		const fs::path path = dir.Path() / name;
		if (path.filename() == "fifo")
		{
			fifos.push_back(path);
			fs::remove(path);
			ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
		}
		else if (path.filename() == "socket")
		{
			fifos.push_back(path);
			fs::remove(path);
			sockaddr_un address{};
			address.sun_family = AF_UNIX;
			ASSERT_LT(path.string().size(), sizeof address.sun_path);
			std::strcpy(address.sun_path, path.c_str());
			const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
			ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
			close(fd);
		}
	}
	const std::string inputFile = dir.File(".input");
	WriteFileBytes(inputFile, c.input);
	RunResult result = RunTool(c.args, dir.Path(), [&] {
		if (c.inputPiped)
			FeedThroughAPipe(inputFile);
		else
			dup2(open(inputFile.c_str(), O_RDONLY), 0);
	});
	EXPECT_EQ(result.exitCode, c.exitCode) << result.ErrorText();
	EXPECT_EQ(result.errors, c.errors);
	if (c.out)
	{
		EXPECT_EQ(result.out, *c.out);
	}
	if (c.listed)
	{
		EXPECT_EQ(ListedNames(dir.Path() / c.package), *c.listed);
	}
	// Reading a fifo would wait for a writer.
	for (const fs::path& fifo : fifos)
	{
		EXPECT_TRUE(fs::is_fifo(fifo) || fs::is_socket(fifo));
		fs::remove(fifo);
	}
	Folder after = ListTree(dir.Path());
	after.erase(".input");
	after.erase(c.package);
	Folder expected = c.after;
	for (const fs::path& fifo : fifos)
		expected.erase(fs::relative(fifo, dir.Path()).string());
	expected.erase(c.package);
	EXPECT_EQ(DescribeDifferences(expected, after), "");
}

Folder With(Folder folder, const Folder& more)
{
	for (const auto& [name, content] : more)
		folder[name] = content;
	return folder;
}

// A folder "in" of three files, to pack in parts, with more beside them.
Folder In(const Folder& more = {})
{
	return With({{"in", DIRECTORY}, {"in/a.txt", "a"}, {"in/b.log", "b"}, {"in/c.txt", "c"}}, more);
}

const std::vector<std::string> kCreate = {"create", "--target", "linux", "-o", "pack"};

std::vector<std::string> Create(const std::vector<std::string>& more)
{
	std::vector<std::string> args = kCreate;
	args.insert(args.end(), more.begin(), more.end());
	return args;
}

std::vector<ToolCase> CreateCases()
{
	const char* const kLinkRefused =
		"selfpack: in/link: a symbolic link (-h, --dereference packs the file it points to)";
	const Folder refused = {{"in", DIRECTORY}, {"in/a\tb", "1"}, {"in/sub", DIRECTORY}, {"in/fifo", ""},
		{"in/link", LinkTo("ok")}, {"in/ok", "4"}, {"ok", "5"}};
	// What a Linux file system holds, which Windows would refuse or take for one file.
	const Folder linuxNames = {{"in", DIRECTORY}, {"in/aux.txt", "1"}, {"in/CON", "2"}, {"in/a:b", "3"},
		{"in/a?b", "4"}, {"in/a|b", "5"}, {"in/x.", "6"}, {"in/b ", "7"}, {"in/Makefile", "8"}, {"in/makefile", "9"},
		{"in/a\\b", "10"}};
	// What a create cut short leaves: a package begun, its stub and a part of its payload. A
	// user's file of the name may begin as an executable, or be one (a bare stub too).
	const std::string stub = ReadFileBytes(StubPath(Platform::Linux));
	const std::string payload = payload::PayloadOf({{"x.txt", "a content cut short"}});
	const Folder leftovers = {
		{"in/~sp1f2e0a9b5c6d7e8f.tmp", payload::StatedPackage(stub, payload, "").substr(0, stub.size() + 9)},
		{"in/~sp000000000000001f.tmp", "notes"},
		{"in/~sp1F2E0A9B5C6D7E8F.tmp",
			"\x7f"
			"ELF"},
		{"in/~sp1f2e0a9b5c6d7e8.tmp",
			"\x7f"
			"ELF"},
		{"in/~spabcdef0123456701.tmp", "MZ user data"},
		{"in/~spabcdef0123456702.tmp",
			"\x7f"
			"ELF user"},
		{"in/~spabcdef0123456703.tmp", ReadFileBytes("/bin/ls")}, {"in/~spabcdef0123456704.tmp", stub}};
	const Folder tree = In({{"in/b", DIRECTORY}, {"in/b/z.txt", "z"}, {"in/empty", DIRECTORY}, {"in/sub", DIRECTORY},
		{"in/sub/d.txt", "d"}, {"in/sub/deeper", DIRECTORY}, {"in/sub/deeper/e.txt", "e"}});
	const std::vector<std::string> treeEntries = {
		"a.txt", "b/", "b/z.txt", "b.log", "c.txt", "empty/", "sub/", "sub/d.txt", "sub/deeper/", "sub/deeper/e.txt"};
	return {
		{"EveryRefusalInOneRun", refused, Create({"missing", "in", "ok"}), 1,
			{"selfpack: in/fifo: left out: a FIFO, which a package cannot hold",
				"selfpack: missing: no such file or directory", kLinkRefused,
				"selfpack: 'in/a\\x09b': cannot be packed: a control character is not allowed in a file name",
				"selfpack: ok: has the same name as in/ok"},
			refused},
		{"LinuxNamesForLinux", linuxNames, Create({"in"}), 0, {}, linuxNames,
			std::vector<std::string>{
				"a:b", "a?b", "aux.txt", "a\\b", "a|b", "b ", "CON", "Makefile", "makefile", "x."}},
		{"NoInputIsAUsageError", {}, kCreate, 2,
			{"selfpack create: no PATH given: refusing to make an empty package (see 'selfpack create --help')"}, {}},
		{"OutputIsADirectory", In(), {"create", "--target", "linux", "-o", "in", "in/a.txt"}, 1,
			{"selfpack: in: the output is a directory (give the package's own name)"}, In()},
		{"DirectoryOption", In(), Create({"-C", "in", "a.txt", "c.txt"}), 0, {}, In(),
			std::vector<std::string>{"a.txt", "c.txt"}},
		// A path a list names keeps its folders, as a member of tar's does.
		{"FilesFromStandardInput", In(), Create({"-T", "-"}), 0, {}, In(),
			std::vector<std::string>{"in/c.txt", "in/a.txt"}, "in/c.txt\r\n\nin/a.txt"},
		{"FilesFromAListRelativeToDirectory", In({{"list", "b.log\n"}}), Create({"-C", "in", "-T", "list"}), 0, {},
			In({{"list", "b.log\n"}}), std::vector<std::string>{"b.log"}},
		{"Exclude", In(), Create({"--exclude", "*.log", "--exclude=[ab].*", "in"}), 0, {}, In(),
			std::vector<std::string>{"c.txt"}},
		{"ExcludedSubdirectoryIsNoRefusal", In({{"in/sub", DIRECTORY}}), Create({"--exclude", "sub", "in"}), 0, {},
			In({{"in/sub", DIRECTORY}}), std::vector<std::string>{"a.txt", "b.log", "c.txt"}},
		{"LinkGivenIsFollowed", In({{"l.txt", LinkTo("in/a.txt")}}), Create({"l.txt"}), 0, {},
			In({{"l.txt", LinkTo("in/a.txt")}}), std::vector<std::string>{"l.txt"}},
		{"LinkInsideFollowedWithDereference", In({{"in/l", LinkTo("a.txt")}}), Create({"-h", "--exclude=?.*", "in"}), 0,
			{}, In({{"in/l", LinkTo("a.txt")}}), std::vector<std::string>{"l"}},
		// As a second run of the same command meets the first one's package.
		{"OutputInsideThePackedFolderIsLeftOut", In({{"in/pack", "an old package"}}),
			{"create", "--target", "linux", "-o", "in/pack", "in"}, 0,
			{"selfpack: in/pack: left out: it is the package being written"}, In(),
			std::vector<std::string>{"a.txt", "b.log", "c.txt"}, "", "in/pack"},
		// As a create killed on its way leaves its temporary file ("~sp", 16 hex digits, ".tmp") behind,
		// which begins as a package does, stub and statement; a user's file of such a name is packed.
		{"LeftoversOfAKilledCreateAreLeftOut", In(leftovers), Create({"in"}), 0,
			{"selfpack: in/~sp1f2e0a9b5c6d7e8f.tmp: left out: it is the temporary file of a package being written"},
			In(leftovers),
			std::vector<std::string>{"a.txt", "b.log", "c.txt", "~sp000000000000001f.tmp", "~sp1f2e0a9b5c6d7e8.tmp",
				"~sp1F2E0A9B5C6D7E8F.tmp", "~spabcdef0123456701.tmp", "~spabcdef0123456702.tmp",
				"~spabcdef0123456703.tmp", "~spabcdef0123456704.tmp"}},
		// As tar matches them: against the path as given, or a tail of it behind a slash.
		{"ExcludeWithASlashMatchesThePathAsGiven", In({{"in/sub", DIRECTORY}}),
			Create({"--exclude", "in/a.txt", "--exclude=in/sub", "--exclude", "*/b.log", "in"}), 0, {},
			In({{"in/sub", DIRECTORY}}), std::vector<std::string>{"c.txt"}},
		{"ExcludeWithASlashBehindADirectoryOption", In(),
			Create({"-C", "in", "--exclude", "./b.log", "--exclude", "x/a.txt", ".", "--exclude", "in/c.txt"}), 0,
			{"selfpack: --exclude 'x/a.txt': no path as given matches it, so it left out nothing",
				"selfpack: --exclude 'in/c.txt': no path as given matches it, so it left out nothing"},
			In(), std::vector<std::string>{"a.txt", "c.txt"}},
		// As in tar, each -C is taken relative to the one before.
		{"DirectoryRelativeToTheOneBefore", In({{"in/sub", DIRECTORY}, {"in/sub/d.txt", "d"}}),
			Create({"-C", "in", "a.txt", "-C", "sub", "d.txt"}), 0, {},
			In({{"in/sub", DIRECTORY}, {"in/sub/d.txt", "d"}}), std::vector<std::string>{"a.txt", "d.txt"}},
		{"AttachedShortOptions", In(), {"create", "--target", "linux", "-vopack", "-Cin", "a.txt", "-T-"}, 0, {}, In(),
			std::vector<std::string>{"a.txt", "c.txt"}, "c.txt\n", "pack", "a.txt\nc.txt\n"},
		{"VerboseToStandardErrorWhenThePackageGoesToStandardOutput", In(),
			{"create", "--target", "linux", "-v", "-o", "-", "in/a.txt"}, 0, {"a.txt"}, In()},
		{"EveryInputExcluded", In(), Create({"--exclude", "*.*", "in"}), 0,
			{"selfpack: pack: holds no file: --exclude left out every input"}, In(), std::vector<std::string>{}},
		{"TheSameFileGivenByTwoOperandsIsPackedOnce", In(), Create({"in/c.txt", "in"}), 0, {}, In(),
			std::vector<std::string>{"c.txt", "a.txt", "b.log"}},
		{"ADirectoryGivenTwiceHasEachRefusalOnce", In({{"in/link", LinkTo("a.txt")}}), Create({"in", "./in/"}), 1,
			{kLinkRefused}, In({{"in/link", LinkTo("a.txt")}})},
		// A tree in tar's order: a folder's entry, then what it holds, the names of a folder in
		// the order of a directory of files alone; an empty folder is kept.
		{"ATreeInTarsOrder", tree, Create({"in"}), 0, {}, tree, treeEntries},
		{"ATreeBehindADirectoryOption", tree, Create({"-C", "in", "."}), 0, {}, tree, treeEntries},
		{"ATreeWithAFifoAndASocketLeftOut", With(tree, {{"in/b/fifo", ""}, {"in/sub/socket", ""}}), Create({"in"}), 0,
			{"selfpack: in/b/fifo: left out: a FIFO, which a package cannot hold",
				"selfpack: in/sub/socket: left out: a socket, which a package cannot hold"},
			tree, treeEntries},
		// What a killed create left is told for what it is deep in a tree too.
		{"LeftoversInsideATreeAreLeftOut",
			With(tree, {{"in/sub/~sp1f2e0a9b5c6d7e8f.tmp", leftovers.at("in/~sp1f2e0a9b5c6d7e8f.tmp")}}),
			Create({"in"}), 0,
			{"selfpack: in/sub/~sp1f2e0a9b5c6d7e8f.tmp: left out: it is the temporary file of a package being written"},
			With(tree, {{"in/sub/~sp1f2e0a9b5c6d7e8f.tmp", leftovers.at("in/~sp1f2e0a9b5c6d7e8f.tmp")}}), treeEntries},
		// As tar's: a name leaves out a folder's tree with it, a path with a slash one member.
		{"ExcludeInATree", tree, Create({"--exclude", "deeper", "--exclude", "in/b/z.txt", "in"}), 0, {}, tree,
			std::vector<std::string>{"a.txt", "b/", "b.log", "c.txt", "empty/", "sub/", "sub/d.txt"}},
		// A folder a list names is its tree beneath its own entry; what leads out of the list's
		// folder is removed from the names, with a line, as tar removes it.
		{"AListKeepsTheFoldersOfItsPaths", tree, Create({"-C", "in", "-T", "-"}), 0,
			{"selfpack: removing leading '../' from entry names",
				"selfpack: removing leading './b/../' from entry names"},
			tree, std::vector<std::string>{"in/a.txt", "sub/", "sub/d.txt", "sub/deeper/", "sub/deeper/e.txt", "c.txt"},
			"../in/a.txt\nsub\n./b/../c.txt\n"},
		{"ListsOfNoPathAreAUsageError", In({{"empty", ""}}), Create({"-T", "empty", "-T", "/dev/null"}), 2,
			{"selfpack create: no PATH given, nor any in the lists: refusing to make an empty package (see 'selfpack "
			 "create --help')"},
			In({{"empty", ""}})},
		{"TheSameFileGivenTwiceIsPackedOnce", In(), Create({"in/c.txt", "in", "-C", "in", "c.txt"}), 0, {}, In(),
			std::vector<std::string>{"c.txt", "a.txt", "b.log"}},
		// As tar's --null: each name ended by a zero byte, as find -print0 writes them, taken as
		// it stands (a CR, which a line would lose, and spaces are the name's).
		{"NullEndedList", In({{" sp", "s"}}), Create({"--null", "-T", "-"}), 0, {}, In({{" sp", "s"}}),
			std::vector<std::string>{"in/c.txt", " sp", "in/a.txt"}, std::string("in/c.txt\0 sp\0in/a.txt", 21)},
		{"NullEndedListTakesANameAsItStands", In({{"in/cr\r", "r"}}), Create({"--null", "-T", "-"}), 1,
			{"selfpack: 'in/cr\\x0d': cannot be packed: its component 'cr\\x0d': a control character is not allowed in "
			 "a file name"},
			In({{"in/cr\r", "r"}}), std::nullopt, std::string("in/cr\r\0", 7)},
		// Without --null such a list would be read as UTF-16 text, of names nobody has.
		{"NullEndedListWithoutNull", In(), Create({"-T", "-"}), 1,
			{"selfpack: standard input: cannot read: its paths are ended by zero bytes (as find -print0 writes "
			 "them): give --null to read them so"},
			In(), std::nullopt, std::string("in/c.txt\0in/a.txt\0", 18)},
		// Its UTF-16 reading's empty lines name no file either.
		{"NullEndedListOfLineBreaksWithoutNull", In(), Create({"-C", "in", "-T", "-"}), 1,
			{"selfpack: standard input: cannot read: its paths are ended by zero bytes (as find -print0 writes "
			 "them): give --null to read them so"},
			In(), std::nullopt, std::string("\n\0\n\0\n\0a.txt\0", 12)},
		// --list-encoding says how a list without a mark reads; Linux has no OEM code page.
		{"ListEncodingUtf8", In(), Create({"--list-encoding=utf-8", "-T", "-"}), 0, {}, In(),
			std::vector<std::string>{"in/a.txt"}, "in/a.txt\n"},
		{"ListEncodingUtf8OfOtherBytes", In(), Create({"--list-encoding", "utf-8", "-T", "-"}), 1,
			{"selfpack: standard input: cannot read: its text is not UTF-8 text"}, In(), std::nullopt,
			"in/caf\xe9.txt\n"},
		{"ListEncodingOem", In(), Create({"--list-encoding", "oem", "-T", "-"}), 1,
			{"selfpack: standard input: cannot read: this system has no OEM code page"}, In(), std::nullopt,
			"in/a.txt\n"},
		{"ListEncodingUnknown", In(), Create({"--list-encoding", "latin1", "-T", "-"}), 2,
			{"selfpack create: unknown list encoding 'latin1' (utf-8, ansi or oem) (see 'selfpack create --help')"},
			In()},
		// Refused with the inputs, before anything is written: followed, it would make a file
		// wherever it points; replaced, the link would be lost.
		{"OutputALinkToNothing", {{"pack", LinkTo("nowhere")}}, Create({"missing"}), 1,
			{"selfpack: pack: not replaced: it is a link to nothing", "selfpack: missing: no such file or directory"},
			{{"pack", LinkTo("nowhere")}}},
		// A package of no file at all is more likely a mistake, as with no PATH at all; a folder
		// may be empty by chance, and the package is made, with a note.
		{"AnEmptyFolder", {{"in", DIRECTORY}}, Create({"in"}), 0,
			{"selfpack: pack: holds no file: the directories given hold none"}, {{"in", DIRECTORY}},
			std::vector<std::string>{}},
	};
}

// A Linux package of a.txt and b.txt.
std::string APackage()
{
	std::string package = ReadFileBytes(StubPath(Platform::Linux));
	payload::AppendEntry(package, "a.txt", "new a");
	payload::AppendEntry(package, "b.txt", "new b");
	payload::AppendTerminator(package);
	return package;
}

// The same with an integrity record.
std::string APackageWithItsRecord()
{
	const payload::Entries entries = {{"a.txt", "new a"}, {"b.txt", "new b"}};
	std::string payload = payload::PayloadOf(entries);
	payload::AppendTerminator(payload);
	payload += payload::IntegrityRecordOf(payload, entries);
	return ReadFileBytes(StubPath(Platform::Linux)) + payload;
}

// That package with a byte of a content changed since its record was made.
std::string ADamagedPackage()
{
	std::string package = APackageWithItsRecord();
	package[package.rfind("new b")] = 'N';
	return package;
}

// The package with a record whose payload digest matches, and b.txt's digest not: a record
// that no producer of ours writes.
std::string AnEntryDigestWrong()
{
	std::string payload = payload::PayloadOf({{"a.txt", "new a"}, {"b.txt", "new b"}});
	payload::AppendTerminator(payload);
	payload += payload::IntegrityRecordOf(payload, {{"a.txt", "new a"}, {"b.txt", "other"}});
	return ReadFileBytes(StubPath(Platform::Linux)) + payload;
}

// A Linux package of the entries, with its terminator.
std::string ALinuxPackage(const payload::Entries& entries)
{
	std::string package = ReadFileBytes(StubPath(Platform::Linux)) + payload::PayloadOf(entries);
	payload::AppendTerminator(package);
	return package;
}

std::vector<ToolCase> ExtractCases()
{
	const Folder package = {{"pack", APackage()}, {"out", DIRECTORY}};
	const Folder oldA = With(package, {{"out/a.txt", "old a"}});
	const Folder tree = {{"pack",
		ALinuxPackage({{"a.txt", "a"}, {"b/", ""}, {"b/z.txt", "z"}, {"b.log", "b"}, {"sub/", ""}, {"sub/d.txt", "d"},
			{"sub/deeper/", ""}, {"sub/deeper/e.txt", "e"}})}};
	const Folder linkForFolder = {{"pack", ALinuxPackage({{"sub/a.txt", "new a"}})}, {"out", DIRECTORY},
		{"out/sub", LinkTo("../elsewhere")}, {"elsewhere", DIRECTORY}, {"elsewhere/a.txt", "old a"}};
	return {
		{"OnlyTheNamedEntries", package, {"extract", "-C", "out", "pack", "b.txt"}, 0, {},
			With(package, {{"out/b.txt", "new b"}})},
		{"ANameNotInThePackage", package, {"extract", "-C", "out", "pack", "a.txt", "A.TXT", "c.txt"}, 1,
			{"selfpack: pack: 'A.TXT': not in the package", "selfpack: pack: 'c.txt': not in the package"},
			With(package, {{"out/a.txt", "new a"}})},
		{"KeepOldFiles", oldA, {"extract", "-k", "-C", "out", "pack"}, 0,
			{"selfpack: pack: 'a.txt': exists already; kept"}, With(oldA, {{"out/b.txt", "new b"}})},
		{"ReplacesWithoutKeep", oldA, {"extract", "--directory=out", "pack"}, 0, {},
			With(package, {{"out/a.txt", "new a"}, {"out/b.txt", "new b"}})},
		{"AMissingFolder", package, {"extract", "-C", "nowhere", "pack"}, 1,
			{"selfpack: nowhere: cannot open the folder: No such file or directory"}, package},
		{"AFileForAFolder", package, {"extract", "-C", "pack", "pack"}, 1,
			{"selfpack: pack: cannot open the folder: Not a directory"}, package},
		{"AFolderForThePackage", package, {"extract", "-C", "out", "out"}, 1,
			{"selfpack: out: cannot read: Is a directory"}, package},
		// "-k" looks at the name itself: a link to nothing is a file that exists.
		{"KeepOldFilesKeepsADanglingLink", With(package, {{"out/a.txt", LinkTo("nowhere")}}),
			{"extract", "-k", "-C", "out", "pack"}, 0, {"selfpack: pack: 'a.txt': exists already; kept"},
			With(package, {{"out/a.txt", LinkTo("nowhere")}, {"out/b.txt", "new b"}})},
		// And at the folders the writer holds: a file beyond a link in a folder's place is not
		// the package's to keep, nor to write.
		{"KeepOldFilesFollowsNoLink", linkForFolder, {"extract", "-k", "-C", "out", "pack"}, 1,
			{"selfpack: pack: 'sub/a.txt': skipped: 'sub' is not a folder"}, linkForFolder},
		{"Patterns", package, {"extract", "-Cout", "pack", "*.txt", "[ab].txt", "z*"}, 1,
			{"selfpack: pack: 'z*': no entry of the package matches it"},
			With(package, {{"out/a.txt", "new a"}, {"out/b.txt", "new b"}})},
		{"VerboseNamesWhatIsWritten", package, {"extract", "-vC", "out", "pack"}, 0, {},
			With(package, {{"out/a.txt", "new a"}, {"out/b.txt", "new b"}}), std::nullopt, "", "pack",
			"a.txt\nb.txt\n"},
		{"ToStandardOutput", package, {"extract", "-O", "-v", "pack", "b.txt", "a.txt"}, 0, {"a.txt", "b.txt"}, package,
			std::nullopt, "", "pack", "new anew b"},
		// As tar's members: a folder's path selects its tree, a pattern's '*' matches across a
		// slash, and a folder's entry is its path without the slash.
		{"NamesSelectPathsAndTrees", tree, {"extract", "-O", "-v", "pack", "b", "sub/deeper/"}, 0,
			{"b/", "b/z.txt", "sub/deeper/", "sub/deeper/e.txt"}, tree, std::nullopt, "", "pack", "ze"},
		{"PatternsMatchPaths", tree, {"extract", "-O", "-v", "pack", "*.txt", "sub/*"}, 0,
			{"a.txt", "b/z.txt", "sub/d.txt", "sub/deeper/", "sub/deeper/e.txt"}, tree, std::nullopt, "", "pack",
			"azde"},
		// As in tar and create, each -C is taken relative to the one before; by check too.
		{"DirectoryRelativeToTheOneBefore", With(package, {{"out/sub", DIRECTORY}}),
			{"extract", "-C", "out", "--directory=sub", "pack", "a.txt"}, 0, {},
			With(package, {{"out/sub", DIRECTORY}, {"out/sub/a.txt", "new a"}})},
		{"CheckDirectoryRelativeToTheOneBefore", With(package, {{"out/sub", DIRECTORY}, {"out/sub/a.txt", "old a"}}),
			{"check", "-C", "out", "-C", "sub", "pack"}, 0,
			{"selfpack: pack: warning: 'a.txt': would replace a file there"},
			With(package, {{"out/sub", DIRECTORY}, {"out/sub/a.txt", "old a"}})},
		// What went to standard output cannot be taken back: a salvage writes none of it, and an
		// entry that does not match its own digest, in a payload that matches, is told after it.
		{"ToStandardOutputNothingOfADamagedPackage", {{"pack", ADamagedPackage()}}, {"extract", "-O", "pack"}, 1,
			{"selfpack: pack: the package is damaged: its payload does not match its integrity record"},
			{{"pack", ADamagedPackage()}}, std::nullopt, "", "pack", ""},
		{"ToStandardOutputNoSalvage", {{"pack", ADamagedPackage()}}, {"extract", "-O", "--salvage", "pack"}, 1,
			{"selfpack: pack: the package is damaged: its payload does not match its integrity record"},
			{{"pack", ADamagedPackage()}}, std::nullopt, "", "pack", ""},
		{"ToStandardOutputAnEntryThatDoesNotMatch", {{"pack", AnEntryDigestWrong()}}, {"extract", "-O", "pack"}, 1,
			{"selfpack: pack: 'b.txt': damaged: it does not match its digest in the integrity record"},
			{{"pack", AnEntryDigestWrong()}}, std::nullopt, "", "pack", "new anew b"},
	};
}

// A Linux package holds what a Linux file system holds, and check and extract judge it so.
std::vector<ToolCase> LinuxNameCases()
{
	const payload::Entries entries = {{"aux.txt", "1"}, {"a:b", "2"}, {"Makefile", "3"}, {"makefile", "4"}};
	const Folder package = {{"pack", ALinuxPackage(entries)}, {"out", DIRECTORY}};
	const std::string name256(256, 'n');
	const Folder longName = {{"pack", ALinuxPackage({{name256, "x"}})}};
	return {
		{"CheckAcceptsWhatLinuxHolds", package, {"check", "pack"}, 0, {}, package},
		{"ExtractWritesWhatLinuxHolds", package, {"extract", "-C", "out", "pack"}, 0, {},
			With(package, {{"out/aux.txt", "1"}, {"out/a:b", "2"}, {"out/Makefile", "3"}, {"out/makefile", "4"}})},
		{"CheckRefusesANameOf256Bytes", longName, {"check", "pack"}, 1,
			{"selfpack: pack: '" + name256 + "': would be skipped: a file name must not be longer than 255 bytes"},
			longName},
		{"AStubOfTheOtherTarget", In(),
			{"create", "--target", "windows", "--stub", StubPath(Platform::Linux), "-o", "pack", "in"}, 1,
			{"selfpack: " + StubPath(Platform::Linux) + ": a stub for Linux, not for --target windows"}, In()},
	};
}

// "-" is standard input for list, check and extract, as for tar; a file of that name is
// "./-". What cannot seek is copied (a pipe, and what a name such as /dev/stdin reaches).
std::vector<ToolCase> StandardInputCases()
{
	const Folder dashFile = {{"-", APackage()}};
	const std::string listing = "         5  a.txt\n         5  b.txt\n2 entries, 10 bytes\n";
	return {
		{"AnEmptyPipeNotTheFileNamedDash", dashFile, {"list", "-"}, 1,
			{"selfpack: standard input: not a selfpack package (it has no payload offset record)"}, dashFile,
			std::nullopt, "", "pack", "", true},
		{"AFileNamedDashAsDotSlash", dashFile, {"check", "./-"}, 0, {}, dashFile, std::nullopt, "", "pack",
			"./-: 2 entries, 10 bytes, no integrity record: OK\n"},
		{"APipeByName", {}, {"list", "/dev/stdin"}, 0, {}, {}, std::nullopt, APackage(), "pack", listing, true},
		{"ExtractFromAPipe", {{"out", DIRECTORY}}, {"extract", "-C", "out", "-"}, 0, {},
			{{"out", DIRECTORY}, {"out/a.txt", "new a"}, {"out/b.txt", "new b"}}, std::nullopt, APackage(), "pack", "",
			true},
	};
}

// Mistakes on the command line: exit 2, one line that says what, nothing made.
std::vector<ToolCase> UsageCases()
{
	const Folder package = {{"pack", APackage()}};
	return {
		{"AFlagGivenAValue", package, {"list", "--json=foo", "pack"}, 2,
			{"selfpack list: option '--json' takes no value (see 'selfpack list --help')"}, package},
		{"AShortFlagsLongFormGivenAValue", In(), Create({"--verbose=3", "in"}), 2,
			{"selfpack create: option '--verbose' takes no value (see 'selfpack create --help')"}, In()},
		{"HelpGivenAValue", package, {"extract", "--help=x"}, 2,
			{"selfpack extract: option '--help' takes no value (see 'selfpack extract --help')"}, package},
		{"AnUnknownOptionForACommand", package, {"--bogus"}, 2,
			{"selfpack: unknown option '--bogus' (see 'selfpack --help')"}, package},
		{"AnUnknownCommand", package, {"bogus"}, 2, {"selfpack: unknown command 'bogus' (see 'selfpack --help')"},
			package},
	};
}

// A path that would drive a terminal (clear the screen, retitle the window), as a file's
// name may: every line that names it shows it escaped, whoever gave it.
const std::string kEvil = "evil\x1b[2J\x1b]0;PWNED\x07";
const std::string kEvilShown = "'evil\\x1b[2J\\x1b]0;PWNED\\x07'";

std::vector<ToolCase> EscapeCases()
{
	const Folder evilPackage = {{kEvil, APackage()}};
	return {
		{"CheckSummary", evilPackage, {"check", kEvil}, 0, {}, evilPackage, std::nullopt, "", kEvil,
			kEvilShown + ": 2 entries, 10 bytes, no integrity record: OK\n"},
		{"ExtractProblemLine", evilPackage, {"extract", kEvil, "c.txt"}, 1,
			{"selfpack: " + kEvilShown + ": 'c.txt': not in the package"}, evilPackage},
		{"PackageThatCannotBeOpened", {}, {"list", kEvil}, 1,
			{"selfpack: " + kEvilShown + ": cannot open: No such file or directory"}, {}},
		{"Output", In({{kEvil, DIRECTORY}}), Create({"-o", kEvil, "in/a.txt"}), 1,
			{"selfpack: " + kEvilShown + ": the output is a directory (give the package's own name)"},
			In({{kEvil, DIRECTORY}})},
		{"ExtractDirectory", {{"pack", APackage()}}, {"extract", "-C", kEvil, "pack"}, 1,
			{"selfpack: " + kEvilShown + ": cannot open the folder: No such file or directory"},
			{{"pack", APackage()}}},
		{"FilesFrom", {}, Create({"-T", kEvil}), 1,
			{"selfpack: " + kEvilShown + ": cannot open: No such file or directory"}, {}},
		{"UnknownOption", {}, {"list", "--" + kEvil}, 2,
			{"selfpack list: unknown option '--evil\\x1b[2J\\x1b]0;PWNED\\x07' (see 'selfpack list --help')"}, {}},
	};
}

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Create, Tool, testing::ValuesIn(CreateCases()), CaseName<ToolCase>);
INSTANTIATE_TEST_SUITE_P(Extract, Tool, testing::ValuesIn(ExtractCases()), CaseName<ToolCase>);
INSTANTIATE_TEST_SUITE_P(Usage, Tool, testing::ValuesIn(UsageCases()), CaseName<ToolCase>);
INSTANTIATE_TEST_SUITE_P(Escape, Tool, testing::ValuesIn(EscapeCases()), CaseName<ToolCase>);
INSTANTIATE_TEST_SUITE_P(LinuxNames, Tool, testing::ValuesIn(LinuxNameCases()), CaseName<ToolCase>);
INSTANTIATE_TEST_SUITE_P(StandardInput, Tool, testing::ValuesIn(StandardInputCases()), CaseName<ToolCase>);

// "--version" after a command shows the version, as "--help" there shows the command's help.
TEST(Version, AfterEveryCommand)
{
	TempDir dir;
	const RunResult tool = RunTool({"--version"}, dir.Path());
	ASSERT_EQ(tool.exitCode, 0);
	ASSERT_EQ(tool.out.rfind("selfpack ", 0), 0u) << tool.out;
	for (const char* command : {"create", "list", "check", "extract"})
	{
		const RunResult result = RunTool({command, "--version"}, dir.Path());
		EXPECT_EQ(result.exitCode, 0) << command << ": " << result.ErrorText();
		EXPECT_EQ(result.out, tool.out) << command;
	}
}

// A pseudo-terminal: the descriptor of its master (-1 when none could be had), and the path
// of the side a program takes for its terminal.
struct Terminal
{
	int master;
	std::string side;
};

Terminal OpenTerminal()
{
	const int master = posix_openpt(O_RDWR | O_NOCTTY);
	if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
		return {-1, ""};
	return {master, ptsname(master)};
}

// As tar refuses it: a package shown on a terminal is garbage, and its bytes may drive the
// terminal. What the tool writes there is drained, so that a tool that writes cannot wait on
// a full terminal.
TEST(PackageToATerminal, IsRefused)
{
	TempDir dir;
	WriteFileBytes(dir.Path() / "a.txt", "a");
	const Terminal terminal = OpenTerminal();
	ASSERT_GE(terminal.master, 0);
	std::size_t shown = 0;
	const RunResult result = RunTool(
		{"create", "--target", "linux", "-o", "-", "a.txt"}, dir.Path(),
		[&] { dup2(open(terminal.side.c_str(), O_WRONLY | O_NOCTTY), 1); },
		[&](int pid) {
			for (;;)
			{
				pollfd ready = {terminal.master, POLLIN, 0};
				char buffer[65536];
				if (poll(&ready, 1, 10) > 0 && (ready.revents & POLLIN) != 0)
				{
					const ssize_t n = read(terminal.master, buffer, sizeof buffer);
					if (n > 0)
					{
						shown += static_cast<std::size_t>(n);
						continue;
					}
				}
				siginfo_t ended = {};
				if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
					ended.si_pid == pid)
					break;
			}
		});
	close(terminal.master);
	EXPECT_EQ(result.exitCode, 2);
	EXPECT_EQ(result.errors,
		std::vector<std::string>{"selfpack create: refusing to write a package to a terminal: redirect standard "
								 "output or give -o FILE (see 'selfpack create --help')"});
	EXPECT_EQ(shown, 0u);
}

// As tar refuses it: a package read from a terminal would have the run wait on the keyboard.
TEST(PackageFromATerminal, IsRefused)
{
	TempDir dir;
	const Terminal terminal = OpenTerminal();
	ASSERT_GE(terminal.master, 0);
	for (const std::string command : {"list", "check", "extract"})
	{
		// The end of the input typed ahead, so that a tool that reads the terminal ends all the same.
		ASSERT_EQ(write(terminal.master, "\x04", 1), 1);
		const RunResult result =
			RunTool({command, "-"}, dir.Path(), [&] { dup2(open(terminal.side.c_str(), O_RDONLY | O_NOCTTY), 0); });
		EXPECT_EQ(result.exitCode, 2) << command;
		EXPECT_EQ(result.errors,
			std::vector<std::string>{"selfpack " + command +
				": refusing to read a package from a terminal: redirect standard input or give a PACKAGE (see "
				"'selfpack " +
				command + " --help')"});
	}
	close(terminal.master);
}

// What stands before the package in a file read into already.
const std::string kReadAlready = "read already";

// Runs each command ("P" for the package) on each package from its file and from standard
// input fed each way, and expects the same exit code, the same lines with "standard input"
// where they name the file, and the same files written.
void ExpectReadAsItsFile(const std::vector<std::pair<const char*, std::string>>& packages,
	const std::vector<std::vector<std::string>>& commands,
	const std::vector<std::pair<const char*, std::function<void()>>>& feeds)
{
	const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
		for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
			text.replace(at, from.size(), to);
		return text;
	};
	for (const auto& [kind, package] : packages)
		for (const std::vector<std::string>& command : commands)
		{
			TempDir dir;
			WriteFileBytes(dir.Path() / "pack", package);
			WriteFileBytes(dir.Path() / "input", kReadAlready + package);
			const auto run = [&](const std::string& operand, const std::function<void()>& prepare) {
				fs::remove_all(dir.Path() / "out");
				fs::create_directory(dir.Path() / "out");
				std::vector<std::string> args = command;
				std::replace(args.begin(), args.end(), std::string("P"), operand);
				return std::make_pair(RunTool(args, dir.Path(), prepare), ListTree(dir.Path() / "out"));
			};
			const auto [fromFile, written] = run("pack", {});
			std::vector<std::string> errors;
			for (const std::string& line : fromFile.errors)
				errors.push_back(replaced(line, "selfpack: pack: ", "selfpack: standard input: "));
			const std::string out = replaced(replaced(fromFile.out, "pack: ", "standard input: "), "\"pack\"", "\"-\"");
			for (const auto& [feed, prepare] : feeds)
			{
				SCOPED_TRACE(std::string(kind) + " package, " + command[0] + " " + command[1] + ", from " + feed);
				const auto [fromInput, folder] = run("-", prepare);
				EXPECT_EQ(fromInput.exitCode, fromFile.exitCode) << fromInput.ErrorText();
				EXPECT_EQ(fromInput.errors, errors);
				EXPECT_EQ(fromInput.out, out);
				EXPECT_EQ(DescribeDifferences(written, folder), "");
			}
		}
}

const std::pair<const char*, std::function<void()>> kThroughAPipe = {"a pipe", [] { FeedThroughAPipe("pack"); }};

// A package on standard input reads as its file does: through a pipe, as the file itself, and
// as a file read into already, whose bytes before its position are none of the package's. The
// same exit code, the same lines with "standard input" where they name the file, the same
// files written (none of a damaged package), for a whole package, a damaged one and one cut
// short.
TEST(PackageFromStandardInput, ReadsAsItsFile)
{
	const std::string whole = APackageWithItsRecord();
	ExpectReadAsItsFile({{"whole", whole}, {"damaged", ADamagedPackage()}, {"cut", whole.substr(0, whole.size() - 1)}},
		{{"list", "P"}, {"list", "--json", "P"}, {"check", "P"}, {"check", "-C", "out", "P"},
			{"extract", "-C", "out", "P"}, {"extract", "--salvage", "-C", "out", "P"}, {"extract", "-O", "P"}},
		{kThroughAPipe, {"the file", [] { dup2(open("pack", O_RDONLY), 0); }},
			{"a file read into already", [] {
				 const int file = open("input", O_RDONLY);
				 lseek(file, static_cast<off_t>(kReadAlready.size()), SEEK_SET);
				 dup2(file, 0);
			 }}});
}

// A package that states its payload is read from a pipe as it comes, its record only behind
// the payload, and says all the same: each entry's lines with the line of its damage between
// them, a record whose entry digests the payload belies, a cut inside the payload or its
// record, bytes behind it all; a content larger than a pipe holds; more entries than memory
// keeps.
TEST(PackageFromStandardInput, AStatedPackageReadAsItComesSaysWhatItsFileSays)
{
	const payload::Entries entries = {{"a.txt", "new a"}, {"temp.tmp", "refused"},
		{"big.bin", std::string(3 << 20, 'b')}, {"a.txt", "again"}, {"b.txt", "new b"}};
	std::string payload = payload::PayloadOf(entries);
	payload::AppendTerminator(payload);
	const std::string stub = ReadFileBytes(StubPath(Platform::Linux));
	const std::string whole = payload::StatedPackage(stub, payload, payload::IntegrityRecordOf(payload, entries));
	std::string damaged = whole;
	damaged[damaged.rfind("again")] = 'A';
	damaged[damaged.rfind("new b")] = 'N';
	payload::Entries other = entries;
	other.back().second = "other";
	// More entries than the lines kept for them hold in memory, two of them damaged: one kept
	// early, one late.
	payload::Entries many;
	for (int i = 0; i < 40000; ++i)
		many.push_back({"entry " + std::to_string(i), "content " + std::to_string(i)});
	std::string manyPayload = payload::PayloadOf(many);
	payload::AppendTerminator(manyPayload);
	std::string manyDamaged = payload::StatedPackage(stub, manyPayload, payload::IntegrityRecordOf(manyPayload, many));
	manyDamaged[manyDamaged.find("content 1")] = 'C';
	manyDamaged[manyDamaged.rfind("content 39999")] = 'C';
	ExpectReadAsItsFile(
		{{"whole", whole}, {"damaged", damaged},
			{"inconsistent", payload::StatedPackage(stub, payload, payload::IntegrityRecordOf(payload, other))},
			{"cut in its payload", whole.substr(0, stub.size() + payload.size() / 2)},
			{"cut in its record", whole.substr(0, whole.size() - 1)}, {"followed by others", whole + "others"},
			{"many entries", manyDamaged}},
		{{"list", "P"}, {"list", "--json", "P"}, {"check", "P"}}, {kThroughAPipe});
}

// What -o names, as tar users expect it written: a regular file replaced whole, a link's
// target replaced and the link kept, a pipe, a device or standard output written straight
// through, and a file the user may not write refused.
struct OutputCase
{
	std::string name;
	std::function<void(const fs::path&)> make;  // makes what "-o out" names in the folder; none: "-o -"
	fs::file_type outType;                      // what "out" is afterwards
	// What holds the package afterwards: a file's name, "-" for standard output, "fifo" for
	// the reader of the pipe "out", or nothing for a device, which keeps nothing.
	std::string holder;
	int exitCode = 0;
	std::vector<std::string> errors = {};
	bool asNobody = false;  // as root, run the tool as nobody, whom permissions keep out
};

void PrintTo(const OutputCase& c, std::ostream* out)
{
	*out << c.name;
}

class Output : public testing::TestWithParam<OutputCase>
{
};

// The bytes that a reader of the pipe at path gets while run runs.
std::string ReadPipeWhile(const fs::path& path, const std::function<void()>& run)
{
	// Opened before the writer, so that the writer's open does not wait. Until the writer
	// comes, and once it has gone, a read finds no data: the end is the writer gone after run.
	int pipe = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	std::atomic<bool> ran{false};
	std::string bytes;
	std::thread reader([&] {
		char buffer[65536];
		for (;;)
		{
			bool last = ran;
			ssize_t n = read(pipe, buffer, sizeof buffer);
			if (n > 0)
				bytes.append(buffer, static_cast<std::size_t>(n));
			else if (n == 0 && last)
				break;
			else
			{
				pollfd ready = {pipe, POLLIN, 0};
				poll(&ready, 1, 10);
			}
		}
	});
	run();
	ran = true;
	reader.join();
	close(pipe);
	return bytes;
}

TEST_P(Output, IsWrittenAsWhatItNames)
{
	const OutputCase& c = GetParam();
	TempDir dir;
	WriteFileBytes(dir.Path() / "a.txt", "a");
	ASSERT_EQ(RunTool(Create({"a.txt"}), dir.Path()).exitCode, 0);
	const std::string package = ReadFileBytes(dir.Path() / "pack");
	fs::remove(dir.Path() / "pack");
	if (c.make)
		c.make(dir.Path());
	if (IsSkipped() || HasFatalFailure())
		return;
	const fs::path holder = dir.Path() / c.holder;
	const std::string before = fs::is_regular_file(holder) ? ReadFileBytes(holder) : "";
	std::vector<std::string> args = {SELFPACK_TOOL, "create", "--target", "linux", "-o", c.make ? "out" : "-", "a.txt"};
	if (c.asNobody && geteuid() == 0)
	{
		fs::permissions(dir.Path(), fs::perms::all);
		args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
	}
	RunResult result;
	const auto run = [&] { result = RunProgram(args, dir.Path()); };
	std::string piped;
	if (c.holder == "fifo")
		piped = ReadPipeWhile(dir.Path() / "out", run);
	else
		run();
	EXPECT_EQ(result.exitCode, c.exitCode) << result.ErrorText();
	EXPECT_EQ(result.errors, c.errors);
	EXPECT_EQ(fs::symlink_status(dir.Path() / "out").type(), c.outType);
	EXPECT_FALSE(fs::exists(dir.Path() / "-"));
	if (c.holder.empty())
		return;
	const std::string written = c.holder == "-" ? result.out : c.holder == "fifo" ? piped : ReadFileBytes(holder);
	EXPECT_TRUE(written == (c.exitCode == 0 ? package : before)) << written.size() << " bytes";
	for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path()))
		EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary file is left: " << entry.path();
}

std::vector<OutputCase> OutputCases()
{
	const auto oldPackage = [](const fs::path& path) { WriteFileBytes(path, "an old package"); };
	return {
		{"ARegularFileIsReplaced", [=](const fs::path& dir) { oldPackage(dir / "out"); }, fs::file_type::regular,
			"out"},
		{"ALinkStaysAndItsTargetIsReplaced",
			[=](const fs::path& dir) {
				oldPackage(dir / "real");
				fs::create_symlink("real", dir / "out");
			},
			fs::file_type::symlink, "real"},
		{"AFifoIsWrittenThrough", [](const fs::path& dir) { ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0); },
			fs::file_type::fifo, "fifo"},
		{"ADeviceIsWrittenThrough",
			[](const fs::path& dir) {
				// The system's null device, as a node of the test's own.
				if (mknod((dir / "out").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
					GTEST_SKIP() << "cannot make a device node here (not root?)";
			},
			fs::file_type::character, ""},
		{"StandardOutput", nullptr, fs::file_type::not_found, "-"},
		// Followed, it would make a file wherever it points; replaced, it would be lost.
		{"ALinkToNothingIsRefused", [](const fs::path& dir) { fs::create_symlink("nowhere", dir / "out"); },
			fs::file_type::symlink, "", 1, {"selfpack: out: not replaced: it is a link to nothing"}},
		{"AFileTheUserMayNotWriteIsRefused",
			[=](const fs::path& dir) {
				oldPackage(dir / "out");
				fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
			},
			fs::file_type::regular, "out", 1, {"selfpack: out: cannot open for writing: Permission denied"}, true},
	};
}

INSTANTIATE_TEST_SUITE_P(Create, Output, testing::ValuesIn(OutputCases()), CaseName<OutputCase>);

// A package rebuilt keeps its mode and group, as tar, zip and sed -i keep them: one kept from
// others stays so. Not the set-user-ID and set-group-ID bits, which nobody asked of the new
// program. A hard link to the old package keeps the old one.
TEST(Rebuild, KeepsTheModeAndGroupOfThePackage)
{
	const std::pair<mode_t, mode_t> modes[] = {{0750, 0750}, {0600, 0600}, {04755, 0755}, {06750, 0750}};
	for (const auto& [before, after] : modes)
	{
		SCOPED_TRACE(before);
		TempDir dir;
		WriteFileBytes(dir.Path() / "a.txt", "a");
		WriteFileBytes(dir.Path() / "out", "an old package");
		const bool root = geteuid() == 0;
		const gid_t group = root ? 65534 : getegid();
		ASSERT_EQ(chown((dir.Path() / "out").c_str(), static_cast<uid_t>(-1), group), 0);
		ASSERT_EQ(chmod((dir.Path() / "out").c_str(), before), 0);
		fs::create_hard_link(dir.Path() / "out", dir.Path() / "twin");
		const RunResult result = RunTool({"create", "--target", "linux", "-o", "out", "a.txt"}, dir.Path());
		EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
		struct stat made = {};
		ASSERT_EQ(stat((dir.Path() / "out").c_str(), &made), 0);
		EXPECT_EQ(made.st_mode & 07777, after);
		EXPECT_EQ(made.st_gid, group);
		EXPECT_EQ(ReadFileBytes(dir.Path() / "twin"), "an old package");
	}
}

// A package the user may write, in a folder the user may not: what fails is the new file that
// would be renamed over it, and the line says so.
TEST(Rebuild, InAFolderTheUserMayNotWriteSaysWhy)
{
	TempDir dir;
	WriteFileBytes(dir.Path() / "a.txt", "a");
	fs::create_directory(dir.Path() / "ro");
	WriteFileBytes(dir.Path() / "ro/p", "an old package");
	fs::permissions(dir.Path() / "ro/p", fs::perms::all);
	std::vector<std::string> args = {SELFPACK_TOOL, "create", "--target", "linux", "-o", "ro/p", "a.txt"};
	// Root passes every permission: the run is nobody's then, in a folder of root's.
	if (geteuid() == 0)
	{
		fs::permissions(dir.Path(), fs::perms::all);
		args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
	}
	fs::permissions(dir.Path() / "ro",
		fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
			fs::perms::others_read | fs::perms::others_exec);
	const RunResult result = RunProgram(args, dir.Path());
	fs::permissions(dir.Path() / "ro", fs::perms::owner_all);
	EXPECT_EQ(result.exitCode, 1);
	EXPECT_EQ(result.errors,
		std::vector<std::string>{"selfpack: ro/p: cannot replace it: no new file can be made in "
								 "the folder it lies in: Permission denied"});
	EXPECT_EQ(ReadFileBytes(dir.Path() / "ro/p"), "an old package");
}

// The size field holds 4 GiB - 1 bytes, and no more. Sparse files, and an output that fails
// at its first write, so that no run copies gigabytes: the refusal comes before any write.
TEST(LargestEntry, IsFourGiBLessOne)
{
	const std::pair<std::uintmax_t, std::string> cases[] = {
		{0xFFFFFFFFu, "selfpack: /dev/full: cannot write: No space left on device"},
		{0x100000000u, "selfpack: big: 4 GiB or larger (4294967296 bytes); an entry holds less"},
	};
	for (const auto& [size, error] : cases)
	{
		TempDir dir;
		WriteFileBytes(dir.Path() / "big", "");
		fs::resize_file(dir.Path() / "big", size);
		const RunResult result = RunTool({"create", "--target", "linux", "-o", "/dev/full", "big"}, dir.Path());
		EXPECT_EQ(result.exitCode, 1) << size;
		EXPECT_EQ(result.errors, std::vector<std::string>{error}) << size;
	}
}

// A file rewritten in place while it is packed, its size unchanged (tar's "file changed as we
// read it"). The package goes into a pipe, so that the tool waits in its writes until this
// test reads on: the rewrite comes while the tool is inside the file, before the part
// rewritten.
TEST(ChangedWhileRead, IsRefused)
{
	TempDir dir;
	const std::size_t size = 8 * 1024 * 1024;
	WriteFileBytes(dir.Path() / "big", std::string(size, 'b'));
	// Back in time, so that the rewrite moves it however coarse the clock.
	fs::last_write_time(dir.Path() / "big", fs::last_write_time(dir.Path() / "big") - std::chrono::hours(1));
	ASSERT_EQ(mkfifo((dir.Path() / "out").c_str(), 0600), 0);
	const std::size_t readFirst = fs::file_size(StubPath(Platform::Linux)) + 1024 * 1024;
	int pipe = open((dir.Path() / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	ASSERT_GE(pipe, 0);
	std::size_t got = 0;
	RunResult result =
		RunProgram({SELFPACK_TOOL, "create", "--target", "linux", "-o", "out", "big"}, dir.Path(), {}, [&](int) {
			char buffer[65536];
			bool rewritten = false;
			// Before the writer comes and after it has gone, a read finds nothing at all.
			for (;;)
			{
				ssize_t n = read(pipe, buffer, sizeof buffer);
				if (n == 0 && got > 0)
					break;
				if (n > 0)
					got += static_cast<std::size_t>(n);
				else
				{
					pollfd ready = {pipe, POLLIN, 0};
					poll(&ready, 1, 10);
				}
				if (!rewritten && got >= readFirst)
				{
					int big = open((dir.Path() / "big").c_str(), O_WRONLY);
					EXPECT_EQ(pwrite(big, "CHANGED!", 8, static_cast<off_t>(size - 1024 * 1024)), 8);
					close(big);
					rewritten = true;
				}
			}
		});
	close(pipe);
	EXPECT_EQ(result.exitCode, 1);
	EXPECT_EQ(result.errors, std::vector<std::string>{"selfpack: big: changed while being packed"});
}

// A package for Windows runs there only under a name ending in .exe, in any letter case.
TEST(WindowsPackage, WithoutExeGetsANote)
{
	if (StubPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows stub";
	TempDir dir;
	WriteFileBytes(dir.Path() / "a.txt", "a");
	RunResult plain = RunTool({"create", "-o", "pack", "a.txt"}, dir.Path());
	EXPECT_EQ(plain.exitCode, 0);
	EXPECT_EQ(plain.errors,
		std::vector<std::string>{"selfpack: pack: a Windows program, which Windows runs only under a name ending in "
								 ".exe (--target linux makes a package for Linux)"});
	RunResult named = RunTool({"create", "-o", "pack.EXE", "a.txt"}, dir.Path());
	EXPECT_EQ(named.exitCode, 0);
	EXPECT_EQ(named.errors, std::vector<std::string>{});
}

// A tool with no stub beside it nor installed names both places it looked in, for the target
// asked or, without one, Windows', and makes nothing.
TEST(MissingStub, NamesBothPlacesLookedIn)
{
	TempDir dir;
	const fs::path home = fs::canonical(dir.Path());
	fs::create_directory(home / "bin");
	const fs::path tool = home / "bin" / "selfpack";
	fs::copy_file(SELFPACK_TOOL, tool);
	WriteFileBytes(home / "a.txt", "a");
	const struct
	{
		std::vector<std::string> target;
		std::string system;
		std::string stub;
	} cases[] = {
		{{"--target", "linux"}, "Linux", "selfpack-stub-linux"},
		{{}, "Windows", "selfpack-stub-windows.exe"},
	};
	for (const auto& c : cases)
	{
		std::vector<std::string> args = {tool.string(), "create", "-o", "pack"};
		args.insert(args.end(), c.target.begin(), c.target.end());
		args.push_back("a.txt");
		RunResult result = RunProgram(args, home);
		EXPECT_EQ(result.exitCode, 1) << c.system;
		EXPECT_EQ(result.errors,
			std::vector<std::string>{"selfpack: no " + c.system + " stub in " + (home / "bin" / c.stub).string() +
				" or " + (home / "lib" / "selfpack" / c.stub).string() + " (give one with --stub FILE)"});
		EXPECT_FALSE(fs::exists(home / "pack")) << c.system;
	}
}

// An absolute path in a -T list keeps its folders but not its leading '/', as a member of
// tar's, with a line once.
TEST(FilesFrom, AnAbsolutePathLosesItsLeadingSlash)
{
	TempDir dir;
	MakeFolder(dir.Path(), In());
	const std::string absolute = fs::absolute(dir.Path() / "in").lexically_normal().string();
	WriteFileBytes(dir.Path() / "list", absolute + "/a.txt\n" + absolute + "/c.txt\n");
	RunResult made = RunTool(Create({"-T", "list"}), dir.Path());
	EXPECT_EQ(made.exitCode, 0) << made.ErrorText();
	EXPECT_EQ(made.errors, std::vector<std::string>{"selfpack: removing leading '/' from entry names"});
	EXPECT_EQ(ListedNames(dir.Path() / "pack"),
		(std::vector<std::string>{absolute.substr(1) + "/a.txt", absolute.substr(1) + "/c.txt"}));
}

// Sets the file's modification time, seconds and nanoseconds since 1970 UTC.
void SetTime(const fs::path& path, std::int64_t seconds, long nanoseconds)
{
	const timespec times[2] = {
		{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
	ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A tree's modes and times as create keeps them: list -v shows them in tar -tv's columns (in
// the local zone, here UTC), list --json in UTC to the nanosecond. The set-user-ID bit is no
// permission and stays behind; a Windows package keeps times alone, to Windows' 100
// nanoseconds.
TEST(TreeAttributes, ListedAsCreateKeptThem)
{
	TempDir dir;
	MakeFolder(
		dir.Path(), {{"in", DIRECTORY}, {"in/run.sh", "#!/bin/sh\n"}, {"in/sub", DIRECTORY}, {"in/sub/data", "d"}});
	ASSERT_EQ(chmod((dir.Path() / "in/run.sh").c_str(), 04755), 0);
	ASSERT_EQ(chmod((dir.Path() / "in/sub").c_str(), 0750), 0);
	ASSERT_EQ(chmod((dir.Path() / "in/sub/data").c_str(), 0600), 0);
	SetTime(dir.Path() / "in/run.sh", 1588334400, 123456789);
	SetTime(dir.Path() / "in/sub/data", 1000000000, 5);
	SetTime(dir.Path() / "in/sub", 1600000000, 999999999);
	setenv("TZ", "UTC", 1);
	const struct
	{
		Platform platform;
		const char* target;
		std::string listed;
		std::vector<std::string> elements;
	} cases[] = {
		{Platform::Linux, "linux",
			"-rwxr-xr-x         10 2020-05-01 12:00 run.sh\n"
			"drwxr-x---          0 2020-09-13 12:26 sub/\n"
			"-rw-------          1 2001-09-09 01:46 sub/data\n"
			"3 entries, 11 bytes\n",
			{R"({"name": "run.sh", "path": "run.sh", "size": 10, "mode": "0755", "time": "2020-05-01T12:00:00.123456789Z")",
				R"({"name": "sub/", "path": "sub", "size": 0, "mode": "0750", "time": "2020-09-13T12:26:40.999999999Z")",
				R"({"name": "sub/data", "path": "sub/data", "size": 1, "mode": "0600", "time": "2001-09-09T01:46:40.000000005Z")",
				R"("tree": {"count": 3})"}},
		{Platform::Windows, "windows",
			"        10 2020-05-01 12:00 run.sh\n"
			"         0 2020-09-13 12:26 sub/\n"
			"         1 2001-09-09 01:46 sub/data\n"
			"3 entries, 11 bytes\n",
			{R"({"name": "run.sh", "path": "run.sh", "size": 10, "mode": null, "time": "2020-05-01T12:00:00.123456700Z")",
				R"({"name": "sub/", "path": "sub", "size": 0, "mode": null, "time": "2020-09-13T12:26:40.999999900Z")",
				R"({"name": "sub/data", "path": "sub/data", "size": 1, "mode": null, "time": "2001-09-09T01:46:40.000000000Z")"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.target);
		if (StubPath(c.platform).empty())
			continue;  // a build without it
		ASSERT_EQ(RunTool({"create", "--target", c.target, "-o", "pack", "in"}, dir.Path()).exitCode, 0);
		RunResult listed = RunTool({"list", "-v", "pack"}, dir.Path());
		EXPECT_EQ(listed.exitCode, 0) << listed.ErrorText();
		EXPECT_EQ(listed.out, c.listed);
		RunResult json = RunTool({"list", "--json", "pack"}, dir.Path());
		EXPECT_EQ(json.exitCode, 0) << json.ErrorText();
		for (const std::string& element : c.elements)
			EXPECT_NE(json.out.find(element), std::string::npos) << element << "\n" << json.out;
	}
	unsetenv("TZ");
}

// A package of today, made as an older stub would have made it: without its tree part, and
// its stub without the tree statement (its tag written over with zeros).
std::string AsAnOlderPackage(std::string package)
{
	const std::size_t at = package.find(std::string(PAYLOAD_TREE_TAG, sizeof(PAYLOAD_TREE_STATEMENT_RECORD::szTag)));
	PAYLOAD_TREE_STATEMENT_RECORD tree;
	std::memcpy(&tree, &package[at], sizeof tree);
	const std::size_t treeLength = DecodeFixed64(tree.abTreeLength);
	std::fill_n(package.begin() + static_cast<std::ptrdiff_t>(at), sizeof tree, '\0');
	return package.substr(0, package.size() - treeLength);
}

// An older package reads as before: listed, checked and extracted as the package of today
// with the same entries, but that its entries keep no mode or time.
TEST(TreePart, AnOlderPackageReadsAsBefore)
{
	TempDir dir;
	MakeFolder(dir.Path(), {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"out", DIRECTORY}});
	ASSERT_EQ(RunTool(Create({"a.txt", "b.txt"}), dir.Path()).exitCode, 0);
	WriteFileBytes(dir.Path() / "older", AsAnOlderPackage(ReadFileBytes(dir.Path() / "pack")));
	for (const std::vector<std::string>& command :
		std::vector<std::vector<std::string>>{{"list"}, {"check"}, {"extract", "-O"}})
	{
		std::vector<std::string> today = command;
		today.push_back("pack");
		std::vector<std::string> older = command;
		older.push_back("older");
		RunResult fromToday = RunTool(today, dir.Path());
		RunResult fromOlder = RunTool(older, dir.Path());
		EXPECT_EQ(fromOlder.exitCode, 0) << fromOlder.ErrorText();
		EXPECT_EQ(fromOlder.errors, fromToday.errors);
		std::string expected = fromToday.out;
		if (command.front() == "check")
			expected.replace(0, 4, "older");
		EXPECT_EQ(fromOlder.out, expected);
	}
	RunResult json = RunTool({"list", "--json", "older"}, dir.Path());
	EXPECT_NE(json.out.find(R"("size": 5, "mode": null, "time": null)"), std::string::npos) << json.out;
	EXPECT_NE(json.out.find(R"("tree": null)"), std::string::npos) << json.out;
	RunResult extracted = RunTool({"extract", "-C", "out", "older"}, dir.Path());
	EXPECT_EQ(extracted.exitCode, 0) << extracted.ErrorText();
	EXPECT_EQ(ReadFileBytes(dir.Path() / "out/b.txt"), "beta");
}

// A tree part that counts fewer entries than the payload holds, which only a faulty producer
// writes: whole, so no damage, but check warns of it, and the entries beyond its count keep
// no mode or time.
TEST(TreePart, OfAnotherCountIsWarnedOf)
{
	TempDir dir;
	const payload::Entries entries = {{"a.txt", "alpha"}, {"b.txt", "beta"}};
	std::string payload = payload::PayloadOf(entries);
	payload::AppendTerminator(payload);
	const std::string record = payload::IntegrityRecordOf(payload, entries);
	WriteFileBytes(dir.Path() / "pack",
		payload::StatedPackage(ReadFileBytes(StubPath(Platform::Linux)), payload, record,
			payload::TreePartOf(record, {{1000000000, 0, 0640}})));
	RunResult checked = RunTool({"check", "pack"}, dir.Path());
	EXPECT_EQ(checked.exitCode, 0) << checked.ErrorText();
	EXPECT_EQ(checked.errors,
		std::vector<std::string>{"selfpack: pack: warning: its tree part counts 1 entry, the payload holds 2; an "
								 "entry beyond its count keeps no mode or time"});
	setenv("TZ", "UTC", 1);
	RunResult listed = RunTool({"list", "-v", "pack"}, dir.Path());
	unsetenv("TZ");
	EXPECT_EQ(listed.out, "-rw-r-----          5 2001-09-09 01:46 a.txt\n         4 b.txt\n2 entries, 9 bytes\n");
}

// A tree part that cannot be trusted is damage to every judge: check and list say so, and
// extract writes nothing.
TEST(TreePart, ADamagedOneIsDamage)
{
	TempDir dir;
	MakeFolder(dir.Path(), {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"out", DIRECTORY}});
	ASSERT_EQ(RunTool(Create({"a.txt", "b.txt"}), dir.Path()).exitCode, 0);
	const std::string package = ReadFileBytes(dir.Path() / "pack");
	const std::size_t footer = package.size() - TREE_FOOTER_SIZE;
	const struct
	{
		const char* what;
		std::size_t at;
		const char* damage;
	} cases[] = {
		{"an attribute", footer - 3, "its tree part does not match its digest"},
		{"its magic", footer, "its tree part is not where the package says it is"},
		{"its version", footer + TREE_MAGIC_LENGTH, "its tree part has an unknown version"},
		{"its count", footer + TREE_MAGIC_LENGTH + 4, "its tree part's length does not match its entry count"},
		{"its digest", package.size() - 1, "its tree part does not match its digest"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		std::string damaged = package;
		damaged[c.at] = static_cast<char>(damaged[c.at] ^ 0x01);
		WriteFileBytes(dir.Path() / "damaged", damaged);
		const std::string line = std::string("selfpack: damaged: the package is damaged: ") + c.damage;
		for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
				 {"check", "damaged"}, {"list", "damaged"}, {"extract", "-C", "out", "damaged"}})
		{
			RunResult result = RunTool(command, dir.Path());
			EXPECT_EQ(result.exitCode, 1) << command.front();
			EXPECT_NE(std::find(result.errors.begin(), result.errors.end(), line), result.errors.end())
				<< command.front() << ": " << result.ErrorText();
		}
		EXPECT_TRUE(fs::is_empty(dir.Path() / "out"));
	}
}

// list reads no content, yet a package cut anywhere (inside an entry, or behind the last one
// where only its record or its tree part is lost) lists with a line that says where, and exit 1, as check does.
TEST(ListOfACutPackage, SaysWhereAndFails)
{
	TempDir dir;
	WriteFileBytes(dir.Path() / "a.txt", "alpha");
	WriteFileBytes(dir.Path() / "b.txt", "beta");
	ASSERT_EQ(RunTool(Create({"a.txt", "b.txt"}), dir.Path()).exitCode, 0);
	const std::string package = ReadFileBytes(dir.Path() / "pack");
	const std::size_t payload = fs::file_size(StubPath(Platform::Linux));
	const std::size_t entries = payload::PayloadOf({{"a.txt", "alpha"}, {"b.txt", "beta"}}).size();
	const std::pair<std::size_t, std::string> cuts[] = {
		{payload + 12, "selfpack: cut: 'a.txt': payload damaged: the data ends inside the content"},
		{payload + entries,
			"selfpack: cut: the package is damaged: it is cut short: it ends before its integrity record does"},
		{payload + entries + 1,
			"selfpack: cut: the package is damaged: it is cut short: it ends before its integrity record does"},
		{package.size() - TreePartLength(2) - 1,
			"selfpack: cut: the package is damaged: it is cut short: it ends before its integrity record does"},
		{package.size() - 1,
			"selfpack: cut: the package is damaged: it is cut short: it ends before its tree part does"},
	};
	for (const auto& [size, line] : cuts)
	{
		WriteFileBytes(dir.Path() / "cut", package.substr(0, size));
		RunResult listed = RunTool({"list", "cut"}, dir.Path());
		EXPECT_EQ(listed.exitCode, 1) << size;
		EXPECT_NE(std::find(listed.errors.begin(), listed.errors.end(), line), listed.errors.end())
			<< size << ": " << listed.ErrorText();
	}
}

// Output that could not be written is a failure, with a line that says so.
TEST(Output, ThatCannotBeWrittenFailsTheRun)
{
	TempDir dir;
	WriteFileBytes(dir.Path() / "pack", APackage());
	const std::vector<std::string> commands[] = {{"--help"}, {"--version"}, {"create", "--help"}, {"list", "pack"},
		{"list", "--json", "pack"}, {"check", "pack"}, {"extract", "--help"}};
	for (const std::vector<std::string>& args : commands)
	{
		RunResult result = RunTool(args, dir.Path(), [] {
			int full = open("/dev/full", O_WRONLY);
			dup2(full, 1);
		});
		EXPECT_EQ(result.exitCode, 1) << args.back();
		EXPECT_EQ(
			result.errors, std::vector<std::string>{"selfpack: standard output: cannot write: No space left on device"})
			<< args.back();
	}
}

// A new package may be run by whoever may read it.
TEST(Package, RunsForWhoeverMayReadIt)
{
	const struct
	{
		mode_t umask;
		fs::perms mode;
	} cases[] = {{022, fs::perms(0755)}, {027, fs::perms(0750)}, {077, fs::perms(0700)}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.umask);
		TempDir dir;
		WriteFileBytes(dir.Path() / "a.txt", "a");
		const RunResult result = RunTool(Create({"a.txt"}), dir.Path(), [&] { umask(c.umask); });
		ASSERT_EQ(result.exitCode, 0) << result.ErrorText();
		EXPECT_EQ(fs::status(dir.Path() / "pack").permissions(), c.mode);
	}
}

// A write that fails fails the run, also the single write of an integrity record too large to be
// gathered (16 bytes an entry: 16,400 entries make more than 256 KiB); no package is left.
TEST(Package, WhoseRecordDoesNotFitFailsTheRun)
{
	TempDir dir;
	fs::create_directory(dir.Path() / "in");
	std::uintmax_t filled = fs::file_size(StubPath(Platform::Linux)) + 1;
	std::string header;
	for (int i = 0; i < 16400; ++i)
	{
		const std::string name = std::to_string(i);
		WriteFileBytes(dir.Path() / "in" / name, "");
		header.clear();
		payload::AppendEntryHeader(header, name, 0);
		filled += header.size();
	}
	// Room for the stub and the payload, not for the record behind them.
	const rlim_t room = filled + 64 * 1024;
	const RunResult result = RunTool(Create({"in"}), dir.Path(), [room] {
		const struct rlimit limit = {room, room};
		if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
			_exit(125);
	});
	EXPECT_EQ(result.exitCode, 1);
	EXPECT_EQ(result.errors, std::vector<std::string>{"selfpack: pack: cannot write: File too large"});
	std::vector<std::string> left;
	for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path()))
		left.push_back(entry.path().filename().string());
	EXPECT_EQ(left, std::vector<std::string>{"in"});
}

TEST(Help, FitsEightyColumns)
{
	TempDir dir;
	const std::vector<std::string> helps[] = {
		{"--help"}, {"create", "--help"}, {"list", "--help"}, {"check", "--help"}, {"extract", "--help"}};
	for (const std::vector<std::string>& args : helps)
	{
		RunResult result = RunTool(args, dir.Path());
		EXPECT_EQ(result.exitCode, 0);
		std::istringstream lines(result.out);
		for (std::string line; std::getline(lines, line);)
			EXPECT_LE(line.size(), 80u) << args.front() << ": " << line;
	}
}

// -h is help wherever it is no option of the command's own (create's is --dereference, as in
// tar), and the help says so.
TEST(Help, ShortFormIsListed)
{
	TempDir dir;
	for (const char* command : {"", "list", "check", "extract"})
	{
		SCOPED_TRACE(command);
		std::vector<std::string> args = {"-h"};
		if (*command != '\0')
			args.insert(args.begin(), command);
		const RunResult shortForm = RunTool(args, dir.Path());
		args.back() = "--help";
		const RunResult longForm = RunTool(args, dir.Path());
		EXPECT_EQ(shortForm.exitCode, 0);
		EXPECT_EQ(shortForm.out, longForm.out);
		EXPECT_NE(longForm.out.find("\n  -h, --help "), std::string::npos) << longForm.out;
	}
}

TEST(ListJsonTarget, IsTheStubsPlatform)
{
	for (Platform platform : {Platform::Linux, Platform::Windows})
	{
		if (StubPath(platform).empty())
			continue;
		const std::string target = platform == Platform::Linux ? "linux" : "windows";
		TempDir dir;
		WriteFileBytes(dir.Path() / "a.txt", "a");
		RunResult made = RunTool({"create", "--target", target, "-o", "pack", "a.txt"}, dir.Path());
		ASSERT_EQ(made.exitCode, 0) << made.ErrorText();
		RunResult listed = RunTool({"list", "--json", "pack"}, dir.Path());
		EXPECT_NE(listed.out.find("\"target\": \"" + target + "\","), std::string::npos) << listed.out;
	}
}

}  // namespace
