// extract: a package's entries written as its stub writes them, without running it.
#include "tools/selfpack/commands.h"

#include "stub/folder.h"
#include "stub/folder_writer.h"
#include "stub/name_rule.h"
#include "tools/selfpack/package.h"
#include "tools/selfpack/progress.h"
#include "tools/selfpack/text.h"

#include <cstdio>
#include <vector>

namespace selfpack {

namespace {

// Standard output as the place of contents, for extract -O, written straight rather than
// through stdio, which begins a write that a signal cut short again and so would wait anew on
// a pipe that nobody reads. After a failure nothing more is written; Error tells it.
class StandardOutput : public CContentOutput
{
public:
	void Write(const void* data, std::size_t count) override
	{
		if (error_ == 0)
			error_ = SysWrite(SysStandardOutput(), data, count);
	}
	int Error() const { return error_; }

private:
	int error_ = 0;
};

// How extract -O ends when its standard output fails. A reader that has gone wanted no more:
// the run ends without a line, as by SIGPIPE; any other failure is a line, and a request to
// stop ends the run by it.
int EndOfFailedOutput(int error)
{
	if (SysInterruption() != 0)
		throw Interrupted();
	if (SysErrorIsBrokenPipe(error))
		return kExitOutputClosed;
	throw Error(SystemProblem(PathOf("standard output"), "cannot write", error));
}

// Writes every content to standard output, one after another, for extract -O. Given the
// record's digests, each entry is checked against its own as it goes out: what went out cannot
// be taken back, so one that does not match is reported, and the run fails.
class StandardOutputWriter : public CEntrySink
{
public:
	StandardOutputWriter(CEntryDigests* digests, PackageLog& log) : digests_(digests), log_(log) {}

	BOOL TakeEntry(const CString& name, DWORD size, CArchive& ar) override
	{
		CDigest* digest = digests_ != nullptr ? &digests_->Begin(name, size) : nullptr;
		if (!TransferContent(ar, size, &output_, buffer_, digest))
			return FALSE;
		if (digest != nullptr && !digests_->End())
			log_.Report(&name, "damaged", ENTRY_DIGEST_MISMATCH);
		return TRUE;
	}
	int OutputError() const { return output_.Error(); }

private:
	CEntryDigests* digests_;
	PackageLog& log_;
	StandardOutput output_;
	CContentBuffer buffer_;
};

// A NAME of extract: an entry's path, or a shell pattern for paths, as tar's members: one that
// names a folder selects its tree too.
struct Wanted
{
	std::string name;
	bool met = false;

	bool IsPattern() const { return name.find_first_of("*?[") != std::string::npos; }
	// Whether the path or a folder it lies in matches; the name itself also matches when it
	// holds a pattern's characters. A folder's entry is its path without its last slash.
	bool Matches(const std::string& entry) const
	{
		const std::size_t end = !entry.empty() && entry.back() == '/' ? entry.size() - 1 : entry.size();
		std::string wanted = name;
		while (wanted.size() > 1 && wanted.back() == '/')
			wanted.pop_back();
		for (std::size_t at = entry.find('/'); at != std::string::npos && at < end; at = entry.find('/', at + 1))
			if (Selects(wanted, entry.substr(0, at)))
				return true;
		return Selects(wanted, entry.substr(0, end));
	}

private:
	static bool Selects(const std::string& wanted, const std::string& path)
	{
		return path == wanted || MatchesPattern(wanted, path);
	}
};

// Writes as the stub does, but only the entries asked for (all when none are), tells of the
// existing files folderWriter kept (CFolderWriter::KeepTakenNames), names what it wrote when
// asked to, and counts the files for the progress line.
class ExtractWriter : public CEntrySink
{
public:
	ExtractWriter(
		const ExtractOptions& options, CEntrySink& writer, PackageLog& log, const CFolderWriter* folderWriter = nullptr)
		: options_(options), writer_(writer), folderWriter_(folderWriter), log_(log)
	{
		for (const std::string& name : options.names)
			wanted_.push_back({name});
	}

