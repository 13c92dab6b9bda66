// Writes the fuzzers' seed corpus: make_fuzz_corpus <directory> fills
// <directory>/entry_loop with payloads, <directory>/archive_reader with the same payloads
// behind the archive reader fuzzer's header (plus a few scripts of mixed reads) and
// <directory>/check with them as the check fuzzer takes payloads and whole packages,
// <directory>/integrity_record with records whole, padded before a table, and damaged, and
// <directory>/tree_part with tree parts whole, behind other bytes, damaged and to be appended.
//
// The seeds: a payload shaped like the shipped one, every length form of a name, names in
// the 16-bit form, every form of the terminator, names the rule refuses, paths (folders made,
// entered again and blocked), and truncations.
#include "archive/endian.h"
#include "archive/tree.h"
#include "reference_reader.h"
#include "tools/selfpack/payload_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Fixed32(std::uint32_t n)
{
	unsigned char bytes[4];
	EncodeFixed32(bytes, n);
	return std::string(reinterpret_cast<const char*>(bytes), 4);
}

// Content of a given size that differs from entry to entry.
std::string Content(std::size_t size, unsigned seed)
{
	std::string content(size, '\0');
	for (std::size_t i = 0; i < size; ++i)
		content[i] = static_cast<char>((i * 31 + seed * 7) & 0xFF);
	return content;
}

// Like the shipped payload: plain ASCII names with one dot and the same extension, sizes of
// a few hundred bytes to a few kilobytes, ascending, no terminator.
std::string ShippedShaped()
{
	static const char* const kWords[] = {"Annual report", "Budget (draft)", "Minutes_2019", "Q&A list", "Road map [v2]",
		"Tom's notes", "a=b, c-d", "Zeta 100%"};
	std::string payload;
	unsigned n = 0;
	for (const char* word : kWords)
	{
		payload::AppendEntry(payload, std::string(word) + ".DAT", Content(246 + (n * 797) % 3073, n));
		++n;
	}
	return payload;
}

