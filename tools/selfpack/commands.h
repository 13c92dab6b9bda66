// The producer's commands: create, list, check and extract. main.cpp only parses the command
// line and calls these; everything else lives here, so that the tests reach the same code.
//
// Each command returns the process's exit code. A failure that ends the job is raised as
// Error and turned into one line on standard error by RunGuarded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace selfpack {

const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;
// Standard output closed by its reader before all was written (`selfpack list P | head -1`):
// the code a shell gives a program that SIGPIPE ended.
const int kExitOutputClosed = 141;

// The pieces in which the tool reads a file through to its digest or its copy: small enough
// that a piece stays in the processor's cache from its read to its last use. With pieces of
// 1 MiB, the read into the buffer took a third of the time of a 1 GiB create on tmpfs, with
// pieces of 64 KiB a tenth; check, which only digests, is as fast with either; and a pipe of
// Linux's default size gives no more than 64 KiB a read anyway.
const std::uint32_t kChunkSize = 64 * 1024;

// A failure of the job, as the one line that explains it (without the program's name).
class Error : public std::runtime_error
{
public:
	using std::runtime_error::runtime_error;
};

// Raised where the work meets a request to stop (SysInterruption); what was being made is
// removed as the stack unwinds, and main ends the program by the request.
struct Interrupted
{
};

// Raised where a write to standard output finds its reader gone (`create -o - ... | head -c1`):
// it wanted no more, and the run ends quietly with kExitOutputClosed, as tar ends then.
struct OutputClosed
{
};

enum class Target
{
	Windows,
	Linux
};

// How create reads a -T list's 8-bit text, one without a byte-order mark or a zero byte.
enum class ListEncoding
{
	Judged,  // by which of the readings below names files that exist (DecodeListText)
	Utf8,
	Ansi,  // the system's 8-bit code page: Windows' ANSI code page; elsewhere the bytes as they stand
	Oem,   // the console's code page, Windows' alone
};

// A PATH operand of create, or a list of them (-T FILE; "-" for standard input).
struct InputPath
{
	std::filesystem::path directory;  // -C: the path is relative to it; empty for the current one
	std::string path;
	bool isList = false;
};

struct CreateOptions
{
	std::string output;
	std::optional<Target> target;  // none: the stub's target, windows without --stub
	std::string stub;              // empty: the target's stub, found beside the tool or installed
	bool terminator = true;
	bool integrity = true;              // the integrity record, which needs the terminator
	bool dereference = false;           // follow symbolic links met inside directories
	bool verbose = false;               // name each entry as it is packed
	bool nullEnded = false;             // -T lists end each path by a zero byte (--null)
	std::vector<std::string> excludes;  // shell patterns on file names
	ListEncoding listEncoding = ListEncoding::Judged;
	std::vector<InputPath> paths;
};

struct ExtractOptions
{
	std::string package;
	std::string directory;           // empty: the current one
	std::vector<std::string> names;  // names or shell patterns; empty: every entry
	bool keepOldFiles = false;
	bool toStandardOutput = false;  // the contents one after another, no file written
	bool salvage = false;           // of a damaged package, write what can be had
	bool verbose = false;           // name each entry as it is written
};

int Create(const CreateOptions& options);
int List(const std::string& package, bool json, bool verbose);
// directory, when not empty: the folder a run is asked about (check -C).
int Check(const std::string& package, const std::string& directory = {});
int Extract(const ExtractOptions& options);

// The whole run of the tool over its arguments, UTF-8 text; the platform's entry point
// (entry_posix.cpp or entry_win32.cpp) calls it. Returns the exit code.
int Main(int argc, char** argv);

// Runs a command; whatever it raises (an Error, a failure of the framework, any other
// exception) is reported on standard error as "selfpack: <line>" and gives kExitFailed, as
// Interrupted does silently; OutputClosed gives kExitOutputClosed.
int RunGuarded(const std::function<int()>& command);

}  // namespace selfpack
