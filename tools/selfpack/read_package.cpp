// list, check and extract: a package's payload read by the stub's own entry loop, over the
// package file positioned at its payload offset, with sinks of the tool's own.
#include "tools/selfpack/commands.h"

#include "archive/archive.h"
#include "stub/entry_loop.h"
#include "stub/folder.h"
#include "stub/name_rule.h"
#include "tools/selfpack/json_output.h"
#include "tools/selfpack/package_file.h"
#include "tools/selfpack/package_integrity.h"
#include "tools/selfpack/progress.h"
#include "tools/selfpack/text.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace selfpack {

namespace {

// Problems as the stub reports them, behind the tool's name and the package's path.
class PackageLog : public CProblemLog
{
public:
	explicit PackageLog(const std::string& package) : prefix_("selfpack: " + package + ": ") {}

	// Lines that do not count as problems.
	void Warn(const std::string& line) const { Note("warning: " + line); }
	void Note(const std::string& line) const { std::fprintf(stderr, "%s%s\n", prefix_.c_str(), line.c_str()); }

protected:
	void WriteLine(const CString& line) override
	{
		std::fprintf(stderr, "%s%s", prefix_.c_str(), static_cast<LPCSTR>(line));
	}

private:
	std::string prefix_;
};

// What follows a payload's terminator: bytes the stub never reads.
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

// The package file, telling each read's end position to whoever watches the reading.
class WatchedFile : public CFile
{
public:
	UINT Read(void* buffer, UINT count) override
	{
		UINT n = CFile::Read(buffer, count);
		if (watch)
			watch(GetPosition());
		return n;
	}

	std::function<void(std::uint64_t)> watch;
};

class Package
{
public:
	explicit Package(const std::string& path) : path_(path)
	{
		OpenForReading(file_, path);
		payloadOffset_ = ReadPayloadOffset(file_, path);
		payloadSize_ = file_.GetLength() - payloadOffset_;
		target_ = selfpack::StubTarget(file_);
		certificateTable_ = FindCertificateTable(file_);
		integrity_.emplace(file_, payloadOffset_, certificateTable_);
	}

	// Runs the entry loop over the whole payload.
	PAYLOAD_END Read(CEntrySink& sink, CProblemLog& log)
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

	// What lies behind the terminator and the integrity record that follows it, after Read
	// has found the terminator.
	Trailer TrailerBehindTerminator() const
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

	PackageIntegrity& Integrity() { return *integrity_; }
	// Whether the payload matches a whole record; reads it all.
	bool PayloadMatches() { return integrity_->State() == INTEGRITY_PRESENT && integrity_->PayloadMatches(file_); }

	// Reports what the integrity record tells about the payload, after Read: a record that
	// cannot be trusted, a payload that does not match it or ends before the entries it
	// counts. Returns whether the payload matches a whole record.
	bool ReportIntegrity(bool digestPayload, CProblemLog& log)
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

	const std::optional<CertificateTable>& NamedCertificateTable() const { return certificateTable_; }

	// Calls watch with the count of payload bytes read so far, after every read.
	void Watch(const std::function<void(std::uint64_t)>& watch)
	{
		file_.watch = [this, watch](std::uint64_t position) { watch(position - payloadOffset_); };
	}

	// The payload's bytes that a read of all of it passes: up to a certificate table that
	// ends the file, which lies behind the terminator.
	std::uint64_t PayloadBytesToRead()
	{
		std::optional<CertificateTable> table = FindCertificateTable(file_);
		std::uint64_t end = payloadOffset_ + payloadSize_;
		if (table && table->offset >= payloadOffset_ && table->offset + table->size == end)
			end = table->offset;
		return end - payloadOffset_;
	}

	// The name the stub would have as its own, which no entry may take.
	std::string FileName() const { return TextOf(PathOf(path_).filename()); }
	std::uint32_t PayloadOffset() const { return payloadOffset_; }
	const std::optional<Target>& StubTarget() const { return target_; }
	std::uint64_t PayloadSize() const { return payloadSize_; }

private:
	std::string path_;
	WatchedFile file_;
	std::uint32_t payloadOffset_ = 0;
	std::uint64_t payloadSize_ = 0;
	std::uint64_t payloadEnd_ = 0;  // behind the last byte the entry loop consumed
	std::optional<CertificateTable> certificateTable_;
	std::optional<Target> target_;
	std::optional<PackageIntegrity> integrity_;
};

struct Entry
{
	std::string name;
	DWORD size;
};

class EntryLister : public CEntrySink
{
public:
	BOOL TakeEntry(const CString& name, DWORD size, CArchive& ar) override
	{
		entries.push_back({ToStdString(name), size});
		return TransferContent(ar, size, nullptr, content_);
	}

