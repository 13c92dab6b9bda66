// CString's length arithmetic at the edge of what an int can count: every sum and every
// length that cannot be held is the memory failure, never a wrap or a negative length. The
// long operands are made by GetBufferSetLength, which writes only the terminator, so they
// take address space but hardly any memory; the allocation hook sees each request and
// refuses the large results, so that no test copies gigabytes.
#include "framework/afx.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<std::size_t> g_requests;
bool g_bAllowLarge = false;

const std::size_t LARGE = 1024 * 1024;

BOOL RecordAndRefuseLarge(std::size_t nBytes)
{
	g_requests.push_back(nBytes);
	return g_bAllowLarge || nBytes <= LARGE;
}

// A string of nLength undefined characters, its storage untouched but for the terminator.
CString LongString(int nLength)
{
	g_bAllowLarge = true;
	CString str;
	str.GetBufferSetLength(nLength);
	g_bAllowLarge = false;
	return str;
}

struct LengthCase
{
	const char* name;
	int nLeft;  // the length of the long operand, or -1 for none
	std::function<void(CString& strLeft)> operation;
	std::size_t nRequested;  // the large request the operation makes (and is refused), or 0 for none
};

class StringLengths : public testing::Test
{
protected:
	void SetUp() override { m_pfnOldHook = AfxSetAllocHook(RecordAndRefuseLarge); }
	void TearDown() override { AfxSetAllocHook(m_pfnOldHook); }

	AFX_ALLOC_HOOK m_pfnOldHook = nullptr;
};

TEST_F(StringLengths, ResultsThatCannotBeHeldAreTheMemoryFailure)
{
	const std::size_t TWO_GIB = std::size_t(1) << 31;
	const LengthCase cases[] = {
		// Sums just below, at and past the largest length.
		{"SumBelowTheLimit", INT_MAX - 3, [](CString& s) { CString r = s + "ab"; }, TWO_GIB - 1},
		{"SumAtTheLimit", INT_MAX - 2, [](CString& s) { CString r = s + "ab"; }, TWO_GIB},
		{"SumOnePast", INT_MAX - 2, [](CString& s) { CString r = s + "abc"; }, 0},
		{"SumFarPast", INT_MAX, [](CString& s) { CString r = s + "abcdefgh"; }, 0},
		{"AppendPast", INT_MAX - 1, [](CString& s) { s += "ab"; }, 0},
		// The terminator's byte on top of the largest length does not wrap.
		{"LargestLength", -1,
			[](CString&) {
				CString s;
				s.GetBufferSetLength(INT_MAX);
			},
			TWO_GIB},
		// Negative lengths, as a wrapped count would give them.
		{"NegativeBuffer", -1,
			[](CString&) {
				CString s;
				s.GetBufferSetLength(-1);
			},
			0},
		{"MostNegativeBuffer", -1,
			[](CString&) {
				CString s;
				s.GetBufferSetLength(INT_MIN);
			},
			0},
		{"NegativeCopy", -1, [](CString&) { CString s("abc", -3); }, 0},
	};
	for (const LengthCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		CString strLeft = c.nLeft >= 0 ? LongString(c.nLeft) : CString("kept");
		const int nLeftBefore = strLeft.GetLength();
		g_requests.clear();
		bool bMemoryFailure = false;
		try
		{
			c.operation(strLeft);
		}
		catch (CMemoryException* e)
		{
			bMemoryFailure = true;
			e->Delete();
		}
		EXPECT_TRUE(bMemoryFailure);
		std::size_t nLargest = 0;
		for (std::size_t nBytes : g_requests)
			nLargest = nBytes > nLargest ? nBytes : nLargest;
		EXPECT_EQ(nLargest > LARGE ? nLargest : 0, c.nRequested) << "the largest request";
		EXPECT_EQ(strLeft.GetLength(), nLeftBefore) << "a failure leaves the operand as it was";
	}
}

TEST_F(StringLengths, EmptyAndOrdinaryResultsStandAsBefore)
{
	CString str("abc", 0);
	EXPECT_TRUE(str.IsEmpty());
	EXPECT_EQ(str.GetBufferSetLength(0)[0], '\0');
	str = CString("ab") + "cd";
	str += "e";
	EXPECT_EQ(std::string(str), "abcde");
}

}  // namespace
