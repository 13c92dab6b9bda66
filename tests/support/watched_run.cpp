#include "watched_run.h"

#include "folder.h"

#include <sys/wait.h>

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
		if (name.compare(0, prefix.size(), prefix) == 0 && entry.file_size(error) >= size && !error)
			return true;
	}
	return false;
}

bool HasEnded(int pid)
{
	siginfo_t info{};
	return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

SharedProcessor::SharedProcessor()
{
	sched_getaffinity(0, sizeof m_old, &m_old);
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(sched_getcpu(), &one);
	sched_setaffinity(0, sizeof one, &one);
}

SharedProcessor::~SharedProcessor()
{
	sched_setaffinity(0, sizeof m_old, &m_old);
}

void SharedProcessor::Idle()
{
	sched_param param{};
	sched_setscheduler(0, SCHED_IDLE, &param);
}
