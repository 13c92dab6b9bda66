#include "staging_name.h"

#include "archive/file.h"
#include "stub/folder.h"

#include <cstring>
#include <utility>

namespace {

// A leftover is compared with the payload in pieces of this many bytes, each a part of one
// piece given back.
const UINT STAGING_COMPARE_SIZE = 64 * 1024;

BOOL IsAllZero(const BYTE* pb, UINT nCount)
{
	for (UINT n = 0; n < nCount; ++n)
		if (pb[n] != 0)
			return FALSE;
	return TRUE;
}

// Whether the nSize bytes of leftover are the start of the payload, nPayloadLength bytes of
// package from nPayloadOffset, but for whole pieces given back, which read as zeros. A
// leftover that cannot be read is not proven one. Returns 0, or the system's error code when
// the package could not be read.
int StartsThePayload(CFile& leftover, ULONGLONG nSize, CFile& package, ULONGLONG nPayloadOffset,
	ULONGLONG nPayloadLength, BOOL* pbStarts)
{
	*pbStarts = FALSE;
	if (nSize > nPayloadLength)
		return 0;
	CHeapBlock ours(STAGING_COMPARE_SIZE);
	CHeapBlock theirs(STAGING_COMPARE_SIZE);
	BOOL bPackage = FALSE;  // the read that failed was the package's
	try
	{
		for (ULONGLONG nAt = 0; nAt < nSize; nAt += STAGING_COMPARE_SIZE)
		{
			const UINT nCount =
				nSize - nAt < STAGING_COMPARE_SIZE ? static_cast<UINT>(nSize - nAt) : STAGING_COMPARE_SIZE;
			bPackage = FALSE;
			if (!ReadFileAt(leftover, nAt, theirs.GetData(), nCount))
				return 0;
			bPackage = TRUE;
			if (!ReadFileAt(package, nPayloadOffset + nAt, ours.GetData(), nCount))
				return 0;
			const ULONGLONG nPieceEnd = nAt - nAt % STAGING_RELEASE_SIZE + STAGING_RELEASE_SIZE;
			const BOOL bHole = nPieceEnd <= nSize && IsAllZero(theirs.GetData(), nCount);
			if (!bHole && std::memcmp(ours.GetData(), theirs.GetData(), nCount) != 0)
				return 0;
		}
	}
	catch (CFileException* e)
	{
		const int nError = bPackage ? static_cast<int>(e->m_lOsError) : 0;
		e->Delete();
		return nError;
	}
	*pbStarts = TRUE;
	return 0;
}

}  // namespace

int LookAtStagingName(SysFolder hFolder, LPCSTR pszName, SysFile hPackage, ULONGLONG nPayloadOffset,
	ULONGLONG nPayloadLength, STAGING_NAME_STATE* pState, SysFile* phLeftover)
{
	CSysFileHolder file;
	int nError = SysOpenToRemoveIn(hFolder, pszName, file.Receive());
	if (SysErrorIsNotFound(nError))
	{
		*pState = STAGING_NAME_FREE;
		return 0;
	}
	// Held by a run, or by anyone else: whose it is, its bytes tell.
	const BOOL bHeld = SysErrorIsInUse(nError);
	if (bHeld)
		nError = SysOpenForSharedReadIn(hFolder, pszName, file.Receive());
	*pState = STAGING_NAME_TAKEN;
	SysFileState state;
	if (nError != 0 || SysGetFileState(file.GetHandle(), &state) != 0 || !state.bRegular)
		return 0;
	CFile leftover(file.GetHandle());
	CFile package(hPackage);
	BOOL bStarts = FALSE;
	nError = StartsThePayload(leftover, state.nSize, package, nPayloadOffset, nPayloadLength, &bStarts);
	if (nError != 0 || !bStarts)
		return nError;
	*pState = bHeld ? STAGING_NAME_IN_USE : STAGING_NAME_LEFTOVER;
	if (phLeftover != nullptr && !bHeld)
		*phLeftover = std::exchange(*file.Receive(), SYS_NO_FILE);
	return 0;
}
