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

const char kFolderOfAnEarlierEntry[] = "an earlier entry makes a folder of this name";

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

FolderPreview::Place::~Place()
{
	if (folder != SYS_NO_FOLDER)
		SysCloseFolder(folder);
}

FolderPreview::FolderPreview(const std::string& directory, Target target) : target_(target)
{
	// SysOpenFolder takes a path that ends with the separator.
	std::string path = directory;
	if (!path.empty() && path.back() != SYS_PATH_SEPARATOR && path.back() != '/')
		path += SYS_PATH_SEPARATOR;
	auto root = std::make_unique<Place>();
	int error = SysOpenFolder(path.c_str(), &root->folder);
	if (error == 0)
		error = Open(*root);
	if (error != 0)
		throw Error(SystemProblem(PathOf(directory), "cannot look into the folder", error));
	root_ = root.get();
	places_.emplace("", std::move(root));
}

FolderPreview::~FolderPreview() = default;

int FolderPreview::Open(Place& place)
{
	const int error = SysListFolder(place.folder, Listed, &place.listed);
	if (error == 0)
		place.names.emplace(place.folder, GetNameSystemHere(NameSystemOf(target_)));
	return error;
}

std::string FolderPreview::PathKey(const std::string& path) const
{
	return root_->names->GetNameSystem() == NAME_SYSTEM_WINDOWS ? CaseKey(path) : path;
}

FolderPreview::Place& FolderPreview::PlaceOf(const std::string& path)
{
	const auto known = places_.find(PathKey(path));
	if (known != places_.end())
		return *known->second;
	// The parent's path, and the folder's name in it.
	const std::size_t slash = path.rfind('/', path.size() - 2);
	const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
	Place& parent = PlaceOf(path.substr(0, start));
	const std::string folder = path.substr(0, path.size() - 1);
	const CString leaf(path.c_str() + start, static_cast<int>(path.size() - 1 - start));
	auto place = std::make_unique<Place>();
	place->refusal = parent.refusal;
	place->made = parent.made;
	if (place->refusal.empty() && !place->made)
	{
		// As the run meets the name: a file an entry before makes there, or what the folder
		// holds under it, by the rule of the run's system (a Windows run's letter case, on
		// Linux), or nothing, and the run makes the folder.
		SysFileIdentity named;
		BOOL listed = FALSE;
		int error = SysGetFileIdentityIn(parent.folder, leaf, &named);
		if (SysErrorIsNotFound(error) && parent.names->GetNameSystem() != GetNativeNameSystem())
			error = parent.names->Lists(leaf, &listed) != 0 || !listed ? error : 0;
		if (madeFiles_.count(PathKey(folder)) != 0)
			place->refusal = ToStdString(DescribeFolderRefusal(CString(folder.c_str()), TRUE, 0));
		else if (SysErrorIsNotFound(error) && !listed)
		{
			place->made = true;
			parent.names->Add(leaf);
		}
		else
		{
			if (error == 0)
				error = EnterTakenFolder(parent.folder, *parent.names, leaf, FALSE, &place->folder, &listed);
			if (error == 0 && listed)
				error = Open(*place);
			if (error != 0 || !listed)
				place->refusal = ToStdString(DescribeFolderRefusal(CString(folder.c_str()), listed, error));
		}
	}
	return *places_.emplace(PathKey(path), std::move(place)).first->second;
}

std::string FolderPreview::OwnFileName(SysFile package, const std::string& fileName) const
{
	SysFileIdentity own;
	SysFileIdentity named;
	char stored[MAX_NAME_BYTES + 1];
	if (SysGetFileIdentity(package, &own) != 0 || SysGetFileIdentityIn(root_->folder, fileName.c_str(), &named) != 0 ||
		!SysIsSameFile(own, named) ||
		SysGetStoredNameIn(root_->folder, fileName.c_str(), stored, sizeof stored, nullptr) != 0)
		return fileName;
	return stored;
}

std::string FolderPreview::HeldNameOf(Place& place, const std::string& name, const SysFileIdentity& identity)
{
	if (place.listed.count(name) != 0)
		return name;
	if (!place.identified)
	{
		place.identified = true;
		for (const auto& entry : place.listed)
		{
			SysFileIdentity listed;
			if (SysGetFileIdentityIn(place.folder, entry.first.c_str(), &listed) == 0)
				place.identities.emplace_back(listed, entry.first);
		}
	}
	for (const auto& [listed, held] : place.identities)
		if (SysIsSameFile(listed, identity))
			return held;
	// A run by another system's rule than this one's takes the name for one the folder lists.
	for (const auto& entry : place.listed)
		if (NamesAreOneBy(place.names->GetNameSystem(), entry.first.c_str(), name.c_str()))
			return entry.first;
	return {};
}

std::optional<bool> FolderPreview::FoldsLetterCase(Place& place)
{
	if (place.foldsLetterCase)
		return *place.foldsLetterCase;
	place.foldsLetterCase.emplace();
	for (const auto& entry : place.listed)
	{
		// A name the folder does not list, found all the same, is taken for another; the
		// identity tells nothing more, as some file systems (exfat-fuse) give a name's file
		// another at each look.
		const std::string turned = TurnedCase(entry.first);
		SysFileIdentity found;
		if (turned == entry.first || place.listed.count(turned) != 0)
			continue;
		const int error = SysGetFileIdentityIn(place.folder, turned.c_str(), &found);
		if (error == 0 || SysErrorIsNotFound(error))
		{
			*place.foldsLetterCase = error == 0;
			break;
		}
	}
	return *place.foldsLetterCase;
}

