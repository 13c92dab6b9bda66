// CContentOutput: where the entry loop's content transfer (TransferContent) writes an entry's
// bytes: an extracted file, or standard output for selfpack extract -O.
#pragma once

#include <cstddef>

class CContentOutput
{
public:
	virtual ~CContentOutput() {}
	// Writes all nCount bytes; a failure is the output's to keep and to report when it ends.
	virtual void Write(const void* pData, std::size_t nCount) = 0;
};
