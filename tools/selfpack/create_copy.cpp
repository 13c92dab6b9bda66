#include "tools/selfpack/create_copy.h"

#include "tools/selfpack/commands.h"
#include "tools/selfpack/payload_writer.h"
#include "tools/selfpack/text.h"

#include <algorithm>
#include <cstring>

namespace selfpack {

PackageCopier::PackageCopier(PackageOutput& out, Progress& progress, bool digest, OpenFolders& folders)
	: out_(out), progress_(progress), digest_(digest), folders_(folders), buffer_(new char[kChunkSize])
{
}

void PackageCopier::CopyStub(CFile& file, std::uint64_t recordAt, const PAYLOAD_STUB_RECORD& record)
{
	const char* replacement = reinterpret_cast<const char*>(&record);
	const std::uint64_t recordEnd = recordAt + sizeof record;
	file.Seek(0, CFile::begin);
	std::uint64_t at = 0;
	for (UINT n; (n = file.Read(buffer_.get(), kChunkSize)) > 0; at += n)
	{
		const std::uint64_t from = std::max(at, recordAt);
		const std::uint64_t to = std::min(at + n, recordEnd);
		if (from < to)
			std::memcpy(buffer_.get() + (from - at), replacement + (from - recordAt), to - from);
		out_.Write(buffer_.get(), n);
	}
}

void PackageCopier::WritePayload(const void* data, std::size_t size)
{
	out_.Write(data, size);
	if (digest_)
		payloadDigest_.Update(data, size);
}

void PackageCopier::CopyEntry(Input& input)
{
	// A folder's entry has no content to read.
	int error = input.isFolder || input.file.GetHandle() != SYS_NO_FILE ? 0 : OpenInput(folders_, input, input.file);
	if (error != 0)
		throw Error(SystemProblem(input.Path(), "cannot open", error));
	header_.clear();
	payload::AppendEntryHeader(header_, input.name, input.size);
	WritePayload(header_.data(), header_.size());
	if (digest_)
		BeginEntryDigest(entryDigest_, input.name.data(), static_cast<DWORD>(input.name.size()), input.size);
	if (!input.isFolder)
	{
		CopyContent(input.file.GetHandle(), input);
		SysFileState after;
		error = SysGetFileState(input.file.GetHandle(), &after);
		if (error != 0)
			throw Error(SystemProblem(input.Path(), "cannot look at it", error));
		if (!SysIsSameState(after, input.state))
			throw Error(DisplayPath(input.Path()) + ": changed while being packed");
	}
	if (digest_)
	{
		BYTE digest[DIGEST_SIZE];
		entryDigest_.Finish(digest);
		entryDigests_.append(reinterpret_cast<const char*>(digest), DIGEST_SIZE);
	}
	progress_.Update(++files_, bytes_);
	input.file.Close();
}

// The input's bytes, as many as were measured.
void PackageCopier::CopyContent(SysFile file, const Input& input)
{
	// The last read asks for one byte more than is left, so that a file that grew since it
	// was measured shows without a read of its own.
	std::uint32_t left = input.size;
	for (;;)
	{
		UINT asked = left < kChunkSize ? left + 1 : kChunkSize;
		std::uint32_t n = 0;
		int error = SysRead(file, buffer_.get(), asked, &n);
		if (error != 0)
			throw Error(SystemProblem(input.Path(), "cannot read", error));
		if (n > left || (n == 0 && left > 0))
			throw Error(DisplayPath(input.Path()) + ": changed while being packed");
		if (n == 0)
			break;
		WritePayload(buffer_.get(), n);
		if (digest_)
			entryDigest_.Update(buffer_.get(), n);
		left -= n;
		bytes_ += n;
		progress_.Update(files_, bytes_);
		if (left == 0 && asked > n)
			break;  // the file ended where it should
	}
}

std::string PackageCopier::IntegrityRecord() const
{
	BYTE digest[DIGEST_SIZE];
	payloadDigest_.Finish(digest);
	std::string record;
	payload::AppendIntegrityRecord(record, digest, entryDigests_);
	return record;
}

}  // namespace selfpack
