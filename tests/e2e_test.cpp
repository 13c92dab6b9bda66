// End to end on both stubs. Each case makes a package in a fresh folder (the stub's bytes,
// then a payload built here), runs it (the Windows stub under wine) in a Unix locale, from
// another folder as the working directory, and compares the package's folder afterwards, the
// exit code and the lines on standard error with what the case expects. The working directory
// doubles as the place outside the package's folder that no run may touch; nothing else may
// appear beside the two.
//
// The locale gives wine its ANSI code page, in which 8-bit names are read: C.UTF-8 gives 1252,
// ja_JP.UTF-8 gives 932.
#include "archive/endian.h"
#include "archive/payload.h"
#include "stub/entry_loop.h"
#include "stub/name_rule.h"
#include "stub/staging.h"
#include "support/folder.h"
#include "support/memory_file.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- The cases ------------------------------------------------------------------------------

struct Outcome
{
	Folder files;  // the package's folder afterwards, the package aside
	int exitCode;
	std::vector<std::string> messages;  // a part of each line on standard error, in order
};

struct Case
{
	std::string name;
	std::string payload;
	Outcome outcome;
	Folder before = {};                          // beside the package before the run
	std::optional<Outcome> windowsOutcome = {};  // where Windows' rules give another outcome
	std::string packageName = "Pack.exe";
	std::string startedAs = {};  // the name the run starts the package by, when not packageName
	std::vector<std::string> args = {};
	std::optional<Platform> onlyOn = {};
	// Files of before made read-only: a mode nobody may write, which wine shows as the
	// read-only attribute.
	std::vector<std::string> readOnly = {};
	char driveLetter = 0;  // Windows: the package's folder is this drive's root
	std::string locale = "C.UTF-8";
	std::string folder = "pkg";  // the package's folder, UTF-8, relative to the run's root
	// A folder beside the package's that holds a package of the same name with another
	// payload, as a folder whose name only looks alike might; the run must leave it alone.
	std::string decoyFolder = {};
};

const std::string JAPANESE = "ja_JP.UTF-8";

// A payload of exactly nSize bytes: one entry whose content fills it.
std::pair<std::string, std::string> EntryFilling(std::size_t nSize)
{
	const std::string name = "blob.bin";
	std::string content(nSize - 1 - name.size() - 4, '\0');
	for (std::size_t i = 0; i < content.size(); ++i)
		content[i] = static_cast<char>(i * 7 + i / 251);
	return {name, content};
}

// A payload shaped like the shipped one: 1,800 entries of 246 to 3,318 bytes, names of
// letters, digits, spaces and punctuation with one dot before the same three-letter extension,
// sorted without regard to letter case, no terminator. The same every time.
struct ShippedShape
{
	std::string payload;
	Folder files;
	std::vector<std::pair<std::size_t, std::size_t>> nameFields;  // [begin, end) in the payload
	std::vector<std::pair<std::size_t, std::size_t>> sizeFields;
};

std::string FoldCase(std::string text)
{
	for (char& ch : text)
		if (static_cast<unsigned char>(ch) < 0x80)
			ch = static_cast<char>(FoldNameCase(static_cast<unsigned char>(ch)));
	return text;
}

const ShippedShape& Shipped()
{
	static const ShippedShape shape = [] {
		std::uint32_t state = 12345;
		auto next = [&state](std::uint32_t range) {
			state = state * 1103515245u + 12345u;
			return (state >> 8) % range;
		};
		static const char* const kWords[] = {"Alpine", "bridge", "Canal", "delta", "Echo", "fjord", "Garden", "harbour",
			"Island", "jetty", "Kestrel", "lagoon", "Meadow", "north", "Orchard", "pier"};
		static const char* const kJoins[] = {
			" ", " ", " - ", "_", ", ", " & ", "'s ", " (", ") ", " [", "] ", "=", "% ", "-"};
		std::vector<std::string> names;
		for (int i = 0; i < 1800; ++i)
		{
			std::string name = kWords[next(16)];
			for (std::uint32_t n = next(12); n > 0; --n)
				name = name + kJoins[next(14)] + kWords[next(16)];
			names.push_back(name + " " + std::to_string(i) + ".DAT");
		}
		std::sort(names.begin(), names.end(),
			[](const std::string& a, const std::string& b) { return FoldCase(a) < FoldCase(b); });

		ShippedShape result;
		for (const std::string& name : names)
		{
			std::string content(246 + next(3318 - 246 + 1), '\0');
			for (char& ch : content)
				ch = static_cast<char>(next(256));
			std::size_t nameBegin = result.payload.size();
			payload::AppendEntryHeader(result.payload, name, static_cast<std::uint32_t>(content.size()));
			std::size_t sizeBegin = result.payload.size() - 4;
			result.nameFields.emplace_back(nameBegin, sizeBegin);
			result.sizeFields.emplace_back(sizeBegin, sizeBegin + 4);
			result.payload += content;
			result.files[name] = content;
		}
		return result;
	}();
	return shape;
}

