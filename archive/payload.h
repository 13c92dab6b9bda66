// The payload layout, shared by the stub's reader and the producer.
//
// A package is a stub of exactly PAYLOAD_OFFSET bytes followed by the payload: entries back
// to back, each an archive string (the file name), a 32-bit little-endian size and that
// many content bytes, ended by an empty name (the byte 0x00) or by the end of the file.
// doc/format.md has the whole grammar.
#pragma once

#include "archive/endian.h"
#include "framework/afx.h"

// Archive string prefixes.
const BYTE ARCHIVE_STRING_MAX_SHORT_LENGTH = 0xFE;     // longer: 0xFF, then a word length
const BYTE ARCHIVE_STRING_WORD_MARKER = 0xFF;          // a word follows: a length or a marker
const WORD ARCHIVE_STRING_MAX_WORD_LENGTH = 0xFFFD;    // longer: 0xFFFF, then a doubleword
const WORD ARCHIVE_STRING_WIDE_MARKER_WORD = 0xFFFE;   // FF FE FF: 16-bit units follow
const WORD ARCHIVE_STRING_DWORD_MARKER_WORD = 0xFFFF;  // behind 0xFF: a doubleword length follows
const BYTE PAYLOAD_TERMINATOR = 0x00;

// Every stub carries its own size on disk in a record that the build fills in after
// linking: a tag found exactly once in the stub's file, then the offset, little-endian.
// The producer finds the record by its tag to learn a stub's payload offset. The tag's last
// byte is the record's layout: PAYLOAD_OFFSET_TAG_ONLY_OFFSET in stubs that carry only the
// offset, which a reader still meets in older packages.
#define PAYLOAD_OFFSET_TAG "\x7fselfpack-ofs\x01\x03"
const int PAYLOAD_OFFSET_TAG_LENGTH = 15;
const char PAYLOAD_OFFSET_TAG_ONLY_OFFSET = '\x02';

// Behind the offset, the package's statement of its payload: zero in a bare stub, written by
// the producer as it builds a package. It lies inside the stub, where neither bytes appended
// to the package nor a cut can move it, so that readers find the payload's end and the
// integrity record by arithmetic and never search the end of the file for them.
const DWORD PAYLOAD_STATED = 1;

// The record as the stub's file holds it: the tag, the offset, then the statement.
struct PAYLOAD_STATEMENT_RECORD
{
	char szTag[PAYLOAD_OFFSET_TAG_LENGTH + 1];
	BYTE abOffset[4];
	BYTE abStated[4];         // PAYLOAD_STATED, or 0: nothing is stated
	BYTE abPayloadLength[8];  // from the payload's first byte through its terminator
	BYTE abRecordLength[8];   // the integrity record's, directly behind the payload; 0: none
};
static_assert(sizeof(PAYLOAD_STATEMENT_RECORD) == 40, "the record is bytes alone, without padding");

// Directly behind the statement, in stubs that write trees: the length of the tree part
// (archive/tree.h), which lies behind the integrity record. Readers that know only the
// statement read the part as a trailer, and so are not misled by it; the tag tells a stub
// that carries this field from an older one, whose bytes there are any.
#define PAYLOAD_TREE_TAG "\x7fselfpack-tree\x01"
struct PAYLOAD_TREE_STATEMENT_RECORD
{
	char szTag[16];
	BYTE abTreeLength[8];  // 0: no tree part
};
static_assert(sizeof(PAYLOAD_TREE_STATEMENT_RECORD) == 24, "the record is bytes alone, without padding");

// Both, as a stub of today holds them.
struct PAYLOAD_STUB_RECORD
{
	PAYLOAD_STATEMENT_RECORD statement;
	PAYLOAD_TREE_STATEMENT_RECORD tree;
};
static_assert(sizeof(PAYLOAD_STUB_RECORD) == 64, "the record is bytes alone, without padding");

// The statement as numbers. Without one (bStated FALSE), the payload runs to the end of the
// file and a record is looked for by its footer.
struct PAYLOAD_STATEMENT
{
	BOOL bStated;
	ULONGLONG nPayloadLength;
	ULONGLONG nRecordLength;
	ULONGLONG nTreeLength;  // the tree part's, directly behind the record; 0 for none
};

// Whether the bytes behind a statement are the tree statement of a stub that carries one.
inline BOOL IsTreeStatement(const PAYLOAD_TREE_STATEMENT_RECORD& tree)
{
	for (int n = 0; n < static_cast<int>(sizeof tree.szTag); ++n)
		if (tree.szTag[n] != PAYLOAD_TREE_TAG[n])
			return FALSE;
	return TRUE;
}

// pTree: the bytes behind the statement, or null where the file holds none.
inline PAYLOAD_STATEMENT DecodePayloadStatement(
	const PAYLOAD_STATEMENT_RECORD& record, const PAYLOAD_TREE_STATEMENT_RECORD* pTree = nullptr)
{
	PAYLOAD_STATEMENT statement;
	statement.bStated = DecodeFixed32(record.abStated) == PAYLOAD_STATED;
	statement.nPayloadLength = statement.bStated ? DecodeFixed64(record.abPayloadLength) : 0;
	statement.nRecordLength = statement.bStated ? DecodeFixed64(record.abRecordLength) : 0;
	statement.nTreeLength =
		statement.bStated && pTree != nullptr && IsTreeStatement(*pTree) ? DecodeFixed64(pTree->abTreeLength) : 0;
	return statement;
}

inline PAYLOAD_STATEMENT DecodePayloadStatement(const PAYLOAD_STUB_RECORD& record)
{
	return DecodePayloadStatement(record.statement, &record.tree);
}

inline void EncodePayloadStatement(PAYLOAD_STATEMENT_RECORD& record, ULONGLONG nPayloadLength, ULONGLONG nRecordLength)
{
	EncodeFixed32(record.abStated, PAYLOAD_STATED);
	EncodeFixed64(record.abPayloadLength, nPayloadLength);
	EncodeFixed64(record.abRecordLength, nRecordLength);
}

inline void EncodeTreeStatement(PAYLOAD_TREE_STATEMENT_RECORD& tree, ULONGLONG nTreeLength)
{
	EncodeFixed64(tree.abTreeLength, nTreeLength);
}
