/*
 * Lets a test catch a running program at a chosen moment, either by looking for a file that has
 * grown to a given size or by stopping the program at its system calls through ptrace. For the
 * second way the child calls AllowHolding before its exec, and the parent then makes a HeldProgram
 * and calls HoldWhen. There traced_ tells whether the program is still attached.
 */
#include "watched_run.h"

#include "folder.h"

#include <sys/ptrace.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdint>

namespace fs = std::filesystem;

void MakeLargeInputs(const fs::path& directory)
{
	fs::create_directory(directory);
	WriteFileBytes(directory / "a.txt", "complete before the large one");
	WriteFileBytes(directory / "large.dat", "");
	fs::resize_file(directory / "large.dat", LARGE_INPUT_SIZE);
}

bool HasGrownFile(const fs::path& directory, const std::string& prefix, std::uintmax_t size)
{
	std::error_code error;
	for (const fs::directory_entry& entry : fs::directory_iterator(directory, error))
	{
		std::string name = entry.path().filename().string();
		// On failure file_size returns the largest value, which would pass as grown, so error is
		// checked after it.
		if (name.compare(0, prefix.size(), prefix) == 0 && entry.file_size(error) >= size && !error)
			return true;
	}
	return false;
}

bool HoldsGrownUnnamedFile(int pid, const fs::path& directory, std::uintmax_t size)
{
	// Such a file's descriptor links to the folder, "#" and its number, and " (deleted)".
	const std::string unnamed = fs::canonical(directory).string() + "/#";
	std::error_code error;
	for (const fs::directory_entry& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
	{
		const std::string target = fs::read_symlink(fd.path(), error).string();
		if (!error && target.compare(0, unnamed.size(), unnamed) == 0 && fs::file_size(fd.path(), error) >= size &&
			!error)
			return true;
	}
	return false;
}

bool HasGrownFileOf(int pid, const fs::path& directory, const std::string& prefix, std::uintmax_t size)
{
	return prefix.empty() ? HoldsGrownUnnamedFile(pid, directory, size) : HasGrownFile(directory, prefix, size);
}

// WNOWAIT leaves the ended child to be reaped by a later waitpid. While it still runs, waitid also
// returns 0 but si_pid stays 0, hence the comparison.
bool HasEnded(int pid)
{
	siginfo_t info{};
	return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

void AllowHolding()
{
	ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
}

HeldProgram::HeldProgram(int pid) : pid_(pid)
{
	// The program stops once its image is loaded; from then on the test sees each of its
	// system calls, and the program's end before it comes, and it dies with the test.
	int status = 0;
	traced_ = waitpid(pid_, &status, 0) == pid_ && WIFSTOPPED(status) &&
		ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) == 0;
}

HeldProgram::~HeldProgram()
{
	Release();
}

// Asks the condition at each system call stop, on entry and on return. True leaves the program
// stopped until the next HoldWhen or Release; false means it is no longer traced.
bool HeldProgram::HoldWhen(const std::function<bool()>& condition)
{
	while (traced_)
	{
		if (ptrace(PTRACE_SYSCALL, pid_, nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(signal_))) != 0)
			break;
		signal_ = 0;
		int status = 0;
		if (waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status))
			break;  // ended without a stop before (SIGKILL), and so reaped here
		// This stop comes before the program is gone, so detaching here leaves its exit status for
		// the caller's own wait.
		if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
		{
			Release();
			return false;
		}
		// PTRACE_O_TRACESYSGOOD marks system call stops with 0x80: 5 | 0x80 = 133. Any other stop
		// signal is kept and delivered on resuming, or the program would lose it.
		if (WSTOPSIG(status) != (SIGTRAP | 0x80))
			signal_ = WSTOPSIG(status);
		else if (condition())
			return true;
	}
	traced_ = false;
	return false;
}

void HeldProgram::Release()
{
	if (traced_)
		ptrace(PTRACE_DETACH, pid_, nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(signal_)));
	traced_ = false;
}