const std::vector<Case>& Cases()
{
	static const std::vector<Case> cases = [] {
		std::vector<Case> all;
		auto add = [&all](std::string name, std::string payload, Outcome outcome) -> Case& {
			all.push_back(Case{std::move(name), std::move(payload), std::move(outcome)});
			return all.back();
		};
		const std::string one = payload::PayloadOf({{"one.txt", "first"}});
		const Folder oneFile = {{"one.txt", "first"}};

		add("ShippedShape", Shipped().payload, {Shipped().files, 0, {}});
		add("EmptyPayload", "", {{}, 0, {}});  // the package is the stub alone
		add("OnlyTheTerminator", std::string(1, '\0'), {{}, 0, {}});
		add("EntriesBehindTheTerminator", one + '\0' + payload::PayloadOf({{"two.txt", "second"}}), {oneFile, 0, {}});
		// A name of three characters whose first is NUL ends the payload like the terminator.
		add("NameStartingWithNul", one + std::string("\x03\0ab", 4) + payload::PayloadOf({{"two.txt", "second"}}),
			{oneFile, 0, {}});
		// A NUL further in, in either form, is a control character: the name is refused whole,
		// never cut at the NUL to name another file.
		std::string nulInside;
		payload::AppendWideString(nulInside, std::u16string(u"x.exe\0.txt", 10));
		nulInside += std::string("\x04\0\0\0", 4) + "lost";
		payload::AppendNarrowString(nulInside, std::string("y.exe\0.txt", 10));
		nulInside += std::string("\x04\0\0\0", 4) + "lost" + one;
		add("NulInsideAName", nulInside,
			{oneFile, 1,
				{"'x.exe\\x00.txt': skipped: a control character is not allowed in a file name",
					"'y.exe\\x00.txt': skipped: a control character is not allowed in a file name"}});
		add("ZeroSizeEntry", payload::PayloadOf({{"empty.dat", ""}, {"after.dat", "x"}}),
			{{{"empty.dat", ""}, {"after.dat", "x"}}, 0, {}});
		add("LaterDuplicateWins", payload::PayloadOf({{"dup.txt", "first"}, {"dup.txt", "second"}}),
			{{{"dup.txt", "second"}}, 0, {}});
		add("NamesDifferingInCase", payload::PayloadOf({{"Case.txt", "first"}, {"CASE.TXT", "second"}}),
			{{{"Case.txt", "first"}, {"CASE.TXT", "second"}}, 0, {}})
			.windowsOutcome = Outcome{{{"Case.txt", "second"}}, 0, {}};
		// A user's file whose name differs only in letter case is the entry's own file on
		// Windows, where the folder lists it as that name by Windows' rule: it is replaced.
		Case& otherCase =
			add("ExistingFileInAnotherCase", payload::PayloadOf({{"CASE.TXT", "new"}, {"after.txt", "kept"}}),
				{{{"Case.txt", "old"}, {"CASE.TXT", "new"}, {"after.txt", "kept"}}, 0, {}});
		otherCase.before = {{"Case.txt", "old"}};
		otherCase.windowsOutcome = Outcome{{{"Case.txt", "new"}, {"after.txt", "kept"}}, 0, {}};
		// Linux replaces a read-only file, as a rename over it does; Windows keeps it, and so
		// does the Windows stub under wine, whose rename would not.
		Case& readOnly = add("ReadOnlyFile", payload::PayloadOf({{"old.txt", "new"}, {"after.txt", "kept"}}),
			{{{"old.txt", "new"}, {"after.txt", "kept"}}, 0, {}});
		readOnly.before = {{"old.txt", "old"}};
		readOnly.readOnly = {"old.txt"};
		readOnly.windowsOutcome =
			Outcome{{{"old.txt", "old"}, {"after.txt", "kept"}}, 1, {"'old.txt': cannot write: Access denied"}};
		add("ExistingFileReplaced", payload::PayloadOf({{"old.txt", "new"}}), {{{"old.txt", "new"}}, 0, {}}).before = {
			{"old.txt", "the old content, longer than the new"}};
		// More than the run holds at once before it renames them: the held batch fills and is
		// put in place before the last ones, which go at the end.
		payload::Entries replacing;
		Folder replaced;
		Folder old;
		for (int i = 0; i < 600; ++i)
		{
			const std::string name = "file " + std::to_string(i) + ".dat";
			replacing.push_back({name, "new " + std::to_string(i)});
			replaced[name] = replacing.back().second;
			old[name] = "old";
		}
		add("SixHundredFilesReplaced", payload::PayloadOf(replacing), {replaced, 0, {}}).before = old;
		// What a run killed before its renames left under proven names is removed; a user's file
		// of such a form, and a leftover changed since, stay.
		const std::string changedSince = ProvenLeftoverName("before a change");
		Case& leftovers = add("LeftoversOfAKilledRunRemoved", payload::PayloadOf({{"old.txt", "new"}}),
			{{{"old.txt", "new"}, {"~sp0123456789abcdef.tmp", "a user's"}, {changedSince, "changed"}}, 0, {}});
		leftovers.before = {{"old.txt", "old"}, {ProvenLeftoverName("new"), "new"},
			{ProvenLeftoverName("left"), "left"}, {ProvenLeftoverName(""), ""}, {"~sp0123456789abcdef.tmp", "a user's"},
			{changedSince, "changed"}};
		// Windows reaches a file by its short name too (wine gives this one that alias): an
		// entry of that name would replace the file of the long one.
		Case& shortName =
			add("ShortNameOfAnotherFile", payload::PayloadOf({{"LONG~FCN.TXT", "new"}, {"after.txt", "kept"}}),
				{{{"Long Document Name.txt", "old"}, {"LONG~FCN.TXT", "new"}, {"after.txt", "kept"}}, 0, {}});
		shortName.before = {{"Long Document Name.txt", "old"}};
		shortName.windowsOutcome = Outcome{{{"Long Document Name.txt", "old"}, {"after.txt", "kept"}}, 1,
			{"'LONG~FCN.TXT': skipped: names another file by its short name"}};
		// Wine folds Georgian Mtavruli onto Mkhedruli, which NTFS keeps apart: the folder holds a
		// user's file under another name, and no short name is involved.
		Case& folded = add("NameTheFileSystemFoldsOntoAnother",
			payload::PayloadOf({{"\xe1\xb2\x90.txt", "new"}, {"after.txt", "kept"}}),
			{{{"\xe1\x83\x90.txt", "old"}, {"\xe1\xb2\x90.txt", "new"}, {"after.txt", "kept"}}, 0, {}});
		folded.before = {{"\xe1\x83\x90.txt", "old"}};
		folded.windowsOutcome = Outcome{{{"\xe1\x83\x90.txt", "old"}, {"after.txt", "kept"}}, 1,
			{"'\xe1\xb2\x90.txt': skipped: the folder holds a file under a name the file system takes for this one: "
			 "'\xe1\x83\x90.txt'"}};
		// Wine cuts a name at 255 bytes of UTF-8, which 85 CJK characters fill: a longer name
		// reaches the file of its first 85, whether a user's or an entry's. Linux refuses it.
		const auto repeated = [](const std::string& character, int count) {
			std::string text;
			for (int i = 0; i < count; ++i)
				text += character;
			return text;
		};
		const std::string cjk85 = repeated("\xe4\xb8\x80", 85);
		const std::string cjk86 = cjk85 + "\xe4\xb8\x80";
		const std::string cjk99 = cjk86 + repeated("\xe4\xba\x8c", 13);
		const std::string tooLongForLinux = "skipped: a file name must not be longer than 255 bytes";
		Case& cutOntoUsers =
			add("NameTheSystemCutsOntoAUsersFile", payload::PayloadOf({{cjk86, "new"}, {"after.txt", "kept"}}),
				{{{cjk85, "old"}, {"after.txt", "kept"}}, 1, {tooLongForLinux}});
		cutOntoUsers.before = {{cjk85, "old"}};
		cutOntoUsers.windowsOutcome = Outcome{{{cjk85, "old"}, {"after.txt", "kept"}}, 1,
			{"skipped: the file system finds a file under this name, but the folder does not list it"}};
		// Nor is a name that it cuts to a new one: the entry would be there under another name,
		// as wine's file system takes no name of more than 255 bytes.
		const std::string tooLongHere = "skipped: the folder's file system takes no name this long";
		add("NameTheSystemCuts", payload::PayloadOf({{cjk86, "new"}, {"after.txt", "kept"}}),
			{{{"after.txt", "kept"}}, 1, {tooLongForLinux}})
			.windowsOutcome = Outcome{{{"after.txt", "kept"}}, 1, {tooLongHere}};
		// Names within Windows' 255 units but past the 255 bytes of wine's file system, which
		// it cuts or finds not to be there: the one line for each, of the name too long.
		const std::string emoji = "\xf0\x9f\x98\x80";
		const std::vector<std::string> pastWinesBytes = {repeated("\xe4\xb8\x80", 84) + ".txt", repeated(emoji, 64),
			repeated(emoji, 120), repeated(emoji, 127), repeated("\xe4\xba\x8c", 100), repeated("\xc3\xa9", 200)};
		payload::Entries pastWinesBytesEntries;
		for (const std::string& name : pastWinesBytes)
			pastWinesBytesEntries.push_back({name, "new"});
		pastWinesBytesEntries.push_back({"after.txt", "kept"});
		add("NamesPastWinesBytes", payload::PayloadOf(pastWinesBytesEntries),
			{{{"after.txt", "kept"}}, 1, std::vector<std::string>(pastWinesBytes.size(), tooLongForLinux)})
			.windowsOutcome =
			Outcome{{{"after.txt", "kept"}}, 1, std::vector<std::string>(pastWinesBytes.size(), tooLongHere)};
		Case& cutOntoEntry = add("NameTheSystemCutsOntoAnEntry",
			payload::PayloadOf({{cjk85, "first"}, {cjk99, "second"}, {"after.txt", "kept"}}),
			{{{cjk85, "first"}, {"after.txt", "kept"}}, 1, {tooLongForLinux}});
		cutOntoEntry.windowsOutcome = Outcome{{{cjk85, "first"}, {"after.txt", "kept"}}, 1,
			{"skipped: the file system takes this name for that of the entry '" + cjk85 + "', written already"}};
		// The same past the folder's first file, whose volume the later files' identities take.
		Case& cutOntoLaterEntry = add("NameTheSystemCutsOntoALaterEntry",
			payload::PayloadOf({{"before.txt", "made"}, {cjk85, "first"}, {cjk99, "second"}, {"after.txt", "kept"}}),
			{{{"before.txt", "made"}, {cjk85, "first"}, {"after.txt", "kept"}}, 1, {tooLongForLinux}});
		cutOntoLaterEntry.windowsOutcome = Outcome{{{"before.txt", "made"}, {cjk85, "first"}, {"after.txt", "kept"}}, 1,
			{"skipped: the file system takes this name for that of the entry '" + cjk85 + "', written already"}};
		// Started by its short name, the package is still the file of its long name.
		Case& byShortName = add("StartedByItsShortName",
			payload::PayloadOf({{"Greetings package.exe", "not the package"}, {"after.txt", "kept"}}),
			{{{"after.txt", "kept"}}, 1, {"'Greetings package.exe': skipped: the name of the package itself"}});
		byShortName.packageName = "Greetings package.exe";
		byShortName.startedAs = "GREE~H0I.EXE";
		byShortName.onlyOn = Platform::Windows;
		const std::string name254 = std::string(250, 'n') + ".DAT";
		const std::string name255 = std::string(251, 'm') + ".DAT";
		// The old file is replaced through a temporary file of a shorter name. Windows' 8-bit
		// calls take paths of up to 259 characters: a drive's root leaves room for 255.
		Case& longest = add("LongestNames", payload::PayloadOf({{name254, "254"}, {name255, "255"}}),
			{{{name254, "254"}, {name255, "255"}}, 0, {}});
		longest.before = {{name255, "old"}};
		longest.driveLetter = 'q';
		// Names longer than any file name may be: one line each, the next entry still written.
		// The 64 KiB one behind a doubleword length, the 16-bit one longer in units than the
		// 8-bit limit allows in bytes.
		const std::string tooLong = "a file name must not be longer than 255 UTF-16 units";
		std::string longPayload;
		for (const std::string& name : {std::string(256, 'x'), std::string(64 * 1024, 'y'), std::string(800, 'z')})
		{
			payload::AppendNarrowString(longPayload, name);
			longPayload += std::string("\x04\0\0\0", 4) + "lost";
		}
		payload::AppendWideString(longPayload, std::u16string(1000, u'\x00e9'));
		longPayload += std::string("\x04\0\0\0", 4) + "lost";
		longPayload += payload::PayloadOf({{"after.txt", "kept"}});
		// Linux counts bytes. The 64 KiB one is longer than any path.
		const auto tooLongLines = [](const std::string& reason) {
			return std::vector<std::string>{"'" + std::string(256, 'x') + "': skipped: " + reason,
				"'" + std::string(256, 'y') + "'...: skipped: a path must not be longer than 4095 bytes",
				"'" + std::string(256, 'z') + "'...: skipped: " + reason, "...: skipped: " + reason};
		};
		add("NamesTooLongForAnyFile", longPayload,
			{{{"after.txt", "kept"}}, 1, tooLongLines("a file name must not be longer than 255 bytes")})
			.windowsOutcome = Outcome{{{"after.txt", "kept"}}, 1, tooLongLines(tooLong)};
		add("SixteenBitName", payload::PayloadOf({{"caf\xc3\xa9.dat", "wide"}}),
			{{{"caf\xc3\xa9.dat", "wide"}}, 0, {}});
		// Staging copies in pieces: a payload of whole pieces, and one whose last piece is short.
		add("PayloadOfWholeStagingPieces", payload::PayloadOf({EntryFilling(3 * STAGING_CHUNK_SIZE)}),
			{{EntryFilling(3 * STAGING_CHUNK_SIZE)}, 0, {}});
		add("PayloadOfPartStagingPieces", payload::PayloadOf({EntryFilling(3 * STAGING_CHUNK_SIZE + 1)}),
			{{EntryFilling(3 * STAGING_CHUNK_SIZE + 1)}, 0, {}});
		// Entries across the pieces of the staging file that the extraction gives back as it
		// passes them: one that a piece's end cuts, one that ends behind the next, a last one.
		const std::string passedFirst = EntryFilling(STAGING_RELEASE_SIZE + 100).second;
		const std::string passedSecond = EntryFilling(STAGING_RELEASE_SIZE).second;
		add("EntriesAcrossThePiecesGivenBack",
			payload::PayloadOf({{"first.bin", passedFirst}, {"second.bin", passedSecond}, {"last.txt", "last"}}),
			{{{"first.bin", passedFirst}, {"second.bin", passedSecond}, {"last.txt", "last"}}, 0, {}});
		// More than one piece of the content transfer.
		add("LargeEntry", payload::PayloadOf({EntryFilling(CONTENT_CHUNK_SIZE * 3 / 2 + 7)}),
			{{EntryFilling(CONTENT_CHUNK_SIZE * 3 / 2 + 7)}, 0, {}});

		// Each truncation point: the entries before stay, the cut one writes nothing and leaves
		// a file of its name alone.
		std::string cut;
		payload::AppendEntryHeader(cut, "cut.bin", 10);
		cut += "0123456789";
		std::string hugeCut;
		payload::AppendEntryHeader(hugeCut, "cut.bin", 2 * CONTENT_CHUNK_SIZE);
		const Folder afterCut = {{"one.txt", "first"}, {"cut.bin", "old"}};
		const struct
		{
			const char* name;
			std::string payload;
			const char* message;
		} truncations[] = {
			{"CutInsideTheLengthPrefix", one + "\xff\x01",
				"payload damaged: the data ends inside an entry name, after entry 'one.txt'"},
			{"CutInsideTheName", one + cut.substr(0, 4),
				"payload damaged: the data ends inside an entry name, after entry 'one.txt'"},
			// Lengths far beyond the data: damage, found before anything is allocated for them.
			{"NameLongerThanTheData", one + std::string("\xff\xff\xff\xff\xff\xff\x7f", 7) + "abc",
				"payload damaged: the data ends inside an entry name, after entry 'one.txt'"},
			{"WideNameLongerThanTheData", one + std::string("\xff\xfe\xff\xff\xff\xff\xab\xaa\xaa\x2a", 10) + "a",
				"payload damaged: the data ends inside an entry name, after entry 'one.txt'"},
			{"CutInsideTheSize", one + cut.substr(0, 10),
				"'cut.bin': payload damaged: the data ends inside the size field"},
			{"CutInsideTheContent", one + cut.substr(0, cut.size() - 3),
				"'cut.bin': payload damaged: the data ends inside the content"},
			{"CutInsideALargeContent", one + hugeCut + "abc",
				"'cut.bin': payload damaged: the data ends inside the content"},
		};
		for (const auto& truncation : truncations)
			add(truncation.name, truncation.payload, {afterCut, 1, {truncation.message}}).before = {{"cut.bin", "old"}};
		add("CutInsideTheFirstName", cut.substr(0, 4),
			{{}, 1, {"payload damaged: the data ends inside an entry name, at the start of the payload"}});

		// Every kind of name the rule refuses: each is skipped with its content, the next entry
		// is still written. A Linux package writes the names that Linux holds and only Windows
		// refuses (those after the first few).
		const std::size_t unsafeEverywhere = 6;
		const std::pair<std::string, std::string> unsafe[] = {
			{"../outside.txt", "'../outside.txt': skipped"},
			{"tab\t.txt", "'tab\\x09.txt': skipped"},
			{std::string("nul\0inside.txt", 14), "'nul\\x00inside.txt': skipped"},
			{"..", "'..': skipped"},
			{"TEMP.TMP", "'TEMP.TMP': skipped"},
			{"pack.EXE", "'pack.EXE': skipped"},
			{"sub\\file.txt", "'sub\\file.txt': skipped"},
			{"C:file.txt", "'C:file.txt': skipped"},
			{"star*.txt", "'star*.txt': skipped"},
			{"what?.txt", "'what?.txt': skipped"},
			{"quote\".txt", "'quote\".txt': skipped"},
			{"angle<>.txt", "'angle<>.txt': skipped"},
			{"pipe|.txt", "'pipe|.txt': skipped"},
			{"dot.", "'dot.': skipped"},
			{"space ", "'space ': skipped"},
			{"con", "'con': skipped"},
			{"NUL.txt", "'NUL.txt': skipped"},
			{"Com1.log", "'Com1.log': skipped"},
			{"lpt9", "'lpt9': skipped"},
			{"COM0", "'COM0': skipped"},
			{"lpt0.txt", "'lpt0.txt': skipped"},
			{"CONIN$", "'CONIN$': skipped"},
			{"conout$.log", "'conout$.log': skipped"},
			{"Aux  .tar.gz", "'Aux  .tar.gz': skipped"},
		};
		std::string unsafePayload;
		std::vector<std::string> unsafeMessages;
		for (const auto& [name, message] : unsafe)
		{
			payload::AppendNarrowString(unsafePayload, name);
			unsafePayload += std::string("\x05\0\0\0", 4) + "bytes";
			unsafePayload += payload::PayloadOf({{"after " + std::to_string(unsafeMessages.size()) + ".txt", "kept"}});
			unsafeMessages.push_back(message);
		}
		Folder afterUnsafe;
		for (std::size_t i = 0; i < unsafeMessages.size(); ++i)
			afterUnsafe["after " + std::to_string(i) + ".txt"] = "kept";
		Folder afterUnsafeOnLinux = afterUnsafe;
		for (std::size_t i = unsafeEverywhere; i < std::size(unsafe); ++i)
			afterUnsafeOnLinux[unsafe[i].first] = "bytes";
		add("UnsafeNamesSkipped", unsafePayload,
			{afterUnsafeOnLinux, 1, {unsafeMessages.begin(), unsafeMessages.begin() + unsafeEverywhere}})
			.windowsOutcome = Outcome{afterUnsafe, 1, unsafeMessages};

		// The superscript digits as their characters, in the 16-bit form.
		const std::string device = "skipped: Windows reserves the name for a device";
		add("SuperscriptDeviceNames",
			payload::PayloadOf(
				{{"COM\xc2\xb9", "1"}, {"lpt\xc2\xb2.txt", "2"}, {"Com\xc2\xb3 .log", "3"}, {"after.txt", "kept"}}),
			{{{"COM\xc2\xb9", "1"}, {"lpt\xc2\xb2.txt", "2"}, {"Com\xc2\xb3 .log", "3"}, {"after.txt", "kept"}}, 0, {}})
			.windowsOutcome = Outcome{{{"after.txt", "kept"}}, 1, {device, device, device}};

		add("DirectoryAtATargetName", payload::PayloadOf({{"dir.txt", "lost"}, {"after.txt", "kept"}}),
			{{{"dir.txt", DIRECTORY}, {"after.txt", "kept"}}, 1, {"'dir.txt': cannot write"}})
			.before = {{"dir.txt", DIRECTORY}};
		Case& links = add("LinksAtTargetNames", payload::PayloadOf({{"link.txt", "new"}, {"dangling.txt", "new"}}),
			{{{"link.txt", "new"}, {"dangling.txt", "new"}}, 0, {}});
		links.before = {{"link.txt", LinkTo("../work/target.txt")}, {"dangling.txt", LinkTo("../work/missing.txt")}};
		// Wine's listing leaves out a link to nothing, and no lookup finds it, though its name
		// is taken.
		links.windowsOutcome = Outcome{{{"link.txt", "new"}, {"dangling.txt", LinkTo("../work/missing.txt")}}, 1,
			{"'dangling.txt': not written: the file system says the name is taken, but finds no file under it"}};
		// A file of the staging file's name is replaced only when it is a leftover of a run of
		// the package: the start of its payload. Anything else stays, and the run writes
		// nothing; the link's target, in the working directory, stays too.
		const std::string notLeftOver = "temp.tmp': cannot extract: the folder holds a file of the staging file's "
										"name that no run of this package left";
		add("LinkNamedLikeTheStagingFile", one, {{{"temp.tmp", LinkTo("../work/target.txt")}}, 1, {notLeftOver}})
			.before = {{"temp.tmp", LinkTo("../work/target.txt")}};
		add("UsersFileNamedLikeTheStagingFile", one, {{{"temp.tmp", "mine"}}, 1, {notLeftOver}}).before = {
			{"temp.tmp", "mine"}};
		Case& capitals = add(
			"UsersFileNamedLikeTheStagingFileInCapitals", one, {{{"TEMP.TMP", "mine"}, {"one.txt", "first"}}, 0, {}});
		capitals.before = {{"TEMP.TMP", "mine"}};
		capitals.windowsOutcome = Outcome{{{"TEMP.TMP", "mine"}}, 1, {notLeftOver}};
		add("StagingFileLeftOverByARun", one, {oneFile, 0, {}}).before = {{"temp.tmp", one.substr(0, 5)}};
		add("WholeStagingFileLeftOverByARun", one, {oneFile, 0, {}}).before = {{"temp.tmp", one}};
		add("LongerThanThePayloadNamedLikeTheStagingFile", one, {{{"temp.tmp", one + "x"}}, 1, {notLeftOver}})
			.before = {{"temp.tmp", one + "x"}};
		add("DirectoryNamedLikeTheStagingFile", one, {{{"temp.tmp", DIRECTORY}}, 1, {notLeftOver}}).before = {
			{"temp.tmp", DIRECTORY}};

		// Staging would overwrite the package and the end of the run delete it.
		Case& stagingName =
			add("PackageNamedLikeTheStagingFile", one, {{}, 1, {"the package must not be named temp.tmp"}});
		stagingName.packageName = "TEMP.TMP";
		stagingName.onlyOn = Platform::Linux;
		add("PackageNameInCapitals", one, {oneFile, 0, {}}).packageName = "NAME.EXE";
		add("PackageNameWithSeveralDots", one, {oneFile, 0, {}}).packageName = "Pack.new.exe";
		add("ArgumentsIgnored", one, {oneFile, 0, {}}).args = {"/S", "--help", "two words"};
		// The package reads its own file whatever its name, never Name.exe beside it, and
		// writes beside itself even where the framework's names cut the path in a folder's name.
		const Folder otherPackage = {{"Name.exe", "another program"}};
		Case& otherExtension =
			add("PackageWithAnotherExtension", one, {{{"one.txt", "first"}, {"Name.exe", "another program"}}, 0, {}});
		otherExtension.packageName = "Name.scr";
		otherExtension.before = otherPackage;
		Case& noExtension = add("PackageWithoutExtensionInAFolderWithADot", one, {oneFile, 0, {}});
		noExtension.packageName = "Name";
		noExtension.folder = "Data.dir";
		Case& driveRoot = add("PackageInADriveRoot", one, {oneFile, 0, {}});
		driveRoot.driveLetter = 'r';
		driveRoot.onlyOn = Platform::Windows;

		// Folders whose names the ANSI code page cannot hold: the package finds itself and
		// writes beside itself, never beside a folder whose name only looks alike.
		add("FolderInCyrillic", one, {oneFile, 0, {}}).folder = "\u0414\u043c\u0438\u0442\u0440\u0438\u0439";
		add("FolderInChinese", one, {oneFile, 0, {}}).folder = "\u6570\u636e/\u5b89\u88c5";
		add("FolderWithAnEmoji", one, {oneFile, 0, {}}).folder = "\U0001F4E6 pkg";
		Case& lookalike = add("FolderBesideALookalike", one, {oneFile, 0, {}});
		lookalike.folder = "\u0141ukasz";
		lookalike.decoyFolder = "Lukasz";
		add("FolderPathBeyond260Characters", one, {oneFile, 0, {}}).folder =
			std::string(70, 'a') + "/" + std::string(70, 'b') + "/" + std::string(70, 'c') + "/" + std::string(70, 'd');

		// 16-bit names are written with exactly their characters: no best fit, no merging of
		// look-alikes, no normalisation.
		const Folder scripts = {{"\u0414\u043c\u0438\u0442\u0440\u0438\u0439.txt", "Cyrillic"},
			{"\u6570\u636e.txt", "Chinese"}, {"\u30bd\u30d5\u30c8.txt", "Japanese"}, {"\U0001F600.txt", "emoji"},
			{"\uff21\uff22\uff23.txt", "full width"}, {"ABC.txt", "ASCII"}, {"\u0141\u00f3d\u017a.txt", "Polish"},
			{"L\u00f3dz.txt", "plain"}};
		add("NamesInSeveralScripts", payload::PayloadOf({scripts.begin(), scripts.end()}), {scripts, 0, {}});
		const Folder forms = {{"\u00fc.txt", "composed"}, {"u\u0308.txt", "decomposed"}};
		add("ComposedAndDecomposedFormsKeptApart", payload::PayloadOf({forms.begin(), forms.end()}), {forms, 0, {}});

		// 8-bit names: bytes on Linux, text of the ANSI code page on Windows, read as characters
		// there, so that a second byte 0x5C is no separator.
		auto narrow = [](const payload::Entries& entries) {
			std::string out;
			for (const auto& [name, content] : entries)
			{
				payload::AppendNarrowString(out, name);
				std::string size(4, '\0');
				EncodeFixed32(reinterpret_cast<unsigned char*>(&size[0]), static_cast<std::uint32_t>(content.size()));
				out += size + content;
			}
			return out;
		};
		add("Latin1NamesUnder1252", narrow({{"caf\xe9.txt", "1"}, {"\xc4rger.txt", "2"}}),
			{{{"caf\xe9.txt", "1"}, {"\xc4rger.txt", "2"}}, 0, {}})
			.windowsOutcome = Outcome{{{"caf\u00e9.txt", "1"}, {"\u00c4rger.txt", "2"}}, 0, {}};
		// ソフト.txt and 表.txt in Shift JIS.
		Case& japanese = add("DoubleByteNamesUnder932",
			narrow({{"\x83\x5c\x83\x74\x83\x67.txt", "soft"}, {"\x95\x5c.txt", "table"}, {"after.txt", "kept"}}),
			{{{"\x83\x5c\x83\x74\x83\x67.txt", "soft"}, {"\x95\x5c.txt", "table"}, {"after.txt", "kept"}}, 0, {}});
		japanese.locale = JAPANESE;
		japanese.windowsOutcome =
			Outcome{{{"\u30bd\u30d5\u30c8.txt", "soft"}, {"\u8868.txt", "table"}, {"after.txt", "kept"}}, 0, {}};
		// A lead byte without its second byte is no character: nothing is dropped to make one.
		Case& loneLead = add("LoneLeadByteUnder932", narrow({{"abc\x83", "lone"}, {"after.txt", "kept"}}),
			{{{"abc\x83", "lone"}, {"after.txt", "kept"}}, 0, {}});
		loneLead.locale = JAPANESE;
		loneLead.windowsOutcome = Outcome{{{"after.txt", "kept"}}, 1, {"'abc\\x83': skipped: its bytes are no text"}};

		// The Mark of the Web: under wine the Zone.Identifier stream of NAME is the file
		// "NAME:Zone.Identifier". Every file written takes the package's; an old mark or a link
		// in its place is replaced. Linux keeps no such marks.
		const std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\n";
		const Folder marked = {{"Pack.exe:Zone.Identifier", zone}, {"one.txt:Zone.Identifier", "old"},
			{"two.txt:Zone.Identifier", LinkTo("../work/target.txt")}};
		Case& mark = add("MarkOfTheWebCopied", payload::PayloadOf({{"one.txt", "first"}, {"two.txt", "second"}}),
			{{{"one.txt", "first"}, {"two.txt", "second"}, {"Pack.exe:Zone.Identifier", zone},
				 {"one.txt:Zone.Identifier", "old"}, {"two.txt:Zone.Identifier", LinkTo("../work/target.txt")}},
				0, {}});
		mark.before = marked;
		mark.windowsOutcome = Outcome{{{"one.txt", "first"}, {"two.txt", "second"}, {"Pack.exe:Zone.Identifier", zone},
										  {"one.txt:Zone.Identifier", zone}, {"two.txt:Zone.Identifier", zone}},
			0, {}};
		Case& unmarkable =
			add("MarkOfTheWebThatCannotBeWritten", payload::PayloadOf({{"one.txt", "first"}, {"two.txt", "second"}}),
				{{{"one.txt", "first"}, {"two.txt", "second"}, {"Pack.exe:Zone.Identifier", zone},
					 {"one.txt:Zone.Identifier", DIRECTORY}},
					0, {}});
		unmarkable.before = {{"Pack.exe:Zone.Identifier", zone}, {"one.txt:Zone.Identifier", DIRECTORY}};
		unmarkable.windowsOutcome =
			Outcome{{{"one.txt", "first"}, {"two.txt", "second"}, {"Pack.exe:Zone.Identifier", zone},
						{"one.txt:Zone.Identifier", DIRECTORY}, {"two.txt:Zone.Identifier", zone}},
				1, {"'one.txt': cannot mark as downloaded"}};

		// A mark of the largest size taken is copied whole; one byte more, and the package
		// writes nothing rather than files without their mark.
		const std::string largestMark = "[ZoneTransfer]\r\nZoneId=3\r\n" + std::string(64 * 1024 - 26, 'x');
		for (const std::string& packageMark : {largestMark, largestMark + "x"})
		{
			const bool taken = packageMark.size() == 64 * 1024;
			Case& sized = add(taken ? "MarkOfTheWebOf64KiB" : "MarkOfTheWebBeyond64KiB",
				payload::PayloadOf({{"one.txt", "first"}}), {oneFile, 0, {}});
			sized.before = {{"Pack.exe:Zone.Identifier", packageMark}};
			sized.windowsOutcome = taken ? Outcome{{{"one.txt", "first"}, {"Pack.exe:Zone.Identifier", packageMark},
													   {"one.txt:Zone.Identifier", packageMark}},
											   0, {}}
										 : Outcome{{{"Pack.exe:Zone.Identifier", packageMark}}, 1,
											   {"cannot read the package's mark of origin: it is larger than 64 KiB"}};
			sized.outcome.files["Pack.exe:Zone.Identifier"] = packageMark;
		}

		// The longest name fits where the folder's path is long too.
		const std::string deepName = std::string(251, 'L') + ".txt";
		add("LongestNameThreeFoldersDeep", payload::PayloadOf({{deepName, "255"}}), {{{deepName, "255"}}, 0, {}})
			.folder = "pkg/" + std::string(40, 'e') + "/" + std::string(40, 'f');
		return all;
	}();
	return cases;
}

