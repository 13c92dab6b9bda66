/*
 * Forks a child, points its standard streams at /dev/null and two capture files, and replaces it
 * with the program, while the parent waits and then reads the files back. Since the output goes to
 * files, a program that writes much cannot block on a full pipe. The functions after RunProgram
 * suit its prepare callback: they change the child's own limits, input or system calls, which last
 * through the exec.
 */
#include "run_program.h"

#include "folder.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <sstream>

std::string RunResult::ErrorText() const
{
	std::string text;
	for (const std::string& line : errors)
		text += line + "\n";
	return text;
}

std::vector<char*> ExecArguments(const std::vector<std::string>& argv)
{
	std::vector<char*> args;
	args.reserve(argv.size() + 1);
	for (const std::string& arg : argv)
		args.push_back(const_cast<char*>(arg.c_str()));
	args.push_back(nullptr);
	return args;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
	const std::function<void()>& prepare, const std::function<void(int)>& watch)
{
	TempDir capture;
	const std::string outFile = capture.File("out");
	const std::string errorFile = capture.File("err");
	std::vector<char*> args = ExecArguments(argv);
	pid_t pid = fork();
	if (pid == 0)
	{
		int null = open("/dev/null", O_RDONLY);
		int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int error = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (null < 0 || out < 0 || error < 0 || chdir(workDir.c_str()) != 0)
			_exit(126);
		dup2(null, 0);
		dup2(out, 1);
		dup2(error, 2);
		// One locale for all runs, so that wine maps 16-bit names to the same file names.
		setenv("LC_ALL", "C.UTF-8", 1);
		// Runs after the redirections, so that prepare can replace standard input again, as
		// FeedThroughAPipe does. If it calls _exit, that code becomes the result's exitCode.
		if (prepare)
			prepare();
		execvp(args[0], args.data());
		_exit(127);
	}
	if (pid > 0 && watch)
		watch(static_cast<int>(pid));
	int status = 0;
	// A watch must leave the child unreaped: otherwise waitpid fails here and the result is -1, as
	// for a failed fork.
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return {-1, "", {"cannot run " + argv[0]}};
	RunResult result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFileBytes(outFile), {}};
	std::istringstream errors(ReadFileBytes(errorFile));
	for (std::string line; std::getline(errors, line);)
		result.errors.push_back(line);
	return result;
}

void LimitOpenFiles(unsigned long soft, unsigned long hard)
{
	const struct rlimit limit = {soft, hard};
	if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
		_exit(125);
}

void FeedThroughAPipe(const std::string& path)
{
	int file = open(path.c_str(), O_RDONLY);
	int ends[2];
	if (file < 0 || pipe(ends) != 0)
		_exit(125);
	pid_t writer = fork();
	if (writer < 0)
		_exit(125);
	if (writer == 0)
	{
		close(ends[0]);
		char buffer[65536];
		// A pipe may take fewer bytes than offered, so the inner loop goes on from done until the
		// whole block is written.
		for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;)
			for (ssize_t done = 0; done < n;)
			{
				const ssize_t written = write(ends[1], buffer + done, static_cast<std::size_t>(n - done));
				if (written <= 0)
					_exit(1);
				done += written;
			}
		_exit(0);
	}
	close(file);
	// The program must hold no write end of its own input, or it would never see the end of it
	// once the writer exits.
	close(ends[1]);
	dup2(ends[0], 0);
	close(ends[0]);
}

// The filter's jumps count the instructions to skip: a call other than openat skips 4 and lands on
// ALLOW, and an openat whose flags lack __O_TMPFILE skips 1 to the same place.
void RefuseUnnamedFiles()
{
	// O_TMPFILE is __O_TMPFILE with O_DIRECTORY, which alone opens a folder as ever.
	sock_filter filter[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 4),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
		BPF_STMT(BPF_ALU | BPF_AND | BPF_K, __O_TMPFILE),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __O_TMPFILE, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
	// Without the no-new-privileges flag set first, the kernel refuses a filter from an
	// unprivileged process.
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
		_exit(125);
}