void FolderPreview::Look(const CString& name, PackageLog& log)
{
	const std::string text = ToStdString(name);
	const std::size_t slash = text.rfind('/');
	const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
	Place& place = PlaceOf(text.substr(0, start));
	if (!place.refusal.empty())
	{
		log.Report(&name, "would be skipped", place.refusal.c_str());
		return;
	}
	// A folder entry's folder is there, or made; in a folder the run makes, every name is new.
	if (start == text.size())
		return;
	// A folder that the run would make for an earlier entry's path takes the file's place: its
	// replacement of the name fails (a folder that is there already the listing tells, below).
	const auto folder = places_.find(PathKey(text + '/'));
	if (folder != places_.end() && folder->second->made)
	{
		log.Report(&name, "could not be written", kFolderOfAnEarlierEntry);
		return;
	}
	if (place.made)
	{
		madeFiles_.insert(PathKey(text));
		return;
	}
	const std::string leaf = text.substr(start);
	COutputFile output(place.folder, leaf.c_str(), &written_, &*place.names);
	const int error = output.Foresee();
	if (ReportLeftAlone(log, name, output, error, "would be skipped"))
		return;
	if (error != 0)
		log.ReportSystemError(&name, "could not be written", error);
	else if (output.WouldReplace())
		LookAtReplaced(place, name, leaf, output.GetIdentity(), log);
	if (error != 0 || output.WouldReplace())
		return;
	// A name that an earlier entry would make in another letter case: the run writes it where
	// the file system tells the two apart, and leaves it alone where it takes them for one. A
	// pair that only a wider table than the name rule's joins (wine's, some volume's) may go
	// either way, unless the file system tells letter case apart at all (a Linux run's).
	const auto earlier = madeByCase_.find(CaseKey(text));
	const auto widely = madeByWideCase_.find(WideCaseKey(text));
	const std::string* other = nullptr;
	std::optional<bool> folds = false;
	if (earlier != madeByCase_.end() && earlier->second != text)
	{
		other = &earlier->second;
		folds = FoldsLetterCase(place);
	}
	else if (widely != madeByWideCase_.end() && widely->second != text)
	{
		other = &widely->second;
		if (place.names->GetNameSystem() != NAME_SYSTEM_LINUX || FoldsLetterCase(place) != false)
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
		madeFiles_.insert(PathKey(text));
		place.names->Add(leaf.c_str());
	}
}

void FolderPreview::LookAtReplaced(
	Place& place, const CString& name, const std::string& leaf, const SysFileIdentity& identity, PackageLog& log)
{
	const std::string text = ToStdString(name);
	const std::string held = HeldNameOf(place, leaf, identity);
	const auto listed = place.listed.find(held);
	const SysEntryKind kind = listed != place.listed.end() ? listed->second : SYS_ENTRY_FILE;
	if (kind == SYS_ENTRY_FOLDER)
	{
		log.Report(&name, "would be skipped", "the folder holds a folder of this name");
		return;
	}
	bool readOnly = false;
	SysIsReadOnlyIn(place.folder, held.empty() ? leaf.c_str() : held.c_str(), &readOnly);
	if (readOnly && target_ == Target::Windows)
	{
		log.Report(&name, "could not be written", "it would replace a read-only file, which Windows refuses");
		return;
	}
	written_.Add(identity, leaf.c_str());
	place.names->Add(leaf.c_str());
	const char* what = readOnly ? "a read-only file" : kind == SYS_ENTRY_LINK ? "a link" : "a file";
	log.Warn(Quoted(text) + ": would replace " + what + " there" +
		(!held.empty() && held != leaf ? ", " + Quoted(held) : ""));
}

void FolderPreview::LookAtStaging(
	SysFile package, std::uint64_t payloadOffset, std::uint64_t stagedLength, PackageLog& log)
{
	// Windows reaches the name in any letter case, where the folder's file system may not.
	std::string listed = STAGING_FILE_NAME;
	for (const auto& entry : root_->listed)
		if (NamesAreOneBy(root_->names->GetNameSystem(), entry.first.c_str(), STAGING_FILE_NAME))
			listed = entry.first;
	STAGING_NAME_STATE state = STAGING_NAME_FREE;
	const int error =
		LookAtStagingName(root_->folder, listed.c_str(), package, payloadOffset, stagedLength, &state, nullptr);
	if (error != 0)
		throw Error("cannot read the package: " + ToStdString(AfxGetSystemErrorText(error)));
	const CString name = listed.c_str();
	if (state == STAGING_NAME_IN_USE || state == STAGING_NAME_TAKEN)
		log.Report(&name, "the run would write nothing",
			state == STAGING_NAME_IN_USE ? FOLDER_IN_USE : STAGING_NAME_TAKEN_BY_ANOTHER);
	else if (const int denied = SysMayCreateIn(root_->folder); denied != 0)
		log.ReportSystemError(&name, "the run would write nothing: cannot create the staging file", denied);
	else if (state == STAGING_NAME_LEFTOVER)
		log.Warn(Quoted(listed) + ": would replace the staging file a run of this package left there");
}

}  // namespace selfpack
