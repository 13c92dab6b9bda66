#include "written_files.h"

namespace {

ULONGLONG HashOf(const SysFileIdentity& identity)
{
	// Inode numbers come in runs: a multiplication spreads them over the table.
	return (identity.nFile ^ (identity.nVolume << 32 | identity.nVolume >> 32)) * 0x9E3779B97F4A7C15u;
}

}  // namespace

void CWrittenFiles::Add(const SysFileIdentity& identity, const CString& strName)
{
	FILE_WRITTEN file;
	file.identity = identity;
	file.strName = strName;
	m_files.Insert(HashOf(identity), identity, file);
}

const CString* CWrittenFiles::Find(const SysFileIdentity& identity) const
{
	const FILE_WRITTEN* pFile = m_files.Find(HashOf(identity), identity);
	return pFile != nullptr ? &pFile->strName : nullptr;
}