std::map<std::string, std::string> Payloads()
{
	std::map<std::string, std::string> seeds;
	const std::string shipped = ShippedShaped();
	seeds["shipped_shaped"] = shipped;

	std::string terminated = shipped;
	payload::AppendTerminator(terminated);
	payload::AppendEntry(terminated, "behind the terminator.DAT", "never read");
	seeds["terminated"] = terminated;

	// Each length form, the longer ones also where a shorter would do.
	std::string forms;
	payload::AppendEntry(forms, std::string(254, 's') + ".s", "short");
	payload::AppendEntry(forms, std::string(300, 'w'), "word length");
	forms += std::string("\xFF\x05\x00", 3) + "word." + Fixed32(4) + "long";
	forms += std::string("\xFF\xFF\xFF", 3) + Fixed32(5) + "dword" + Fixed32(2) + "dw";
	seeds["length_forms"] = forms;

	std::string wide;
	payload::AppendEntry(wide,
		"Gr\xC3\xBC\xC3\x9F"
		"e.txt",
		"umlaut");
	payload::AppendEntry(wide, "\xF0\x9F\x93\xA6 package.txt", "surrogate pair");
	payload::AppendWideString(wide, std::u16string(u"zero\0unit.txt", 13));  // a zero unit inside
	wide += Fixed32(3) + "cut";
	payload::AppendWideString(wide, std::u16string(1, char16_t(0xD800)) + u"lone.txt");
	wide += Fixed32(1) + "x";
	wide += std::string("\xFF\xFE\xFF\xFF\xFE\xFF", 6) + "second marker";
	seeds["wide_names"] = wide;

	seeds["empty"] = "";
	seeds["terminator_byte"] = std::string(1, '\0');
	seeds["terminator_word"] = std::string("\xFF\x00\x00", 3);
	seeds["terminator_wide"] = std::string("\xFF\xFE\xFF\x00", 4);
	seeds["terminator_nul_name"] = std::string("\x03\x00"
											   "ab",
									   4) +
		Fixed32(1) + "x";

	std::string refused;
	for (const char* name : {"../up.txt", "dir/file", "C:drive", "con.txt", "LPT1", "trailing.", "temp.tmp", "package",
			 "tab\tname", "star*", "same.txt", "same.txt", "Same.txt"})
		payload::AppendEntry(refused, name, name);
	seeds["refused_and_repeated_names"] = refused;

	// Names past the longest file name, which the reader holds only in part: 8-bit, 16-bit,
	// and 16-bit with a zero unit inside the part held.
	std::string longNames;
	payload::AppendEntry(longNames, std::string(800, 'n'), "8-bit");
	payload::AppendWideString(longNames, std::u16string(800, u'\x00e9'));
	longNames += Fixed32(6) + "16-bit";
	std::u16string ended(800, u'e');
	ended[100] = 0;
	payload::AppendWideString(longNames, ended);
	longNames += Fixed32(5) + "ended";
	for (const char* name : {"COM0", "lpt\xC2\xB9.txt", "CONIN$", "conout$ .log"})
		payload::AppendEntry(longNames, name, name);
	seeds["names_past_the_limit"] = longNames;

	// Paths: folder entries, files beneath folders made, entered again and written again.
	std::string paths;
	for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{{"docs/", ""},
			 {"docs/readme.txt", "first"}, {"docs/img/logo.png", "png"}, {"src/a/b/c.txt", "c"}, {"empty/", ""},
			 {"docs/readme.txt", "second"}, {"src/", ""}, {"src/a/d.txt", "d"}, {"Docs/readme.txt", "case"}})
		payload::AppendEntry(paths, name, content);
	seeds["paths"] = paths;

	// What blocks a path: a file in a folder's place, a folder in a file's, a component the
	// file system takes for too long (260 bytes of UTF-8, 130 units), as a folder and as a
	// file; a folder entry with content, and paths the rule refuses.
	std::string utf8Long;
	for (int i = 0; i < 130; ++i)
		utf8Long += "\xC3\xA9";
	std::string blocked;
	for (const auto& [name, content] :
		std::vector<std::pair<std::string, std::string>>{{"file", "f"}, {"file/x.txt", "x"}, {"file/", ""},
			{"dir/", ""}, {"dir", "over a folder"}, {"dir/y.txt", "y"}, {utf8Long + "/x.txt", "x"},
			{utf8Long + "/y.txt", "y"}, {"made/" + utf8Long, "long leaf"}, {"content/", "in a folder entry"},
			{"a//b", "empty component"}, {"/abs", "leading slash"}, {"a/./b", "dot"}, {"a/../b", "dot dot"},
			{"package/x", "own name"}, {"d/con.txt", "device"}, {"d/e/f/g/h/i/j/k/l/m/n/o/p.txt", "deep"}})
		payload::AppendEntry(blocked, name, content);
	seeds["blocked_paths"] = blocked;
	std::string folderContent;
	payload::AppendEntry(folderContent, "folder/", "content");
	payload::AppendEntry(folderContent, "folder/file.txt", "file");
	seeds["folder_entry_with_content"] = folderContent;

	// Cut inside the content of a file beneath folders that only it would keep.
	std::string cutPath;
	payload::AppendEntry(cutPath, "kept/a.txt", "a");
	payload::AppendEntryHeader(cutPath, "gone/deeper/b.txt", 100);
	cutPath += "only part";
	seeds["cut_beneath_folders"] = cutPath;

	std::string empties;
	payload::AppendEntry(empties, "empty.txt", "");
	payload::AppendEntry(empties, "one.txt", "1");
	seeds["empty_content"] = empties;

	std::string huge;
	payload::AppendEntryHeader(huge, "huge.bin", 0xFFFFFFFF);
	huge += "only a few bytes";
	seeds["size_beyond_the_data"] = huge;
	std::string big;
	payload::AppendEntry(big, "big.bin", Content(3 * 1024 * 1024 / 64, 9));
	seeds["content_over_buffers"] = big;

	// Cut inside a name, inside a size field and inside a content.
	std::string first;
	payload::AppendEntryHeader(first, "Annual report.DAT", 0);
	const std::size_t nameEnd = 1 + 17;
	for (std::size_t cut : {std::size_t{5}, nameEnd + 2, first.size() + 100})
		seeds["cut_at_" + std::to_string(cut)] = shipped.substr(0, cut);
	return seeds;
}

// A tree part of the fields' attributes, 16 bytes each, for a package without a record.
std::string TreePartOf(const std::string& fields)
{
	CTreePartWriter writer(nullptr);
	std::string part;
	BYTE field[TREE_ATTRIBUTES_SIZE];
	for (std::size_t at = 0; at + TREE_ATTRIBUTES_SIZE <= fields.size(); at += TREE_ATTRIBUTES_SIZE)
	{
		writer.Add(DecodeEntryAttributes(reinterpret_cast<const BYTE*>(fields.data()) + at), field);
		part.append(reinterpret_cast<const char*>(field), sizeof field);
	}
	BYTE footer[TREE_FOOTER_SIZE];
	writer.Finish(footer);
	return part.append(reinterpret_cast<const char*>(footer), sizeof footer);
}

