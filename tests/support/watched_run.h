// Long runs of the producer and of packages, watched from the outside at chosen moments: a
// large input to make them long, a way to see how far they are, and a way to keep them from
// racing ahead of the test. POSIX only.
#pragma once

#include <sched.h>

#include <cstdint>
#include <filesystem>
#include <string>

// Large enough that a run takes many pieces; sparse, so that it costs no disk.
const std::uintmax_t LARGE_INPUT_SIZE = 320 * 1024 * 1024;

// Makes directory with a small file "a.txt" and a large one "large.dat", packed in that order.
void MakeLargeInputs(const std::filesystem::path& directory);

// Whether directory holds a file whose name starts with prefix and that has at least size
// bytes.
bool HasGrownFile(const std::filesystem::path& directory, const std::string& prefix, std::uintmax_t size);

// Whether the child process has ended, without reaping it.
bool HasEnded(int pid);

// Keeps this process and the programs it starts on the processor it runs on while the object
// lives. A child that calls Idle() before it starts its program then moves only while this
// process sleeps, so that the test sees each stage of its work.
class SharedProcessor
{
public:
	SharedProcessor();
	~SharedProcessor();
	SharedProcessor(const SharedProcessor&) = delete;
	SharedProcessor& operator=(const SharedProcessor&) = delete;

	// In the child, before the program starts.
	static void Idle();

private:
	cpu_set_t m_old;
};