	BOOL TakeEntry(const CString& name, DWORD size, CArchive& ar) override
	{
		std::string plain = ToStdString(name);
		if (!wanted_.empty())
		{
			bool taken = false;
			for (Wanted& wanted : wanted_)
				if (wanted.Matches(plain))
					taken = wanted.met = true;
			if (!taken)
				return PassOver(size, ar);
		}
		const UINT problems = log_.GetProblemCount();
		BOOL complete = writer_.TakeEntry(name, size, ar);
		if (folderWriter_ != nullptr && folderWriter_->KeptLast())
		{
			log_.Note(ToStdString(QuoteName(name)) + ": exists already; kept");
			return complete;
		}
		++files;
		// Names go where the contents do not.
		if (options_.verbose && complete && log_.GetProblemCount() == problems)
			Print(options_.toStandardOutput ? stderr : stdout, "%s\n", DisplayName(plain).c_str());
		return complete;
	}

	void PassEntry() override { writer_.PassEntry(); }

	// Reports every name asked for that the package did not hold, and every pattern that
	// matched none of its names.
	void ReportMissing()
	{
		for (const Wanted& wanted : wanted_)
			if (!wanted.met)
			{
				CString quoted(wanted.name.data(), static_cast<int>(wanted.name.size()));
				log_.Report(&quoted, wanted.IsPattern() ? "no entry of the package matches it" : "not in the package");
			}
	}

	unsigned files = 0;

private:
	// Moves past the content without reading it, as list does; the entry loop keeps the
	// writer's digests in step, and the writer counts the entry, so that the next one meets its
	// own attributes.
	BOOL PassOver(DWORD size, CArchive& ar)
	{
		writer_.PassEntry();
		return ar.PassOver(size);
	}

	const ExtractOptions& options_;
	CEntrySink& writer_;
	const CFolderWriter* folderWriter_;
	PackageLog& log_;
	std::vector<Wanted> wanted_;
};

}  // namespace

int Extract(const ExtractOptions& options)
{
	// Every entry is held until the record has spoken, which lies behind them.
	Package package(options.package, false);
	PackageLog log(package.Name());
	// The payload digest decides before anything is written: of a damaged package nothing is,
	// as a run of it writes nothing, unless salvage is asked for; what went to standard output
	// could not be taken back, so that is never salvaged.
	if (package.Integrity().Damaged() && (!options.salvage || options.toStandardOutput))
	{
		package.ReportIntegrity(log);
		return kExitFailed;
	}
	// The entries are read again after the payload was digested: each is checked against its
	// own digest as it is written, so that bytes changed in between are never written as good.
	// Of a record that cannot be trusted, a salvage writes every entry unchecked.
	CEntryDigests* digests = package.Integrity().EntryDigests();
	// The record counts the entries; without it, or of some asked for by name, the total is not known.
	const unsigned total = digests != nullptr && options.names.empty() ? package.Integrity().Record().nEntries : 0;
	Progress progress("extracted", total, package.PayloadBytesToRead(), !options.verbose);
	if (options.toStandardOutput)
	{
		StandardOutputWriter writer(digests, log);
		ExtractWriter sink(options, writer, log);
		package.Watch([&](std::uint64_t bytes) { progress.Update(sink.files, bytes); });
		std::fflush(stdout);  // nothing may come after the contents that stdio holds
		package.Read(sink, log, digests);
		if (writer.OutputError() != 0)
			return EndOfFailedOutput(writer.OutputError());
		sink.ReportMissing();
		return log.HasProblems() ? kExitFailed : kExitOk;
	}
	std::string prefix = options.directory;
	if (!prefix.empty() && prefix.back() != '/' && prefix.back() != SYS_PATH_SEPARATOR)
		prefix += SYS_PATH_SEPARATOR;
	CFolder folder;
	int error = folder.Open(prefix.c_str());
	if (error != 0)
		throw Error(SystemProblem(
			PathOf(options.directory.empty() ? "." : options.directory), "cannot open the folder", error));
	CFolderWriter writer(folder.GetHandle(), package.FileName().c_str(),
		GetNameSystemHere(NameSystemOf(package.StubTarget())), log, digests, CString(),
		&package.Integrity().Attributes());
	if (options.keepOldFiles)
		writer.KeepTakenNames();
	ExtractWriter sink(options, writer, log, &writer);
	package.Watch([&](std::uint64_t bytes) { progress.Update(sink.files, bytes); });
	package.Read(sink, log, digests);
	writer.Finish();
	sink.ReportMissing();
	package.ReportIntegrity(log);
	return log.HasProblems() ? kExitFailed : kExitOk;
}

}  // namespace selfpack