void Write(const fs::path& path, const std::string& bytes)
{
	std::ofstream out(path, std::ios::binary);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	if (!out)
	{
		std::fprintf(stderr, "make_fuzz_corpus: cannot write %s\n", path.string().c_str());
		std::exit(1);
	}
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc != 2)
	{
		std::fprintf(stderr, "usage: make_fuzz_corpus <directory>\n");
		return 2;
	}
	const fs::path entryLoop = fs::path(argv[1]) / "entry_loop";
	const fs::path archiveReader = fs::path(argv[1]) / "archive_reader";
	const fs::path check = fs::path(argv[1]) / "check";
	const fs::path integrityRecord = fs::path(argv[1]) / "integrity_record";
	const fs::path treePart = fs::path(argv[1]) / "tree_part";
	for (const fs::path& directory : {entryLoop, archiveReader, check, integrityRecord, treePart})
		fs::create_directories(directory);

	// The archive reader fuzzer's header: buffer choice, failing read, script length.
	const std::string entries("\x00\x00\x00", 3);
	const std::string failingSecondRead("\x00\x02\x00", 3);
	const std::string smallBuffer("\x01\x00\x00", 3);
	for (const auto& [name, bytes] : Payloads())
	{
		Write(entryLoop / name, bytes);
		Write(archiveReader / name, entries + bytes);
		Write(archiveReader / (name + "_small_buffer"), smallBuffer + bytes);
		Write(check / name, "\x01" + bytes);
		Write(check / (name + "_package"), std::string(1, '\0') + MinimalPackageStub() + bytes);
	}
	const std::string shipped = ShippedShaped();
	Write(archiveReader / "read_failure", failingSecondRead + shipped);

	// A package with its record, as check takes it and as the record fuzzer's input: payload
	// offset 0, then the headers' choice, the table's place and the file.
	const payload::Entries recordedEntries = {{"a.txt", "alpha"}, {"b", ""}};
	std::string recorded = payload::PayloadOf(recordedEntries);
	payload::AppendTerminator(recorded);
	recorded += payload::IntegrityRecordOf(recorded, recordedEntries);
	Write(check / "with_record", "\x01" + recorded);
	std::string damaged = recorded;
	damaged[3] ^= 1;
	Write(check / "with_record_damaged", "\x01" + damaged);
	Write(integrityRecord / "whole", std::string("\x00\x00\x00", 3) + recorded);
	Write(integrityRecord / "damaged_content", std::string("\x00\x00\x00", 3) + damaged);
	Write(
		integrityRecord / "before_a_table", std::string("\x00\x01\x05", 3) + recorded + std::string(1, '\0') + "TABLE");
	Write(integrityRecord / "appended_padded", std::string("\x02\x1F\x00", 3) + shipped);
	Write(integrityRecord / "stated", std::string("\x02\x22\x00", 3) + shipped);
	Write(integrityRecord / "stated_longer", std::string("\x02\x62\x00", 3) + shipped);
	// Tree parts as the tree part fuzzer takes them: its flags, the part's offset, the record's
	// digest where the flags ask for one, then the bytes. Fields of a mode and a time, of
	// neither, and out of range.
	const std::string fields = Fixed32(1700000000) + Fixed32(0) + Fixed32(123456789) + Fixed32(0644) +
		std::string(8, '\0') + Fixed32(TREE_NO_TIME) + Fixed32(TREE_NO_MODE) + std::string(8, '\xFF') +
		Fixed32(1000000000) + Fixed32(07777);
	const std::string recordDigest(
		reinterpret_cast<const char*>(recorded.data() + recorded.size() - DIGEST_SIZE), DIGEST_SIZE);
	Write(treePart / "appended", std::string("\x02\x00", 2) + fields);
	Write(treePart / "appended_with_record", std::string("\x03\x00", 2) + recordDigest + fields);
	Write(treePart / "appended_stated_longer", std::string("\x06\x00", 2) + fields);
	const std::string written = TreePartOf(fields);
	Write(treePart / "whole", std::string("\x00\x00", 2) + written);
	Write(treePart / "behind_a_payload", std::string("\x00\x05", 2) + "12345" + written);
	std::string damagedPart = written;
	damagedPart[3] ^= 1;
	Write(treePart / "damaged", std::string("\x00\x00", 2) + damagedPart);
	// Every operation once, with a few counts around the buffer size, then closing.
	const std::string mixed("\x00\x01\x02\x03\xA4\xBC\x05\x06\x07\x04", 10);
	Write(archiveReader / "mixed_script", std::string("\x00\x00", 2) + char(mixed.size()) + mixed + shipped);
	return 0;
}
