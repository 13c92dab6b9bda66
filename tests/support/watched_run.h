// Long runs of the producer and of packages, watched from the outside at chosen moments: a
// large input to make them long, a way to see how far they are, and a way to hold them still
// where the test wants them. POSIX (Linux) only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// Large enough that a run takes many pieces; sparse, so that it costs no disk.
const std::uintmax_t LARGE_INPUT_SIZE = 320 * 1024 * 1024;

// Makes directory with a small file "a.txt" and a large one "large.dat", packed in that order.
void MakeLargeInputs(const std::filesystem::path& directory);

// Whether directory holds a file whose name starts with prefix and that has at least size
// bytes.
bool HasGrownFile(const std::filesystem::path& directory, const std::string& prefix, std::uintmax_t size);

// Whether the process holds a file without a name (O_TMPFILE) made in directory that has at
// least size bytes.
bool HoldsGrownUnnamedFile(int pid, const std::filesystem::path& directory, std::uintmax_t size);

// HasGrownFile, or with prefix empty (a new file, which the package's Linux run writes without
// a name until it is complete) HoldsGrownUnnamedFile of the process.
bool HasGrownFileOf(int pid, const std::filesystem::path& directory, const std::string& prefix, std::uintmax_t size);

// Whether the child process has ended, without reaping it.
bool HasEnded(int pid);

// In the child, just before its program starts: the program will wait at its start until a
// HeldProgram lets it go on.
void AllowHolding();

// A program that moves only when the test lets it, however loaded the machine: the test
// traces it and lets it on one system call at a time, so that it can hold it still at the
// very call where its work reaches a chosen stage. Only the program's first thread is held.
class HeldProgram
{
public:
	// pid: a child that called AllowHolding. Waits for the program's start.
	explicit HeldProgram(int pid);
	// Releases it.
	~HeldProgram();
	HeldProgram(const HeldProgram&) = delete;
	HeldProgram& operator=(const HeldProgram&) = delete;

	// Lets the program on until condition holds, asked after each of its system calls, and
	// holds it there (the clock goes on meanwhile); returns false, having released it, when
	// the program comes to its end first. Signals sent to it reach it as they would.
	bool HoldWhen(const std::function<bool()>& condition);

	// Lets the program go on by itself; a signal sent while it was held reaches it then.
	void Release();

private:
	int pid_;
	bool traced_;
	int signal_ = 0;  // one that stopped it, for it to take as it goes on
};
