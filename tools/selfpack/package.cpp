#include "tools/selfpack/package.h"

#include "archive/archive.h"
#include "tools/selfpack/text.h"

#include <cstdio>

namespace selfpack {

void PackageLog::Note(const std::string& line) const
{
	std::fprintf(stderr, "%s%s\n", prefix_.c_str(), line.c_str());
}

void PackageLog::WriteLine(const CString& line)
{
	std::fprintf(stderr, "%s%s", prefix_.c_str(), static_cast<LPCSTR>(line));
}

UINT Package::WatchedFile::Read(void* buffer, UINT count)
{
	UINT n = CFile::Read(buffer, count);
	if (watch)
		watch(GetPosition());
	return n;
}

Package::Package(const std::string& path) : path_(path)
{
	OpenForReading(file_, path);
	payloadOffset_ = ReadPayloadOffset(file_, path);
	payloadSize_ = file_.GetLength() - payloadOffset_;
	target_ = selfpack::StubTarget(file_);
	certificateTable_ = FindCertificateTable(file_);
	integrity_.emplace(file_, payloadOffset_, certificateTable_);
}

PAYLOAD_END Package::Read(CEntrySink& sink, CProblemLog& log)
{
	file_.Seek(payloadOffset_, CFile::begin);
	CArchive ar(&file_, CArchive::load, ARCHIVE_BUFFER_SIZE);
	PAYLOAD_END end = ReadEntries(ar, sink, log);
	if (end == PAYLOAD_INTERRUPTED)
		throw Interrupted();
	ar.Close();
	payloadEnd_ = file_.GetPosition();
	return end;
}

Trailer Package::TrailerBehindTerminator() const
{
	const std::uint64_t length = payloadOffset_ + payloadSize_;
	const INTEGRITY_RECORD& record = integrity_->Record();
	const std::uint64_t from =
		integrity_->State() == INTEGRITY_PRESENT && record.nOffset == payloadEnd_ ? record.nEnd : payloadEnd_;
	if (from == length)
		return {Trailer::Nothing, 0};
	// Signing pads the file to a multiple of 8 bytes before it appends the table.
	const CertificateTable* table = certificateTable_ ? &*certificateTable_ : nullptr;
	if (table != nullptr && table->offset >= from && table->offset - from <= CERTIFICATE_TABLE_MAX_PADDING &&
		table->offset + table->size == length)
		return {Trailer::CertificateTable, table->size};
	return {Trailer::OtherBytes, length - from};
}

bool Package::ReportIntegrity(bool digestPayload, CProblemLog& log)
{
	if (integrity_->State() == INTEGRITY_MALFORMED)
		log.Report(nullptr, PACKAGE_DAMAGED, integrity_->Damage());
	if (integrity_->State() != INTEGRITY_PRESENT)
		return false;
	const DWORD passed = integrity_->EntryDigests()->Passed();
	const DWORD counted = integrity_->Record().nEntries;
	if (digestPayload && !integrity_->PayloadMatches(file_))
		log.Report(nullptr, PACKAGE_DAMAGED, PAYLOAD_DIGEST_MISMATCH);
	else if (passed < counted)
		log.Report(nullptr, PACKAGE_DAMAGED,
			("its payload ends after " + std::to_string(passed) + " of the " + std::to_string(counted) +
				" entries its integrity record counts")
				.c_str());
	else
		return true;
	return false;
}

void Package::Watch(const std::function<void(std::uint64_t)>& watch)
{
	file_.watch = [this, watch](std::uint64_t position) { watch(position - payloadOffset_); };
}

std::uint64_t Package::PayloadBytesToRead()
{
	std::optional<CertificateTable> table = FindCertificateTable(file_);
	std::uint64_t end = payloadOffset_ + payloadSize_;
	if (table && table->offset >= payloadOffset_ && table->offset + table->size == end)
		end = table->offset;
	return end - payloadOffset_;
}

std::string Package::FileName() const
{
	return TextOf(PathOf(path_).filename());
}

}  // namespace selfpack
