#include "written_files.h"

namespace {

const std::size_t FIRST_SLOTS = 64;

}  // namespace

std::size_t CWrittenFiles::SlotOf(const SysFileIdentity& identity) const
{
	// Inode numbers come in runs: a multiplication spreads them over the table.
	std::uint64_t nHash = (identity.nFile ^ (identity.nVolume << 32 | identity.nVolume >> 32)) * 0x9E3779B97F4A7C15u;
	std::size_t nSlot = static_cast<std::size_t>(nHash >> 32) & (m_nSlots - 1);
	while (m_pSlots[nSlot].bUsed && !SysIsSameFile(m_pSlots[nSlot].identity, identity))
		nSlot = (nSlot + 1) & (m_nSlots - 1);
	return nSlot;
}

void CWrittenFiles::Grow()
{
	SLOT* pOld = m_pSlots;
	const std::size_t nOld = m_nSlots;
	SLOT* pNew = new SLOT[nOld == 0 ? FIRST_SLOTS : 2 * nOld];
	m_pSlots = pNew;
	m_nSlots = nOld == 0 ? FIRST_SLOTS : 2 * nOld;
	for (std::size_t n = 0; n < m_nSlots; ++n)
		m_pSlots[n].bUsed = FALSE;
	for (std::size_t n = 0; n < nOld; ++n)
		if (pOld[n].bUsed)
		{
			SLOT& slot = m_pSlots[SlotOf(pOld[n].identity)];
			slot.identity = pOld[n].identity;
			slot.strName = pOld[n].strName;
			slot.bUsed = TRUE;
		}
	delete[] pOld;
}

void CWrittenFiles::Add(const SysFileIdentity& identity, const CString& strName)
{
	// At most half full, so that a look finds its slot in a step or two.
	if (2 * (m_nCount + 1) > m_nSlots)
		Grow();
	SLOT& slot = m_pSlots[SlotOf(identity)];
	if (!slot.bUsed)
		++m_nCount;
	slot.identity = identity;
	slot.strName = strName;
	slot.bUsed = TRUE;
}

const CString* CWrittenFiles::Find(const SysFileIdentity& identity) const
{
	if (m_nSlots == 0)
		return nullptr;
	const SLOT& slot = m_pSlots[SlotOf(identity)];
	return slot.bUsed ? &slot.strName : nullptr;
}
