#include "tools/selfpack/folder_preview.h"

#include "stub/folder_writer.h"
#include "stub/name_rule.h"
#include "stub/output_file.h"
#include "stub/staging_name.h"
#include "tools/selfpack/package.h"
#include "tools/selfpack/package_file.h"
#include "tools/selfpack/text.h"

#include "framework/unicode.h"

#include <cctype>

namespace selfpack {

namespace {

bool Listed(void* context, const char* name, SysEntryKind kind)
{
	static_cast<std::map<std::string, SysEntryKind>*>(context)->emplace(name, kind);
	return true;
}

// The name with the letter case of its ASCII letters turned.
std::string TurnedCase(std::string name)
{
	for (char& ch : name)
		ch = static_cast<char>(std::islower(static_cast<unsigned char>(ch))
				? std::toupper(static_cast<unsigned char>(ch))
				: std::tolower(static_cast<unsigned char>(ch)));
	return name;
}

// The key under which names are equal that the system's own table of letter case takes for one
// (SysUpperCaseOf), which may join more than the name rule's.
std::u32string WideCaseKey(const std::string& name)
{
	std::u32string key;
	const char* pch = name.data();
	const char* end = pch + name.size();
	while (pch < end)
		key += static_cast<char32_t>(SysUpperCaseOf(NextUtf8Character(pch, end)));
	return key;
}

}  // namespace

FolderPreview::FolderPreview(const std::string& directory, Target target) : target_(target)
{
	// SysOpenFolder takes a path that ends with the separator.
	std::string path = directory;
	if (!path.empty() && path.back() != SYS_PATH_SEPARATOR && path.back() != '/')
		path += SYS_PATH_SEPARATOR;
	int error = SysOpenFolder(path.c_str(), &folder_);
	if (error == 0)
	{
		error = SysListFolder(folder_, Listed, &listed_);
		if (error != 0)
			SysCloseFolder(folder_);
	}
	if (error != 0)
		throw Error(SystemProblem(PathOf(directory), "cannot look into the folder", error));
	names_.emplace(folder_, GetNameSystemHere(NameSystemOf(target)));
}

FolderPreview::~FolderPreview()
{
	SysCloseFolder(folder_);
}

std::string FolderPreview::OwnFileName(SysFile package, const std::string& fileName) const
{
	SysFileIdentity own;
	SysFileIdentity named;
	char stored[MAX_NAME_BYTES + 1];
	if (SysGetFileIdentity(package, &own) != 0 || SysGetFileIdentityIn(folder_, fileName.c_str(), &named) != 0 ||
		!SysIsSameFile(own, named) ||
		SysGetStoredNameIn(folder_, fileName.c_str(), stored, sizeof stored, nullptr) != 0)
		return fileName;
	return stored;
}

std::string FolderPreview::HeldNameOf(const std::string& name, const SysFileIdentity& identity)
{
	if (listed_.count(name) != 0)
		return name;
	if (!identified_)
	{
		identified_ = true;
		for (const auto& entry : listed_)
		{
			SysFileIdentity listed;
			if (SysGetFileIdentityIn(folder_, entry.first.c_str(), &listed) == 0)
				identities_.emplace_back(listed, entry.first);
		}
	}
	for (const auto& [listed, held] : identities_)
		if (SysIsSameFile(listed, identity))
			return held;
	// A run by another system's rule than this one's takes the name for one the folder lists.
	for (const auto& entry : listed_)
		if (NamesAreOneBy(names_->GetNameSystem(), entry.first.c_str(), name.c_str()))
			return entry.first;
	return {};
}

std::optional<bool> FolderPreview::FoldsLetterCase()
{
	if (foldsLetterCase_)
		return *foldsLetterCase_;
	foldsLetterCase_.emplace();
	for (const auto& entry : listed_)
	{
		// A name the folder does not list, found all the same, is taken for another; the
		// identity tells nothing more, as some file systems (exfat-fuse) give a name's file
		// another at each look.
		const std::string turned = TurnedCase(entry.first);
		SysFileIdentity found;
		if (turned == entry.first || listed_.count(turned) != 0)
			continue;
		const int error = SysGetFileIdentityIn(folder_, turned.c_str(), &found);
		if (error == 0 || SysErrorIsNotFound(error))
		{
			*foldsLetterCase_ = error == 0;
			break;
		}
	}
	return *foldsLetterCase_;
}

void FolderPreview::Look(const CString& name, PackageLog& log)
{
	COutputFile output(folder_, name, &written_, &*names_);
	const int error = output.Foresee();
	if (ReportLeftAlone(log, name, output, error, "would be skipped"))
		return;
	if (error != 0)
		log.ReportSystemError(&name, "could not be written", error);
	else if (output.WouldReplace())
		LookAtReplaced(name, output.GetIdentity(), log);
	if (error != 0 || output.WouldReplace())
		return;
	// A name that an earlier entry would make in another letter case: the run writes it where
	// the file system tells the two apart, and leaves it alone where it takes them for one. A
	// pair that only a wider table than the name rule's joins (wine's, some volume's) may go
	// either way, unless the file system tells letter case apart at all (a Linux run's).
	const std::string text = ToStdString(name);
	const auto earlier = madeByCase_.find(CaseKey(text));
	const auto widely = madeByWideCase_.find(WideCaseKey(text));
	const std::string* other = nullptr;
	std::optional<bool> folds = false;
	if (earlier != madeByCase_.end() && earlier->second != text)
	{
		other = &earlier->second;
		folds = FoldsLetterCase();
	}
	else if (widely != madeByWideCase_.end() && widely->second != text)
	{
		other = &widely->second;
		if (names_->GetNameSystem() != NAME_SYSTEM_LINUX || FoldsLetterCase() != false)
			folds.reset();
	}
	if (folds.value_or(false))
	{
		output.ForeseeReaching(CString(other->c_str()));
		ReportLeftAlone(log, name, output, 0, "would be skipped");
	}
	else if (!folds)
		log.Report(&name, "may be skipped",
			"the file system may take this name for that of the entry " + QuoteName(CString(other->c_str())));
	else if (output.MayBeRefused())
		log.Report(&name, "may not be written", "this file system may refuse the name");
	else
	{
		madeByCase_.emplace(CaseKey(text), text);
		madeByWideCase_.emplace(WideCaseKey(text), text);
		names_->Add(name);
	}
}

void FolderPreview::LookAtReplaced(const CString& name, const SysFileIdentity& identity, PackageLog& log)
{
	const std::string text = ToStdString(name);
	const std::string held = HeldNameOf(text, identity);
	const auto listed = listed_.find(held);
	const SysEntryKind kind = listed != listed_.end() ? listed->second : SYS_ENTRY_FILE;
	if (kind == SYS_ENTRY_FOLDER)
	{
		log.Report(&name, "would be skipped", "the folder holds a folder of this name");
		return;
	}
	bool readOnly = false;
	SysIsReadOnlyIn(folder_, held.empty() ? text.c_str() : held.c_str(), &readOnly);
	if (readOnly && target_ == Target::Windows)
	{
		log.Report(&name, "could not be written", "it would replace a read-only file, which Windows refuses");
		return;
	}
	written_.Add(identity, name);
	names_->Add(name);
	const char* what = readOnly ? "a read-only file" : kind == SYS_ENTRY_LINK ? "a link" : "a file";
	log.Warn(Quoted(text) + ": would replace " + what + " there" +
		(!held.empty() && held != text ? ", " + Quoted(held) : ""));
}

void FolderPreview::LookAtStaging(
	SysFile package, std::uint64_t payloadOffset, std::uint64_t stagedLength, PackageLog& log)
{
	// Windows reaches the name in any letter case, where the folder's file system may not.
	std::string listed = STAGING_FILE_NAME;
	for (const auto& entry : listed_)
		if (NamesAreOneBy(names_->GetNameSystem(), entry.first.c_str(), STAGING_FILE_NAME))
			listed = entry.first;
	STAGING_NAME_STATE state = STAGING_NAME_FREE;
	const int error = LookAtStagingName(folder_, listed.c_str(), package, payloadOffset, stagedLength, &state, nullptr);
	if (error != 0)
		throw Error("cannot read the package: " + ToStdString(AfxGetSystemErrorText(error)));
	const CString name = listed.c_str();
	if (state == STAGING_NAME_IN_USE || state == STAGING_NAME_TAKEN)
		log.Report(&name, "the run would write nothing",
			state == STAGING_NAME_IN_USE ? FOLDER_IN_USE : STAGING_NAME_TAKEN_BY_ANOTHER);
	else if (const int denied = SysMayCreateIn(folder_); denied != 0)
		log.ReportSystemError(&name, "the run would write nothing: cannot create the staging file", denied);
	else if (state == STAGING_NAME_LEFTOVER)
		log.Warn(Quoted(listed) + ": would replace the staging file a run of this package left there");
}

}  // namespace selfpack
