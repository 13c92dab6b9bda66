// bench_runner: runs one command in a directory and prints its wall time in seconds, its
// peak resident memory in KiB, its exit status, the processor time it took (user and system)
// and of that the user time, in seconds, on one line. It is the benchmark's stop-watch, so it calls the system
// directly; like bench/run it is for Linux only.
//
//   bench_runner [--quiet] DIR COMMAND [ARG...]
//
// --quiet sends the command's standard output to /dev/null, so that neither its output nor
// a process it leaves running (wine's services) holds the pipe the line is read from.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double Seconds(const timeval& t)
{
	return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv)
{
	const bool quiet = argc > 1 && std::strcmp(argv[1], "--quiet") == 0;
	if (quiet)
	{
		--argc;
		++argv;
	}
	if (argc < 3)
	{
		std::fprintf(stderr, "usage: bench_runner [--quiet] DIR COMMAND [ARG...]\n");
		return 2;
	}
	timespec start, stop;
	clock_gettime(CLOCK_MONOTONIC, &start);
	pid_t pid = fork();
	if (pid == 0)
	{
		int null = quiet ? open("/dev/null", O_WRONLY) : -1;
		if (null >= 0)
			dup2(null, STDOUT_FILENO);
		if (chdir(argv[1]) == 0)
			execvp(argv[2], argv + 2);
		std::perror(argv[2]);
		_exit(127);
	}
	if (pid < 0)
	{
		std::perror("fork");
		return 1;
	}
	int status = 0;
	rusage usage{};
	if (wait4(pid, &status, 0, &usage) < 0)
	{
		std::perror("wait4");
		return 1;
	}
	clock_gettime(CLOCK_MONOTONIC, &stop);
	double seconds =
		static_cast<double>(stop.tv_sec - start.tv_sec) + static_cast<double>(stop.tv_nsec - start.tv_nsec) * 1e-9;
	int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	std::printf("%.6f %ld %d %.6f %.6f\n", seconds, usage.ru_maxrss, code,
		Seconds(usage.ru_utime) + Seconds(usage.ru_stime), Seconds(usage.ru_utime));
	return 0;
}
