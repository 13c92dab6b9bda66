// check: what running a package would meet, without writing anything.
#include "tools/selfpack/commands.h"

#include "stub/folder_writer.h"
#include "stub/name_rule.h"
#include "tools/selfpack/folder_preview.h"
#include "tools/selfpack/package.h"
#include "tools/selfpack/package_file.h"
#include "tools/selfpack/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace selfpack {

namespace {

// The names met so far, each held once, in blocks of text: what finding the earlier entry
// that reaches the same file needs, and no more. Names that differ only in letter case reach
// the same file where they fold.
class FirstNames
{
public:
	explicit FirstNames(bool fold) : names_(0, Hash{fold}, Equal{fold}) {}

	// The earlier name that reaches the same file as name; nothing when name is the first,
	// which is then held.
	std::optional<std::string_view> Add(const std::string& name)
	{
		const char* held = Hold(name);
		auto [it, fresh] = names_.insert(held);
		if (fresh)
			return std::nullopt;
		used_ -= kLengthSize + name.size();
		return View(*it);
	}

	bool Holds(const std::string& name) const
	{
		std::string held(kLengthSize, '\0');
		const auto length = static_cast<std::uint32_t>(name.size());
		std::memcpy(held.data(), &length, kLengthSize);
		held += name;
		return names_.count(held.data()) != 0;
	}

private:
	static const std::size_t kLengthSize = sizeof(std::uint32_t);
	static constexpr std::size_t kBlockSize = 64 * 1024;

	static std::string_view View(const char* held)
	{
		std::uint32_t length;
		std::memcpy(&length, held, kLengthSize);
		return {held + kLengthSize, length};
	}
	struct Hash
	{
		bool fold;
		std::size_t operator()(const char* held) const
		{
			const std::string_view name = View(held);
			return std::hash<std::string_view>()(fold ? std::string_view(CaseKey(std::string(name))) : name);
		}
	};
	struct Equal
	{
		bool fold;
		bool operator()(const char* a, const char* b) const
		{
			if (!fold)
				return View(a) == View(b);
			return CaseKey(std::string(View(a))) == CaseKey(std::string(View(b)));
		}
	};

	// The name, its length before it, in the last block or in a new one.
	const char* Hold(const std::string& name)
	{
		const std::size_t size = kLengthSize + name.size();
		if (blocks_.empty() || blockSize_ - used_ < size)
		{
			blockSize_ = std::max(kBlockSize, size);
			blocks_.push_back(std::make_unique<char[]>(blockSize_));
			used_ = 0;
		}
		char* held = blocks_.back().get() + used_;
		const auto length = static_cast<std::uint32_t>(name.size());
		std::memcpy(held, &length, kLengthSize);
		std::copy(name.begin(), name.end(), held + kLengthSize);
		used_ += size;
		return held;
	}

	std::vector<std::unique_ptr<char[]>> blocks_;
	std::size_t blockSize_ = 0;
	std::size_t used_ = 0;  // of the last block
	std::unordered_set<const char*, Hash, Equal> names_;
};

// What the stub would meet, without writing: refused names are problems; entries that
// reach the same file are warnings, since the stub writes both and the later one wins.
class EntryChecker : public CEntrySink
{
public:
	// Each stub writes names by its own system's rules. A Windows stub reads an 8-bit name in
	// the ANSI code page of the machine that runs it, which no check can know.
	// The entries are matched against integrity's digests, when it has them: a mismatch is
	// damage when the payload does not match its digest, and is counted in mismatched
	// otherwise. folder, when given, is looked into for each name the first time it comes.
	// deferred, when given, keeps each entry's digest until Replay, for a package whose
	// record is read behind its payload.
	EntryChecker(std::string ownName, std::optional<Target> target, PackageLog& log, PackageIntegrity& integrity,
		FolderPreview* folder, DeferredOutput* deferred)
		: ownName_(std::move(ownName)), target_(target), log_(log), integrity_(integrity),
		  digests_(integrity.EntryDigests()), folder_(folder), deferred_(deferred),
		  firstNames_(target != Target::Linux), folders_(target != Target::Linux)
	{
	}

