#include "afx.h"

#include <cstdlib>

namespace {

// The program's one memory failure: raising it must not need memory of its own.
CMemoryException g_memoryException;
AFX_ALLOC_HOOK g_pfnAllocHook = nullptr;

}  // namespace

void* AfxAllocMemory(std::size_t nBytes)
{
	if (g_pfnAllocHook != nullptr && !g_pfnAllocHook(nBytes))
		AfxThrowMemoryException();
	// malloc(0) may yield null, which would read as a failure.
	void* pBlock = std::malloc(nBytes != 0 ? nBytes : 1);
	if (pBlock == nullptr)
		AfxThrowMemoryException();
	return pBlock;
}

void AfxFreeMemory(void* pBlock)
{
	std::free(pBlock);
}

AFX_ALLOC_HOOK AfxSetAllocHook(AFX_ALLOC_HOOK pfnHook)
{
	AFX_ALLOC_HOOK pfnOld = g_pfnAllocHook;
	g_pfnAllocHook = pfnHook;
	return pfnOld;
}

void AfxThrowMemoryException()
{
	throw &g_memoryException;
}
