#include "package_file.h"

#include "archive/endian.h"
#include "archive/integrity.h"
#include "archive/payload.h"
#include "stub/output_file.h"
#include "tools/selfpack/text.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace selfpack {

namespace {

// The tag with its terminating zero, as the record holds it, and the part of it that every
// layout of the record shares: all but its last byte and the zero.
const std::string_view kTag(PAYLOAD_OFFSET_TAG, sizeof(PAYLOAD_STATEMENT_RECORD::szTag));
const std::string_view kTagStem(PAYLOAD_OFFSET_TAG, PAYLOAD_OFFSET_TAG_LENGTH - 1);
const std::size_t kOffsetOnlyRecordSize =
	sizeof(PAYLOAD_STATEMENT_RECORD::szTag) + sizeof(PAYLOAD_STATEMENT_RECORD::abOffset);

// The record at the tag, a record of an older stub with its statement left unstated; the
// tree statement behind it where the file holds one, else zeros, which carry no tree tag.
PAYLOAD_STUB_RECORD ReadRecord(CFile& file, const RecordTag& tag, const std::string& path)
{
	PAYLOAD_STUB_RECORD record{};
	const UINT size = tag.withStatement ? sizeof record.statement : kOffsetOnlyRecordSize;
	if (!ReadFileAt(file, tag.position, &record.statement, size))
		throw Error(DisplayName(path) + ": the payload offset record is cut off");
	// Older stubs end with the statement: what follows, if anything, is no tree statement.
	if (!tag.withStatement || !ReadFileAt(file, tag.position + size, &record.tree, sizeof record.tree))
		record.tree = PAYLOAD_TREE_STATEMENT_RECORD{};
	return record;
}

}  // namespace

void OpenForReading(CFile& file, const std::string& path)
{
	CFileException error;
	// Shared, as POSIX systems share every file: on Windows a run over a stub or a package
	// must not shut out another one over the same file (two creates from the installed stub).
	if (!file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary, &error))
		throw Error(SystemProblem(PathOf(path), "cannot open", static_cast<int>(error.m_lOsError)));
}

PackageInput::PackageInput(const std::string& path, const std::string& name, bool streamed) : name_(name)
{
	const bool standardInput = path == "-";
	int error = standardInput ? SysGetStandardInput(&file_) : SysOpenForSharedRead(path.c_str(), opened_.Receive());
	if (error != 0)
		throw Error(SystemProblem(PathOf(name), "cannot open", error));
	if (!standardInput)
		file_ = opened_.GetHandle();
	// Only a regular file at its start is read where it lies: standard input may have been
	// read into already, and what stands before its position is none of the package.
	SysFileState state{};
	std::uint64_t position = 0;
	if (SysGetFileState(file_, &state) == 0 && state.bRegular && SysSeek(file_, 0, SYS_SEEK_CURRENT, &position) == 0 &&
		position == 0)
		return;
	error = CreatePrivateTemporary(copy_.Receive());
	if (error != 0)
		Fail("cannot make a temporary file to read it into", error);
	if (streamed && CopyHead(file_))
		stream_ = file_;
	else
		CopyIn(file_);
	file_ = copy_.GetHandle();
}

void PackageInput::Fail(const char* what, int error) const
{
	// A request to stop ends a read that waits, which is no failure to report.
	if (SysInterruption() != 0)
		throw Interrupted();
	throw Error(SystemProblem(PathOf(name_), what, error));
}

std::uint32_t PackageInput::ReadInput(SysFile from, void* buffer, std::uint32_t count)
{
	std::uint32_t n = 0;
	const int error = SysRead(from, buffer, count, &n);
	if (error != 0)
		Fail("cannot read", error);
	if (SysInterruption() != 0)
		throw Interrupted();
	return n;
}

void PackageInput::WriteCopy(std::uint64_t position, const void* data, std::uint32_t count)
{
	std::uint64_t at = 0;
	int error = SysSeek(copy_.GetHandle(), static_cast<std::int64_t>(position), SYS_SEEK_BEGIN, &at);
	if (error == 0)
		error = SysWrite(copy_.GetHandle(), data, count);
	if (error != 0)
		Fail("cannot copy it into a temporary file", error);
	copied_ = std::max(copied_, position + count);
}

void PackageInput::CopyIn(SysFile from)
{
	std::vector<char> chunk(kChunkSize);
	for (std::uint32_t n; (n = ReadInput(from, chunk.data(), kChunkSize)) > 0;)
		WriteCopy(copied_, chunk.data(), n);
}

bool PackageInput::CopyHead(SysFile from)
{
	std::vector<char> chunk(kChunkSize);
	CFile copy(copy_.GetHandle());
	std::optional<RecordTag> tag;
	for (;;)
	{
		const std::uint64_t before = copied_;
		const std::uint32_t n = ReadInput(from, chunk.data(), kChunkSize);
		if (n == 0)
			return false;
		WriteCopy(copied_, chunk.data(), n);
		// Only the bytes that could hold a tag not yet seen are looked at again.
		if (!tag)
			tag = FindRecordTag(copy, before - std::min<std::uint64_t>(before, kTag.size() - 1));
		if (!tag || tag->position + sizeof(PAYLOAD_STATEMENT_RECORD) > copied_)
			continue;
		// A package that states nothing is read to its end before its record can be found.
		if (!tag->withStatement)
			return false;
		const PAYLOAD_STATEMENT_RECORD record = ReadRecord(copy, *tag, name_).statement;
		if (!DecodePayloadStatement(record).bStated)
			return false;
		if (DecodeFixed32(record.abOffset) <= copied_)
			break;
	}
	held_ = streamed_ = copied_;
	return true;
}

