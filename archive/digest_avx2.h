// The digest's bulk steps for processors with AVX2 and with AVX-512 (archive/digest_avx2.cpp
// and digest_avx512.cpp, which the build compiles for those): the same result as the
// library's baseline step, sooner.
#pragma once

#include <cstddef>

// pState is an XXH3 state, as CDigest holds it.
void DigestUpdateAvx2(void* pState, const void* pData, std::size_t nCount);
void DigestUpdateAvx512(void* pState, const void* pData, std::size_t nCount);