	BOOL TakeEntry(const CString& name, DWORD size, CArchive& ar) override
	{
		++entries;
		bytes += size;
		CDigest* digest = digests_ != nullptr ? &digests_->Begin(name, size) : nullptr;
		const CString refusal = DescribeNameRefusal(name, name.GetLength(), ownName_.c_str(), NameSystemOf(target_));
		const LPCSTR sizeRefusal = CheckEntrySize(name, size);
		if (!refusal.IsEmpty())
			log_.Report(&name, "would be skipped", refusal);
		else if (sizeRefusal != nullptr)
			log_.Report(&name, "would be skipped", sizeRefusal);
		else if (TakesItsPlace(name))
			NoteName(ToStdString(name));
		const LPCSTR text = name;
		if (target_ == Target::Windows && !ar.LastStringWasWide() &&
			std::any_of(text, text + name.GetLength(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
			log_.Warn(ToStdString(QuoteName(name)) +
				": an 8-bit name beyond ASCII: the file it makes depends on the code page of the machine that "
				"runs the package");
		if (!TransferContent(ar, size, nullptr, content_, digest))
			return FALSE;
		if (digest != nullptr && deferred_ != nullptr)
		{
			BYTE computed[DIGEST_SIZE];
			digest->Finish(computed);
			deferred_->Entry(digests_->Passed() - 1, ToStdString(name), size, computed);
		}
		else if (digest != nullptr)
			Judge(name, digests_->End() != FALSE);
		return TRUE;
	}

	// Writes what deferred kept, each entry judged by the record now read.
	void Replay()
	{
		CEntryDigests* digests = integrity_.EntryDigests();
		deferred_->Replay([](const std::string& line) { Print(stderr, "%s", line.c_str()); },
			[&](std::uint32_t index, const std::string& name, std::uint32_t, const BYTE* digest) {
				if (digests != nullptr)
					Judge(
						CString(name.data(), static_cast<int>(name.size())), digests->Matches(index, digest) != FALSE);
			});
	}

	unsigned entries = 0;
	std::uint64_t bytes = 0;
	unsigned mismatched = 0;  // entries not matching their digests in a payload that matches

private:
	void Judge(const CString& name, bool matches)
	{
		if (matches)
			return;
		// Only then is the payload's verdict needed before the pass has digested it all.
		if (!integrity_.PayloadMatches())
			log_.Report(&name, "damaged", ENTRY_DIGEST_MISMATCH);
		else
			++mismatched;
	}

	// Whether the entry finds its place among the earlier ones, as the run would: each folder
	// of its path is none of their files, and a file is none of their folders (the run writes
	// no file over a folder). A look into a folder finds that out there.
	bool TakesItsPlace(const CString& name)
	{
		if (folder_ != nullptr)
			return true;
		const std::string text = ToStdString(name);
		// The folders of its path not met before, each ending in '/'.
		std::vector<std::string> fresh;
		for (std::size_t slash = text.find('/'); slash != std::string::npos; slash = text.find('/', slash + 1))
		{
			std::string folder = text.substr(0, slash + 1);
			if (folders_.Holds(folder))
				continue;
			folder.pop_back();
			if (firstNames_.Holds(folder))
			{
				log_.Report(&name, "would be skipped", QuoteName(CString(folder.c_str())) + " is not a folder");
				return false;
			}
			fresh.push_back(folder + '/');
		}
		if (text.back() != '/' && folders_.Holds(text + '/'))
		{
			log_.Report(&name, "could not be written", kFolderOfAnEarlierEntry);
			return false;
		}
		for (const std::string& folder : fresh)
			folders_.Add(folder);
		return true;
	}

	// On Linux only the same name reaches the same file; on Windows names that differ only in
	// letter case do too.
	void NoteName(const std::string& name)
	{
		const std::optional<std::string_view> earlier = firstNames_.Add(name);
		if (!earlier)
		{
			if (folder_ != nullptr)
				folder_->Look(CString(name.data(), static_cast<int>(name.size())), log_);
			return;
		}
		const std::string quoted = Quoted(name);
		if (*earlier == name)
			log_.Warn(quoted + ": occurs more than once; the last entry's content wins");
		else
			log_.Warn(quoted + ": the same file on Windows as the earlier entry " + Quoted(std::string(*earlier)) +
				"; the later entry's content wins");
	}

	std::string ownName_;
	std::optional<Target> target_;
	PackageLog& log_;
	PackageIntegrity& integrity_;
	CEntryDigests* digests_;
	FolderPreview* folder_;
	DeferredOutput* deferred_;
	FirstNames firstNames_;
	FirstNames folders_;  // the folders the entries' paths make, each ending in '/'
	CContentBuffer content_;
};

}  // namespace

int Check(const std::string& path, const std::string& directory)
{
	// A look into a folder asks the package's file; nothing else needs more than one pass.
	Package package(path, directory.empty());
	PackageLog log(package.Name());
	// A package of neither target is taken for a Windows one, the stricter.
	std::optional<FolderPreview> folder;
	if (!directory.empty())
		folder.emplace(directory, package.StubTarget().value_or(Target::Windows));
	// The payload digest decides; the entries' digests name the entries it finds damaged. The
	// entries' reads feed both.
	// The run knows the package by the name its folder keeps it under, where that is the folder.
	const std::string ownName = folder ? folder->OwnFileName(package.Handle(), package.FileName()) : package.FileName();
	// Of a package read as it comes, the lines wait for the record behind the payload, which
	// judges the entries, so that they come as from the package's file.
	std::optional<DeferredOutput> deferred;
	if (package.Streamed())
		log.Defer(&deferred.emplace());
	EntryChecker checker(ownName, package.StubTarget(), log, package.Integrity(), folder ? &*folder : nullptr,
		deferred ? &*deferred : nullptr);
	PAYLOAD_END end = package.Read(checker, log, package.Integrity().EntryDigests());
	if (deferred)
	{
		log.Defer(nullptr);
		checker.Replay();
	}
	const bool verified = package.Integrity().PayloadMatches();
	package.ReportIntegrity(log);
	if (verified)
	{
		const std::string inconsistency = package.Inconsistency(checker.mismatched);
		if (!inconsistency.empty())
			log.Warn(
				"its integrity record is inconsistent: " + inconsistency + "; its payload digest matches, and decides");
	}
	// Only a faulty producer writes one: the entries it does not count keep no mode or time.
	const TREE_PART* tree = package.Integrity().Tree();
	if (tree != nullptr && tree->nEntries != checker.entries)
		log.Warn("its tree part counts " + CountOf(tree->nEntries, "entry", "entries") + ", the payload holds " +
			std::to_string(checker.entries) + "; an entry beyond its count keeps no mode or time");
	std::string trailer;
	if (end == PAYLOAD_TERMINATED || package.Stated())
	{
		Trailer behind = package.TrailerBehindPayload();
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
		trailer += package.Stated()
			? ", no terminator and so no integrity record"
			: ", no terminator and so no integrity record (a cut at an entry boundary would go unseen)";
	// Last, as it moves the package's position.
	if (folder)
		folder->LookAtStaging(package.Handle(), package.PayloadOffset(), package.StagedLength(), log);
	Print(stdout, "%s: %s, %s%s: %s\n", DisplayName(package.Name()).c_str(),
		CountOf(checker.entries, "entry", "entries").c_str(), CountOf(checker.bytes, "byte", "bytes").c_str(),
		trailer.c_str(),
		log.HasProblems() ? CountOf(log.GetProblemCount(), "problem", "problems").c_str()
			: verified    ? "verified"
						  : "OK");
	return log.HasProblems() ? kExitFailed : kExitOk;
}

}  // namespace selfpack
