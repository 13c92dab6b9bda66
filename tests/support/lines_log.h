// CLinesLog: a problem log that keeps its lines, each without its line break, for a test to
// look at.
#pragma once

#include "stub/problem_log.h"

#include <string>
#include <vector>

class CLinesLog : public CProblemLog
{
public:
	std::vector<std::string> lines;

protected:
	void WriteLine(const CString& strLine) override { lines.emplace_back(strLine, strLine.GetLength() - 1); }
};
