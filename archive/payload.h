// The payload layout, shared by the stub's reader and the producer.
//
// A package is a stub of exactly PAYLOAD_OFFSET bytes followed by the payload: entries back
// to back, each an archive string (the file name), a 32-bit little-endian size and that
// many content bytes, ended by an empty name (the byte 0x00) or by the end of the file.
// doc/format.md has the whole grammar.
#pragma once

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
// The producer finds the record by its tag to learn a stub's payload offset.
#define PAYLOAD_OFFSET_TAG "\x7fselfpack-ofs\x01\x02"
const int PAYLOAD_OFFSET_TAG_LENGTH = 15;

struct PAYLOAD_OFFSET_RECORD
{
	char szTag[PAYLOAD_OFFSET_TAG_LENGTH + 1];
	BYTE abOffset[4];
};
