// The digest's bulk step built for AVX2, about twice as fast as the baseline's on data in the
// cache. CDigest takes it only where the processor has AVX2. This file holds nothing else, so
// that no code built for AVX2 can stand in for code that runs anywhere.
#include "archive/digest_avx2.h"

#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_AVX2
#include <xxhash.h>

void DigestUpdateAvx2(void* pState, const void* pData, std::size_t nCount)
{
	XXH3_128bits_update(static_cast<XXH3_state_t*>(pState), pData, nCount);
}
