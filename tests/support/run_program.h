// RunProgram: runs a program in a child process and captures what it says, for the tests
// that run the stubs, the packages and the producer from the outside. POSIX only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct RunResult
{
	int exitCode;                     // 128 + the signal's number when a signal ended it
	std::string out;                  // standard output
	std::vector<std::string> errors;  // the lines of standard error

	std::string FirstError() const { return errors.empty() ? "" : errors.front(); }
	// Standard error whole, each line ended by a newline.
	std::string ErrorText() const;
};

// argv as exec takes it: pointers to its words, then a null pointer. Made before a fork, so
// that the child allocates nothing; argv must outlive the result.
std::vector<char*> ExecArguments(const std::vector<std::string>& argv);

// Runs argv (its first word looked up on PATH) in workDir, with nothing on standard input.
// prepare, when given, is called in the child just before the program starts, to set its
// limits or its user; watch, when given, is called here with the child's process id while
// the program runs, to signal it at a chosen moment.
RunResult RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
	const std::function<void()>& prepare = {}, const std::function<void(int)>& watch = {});

// In the child, before its program starts: its standard input becomes a pipe into which a
// process of its own writes the bytes of the file at path and then closes it, as
// `cat FILE | program` feeds the program.
void FeedThroughAPipe(const std::string& path);

// In the child, before its program starts: from then on the system makes it no file without a
// name (an open with O_TMPFILE fails with EOPNOTSUPP, as on a volume that cannot), so that it
// writes under temporary names, as on FUSE's volumes, though its folder is on any. Ends the
// child with 125 where the system takes no such filter.
void RefuseUnnamedFiles();

// In the child, before its program starts: its limit of open files becomes soft (and hard).
// Ends the child with 125 where the system refuses it.
void LimitOpenFiles(unsigned long soft, unsigned long hard);
