// The digest's bulk step built for AVX-512, a tenth or so sooner than the AVX2 one on a
// package's contents. CDigest takes it only where the processor has AVX-512; as with
// digest_avx2.cpp, this file holds nothing else.
#include "archive/digest_avx2.h"

#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_AVX512
#include <xxhash.h>

void DigestUpdateAvx512(void* pState, const void* pData, std::size_t nCount)
{
	XXH3_128bits_update(static_cast<XXH3_state_t*>(pState), pData, nCount);
}
