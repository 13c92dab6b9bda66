// bench_runner: runs one command in a directory and prints its wall time in seconds, its
// peak resident memory in KiB and its exit status, on one line. It is the benchmark's
// stop-watch, so it calls the system directly; like bench/run it is for Linux only.
//
//   bench_runner DIR COMMAND [ARG...]
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
	if (argc < 3)
	{
		std::fprintf(stderr, "usage: bench_runner DIR COMMAND [ARG...]\n");
		return 2;
	}
	timespec start, stop;
	clock_gettime(CLOCK_MONOTONIC, &start);
	pid_t pid = fork();
	if (pid == 0)
	{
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
	std::printf("%.6f %ld %d\n", seconds, usage.ru_maxrss, code);
	return 0;
}
