// CHashTable: an open-addressed table for the stub, which uses no standard containers. Each
// entry is found by its key's hash and its own comparison with the key. The keys come from
// others (the names a shared folder lists, the identities of files), so the hash of each table
// starts from a seed drawn for it from the system's random source: nobody can choose keys that
// all fall on one slot.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"

#include <cstdint>
#include <new>

// Spreads every bit of nHash over all of the result's, so that keys that differ in a few bits
// fall far apart.
inline ULONGLONG MixHash(ULONGLONG nHash)
{
	nHash ^= nHash >> 33;
	nHash *= 0xFF51AFD7ED558CCDu;
	nHash ^= nHash >> 33;
	nHash *= 0xC4CEB9FE1A85EC53u;
	return nHash ^ (nHash >> 33);
}

// TEntry is default-constructible without allocating, copy-assignable, and has
// `BOOL Matches(const TKey&) const` for each key type it is looked up by.
template <typename TEntry>
class CHashTable
{
public:
	CHashTable() : m_pSlots(nullptr), m_nSlots(0), m_nCount(0), m_nSeed(DrawSeed()) {}
	~CHashTable() { Destroy(m_pSlots, m_nSlots); }
	CHashTable(const CHashTable&) = delete;
	CHashTable& operator=(const CHashTable&) = delete;

	// What the hashes of this table's keys start from: the same for the table's life.
	ULONGLONG GetSeed() const { return m_nSeed; }
	// The entry that matches key, of hash nHash, or null.
	template <typename TKey>
	const TEntry* Find(ULONGLONG nHash, const TKey& key) const
	{
		if (m_nSlots == 0)
			return nullptr;
		const SLOT& slot = m_pSlots[SlotOf(nHash, key)];
		return slot.bUsed ? &slot.entry : nullptr;
	}
	// Puts entry in the place of the one that matches key, or beside the others.
	template <typename TKey>
	void Insert(ULONGLONG nHash, const TKey& key, const TEntry& entry)
	{
		// At most half full, so that a look finds its slot in a step or two.
		if (2 * (m_nCount + 1) > m_nSlots)
			Grow();
		SLOT& slot = m_pSlots[SlotOf(nHash, key)];
		slot.entry = entry;  // first: a memory failure leaves the slot as it was
		if (!slot.bUsed)
			++m_nCount;
		slot.nHash = nHash;
		slot.bUsed = TRUE;
	}

private:
	struct SLOT
	{
		TEntry entry;
		ULONGLONG nHash = 0;
		BOOL bUsed = FALSE;
	};
	static const std::size_t FIRST_SLOTS = 64;

	static ULONGLONG DrawSeed()
	{
		ULONGLONG nSeed = 0;
		// A system without its random source still gets a seed of its own, if a guessable one.
		if (SysGetRandomBytes(&nSeed, sizeof nSeed) != 0)
			nSeed = MixHash(reinterpret_cast<std::uintptr_t>(&nSeed) ^ SysGetProcessId());
		return nSeed;
	}

	// The slot of the key, or the free one where it would go. m_nSlots is a power of 2.
	template <typename TKey>
	std::size_t SlotOf(ULONGLONG nHash, const TKey& key) const
	{
		std::size_t nSlot = static_cast<std::size_t>(nHash >> 32) & (m_nSlots - 1);
		while (m_pSlots[nSlot].bUsed && !(m_pSlots[nSlot].nHash == nHash && m_pSlots[nSlot].entry.Matches(key)))
			nSlot = (nSlot + 1) & (m_nSlots - 1);
		return nSlot;
	}

	void Grow()
	{
		const std::size_t nNew = m_nSlots == 0 ? FIRST_SLOTS : 2 * m_nSlots;
		SLOT* pNew = static_cast<SLOT*>(AfxAllocMemory(nNew * sizeof(SLOT)));
		for (std::size_t n = 0; n < nNew; ++n)
			new (&pNew[n]) SLOT();
		try
		{
			for (std::size_t n = 0; n < m_nSlots; ++n)
				if (m_pSlots[n].bUsed)
				{
					// Every entry differs from the others: the first free slot is its place.
					std::size_t nSlot = static_cast<std::size_t>(m_pSlots[n].nHash >> 32) & (nNew - 1);
					while (pNew[nSlot].bUsed)
						nSlot = (nSlot + 1) & (nNew - 1);
					pNew[nSlot] = m_pSlots[n];
				}
		}
		catch (...)
		{
			Destroy(pNew, nNew);  // the table stays as it was
			throw;
		}
		Destroy(m_pSlots, m_nSlots);
		m_pSlots = pNew;
		m_nSlots = nNew;
	}

	static void Destroy(SLOT* pSlots, std::size_t nSlots)
	{
		for (std::size_t n = 0; n < nSlots; ++n)
			pSlots[n].~SLOT();
		AfxFreeMemory(pSlots);
	}

	SLOT* m_pSlots;
	std::size_t m_nSlots;
	std::size_t m_nCount;
	ULONGLONG m_nSeed;
};
