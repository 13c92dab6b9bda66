// The tree part's reader over arbitrary bytes, and the attributes read from a part it takes.
//
// The input's first byte: bit 0, the next 16 bytes are the record's digest the part must
// take in (none otherwise); bit 1, a tree part that CTreePartWriter makes of the rest's
// 16-byte fields (with that digest) is appended; bits 2-3 change the length the statement
// gives (none, 1 more, 1 fewer, 16 fewer). The second byte is where the part begins (mod the
// bytes' length and 1). Whatever the bytes, the reader asks only for bytes of the part, and
// takes it exactly when the format's footer and digest say it is whole; an appended part
// whose length is stated exactly is always taken. Each entry's attributes then carry only a
// mode of permission bits and a time in range, those of their field where it holds them, and
// none beyond the count.
#include "archive/endian.h"
#include "archive/tree.h"
#include "fuzz_check.h"
#include "support/memory_file.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Whether the format's footer at the end of the part's nLength bytes at offset says the part
// is whole: its magic, version, count, length, and digest over the record's and the rest.
bool IsWhole(const std::string& bytes, std::size_t offset, std::size_t length, const BYTE* recordDigest)
{
	if (length < TREE_FOOTER_SIZE || offset > bytes.size() || length > bytes.size() - offset)
		return false;
	const BYTE* part = reinterpret_cast<const BYTE*>(bytes.data()) + offset;
	const BYTE* footer = part + length - TREE_FOOTER_SIZE;
	const std::uint64_t count = DecodeFixed32(footer + 12);
	if (std::memcmp(footer, "\x7fseltree", 8) != 0 || DecodeFixed32(footer + 8) != 1 ||
		DecodeFixed64(footer + 16) != length || count * 16 + 40 != length)
		return false;
	static const BYTE kNoRecord[DIGEST_SIZE] = {};
	CDigest digest;
	digest.Update(recordDigest != nullptr ? recordDigest : kNoRecord, DIGEST_SIZE);
	digest.Update(part, length - DIGEST_SIZE);
	BYTE own[DIGEST_SIZE];
	digest.Finish(own);
	return std::memcmp(own, footer + 24, DIGEST_SIZE) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size < 2)
		return 0;
	const bool withRecord = (data[0] & 1) != 0;
	const bool appendPart = (data[0] & 2) != 0;
	const int lengthChange = (data[0] >> 2) & 3;
	std::size_t next = 2;
	BYTE recordDigest[DIGEST_SIZE] = {};
	if (withRecord)
	{
		if (size < next + DIGEST_SIZE)
			return 0;
		std::memcpy(recordDigest, data + next, DIGEST_SIZE);
		next += DIGEST_SIZE;
	}
	const BYTE* pRecordDigest = withRecord ? recordDigest : nullptr;
	std::string bytes(reinterpret_cast<const char*>(data + next), size - next);
	std::size_t offset = data[1] % (bytes.size() + 1);
	if (appendPart)
	{
		offset = bytes.size();
		CTreePartWriter writer(pRecordDigest);
		BYTE field[TREE_ATTRIBUTES_SIZE];
		for (std::size_t at = 0; at + TREE_ATTRIBUTES_SIZE <= offset; at += TREE_ATTRIBUTES_SIZE)
		{
			writer.Add(DecodeEntryAttributes(reinterpret_cast<const BYTE*>(bytes.data()) + at), field);
			bytes.append(reinterpret_cast<const char*>(field), sizeof field);
		}
		BYTE footer[TREE_FOOTER_SIZE];
		writer.Finish(footer);
		bytes.append(reinterpret_cast<const char*>(footer), sizeof footer);
	}
	static const long long kChanges[] = {0, 1, -1, -16};
	const long long stated = static_cast<long long>(bytes.size() - offset) + kChanges[lengthChange];
	if (stated < 0)
		return 0;
	const std::size_t length = static_cast<std::size_t>(stated);

	CMemoryFile file(std::vector<BYTE>(bytes.begin(), bytes.end()));
	TREE_PART tree = {};
	LPCSTR damage = nullptr;
	const INTEGRITY_STATE state = ReadTreePart(file, offset, length, pRecordDigest, tree, &damage);
	FUZZ_CHECK(file.ReadsStayedWithin(offset, offset + length));
	FUZZ_CHECK(state == INTEGRITY_PRESENT || state == INTEGRITY_MALFORMED);
	FUZZ_CHECK((state == INTEGRITY_MALFORMED) == (damage != nullptr));
	FUZZ_CHECK((state == INTEGRITY_PRESENT) == IsWhole(bytes, offset, length, pRecordDigest));
	if (appendPart && lengthChange == 0)
		FUZZ_CHECK(state == INTEGRITY_PRESENT);
	if (state != INTEGRITY_PRESENT)
		return 0;

	FUZZ_CHECK(tree.nOffset == offset && TreePartLength(tree.nEntries) == length);
	file.Seek(0, CFile::begin);
	CEntryAttributes attributes(file, &tree);
	for (DWORD n = 0; n <= tree.nEntries + 1; ++n)
	{
		const ENTRY_ATTRIBUTES got = attributes.Get(n);
		FUZZ_CHECK(file.Position() == 0);
		if (n >= tree.nEntries)
		{
			FUZZ_CHECK(!got.HasMode() && !got.HasTime());
			continue;
		}
		const BYTE* field =
			reinterpret_cast<const BYTE*>(bytes.data()) + offset + std::size_t{n} * TREE_ATTRIBUTES_SIZE;
		const std::uint32_t mode = DecodeFixed32(field + 12);
		const std::uint32_t nanoseconds = DecodeFixed32(field + 8);
		FUZZ_CHECK(got.HasMode() == (mode != TREE_NO_MODE));
		FUZZ_CHECK(!got.HasMode() || got.nMode == (mode & 0777));
		FUZZ_CHECK(got.HasTime() == (nanoseconds < 1000000000));
		FUZZ_CHECK(!got.HasTime() ||
			(got.nNanoseconds == nanoseconds && got.nSeconds == static_cast<LONGLONG>(DecodeFixed64(field))));
	}
	FUZZ_CHECK(file.ReadsStayedWithin(offset, offset + length));
	return 0;
}
