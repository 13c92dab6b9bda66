#include "written_files.h"

namespace {

ULONGLONG HashOf(const SysFileIdentity& identity, ULONGLONG nSeed)
{
	// Inode numbers come in runs: the mix spreads them over the table.
	return MixHash(identity.nFile ^ (identity.nVolume << 32 | identity.nVolume >> 32) ^ nSeed);
}

}  // namespace

void CWrittenFiles::Add(const SysFileIdentity& identity, const CString& strName)
{
	FILE_WRITTEN file;
	file.identity = identity;
	file.strName = strName;
	m_files.Insert(HashOf(identity, m_files.GetSeed()), identity, file);
}

const CString* CWrittenFiles::Find(const SysFileIdentity& identity) const
{
	const FILE_WRITTEN* pFile = m_files.Find(HashOf(identity, m_files.GetSeed()), identity);
	return pFile != nullptr ? &pFile->strName : nullptr;
}
