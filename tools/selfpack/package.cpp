#include "tools/selfpack/package.h"

#include "archive/archive.h"
#include "tools/selfpack/text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace selfpack {

PackageLog::PackageLog(const std::string& package) : prefix_("selfpack: " + DisplayName(package) + ": ")
{
}

void PackageLog::Note(const std::string& line) const
{
	Write(prefix_ + line + "\n");
}

void PackageLog::WriteLine(const CString& line)
{
	Write(prefix_ + ToStdString(line));
}

void PackageLog::Write(const std::string& line) const
{
	if (deferred_ != nullptr)
		deferred_->Line(line);
	else
		Print(stderr, "%s", line.c_str());
}

UINT Package::WatchedFile::Read(void* buffer, UINT count)
{
	const std::uint64_t left = end - std::min(end, position_);
	count = count < left ? count : static_cast<UINT>(left);
	UINT n = 0;
	if (!input_.Streamed())
		n = CFile::Read(buffer, count);
	else if (position_ < input_.Held())
		n = CFile::Read(buffer, static_cast<UINT>(std::min<std::uint64_t>(count, input_.Held() - position_)));
	else if (count > 0)
		n = input_.ReadOn(buffer, count);
	if (integrity != nullptr)
		integrity->Digest(position_, static_cast<const BYTE*>(buffer), n);
	position_ += n;
	if (watch)
		watch(position_);
	return n;
}

ULONGLONG Package::WatchedFile::Seek(LONGLONG offset, UINT from)
{
	if (!input_.Streamed())
	{
		position_ = CFile::Seek(offset, from);
		return position_;
	}
	const std::uint64_t base = from == CFile::begin ? 0 : from == CFile::current ? position_ : GetLength();
	const std::uint64_t target = base + static_cast<std::uint64_t>(offset);
	// The stream is passed by reading it; a target past its end is a payload cut short.
	if (target > input_.StreamPosition())
	{
		std::vector<BYTE> chunk(kChunkSize);
		if (position_ >= input_.Held())
			position_ = input_.StreamPosition();
		while (position_ < target)
			if (Read(chunk.data(), static_cast<UINT>(std::min<std::uint64_t>(target - position_, kChunkSize))) == 0)
				AfxThrowArchiveException(CArchiveException::endOfFile);
		return position_;
	}
	if (target < input_.Held())
		CFile::Seek(static_cast<LONGLONG>(target), CFile::begin);
	position_ = target;
	return position_;
}

void Package::WatchedFile::Drain()
{
	if (position_ >= input_.Held())
		position_ = input_.StreamPosition();
	else
		CFile::Seek(static_cast<LONGLONG>(position_), CFile::begin);
	end = ~0ULL;
	std::vector<BYTE> chunk(kChunkSize);
	while (Read(chunk.data(), kChunkSize) > 0)
	{
	}
	drained_ = true;
}

Package::Package(const std::string& path, bool streamed)
	: path_(path), name_(path == "-" ? "standard input" : path), input_(path, name_, streamed), file_(input_, name_)
{
	place_ = ReadPayloadPlace(file_, name_);
	target_ = selfpack::StubTarget(file_);
	certificateTable_ = FindCertificateTable(file_);
	integrity_.emplace(file_.Handle(), place_);
	file_.integrity = &*integrity_;
	// Of a stream, only the stated payload is read before the record, which lies behind it.
	if (Streamed())
	{
		file_.end = StatedEnd();
		input_.Keep(StatedEnd());
		return;
	}
	ReadWhatFollows();
}

std::uint64_t Package::StatedEnd() const
{
	return place_.offset + std::min<std::uint64_t>(place_.statement.nPayloadLength, ~0ULL - place_.offset);
}

void Package::ReadWhatFollows()
{
	payloadSize_ = file_.GetLength() - place_.offset;
	integrity_->ReadRecord(certificateTable_);
	// Nothing behind a stated payload is read as entries.
	if (Stated() && StatedEnd() < file_.GetLength())
		file_.end = StatedEnd();
}

