#include "tools/selfpack/folder_preview.h"

#include "stub/name_rule.h"
#include "stub/staging_name.h"
#include "tools/selfpack/package.h"
#include "tools/selfpack/text.h"

namespace selfpack {

namespace {

bool Listed(void* context, const char* name, SysEntryKind kind)
{
	static_cast<std::map<std::string, SysEntryKind>*>(context)->emplace(name, kind);
	return true;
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
}

FolderPreview::~FolderPreview()
{
	SysCloseFolder(folder_);
}

std::string FolderPreview::ListedNameOf(const SysFileIdentity& identity)
{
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
	for (const auto& [listed, name] : identities_)
		if (SysIsSameFile(listed, identity))
			return name;
	return {};
}

void FolderPreview::Look(const CString& name, PackageLog& log)
{
	SysFileIdentity identity;
	int error = SysGetFileIdentityIn(folder_, name, &identity);
	if (SysErrorIsNameTooLong(error))
	{
		log.Report(&name, "could not be written", NAME_TOO_LONG_FOR_FOLDER);
		return;
	}
	// Nothing of the name: a new file.
	if (error != 0)
		return;
	const std::string text = ToStdString(name);
	std::string held = text;
	auto listed = listed_.find(text);
	if (listed == listed_.end())
	{
		held = ListedNameOf(identity);
		listed = listed_.find(held);
		// On Windows names that differ only in letter case are one; elsewhere, and beyond that,
		// the run leaves the other file alone.
		const bool oneName = target_ == Target::Windows && NamesMatchIgnoringCase(held.c_str(), name);
		if (listed == listed_.end() || !oneName)
		{
			const std::string reason = "the folder holds a file under a name its file system takes for this one" +
				(held.empty() ? std::string() : ": " + Quoted(held));
			log.Report(&name, "would be skipped", reason.c_str());
			return;
		}
	}
	if (listed->second == SYS_ENTRY_FOLDER)
	{
		log.Report(&name, "could not be written", "the folder holds a folder of this name");
		return;
	}
	bool readOnly = false;
	SysIsReadOnlyIn(folder_, held.c_str(), &readOnly);
	if (readOnly && target_ == Target::Windows)
	{
		log.Report(&name, "could not be written", "it would replace a read-only file, which Windows refuses");
		return;
	}
	const char* what = readOnly ? "a read-only file" : listed->second == SYS_ENTRY_LINK ? "a link" : "a file";
	log.Warn(Quoted(text) + ": would replace " + what + " there" + (held != text ? ", " + Quoted(held) : ""));
}

void FolderPreview::LookAtStaging(
	SysFile package, std::uint64_t payloadOffset, std::uint64_t stagedLength, PackageLog& log)
{
	STAGING_NAME_STATE state = STAGING_NAME_FREE;
	const int error = LookAtStagingName(folder_, package, payloadOffset, stagedLength, &state, nullptr);
	if (error != 0)
		throw Error("cannot read the package: " + ToStdString(AfxGetSystemErrorText(error)));
	const CString name = STAGING_FILE_NAME;
	if (state == STAGING_NAME_IN_USE || state == STAGING_NAME_TAKEN)
		log.Report(&name, "the run would write nothing",
			state == STAGING_NAME_IN_USE ? FOLDER_IN_USE : STAGING_NAME_TAKEN_BY_ANOTHER);
	else if (state == STAGING_NAME_LEFTOVER)
		log.Warn(Quoted(STAGING_FILE_NAME) + ": would replace the staging file a run of this package left there");
}

}  // namespace selfpack
