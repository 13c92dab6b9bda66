// A package opened for reading, as list, check and extract see it: its stub's payload offset
// and target, its payload read by the stub's own entry loop into a sink of the command's, its
// integrity record, and what lies behind the payload. A command is a sink over this.
//
// Opening raises Error naming the path and the system's reason, or why the file is no
// package; reading raises the file's failures as the framework does, and Interrupted.
#pragma once

#include "archive/file.h"
#include "stub/entry_loop.h"
#include "stub/problem_log.h"
#include "tools/selfpack/deferred_output.h"
#include "tools/selfpack/package_file.h"
#include "tools/selfpack/package_integrity.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace selfpack {

// Problems as the stub reports them, behind the tool's name and the package's path.
class PackageLog : public CProblemLog
{
public:
	explicit PackageLog(const std::string& package);

	// Lines that do not count as problems.
	void Warn(const std::string& line) const { Note("warning: " + line); }
	void Note(const std::string& line) const;

	// Keeps every line in deferred from now on, until given null.
	void Defer(DeferredOutput* deferred) { deferred_ = deferred; }

protected:
	void WriteLine(const CString& line) override;

private:
	void Write(const std::string& line) const;

	std::string prefix_;
	DeferredOutput* deferred_ = nullptr;
};

// What follows a payload and its record: bytes the stub never reads.
struct Trailer
{
	enum Kind
	{
		Nothing,
		CertificateTable,  // a code signature
		OtherBytes
	} kind;
	std::uint64_t size;
};

class Package
{
public:
	// path: the package's file, or "-" for standard input (PackageInput). streamed: a package
	// that is no file may be read as it comes, as reading it once from its start to its end
	// is all that is asked of it (Streamed).
	Package(const std::string& path, bool streamed);
	Package(const Package&) = delete;
	Package& operator=(const Package&) = delete;

	// Runs the entry loop over the whole payload; digests, when given, are those the sink
	// matches the entries against, which the loop keeps in step. Of a streamed package, the
	// stream is then read to its end and the integrity record read.
	PAYLOAD_END Read(CEntrySink& sink, CProblemLog& log, CEntryDigests* digests);

	// Whether the package is read as it comes, once: its integrity record is known only after
	// Read, so that what depends on it waits until then (DeferredOutput).
	bool Streamed() const { return input_.Streamed(); }

	// Whether the package states where its payload and its record end.
	bool Stated() const { return place_.statement.bStated != FALSE; }
	// The integrity record's length the package states; 0 when it states none.
	std::uint64_t StatedRecordLength() const { return place_.statement.nRecordLength; }

	// What lies behind the payload and the integrity record and tree part that follow it:
	// behind what the package states, or, in one that states nothing, after Read has found the
	// terminator.
	Trailer TrailerBehindPayload() const;

	PackageIntegrity& Integrity() { return *integrity_; }

	// Reports the package as damaged when its record or tree part says so, as the stub would:
	// either cannot be trusted, or the payload does not match its payload digest.
	// Returns whether the payload matches a whole record.
	bool ReportIntegrity(CProblemLog& log);

	// What a record whose payload digest matches says otherwise of the payload, after Read
	// with its digests, given the entries that did not match theirs: nothing when it agrees;
	// else how it does not, which makes no package damaged, since the payload digest decides.
	std::string Inconsistency(unsigned mismatched);

	const std::optional<CertificateTable>& NamedCertificateTable() const { return certificateTable_; }

	// Calls watch with the count of payload bytes read so far, after every read.
	void Watch(const std::function<void(std::uint64_t)>& watch);

	// The payload's bytes that a read of all of it passes: as many as the package states,
	// else up to a certificate table that ends the file, which lies behind the terminator.
	std::uint64_t PayloadBytesToRead() const;

	// The name the stub would have as its own, which no entry may take; none for a package
	// from standard input, which has no name.
	std::string FileName() const;
	// What names the package in the lines the tool writes: its path, or "standard input".
	const std::string& Name() const { return name_; }
	std::uint32_t PayloadOffset() const { return place_.offset; }
	// The package's file, and the bytes from PayloadOffset that a run of it stages: as many as
	// it states, else all to the end of the file (~0).
	SysFile Handle() const { return file_.Handle(); }
	std::uint64_t StagedLength() const { return Stated() ? place_.statement.nPayloadLength : ~0ULL; }
	const std::optional<Target>& StubTarget() const { return target_; }
	std::uint64_t PayloadSize() const { return payloadSize_; }

private:
	// The package file, read no further than end, telling each read's end position to
	// whoever watches the reading. Of a streamed package, the bytes the input holds are read
	// there and the others from the stream, forward only: a position given back (as the
	// archive's Close does) is never read again.
	class WatchedFile : public CFile
	{
	public:
		// Reads through the input's handle, which stays open; failures name the file as name.
		WatchedFile(PackageInput& input, const std::string& name) : CFile(input.Handle()), input_(input)
		{
			m_strFileName = name.c_str();
		}
		UINT Read(void* buffer, UINT count) override;
		ULONGLONG Seek(LONGLONG offset, UINT from) override;
		// As far as the reads go: the file's length, or end before it; of a stream not yet read
		// to its end, end.
		ULONGLONG GetLength() const override
		{
			return input_.Streamed() && !drained_ ? end : std::min<ULONGLONG>(end, CFile::GetLength());
		}
		ULONGLONG GetPosition() const override { return position_; }
		SysFile Handle() const { return m_hFile; }
		// Reads a streamed package to its end, whatever end was.
		void Drain();

		std::function<void(std::uint64_t)> watch;
		std::uint64_t end = ~0ULL;
		PackageIntegrity* integrity = nullptr;  // given every byte read, for its payload digest

	private:
		PackageInput& input_;
		std::uint64_t position_ = 0;
		bool drained_ = false;
	};

	// Behind the payload as the package states it, were the file long enough.
	std::uint64_t StatedEnd() const;
	// What lies behind the payload: the file's length and the integrity record.
	void ReadWhatFollows();

	std::string path_;
	std::string name_;
	PackageInput input_;
	WatchedFile file_;
	PayloadPlace place_{};
	std::uint64_t payloadSize_ = 0;
	std::uint64_t payloadEnd_ = 0;  // behind the last byte the entry loop consumed
	std::optional<CertificateTable> certificateTable_;
	std::optional<Target> target_;
	std::optional<PackageIntegrity> integrity_;
};

}  // namespace selfpack