PAYLOAD_END Package::Read(CEntrySink& sink, CProblemLog& log, CEntryDigests* digests)
{
	file_.Seek(place_.offset, CFile::begin);
	CArchive ar(&file_, CArchive::load, ARCHIVE_BUFFER_SIZE);
	PAYLOAD_END end = ReadEntries(ar, sink, log, digests);
	if (end == PAYLOAD_INTERRUPTED)
		throw Interrupted();
	ar.Close();
	payloadEnd_ = file_.GetPosition();
	if (Streamed())
	{
		file_.Drain();
		ReadWhatFollows();
	}
	return end;
}

Trailer Package::TrailerBehindPayload() const
{
	const std::uint64_t length = place_.offset + payloadSize_;
	const INTEGRITY_RECORD& record = integrity_->Record();
	std::uint64_t from =
		integrity_->State() == INTEGRITY_PRESENT && record.nOffset == payloadEnd_ ? record.nEnd : payloadEnd_;
	if (Stated())
	{
		const PAYLOAD_STATEMENT& stated = place_.statement;
		from = stated.nPayloadLength < length - place_.offset ? place_.offset + stated.nPayloadLength : length;
		from = stated.nRecordLength < length - from ? from + stated.nRecordLength : length;
		from = stated.nTreeLength < length - from ? from + stated.nTreeLength : length;
	}
	if (from >= length)
		return {Trailer::Nothing, 0};
	// Signing pads the file to a multiple of 8 bytes before it appends the table.
	const CertificateTable* table = certificateTable_ ? &*certificateTable_ : nullptr;
	if (table != nullptr && CertificateTableEndsPayload(length, place_.offset, table->offset, table->size) &&
		table->offset >= from && table->offset - from <= CERTIFICATE_TABLE_MAX_PADDING)
		return {Trailer::CertificateTable, table->size};
	return {Trailer::OtherBytes, length - from};
}

bool Package::ReportIntegrity(CProblemLog& log)
{
	if (integrity_->Malformed())
		log.Report(nullptr, PACKAGE_DAMAGED, integrity_->Damage());
	if (integrity_->State() != INTEGRITY_PRESENT)
		return false;
	if (integrity_->PayloadMatches())
		return true;
	log.Report(nullptr, PACKAGE_DAMAGED, PAYLOAD_DIGEST_MISMATCH);
	return false;
}

std::string Package::Inconsistency(unsigned mismatched)
{
	// Needs a present record. The first difference found is the one returned: count, then digests,
	// then position.
	const DWORD passed = integrity_->EntryDigests()->Passed();
	const DWORD counted = integrity_->Record().nEntries;
	if (passed != counted)
		return "it counts " + std::to_string(counted) + (counted == 1 ? " entry" : " entries") +
			", the payload holds " + std::to_string(passed);
	if (mismatched > 0)
		return std::to_string(mismatched) + (mismatched == 1 ? " entry does" : " entries do") + " not match its digest";
	if (payloadEnd_ != integrity_->Record().nOffset)
		return "the payload's entries end before it begins";
	return "";
}

void Package::Watch(const std::function<void(std::uint64_t)>& watch)
{
	// The file reports absolute positions; subtracting the offset makes them payload counts.
	file_.watch = [this, watch](std::uint64_t position) { watch(position - place_.offset); };
}

std::uint64_t Package::PayloadBytesToRead() const
{
	std::uint64_t end = std::min(file_.end, place_.offset + payloadSize_);
	const std::optional<CertificateTable>& table = certificateTable_;
	if (!Stated() && table && CertificateTableEndsPayload(end, place_.offset, table->offset, table->size))
		end = table->offset;
	return end - place_.offset;
}

std::string Package::FileName() const
{
	return path_ == "-" ? "" : TextOf(PathOf(path_).filename());
}

}  // namespace selfpack
