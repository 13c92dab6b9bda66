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
	const ULONGLONG nHash = HashOf(identity, m_files.GetSeed());
	const FILE_WRITTEN* pKnown = m_files.Find(nHash, identity);
	if (pKnown == nullptr && m_pRoom->m_nFiles == 0)
		return;
	const std::size_t nKnownBytes = pKnown != nullptr ? static_cast<std::size_t>(pKnown->strName.GetLength()) : 0;
	const std::size_t nBytes = static_cast<std::size_t>(strName.GetLength());
	const BOOL bFits = nBytes <= m_pRoom->m_nNameBytes + nKnownBytes;
	if (pKnown == nullptr && !bFits)
		return;
	FILE_WRITTEN file;
	file.identity = identity;
	if (bFits)
		file.strName = strName;
	m_files.Insert(nHash, identity, file);
	const std::size_t nHeldBytes = bFits ? nBytes : 0;
	m_pRoom->m_nNameBytes = m_pRoom->m_nNameBytes + nKnownBytes - nHeldBytes;
	m_nNameBytes = m_nNameBytes - nKnownBytes + nHeldBytes;
	if (pKnown == nullptr)
	{
		--m_pRoom->m_nFiles;
		++m_nFiles;
	}
}

const CString* CWrittenFiles::Find(const SysFileIdentity& identity) const
{
	const FILE_WRITTEN* pFile = m_files.Find(HashOf(identity, m_files.GetSeed()), identity);
	return pFile != nullptr && !pFile->strName.IsEmpty() ? &pFile->strName : nullptr;
}