std::uint32_t PackageInput::ReadOn(void* buffer, std::uint32_t count)
{
	unsigned char* bytes = static_cast<unsigned char*>(buffer);
	const std::uint32_t n = ReadInput(stream_, bytes, count);
	if (streamed_ + n > keepFrom_)
	{
		const std::uint64_t from = std::max(streamed_, keepFrom_);
		WriteCopy(from, bytes + (from - streamed_), static_cast<std::uint32_t>(streamed_ + n - from));
	}
	streamed_ += n;
	return n;
}

std::optional<RecordTag> FindRecordTag(CFile& file, std::uint64_t from)
{
	file.Seek(static_cast<LONGLONG>(from), CFile::begin);
	std::string window;  // read bytes not yet ruled out, starting at windowStart
	std::uint64_t windowStart = from;
	std::vector<char> chunk(kChunkSize);
	for (;;)
	{
		UINT n = file.Read(chunk.data(), kChunkSize);
		if (n == 0)
			return std::nullopt;
		window.append(chunk.data(), n);
		for (std::size_t at = window.find(kTagStem); at != std::string::npos && at + kTag.size() <= window.size();
			 at = window.find(kTagStem, at + 1))
		{
			const char layout = window[at + kTagStem.size()];
			if (window[at + kTag.size() - 1] == '\0' &&
				(layout == kTag[kTagStem.size()] || layout == PAYLOAD_OFFSET_TAG_ONLY_OFFSET))
				return RecordTag{windowStart + at, layout == kTag[kTagStem.size()]};
		}
		// A tag may straddle the chunks: keep what could be its start.
		std::size_t drop = window.size() - std::min(window.size(), kTag.size() - 1);
		window.erase(0, drop);
		windowStart += drop;
	}
}

StubRecord CheckStub(CFile& file, const std::string& path)
{
	std::optional<RecordTag> at = FindRecordTag(file, 0);
	if (!at || !at->withStatement)
		throw Error(DisplayName(path) + ": not a selfpack stub (it has no payload offset record of this version)");
	const PAYLOAD_STUB_RECORD record = ReadRecord(file, *at, path);
	// A stub without the tree statement cannot name a package's tree part.
	if (!IsTreeStatement(record.tree))
		throw Error(DisplayName(path) + ": not a selfpack stub of this version (it has no tree statement)");
	std::uint32_t offset = DecodeFixed32(record.statement.abOffset);
	std::uint64_t size = file.GetLength();
	if (offset != size || DecodePayloadStatement(record).bStated)
		throw Error(DisplayName(path) + ": not a bare stub: its payload offset " + std::to_string(offset) +
			" differs from its size " + std::to_string(size) + " (already a package?)");
	if (FindRecordTag(file, at->position + 1))
		throw Error(DisplayName(path) + ": not a selfpack stub (its payload offset record occurs more than once)");
	return {record, at->position};
}

PayloadPlace ReadPayloadPlace(CFile& file, const std::string& path)
{
	std::optional<RecordTag> at = FindRecordTag(file, 0);
	if (!at)
		throw Error(DisplayName(path) + ": not a selfpack package (it has no payload offset record)");
	const PAYLOAD_STUB_RECORD record = ReadRecord(file, *at, path);
	std::uint32_t offset = DecodeFixed32(record.statement.abOffset);
	if (offset < at->position + (at->withStatement ? sizeof record.statement : kOffsetOnlyRecordSize) ||
		offset > file.GetLength())
		throw Error(DisplayName(path) + ": not a selfpack package (its payload offset " + std::to_string(offset) +
			" lies outside the file)");
	// The tree statement is the stub's only where it lies inside the stub: behind an older
	// stub's statement begins the payload, whose bytes may be anything.
	const bool treeInStub = at->position + sizeof record <= offset;
	return {offset, DecodePayloadStatement(record.statement, treeInStub ? &record.tree : nullptr)};
}

std::optional<Target> StubTarget(CFile& file)
{
	unsigned char magic[4];
	if (ReadFileAt(file, 0, magic, 2) && magic[0] == 'M' && magic[1] == 'Z')
		return Target::Windows;
	if (ReadFileAt(file, 0, magic, 4) &&
		std::memcmp(magic,
			"\x7f"
			"ELF",
			4) == 0)
		return Target::Linux;
	return std::nullopt;
}

bool BeginsAsAWrittenPackage(CFile& file)
{
	if (!StubTarget(file))
		return false;
	const std::optional<RecordTag> at = FindRecordTag(file, 0);
	PAYLOAD_STATEMENT_RECORD record{};
	return at && at->withStatement && ReadFileAt(file, at->position, &record, sizeof record) &&
		DecodePayloadStatement(record).bStated && DecodeFixed32(record.abOffset) >= at->position + sizeof record;
}

NAME_SYSTEM NameSystemOf(const std::optional<Target>& target)
{
	return target == Target::Linux ? NAME_SYSTEM_LINUX : NAME_SYSTEM_WINDOWS;
}

std::optional<CertificateTable> FindCertificateTable(CFile& file)
{
	CertificateTable table{};
	if (!ReadCertificateTable(file, &table.offset, &table.size))
		return std::nullopt;
	return table;
}

}  // namespace selfpack
