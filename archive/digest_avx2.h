// The digest's bulk step for processors with AVX2 (archive/digest_avx2.cpp, which the build
// compiles for AVX2): the same result as the library's baseline step, sooner.
#pragma once

#include <cstddef>

// pState is an XXH3 state, as CDigest holds it.
void DigestUpdateAvx2(void* pState, const void* pData, std::size_t nCount);
