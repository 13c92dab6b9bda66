// The integrity record's reader over arbitrary bytes, as the stub and the tool run it before
// they trust anything behind a payload.
//
// The input's first byte is the payload offset (its low 5 bits), its second says whether
// the headers name a certificate table (bit 0), where (the third byte, counted back from the
// file's end), and whether a record made of the rest is appended first (bit 1), behind
// padding of bits 2-4 zero bytes. Bit 5 makes the package state its payload and record: the
// payload up to the appended record, and the record's length, changed by bits 6-7 (none, 16
// more, 16 fewer, 1 more); without an appended record, a record of the third byte's count of
// bytes at the end. Whatever the bytes, the reader asks only for bytes between the payload
// offset and the record's end, the stated one if any, and what it calls a whole record is
// one: its own digest matches and it fits where it was found or stated. A record appended
// whole is always found, and so is one stated exactly, whatever follows it.
#include "archive/integrity.h"
#include "fuzz_check.h"
#include "support/memory_file.h"
#include "tools/selfpack/payload_writer.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size < 3)
		return 0;
	const std::size_t payloadOffset = data[0] & 0x1F;
	const bool namesTable = (data[1] & 1) != 0;
	const bool appendRecord = (data[1] & 2) != 0;
	const std::size_t padding = (data[1] >> 2) & 7;
	std::string bytes(reinterpret_cast<const char*>(data + 3), size - 3);
	std::size_t tableOffset = bytes.size() - std::min<std::size_t>(data[2], bytes.size());
	std::size_t recordAt = 0;
	if (appendRecord)
	{
		if (bytes.size() <= payloadOffset)
			return 0;
		recordAt = bytes.size();
		bytes += payload::IntegrityRecordOf(bytes.substr(payloadOffset), {}) + std::string(padding, '\0');
		tableOffset = bytes.size();
		bytes += "TABLE";
	}

	PAYLOAD_STATEMENT statement = {};
	const int lengthChange = (data[1] >> 6) & 3;
	if ((data[1] & 0x20) != 0 && bytes.size() >= payloadOffset)
	{
		static const long long kChanges[] = {0, DIGEST_SIZE, -static_cast<long long>(DIGEST_SIZE), 1};
		statement.bStated = TRUE;
		const std::size_t tail = std::min<std::size_t>(data[2], bytes.size() - payloadOffset);
		statement.nPayloadLength = appendRecord ? recordAt - payloadOffset : bytes.size() - payloadOffset - tail;
		statement.nRecordLength = appendRecord
			? static_cast<ULONGLONG>(static_cast<long long>(IntegrityRecordLength(0)) + kChanges[lengthChange])
			: tail;
	}

	CMemoryFile file(std::vector<BYTE>(bytes.begin(), bytes.end()));
	const INTEGRITY_END end =
		IntegrityRecordEnd(bytes.size(), payloadOffset, namesTable, tableOffset, bytes.size() - tableOffset);
	INTEGRITY_RECORD record;
	LPCSTR damage = nullptr;
	const INTEGRITY_STATE state = ReadIntegrityRecord(file, payloadOffset, statement, end, record, &damage);

	const ULONGLONG statedEnd = payloadOffset + statement.nPayloadLength + statement.nRecordLength;
	FUZZ_CHECK(file.ReadsStayedWithin(payloadOffset, statement.bStated ? statedEnd : end.nEnd));
	if (statement.bStated)
	{
		FUZZ_CHECK(statement.nRecordLength != 0 || state == INTEGRITY_ABSENT);
		FUZZ_CHECK(state != INTEGRITY_PRESENT ||
			(record.nOffset == payloadOffset + statement.nPayloadLength && record.nEnd == statedEnd));
		if (appendRecord)
			FUZZ_CHECK((state == INTEGRITY_PRESENT) == (lengthChange == 0));
	}

	FUZZ_CHECK((state == INTEGRITY_MALFORMED) == (damage != nullptr));
	if (state == INTEGRITY_PRESENT)
	{
		FUZZ_CHECK(record.nOffset > payloadOffset && record.nOffset < record.nEnd && record.nEnd <= bytes.size());
		FUZZ_CHECK(statement.bStated || record.nEnd <= end.nEnd);
		FUZZ_CHECK(statement.bStated ||
			end.nEnd - record.nEnd <= (end.bBeforeCertificateTable ? CERTIFICATE_TABLE_MAX_PADDING : 0));
		FUZZ_CHECK(record.nEnd - record.nOffset == IntegrityRecordLength(record.nEntries));
		CDigest digest;
		digest.Update(bytes.data() + record.nOffset, record.nEnd - record.nOffset - DIGEST_SIZE);
		BYTE own[DIGEST_SIZE];
		digest.Finish(own);
		FUZZ_CHECK(std::memcmp(own, bytes.data() + record.nEnd - DIGEST_SIZE, DIGEST_SIZE) == 0);
		FUZZ_CHECK(std::memcmp(record.abPayloadDigest, bytes.data() + record.nOffset, DIGEST_SIZE) == 0);
	}
	if (appendRecord && namesTable && !statement.bStated)
		FUZZ_CHECK(state == INTEGRITY_PRESENT && record.nOffset == recordAt && record.nEntries == 0);
	return 0;
}