// ---- The test ---------------------------------------------------------------------------------

struct Param
{
	std::size_t index;
	Platform platform;
};

std::vector<Param> Params()
{
	std::vector<Param> params;
	for (std::size_t i = 0; i < Cases().size(); ++i)
		for (Platform platform : {Platform::Linux, Platform::Windows})
			if (!Cases()[i].onlyOn || *Cases()[i].onlyOn == platform)
				params.push_back({i, platform});
	return params;
}

// Windows names denote the same file whatever their letter case.
Folder FoldNames(const Folder& folder)
{
	Folder folded;
	for (const auto& [name, content] : folder)
		folded[FoldCase(name)] = content;
	return folded;
}

class EndToEnd : public testing::TestWithParam<Param>
{
};

TEST_P(EndToEnd, Run)
{
	const Case& c = Cases()[GetParam().index];
	const Platform platform = GetParam().platform;
	SKIP_WITHOUT_STUB(platform);
	const std::string stub = StubPath(platform);

	if (std::setlocale(LC_ALL, c.locale.c_str()) == nullptr)
		GTEST_SKIP() << "the system lacks the locale " << c.locale;
	std::setlocale(LC_ALL, "C");

	TempDir root;
	const fs::path folder = root.Path() / fs::u8path(c.folder);
	const fs::path work = root.Path() / "work";
	const Folder workFiles = {{"target.txt", "outside the package's folder"}};
	MakeFolder(work, workFiles);
	MakeFolder(folder, c.before);
	for (const std::string& name : c.readOnly)
		fs::permissions(folder / fs::u8path(name),
			fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
	Folder decoyFiles;
	if (!c.decoyFolder.empty())
	{
		decoyFiles = {
			{c.packageName, ReadFileBytes(stub) + payload::PayloadOf({{"decoy.txt", "the other package's"}})}};
		MakeFolder(root.Path() / fs::u8path(c.decoyFolder), decoyFiles);
	}
	const Folder rootFiles = ListFolder(root.Path());
	const fs::path package = folder / c.packageName;
	WriteFileBytes(package, ReadFileBytes(stub) + c.payload);
	fs::permissions(package, fs::perms::owner_all, fs::perm_options::add);

	std::vector<std::string> argv = PackageRunner(platform);
	fs::path driveLink;
	if (platform == Platform::Windows && c.driveLetter != 0)
	{
		// A drive of wine's is a link in the prefix to the folder that is its root.
		const std::string drive = std::string(1, c.driveLetter) + ":";
		driveLink = WinePrefix() / "dosdevices" / drive;
		fs::remove(driveLink);
		fs::create_directory_symlink(folder, driveLink);
		argv.push_back(drive + "\\" + c.packageName);
	}
	else
		argv.push_back((folder / (c.startedAs.empty() ? c.packageName : c.startedAs)).string());
	argv.insert(argv.end(), c.args.begin(), c.args.end());
	RunResult result = RunProgram(argv, work, [&c] { setenv("LC_ALL", c.locale.c_str(), 1); });
	if (!driveLink.empty())
		fs::remove(driveLink);

	const Outcome& expected = platform == Platform::Windows && c.windowsOutcome ? *c.windowsOutcome : c.outcome;
	Folder files = ListFolder(folder);
	files.erase(c.packageName);
	if (platform == Platform::Windows)
		EXPECT_EQ(DescribeDifferences(FoldNames(expected.files), FoldNames(files)), "");
	else
		EXPECT_EQ(DescribeDifferences(expected.files, files), "");
	EXPECT_EQ(DescribeDifferences(workFiles, ListFolder(work)), "") << "outside the package's folder";
	EXPECT_EQ(DescribeDifferences(rootFiles, ListFolder(root.Path())), "") << "beside the package's folder";
	if (!c.decoyFolder.empty())
	{
		EXPECT_EQ(DescribeDifferences(decoyFiles, ListFolder(root.Path() / fs::u8path(c.decoyFolder))), "")
			<< "in the decoy's folder";
	}
	EXPECT_EQ(ReadFileBytes(package), ReadFileBytes(stub) + c.payload) << "the package changed";

	EXPECT_EQ(result.exitCode, expected.exitCode) << result.ErrorText();
	ASSERT_EQ(result.errors.size(), expected.messages.size()) << result.ErrorText();
	for (std::size_t i = 0; i < expected.messages.size(); ++i)
		EXPECT_NE(result.errors[i].find(expected.messages[i]), std::string::npos)
			<< "line " << i << ": " << result.errors[i] << "\nexpected a part: " << expected.messages[i];
}

INSTANTIATE_TEST_SUITE_P(
	Cases, EndToEnd, testing::ValuesIn(Params()), [](const testing::TestParamInfo<Param>& testInfo) {
		return std::string(PlatformName(testInfo.param.platform)) + "_" + Cases()[testInfo.param.index].name;
	});

// The shipped-shaped payload is meant to make the reader refill its buffer inside names and
// size fields; this replays the stub's reading of it and finds the refills.
TEST(ShippedShape, RefillsFallInsideNamesAndSizeFields)
{
	const std::string& bytes = Shipped().payload;
	CMemoryFile file(std::vector<BYTE>(bytes.begin(), bytes.end()));
	struct CSkipper : CEntrySink
	{
		BOOL TakeEntry(const CString&, DWORD nSize, CArchive& ar) override
		{
			return TransferContent(ar, nSize, nullptr, content);
		}
		CContentBuffer content;
	} skipper;
	CProblemLog log;
	{
		CArchive ar(&file, CArchive::load, 4096);
		EXPECT_EQ(ReadEntries(ar, skipper, log), PAYLOAD_ENDED);
	}
	std::vector<ULONGLONG> refills;
	ULONGLONG position = 0;
	for (const CMemoryFile::CALL& call : file.Calls())
		if (call.kind == CMemoryFile::callRead)
		{
			refills.push_back(position);
			position += call.nResult;
		}
	auto countStraddled = [&refills](const std::vector<std::pair<std::size_t, std::size_t>>& fields) {
		int count = 0;
		for (const auto& field : fields)
			count += static_cast<int>(std::count_if(refills.begin(), refills.end(),
				[&field](ULONGLONG at) { return field.first < at && at < field.second; }));
		return count;
	};
	EXPECT_GT(countStraddled(Shipped().nameFields), 0);
	EXPECT_GT(countStraddled(Shipped().sizeFields), 0);
}

// ---- The stubs' images --------------------------------------------------------------------------

// Little-endian values of an image; 0 beyond its end, which fails the checks below.
std::uint32_t At32(const std::string& image, std::size_t offset)
{
	return offset + 4 <= image.size() ? DecodeFixed32(reinterpret_cast<const unsigned char*>(image.data()) + offset)
									  : 0;
}

std::uint16_t At16(const std::string& image, std::size_t offset)
{
	return offset + 2 <= image.size() ? DecodeFixed16(reinterpret_cast<const unsigned char*>(image.data()) + offset)
									  : 0;
}

class StubImage : public testing::TestWithParam<Platform>
{
};

TEST_P(StubImage, SizeIsThePayloadOffsetInItsRecord)
{
	SKIP_WITHOUT_STUB(GetParam());
	const std::string image = ReadFileBytes(StubPath(GetParam()));
	const std::string tag(PAYLOAD_OFFSET_TAG, sizeof(PAYLOAD_STATEMENT_RECORD::szTag));
	std::size_t at = image.find(tag);
	ASSERT_NE(at, std::string::npos);
	EXPECT_EQ(image.find(tag, at + 1), std::string::npos) << "the record occurs more than once";
	EXPECT_EQ(At32(image, at + tag.size()), image.size());
}

INSTANTIATE_TEST_SUITE_P(Stubs, StubImage, testing::Values(Platform::Linux, Platform::Windows),
	[](const testing::TestParamInfo<Platform>& testInfo) { return std::string(PlatformName(testInfo.param)); });

TEST(WindowsStubImage, HeadersLeaveThePayloadOutside)
{
	SKIP_WITHOUT_STUB(Platform::Windows);
	const std::string image = ReadFileBytes(StubPath(Platform::Windows));
	ASSERT_EQ(image.compare(0, 2, "MZ"), 0);
	const std::size_t pe = At32(image, 0x3C);
	ASSERT_EQ(image.compare(pe, 4, std::string("PE\0\0", 4)), 0);
	const std::size_t coff = pe + 4;
	const std::size_t optional = coff + 20;
	EXPECT_EQ(At16(image, optional), 0x20B) << "a 64-bit image";
	EXPECT_EQ(At32(image, optional + 64), 0u) << "header checksum";
	EXPECT_EQ(At16(image, optional + 68), 2) << "the GUI subsystem";
	const std::uint32_t directories = At32(image, optional + 108);
	for (std::uint32_t directory : {4u /* certificate table */, 6u /* debug */})
		if (directory < directories)
		{
			EXPECT_EQ(At32(image, optional + 112 + 8 * directory), 0u) << "data directory " << directory;
			EXPECT_EQ(At32(image, optional + 112 + 8 * directory + 4), 0u) << "data directory " << directory;
		}
	// The last section's raw data ends where the payload begins.
	const std::size_t sections = optional + At16(image, coff + 16);
	std::size_t end = 0;
	for (std::size_t i = 0; i < At16(image, coff + 2); ++i)
		end = std::max<std::size_t>(end, At32(image, sections + 40 * i + 20) + At32(image, sections + 40 * i + 16));
	EXPECT_EQ(end, image.size());
	EXPECT_LT(image.size(), 512u * 1024) << "the stub's size";
}

// The manifest the system reads when it starts the stub, in its resource section: the rights
// of whoever starts it, Windows 7 to 11, and no code page of its own, so that 8-bit names
// keep the machine's ANSI code page.
// Both Windows programs run with the rights of whoever starts them, as programs written for
// Windows 7 to 11; the producer takes long paths too, where the system allows them.
TEST(WindowsImages, CarryTheirManifests)
{
	if (StubPath(Platform::Windows).empty())
		GTEST_SKIP() << "the build made no Windows stub";
	for (const std::string& program : {StubPath(Platform::Windows), std::string(SELFPACK_WINDOWS_TOOL)})
	{
		SCOPED_TRACE(program);
		const std::string image = ReadFileBytes(program);
		const std::size_t coff = At32(image, 0x3C) + 4;
		const std::size_t sections = coff + 20 + At16(image, coff + 16);
		std::string resources;
		for (std::size_t i = 0; i < At16(image, coff + 2); ++i)
			if (image.compare(sections + 40 * i, 6, std::string(".rsrc\0", 6)) == 0)
				resources = image.substr(At32(image, sections + 40 * i + 20), At32(image, sections + 40 * i + 16));
		const std::size_t begin = resources.find("<assembly");
		ASSERT_NE(begin, std::string::npos) << "no manifest among the resources";
		const std::string manifest = resources.substr(begin, resources.find("</assembly>", begin) - begin);
		EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
		for (const char* windows : {"35138b9a-5d96-4fbd-8e2d-a2440225f93a", "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
				 "1f676c76-80e1-4239-95bb-83d0f6d0da78", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})
			EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"{") + windows + "}\"/>"), std::string::npos)
				<< windows;
		EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos);
		const bool tool = program == SELFPACK_WINDOWS_TOOL;
		EXPECT_EQ(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>") != std::string::npos, tool);
	}
}

}  // namespace
