// The integrity record's reader over arbitrary bytes, as the stub and the tool run it before
// they trust anything behind a payload.
//
// The input's first byte is the payload offset (its low 5 bits), its second says whether
// the headers name a certificate table (bit 0), where (the third byte, counted back from the
// file's end), and whether a record made of the rest is appended first (bit 1), behind
// padding of bits 2-4 zero bytes. Whatever the bytes, the reader asks only for bytes between
// the payload offset and the record's end, and what it calls a whole record is one: its own
// digest matches and it fits where it was found. A record appended whole is always found.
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

	CMemoryFile file(std::vector<BYTE>(bytes.begin(), bytes.end()));
	const INTEGRITY_END end = IntegrityRecordEnd(bytes.size(), payloadOffset, namesTable, tableOffset);
	INTEGRITY_RECORD record;
	LPCSTR damage = nullptr;
	const INTEGRITY_STATE state = ReadIntegrityRecord(file, payloadOffset, PAYLOAD_STATEMENT{}, end, record, &damage);

	FUZZ_CHECK(file.ReadsStayedWithin(payloadOffset, end.nEnd));

	FUZZ_CHECK((state == INTEGRITY_MALFORMED) == (damage != nullptr));
	if (state == INTEGRITY_PRESENT)
	{
		FUZZ_CHECK(record.nOffset > payloadOffset && record.nOffset < record.nEnd && record.nEnd <= end.nEnd);
		FUZZ_CHECK(end.nEnd - record.nEnd <= (end.bBeforeCertificateTable ? CERTIFICATE_TABLE_MAX_PADDING : 0));
		FUZZ_CHECK(record.nEnd - record.nOffset == IntegrityRecordLength(record.nEntries));
		CDigest digest;
		digest.Update(bytes.data() + record.nOffset, record.nEnd - record.nOffset - DIGEST_SIZE);
		BYTE own[DIGEST_SIZE];
		digest.Finish(own);
		FUZZ_CHECK(std::memcmp(own, bytes.data() + record.nEnd - DIGEST_SIZE, DIGEST_SIZE) == 0);
		FUZZ_CHECK(std::memcmp(record.abPayloadDigest, bytes.data() + record.nOffset, DIGEST_SIZE) == 0);
	}
	if (appendRecord && namesTable)
		FUZZ_CHECK(state == INTEGRITY_PRESENT && record.nOffset == recordAt && record.nEntries == 0);
	return 0;
}