	std::vector<Entry> entries;

private:
	CContentBuffer content_;
};

// What the stub would meet, without writing: refused names are problems; entries that
// reach the same file are warnings, since the stub writes both and the later one wins.
class EntryChecker : public CEntrySink
{
public:
	// A Linux stub also meets its file systems' limit of 255 bytes a name, which the name
	// rule, counting UTF-16 units, lets names of more bytes pass. A Windows stub reads an 8-bit
	// name in the ANSI code page of the machine that runs it, which no check can know.
	EntryChecker(std::string ownName, std::optional<Target> target, PackageLog& log, CEntryDigests* digests)
		: ownName_(std::move(ownName)), target_(target), log_(log), digests_(digests)
	{
	}

	BOOL TakeEntry(const CString& name, DWORD size, CArchive& ar) override
	{
		++entries;
		bytes += size;
		CDigest* digest = digests_ != nullptr ? &digests_->Begin(name, size) : nullptr;
		LPCSTR refusal = CheckEntryName(name, name.GetLength(), ownName_.c_str());
		if (refusal != nullptr)
			log_.Report(&name, "would be skipped", refusal);
		else if (target_ == Target::Linux && name.GetLength() > kLinuxNameBytes)
			log_.Report(&name, "could not be written", "Linux file systems take no name of more than 255 bytes");
		else
			NoteName(ToStdString(name));
		const LPCSTR text = name;
		if (target_ == Target::Windows && !ar.LastStringWasWide() &&
			std::any_of(text, text + name.GetLength(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
			log_.Warn(ToStdString(QuoteName(name)) +
				": an 8-bit name beyond ASCII: the file it makes depends on the code page of the machine that "
				"runs the package");
		if (!TransferContent(ar, size, nullptr, content_, digest))
			return FALSE;
		if (digest != nullptr && !digests_->End())
			log_.Report(&name, "damaged", ENTRY_DIGEST_MISMATCH);
		return TRUE;
	}

	unsigned entries = 0;
	std::uint64_t bytes = 0;

private:
	void NoteName(const std::string& name)
	{
		auto [it, fresh] = firstNames_.emplace(CaseKey(name), name);
		if (fresh)
			return;
		CString quoted = QuoteName(CString(name.data(), static_cast<int>(name.size())));
		if (it->second == name)
			log_.Warn(ToStdString(quoted) + ": occurs more than once; the last entry's content wins");
		else
			log_.Warn(ToStdString(quoted) + ": the same file on Windows as the earlier entry " +
				ToStdString(QuoteName(CString(it->second.data(), static_cast<int>(it->second.size())))) +
				"; the later entry's content wins");
	}

	static const int kLinuxNameBytes = 255;

	std::string ownName_;
	std::optional<Target> target_;
	PackageLog& log_;
	CEntryDigests* digests_;
	std::map<std::string, std::string> firstNames_;  // case key -> the first name with it
	CContentBuffer content_;
};

// Writes as the stub does, but only the entries asked for (all when none are), keeps
// existing files when asked to, and counts the files for the progress line.
class ExtractWriter : public CEntrySink
{
public:
	// digests, when given, are the writer's: an entry passed over still takes its turn.
	ExtractWriter(const ExtractOptions& options, const std::string& prefix, CEntrySink& writer, CEntryDigests* digests,
		PackageLog& log)
		: options_(options), prefix_(prefix), writer_(writer), digests_(digests), log_(log)
	{
		for (const std::string& name : options.names)
			wanted_[name] = false;
	}

	BOOL TakeEntry(const CString& name, DWORD size, CArchive& ar) override
	{
		std::string plain = ToStdString(name);
		if (!wanted_.empty())
		{
			auto it = wanted_.find(plain);
			if (it == wanted_.end())
				return PassOver(size, ar);
			it->second = true;
		}
		std::error_code error;
		if (options_.keepOldFiles && fs::exists(fs::symlink_status(PathOf(prefix_ + plain), error)))
		{
			log_.Note(ToStdString(QuoteName(name)) + ": exists already; kept");
			return PassOver(size, ar);
		}
		BOOL complete = writer_.TakeEntry(name, size, ar);
		++files;
		return complete;
	}

	// Reports every name asked for that the package did not hold.
	void ReportMissing()
	{
		for (const auto& [name, met] : wanted_)
			if (!met)
			{
				CString quoted(name.data(), static_cast<int>(name.size()));
				log_.Report(&quoted, "not in the package");
			}
	}

	unsigned files = 0;

private:
	BOOL PassOver(DWORD size, CArchive& ar)
	{
		if (digests_ != nullptr)
			digests_->Skip();
		return TransferContent(ar, size, nullptr, content_);
	}

	const ExtractOptions& options_;
	std::string prefix_;
	CEntrySink& writer_;
	CEntryDigests* digests_;
	PackageLog& log_;
	std::map<std::string, bool> wanted_;  // name -> met
	CContentBuffer content_;
};

const char* EndName(PAYLOAD_END end)
{
	switch (end)
	{
	case PAYLOAD_TERMINATED: return "terminator";
	case PAYLOAD_ENDED: return "end of file";
	case PAYLOAD_DAMAGED: return "damaged";
	case PAYLOAD_READ_FAILED: return "read failed";
	case PAYLOAD_NO_MEMORY: return "out of memory";
	case PAYLOAD_INTERRUPTED: return "interrupted";
	}
	return "unknown";
}

std::string CountOf(std::uint64_t n, const char* one, const char* many)
{
	return std::to_string(n) + " " + (n == 1 ? one : many);
}

nlohmann::ordered_json TrailerJson(const Package& package, PAYLOAD_END end)
{
	if (end != PAYLOAD_TERMINATED)
		return nullptr;
	Trailer trailer = package.TrailerBehindTerminator();
	static const char* const kKinds[] = {"nothing", "certificate table", "other bytes"};
	nlohmann::ordered_json json;
	json["kind"] = kKinds[trailer.kind];
	if (trailer.kind != Trailer::Nothing)
		json["size"] = trailer.size;
	return json;
}

nlohmann::ordered_json CertificateTableJson(const Package& package)
{
	const std::optional<CertificateTable>& table = package.NamedCertificateTable();
	if (!table)
		return nullptr;
	nlohmann::ordered_json json;
	json["offset"] = table->offset;
	json["size"] = table->size;
	return json;
}

// The record's algorithm, whether there is one, and whether the payload matches it: false too
// when the record itself cannot be trusted, null without one.
nlohmann::ordered_json IntegrityJson(Package& package)
{
	const INTEGRITY_STATE state = package.Integrity().State();
	nlohmann::ordered_json json;
	json["algorithm"] = nullptr;
	if (state == INTEGRITY_PRESENT)
		json["algorithm"] = INTEGRITY_ALGORITHM_NAME;
	json["present"] = state != INTEGRITY_ABSENT;
	json["matches"] = nullptr;
	if (state != INTEGRITY_ABSENT)
		json["matches"] = package.PayloadMatches();
	if (state == INTEGRITY_MALFORMED)
		json["damage"] = package.Integrity().Damage();
	return json;
}

void PrintJson(const std::string& path, Package& package, const std::vector<Entry>& entries, PAYLOAD_END end)
{
	nlohmann::ordered_json list = nlohmann::ordered_json::array();
	std::uint64_t total = 0;
	for (const Entry& entry : entries)
	{
		total += entry.size;
		nlohmann::ordered_json item;
		// A name that is not UTF-8 cannot be a JSON string; its bytes are given instead.
		if (IsUtf8(entry.name))
			item["name"] = entry.name;
		else
			item["name_hex"] = HexOf(entry.name);
		item["size"] = entry.size;
		list.push_back(std::move(item));
	}
	nlohmann::ordered_json document;
	document["package"] = path;
	const std::optional<Target>& target = package.StubTarget();
	if (target)
		document["target"] = *target == Target::Windows ? "windows" : "linux";
	else
		document["target"] = nullptr;
	document["payload_offset"] = package.PayloadOffset();
	document["entries"] = std::move(list);
	document["count"] = entries.size();
	document["total_size"] = total;
	document["end"] = EndName(end);
	document["after_terminator"] = TrailerJson(package, end);
	document["certificate_table"] = CertificateTableJson(package);
	document["integrity"] = IntegrityJson(package);
	std::fputs((FormatJson(document) + "\n").c_str(), stdout);
}

void PrintTable(const std::vector<Entry>& entries)
{
	std::uint64_t total = 0;
	for (const Entry& entry : entries)
	{
		total += entry.size;
		std::printf("%10u  %s\n", static_cast<unsigned>(entry.size), DisplayName(entry.name).c_str());
	}
	std::printf(
		"%s, %s\n", CountOf(entries.size(), "entry", "entries").c_str(), CountOf(total, "byte", "bytes").c_str());
}

}  // namespace

int List(const std::string& path, bool json)
{
	Package package(path);
	PackageLog log(path);
	EntryLister lister;
	PAYLOAD_END end = package.Read(lister, log);
	if (json)
		PrintJson(path, package, lister.entries, end);
	else
		PrintTable(lister.entries);
	return log.HasProblems() ? kExitFailed : kExitOk;
}

int Check(const std::string& path)
{
	Package package(path);
	PackageLog log(path);
	EntryChecker checker(package.FileName(), package.StubTarget(), log, package.Integrity().EntryDigests());
	PAYLOAD_END end = package.Read(checker, log);
	const bool verified = package.ReportIntegrity(true, log);
	std::string trailer;
	if (end == PAYLOAD_TERMINATED)
	{
		Trailer behind = package.TrailerBehindTerminator();
		if (behind.kind == Trailer::CertificateTable)
			trailer = ", then a certificate table of " + CountOf(behind.size, "byte", "bytes");
		else if (behind.kind == Trailer::OtherBytes)
			trailer = ", then " + CountOf(behind.size, "other byte", "other bytes");
	}
	else if (package.NamedCertificateTable())
		log.Report(nullptr, "the payload has no terminator, yet the PE header names a certificate table",
			"running the package reads the table as entries");
	if (package.Integrity().State() == INTEGRITY_ABSENT && end == PAYLOAD_TERMINATED)
		trailer += ", no integrity record";
	else if (package.Integrity().State() == INTEGRITY_ABSENT && end == PAYLOAD_ENDED)
		trailer += ", no terminator and so no integrity record (a cut at an entry boundary would go unseen)";
	std::printf("%s: %s, %s%s: %s\n", path.c_str(), CountOf(checker.entries, "entry", "entries").c_str(),
		CountOf(checker.bytes, "byte", "bytes").c_str(), trailer.c_str(),
		log.HasProblems() ? CountOf(log.GetProblemCount(), "problem", "problems").c_str()
			: verified    ? "verified"
						  : "OK");
	return log.HasProblems() ? kExitFailed : kExitOk;
}

int Extract(const ExtractOptions& options)
{
	Package package(options.package);
	std::string prefix;
	if (!options.directory.empty())
		prefix = options.directory.back() == '/' ? options.directory : options.directory + "/";
	CFolder folder;
	int error = folder.Open(prefix.c_str());
	if (error != 0)
		throw Error((options.directory.empty() ? "." : options.directory) +
			": cannot open the folder: " + static_cast<LPCSTR>(AfxGetSystemErrorText(error)));
	PackageLog log(options.package);
	// Each entry is checked against its digest as it is written; the payload as a whole is not
	// read a second time.
	CEntryDigests* digests = package.Integrity().EntryDigests();
	CFolderWriter writer(folder.GetHandle(), package.FileName().c_str(), log, digests);
	ExtractWriter sink(options, prefix, writer, digests, log);
	Progress progress("extracted", 0, package.PayloadBytesToRead());
	package.Watch([&](std::uint64_t bytes) { progress.Update(sink.files, bytes); });
	package.Read(sink, log);
	sink.ReportMissing();
	package.ReportIntegrity(false, log);
	return log.HasProblems() ? kExitFailed : kExitOk;
}

}  // namespace selfpack
