// Progress on a terminal: the producer, run on a pseudo-terminal of its own, draws figures
// that move inside one large entry, against the totals the work will reach, and clears the
// line at the end, an interrupt included, before any note that closes the run.
//
// The drawing is timed by the clock, so the test holds the program still at two chosen
// points inside the large entry, at the very system call that reaches each, longer than the
// quiet start and the pause between two draws: each time it goes on, it must draw the
// figures of that point.
#include "support/folder.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/watched_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::uintmax_t kFirstStop = 16 * 1024 * 1024;
const std::uintmax_t kSecondStop = 96 * 1024 * 1024;

struct TerminalRun
{
	int status = 0;      // as waitpid gives it
	std::string screen;  // everything the program wrote to its terminal
};

void ReadAvailable(int master, std::string& screen)
{
	char buffer[4096];
	for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
		screen.append(buffer, static_cast<std::size_t>(n));
}

// Runs argv in workDir on a terminal of its own and holds it still at the two stops of the
// file being made (prefix in watched); ends it by SIGINT at the second stop when interrupt.
TerminalRun RunOnTerminal(const std::vector<std::string>& argv, const fs::path& workDir, const fs::path& watched,
	const std::string& prefix, bool interrupt)
{
	TerminalRun run;
	int master = -1;
	std::vector<char*> args = ExecArguments(argv);
	pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
	if (pid == 0)
	{
		if (chdir(workDir.c_str()) != 0)
			_exit(126);
		AllowHolding();
		execv(args[0], args.data());
		_exit(127);
	}
	if (pid < 0)
		return run;
	fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
	const std::uintmax_t stops[] = {kFirstStop, kSecondStop};
	const useconds_t holds[] = {700 * 1000, 200 * 1000};
	{
		HeldProgram program(pid);
		for (int i = 0; i < 2; ++i)
		{
			if (!program.HoldWhen([&] {
					ReadAvailable(master, run.screen);
					return HasGrownFileOf(pid, watched, prefix, stops[i]);
				}))
				break;
			usleep(holds[i]);
		}
		if (interrupt)
			kill(pid, SIGINT);
	}
	while (!HasEnded(pid))
	{
		ReadAvailable(master, run.screen);
		usleep(1000);
	}
	ReadAvailable(master, run.screen);
	waitpid(pid, &run.status, 0);
	close(master);
	return run;
}

struct Figures
{
	unsigned files;
	double done;
	double total;
};

// The figures of every line drawn, in order.
std::vector<Figures> DrawnFigures(const std::string& screen, const std::string& verb)
{
	std::vector<Figures> figures;
	const std::string start = "selfpack: " + verb + " ";
	for (std::size_t at = screen.find(start); at != std::string::npos; at = screen.find(start, at + 1))
	{
		std::string line = screen.substr(at + start.size(), screen.find('\r', at) - at - start.size());
		Figures f{};
		unsigned totalFiles = 0;
		if (std::sscanf(line.c_str(), "%u of %u files, %lf of %lf MiB", &f.files, &totalFiles, &f.done, &f.total) ==
				4 ||
			std::sscanf(line.c_str(), "%u files, %lf of %lf MiB", &f.files, &f.done, &f.total) == 3)
			figures.push_back(f);
	}
	return figures;
}

struct ProgressCase
{
	const char* name;
	std::vector<std::string> args;
	const char* watched;  // the folder of the file being made
	const char* prefix;   // its name's start; empty: a new file, without a name while written
	const char* verb;
	const char* totalLine;  // what a line says of the totals
	bool interrupt;
	const char* notes = "";  // the lines the run ends with, each on a line of its own after the cleared one
};

class ProgressLine : public testing::TestWithParam<ProgressCase>
{
};

TEST_P(ProgressLine, MovesInsideALargeEntryAndIsClearedAtTheEnd)
{
	const ProgressCase& c = GetParam();
	TempDir dir;
	MakeLargeInputs(dir.Path() / "in");
	// Packed last, so that create's total of bytes is the sum, not what the last file holds.
	WriteFileBytes(dir.Path() / "z.txt", "z");
	RunResult made = RunProgram({SELFPACK_TOOL, "create", "--target", "linux", "-o", "pack", "in"}, dir.Path());
	ASSERT_EQ(made.exitCode, 0) << made.ErrorText();
	fs::create_directory(dir.Path() / "out");
	std::vector<std::string> argv = c.args;
	argv.insert(argv.begin(), SELFPACK_TOOL);
	TerminalRun run = RunOnTerminal(argv, dir.Path(), dir.Path() / c.watched, c.prefix, c.interrupt);

	if (c.interrupt)
		EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << run.status;
	else
		EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << run.screen;
	EXPECT_NE(run.screen.find(c.totalLine), std::string::npos) << run.screen;
	// A line after each stop it went on from, inside the large entry with the small one done
	// (a slow machine may draw more before the first stop); after the interrupt it stops
	// without another.
	const double kMiB = 1024 * 1024;
	bool afterFirst = false;
	bool afterSecond = false;
	for (const Figures& f : DrawnFigures(run.screen, c.verb))
	{
		bool inside = f.files == 1 && f.done < f.total;
		afterFirst = afterFirst || (inside && f.done >= kFirstStop / kMiB - 1 && f.done < kSecondStop / kMiB);
		afterSecond = afterSecond || (inside && f.done >= kSecondStop / kMiB - 1);
	}
	EXPECT_TRUE(afterFirst) << run.screen;
	EXPECT_TRUE(afterSecond || c.interrupt) << run.screen;
	// Cleared: spaces over the last line, and the cursor back at its start, before any note.
	const std::string notes = c.notes;
	ASSERT_GE(run.screen.size(), notes.size());
	EXPECT_EQ(run.screen.substr(run.screen.size() - notes.size()), notes) << run.screen;
	run.screen.resize(run.screen.size() - notes.size());
	std::size_t last = run.screen.rfind('\r');
	ASSERT_NE(last, std::string::npos);
	std::size_t before = run.screen.rfind('\r', last - 1);
	ASSERT_NE(before, std::string::npos);
	EXPECT_EQ(run.screen.substr(before + 1, last - before - 1).find_first_not_of(' '), std::string::npos) << run.screen;
	EXPECT_EQ(run.screen.substr(last + 1), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressLine,
	testing::Values(ProgressCase{"Create", {"create", "--target", "linux", "-o", "again", "in", "z.txt"}, ".", "",
						"packed", "of 3 files, ", false},
		ProgressCase{"CreateWithANote",
			{"create", "--target", "linux", "--exclude", "x/y", "-o", "again", "in", "z.txt"}, ".", "", "packed",
			"of 3 files, ", false,
			"selfpack: --exclude 'x/y': no path as given matches it, so it left out nothing\r\n"},
		ProgressCase{"Extract", {"extract", "-C", "out", "pack"}, "out", "", "extracted", "of 2 files, ", false},
		ProgressCase{
			"InterruptedExtract", {"extract", "-C", "out", "pack"}, "out", "", "extracted", "of 320.0 MiB", true}),
	[](const testing::TestParamInfo<ProgressCase>& c) { return std::string(c.param.name); });

}  // namespace
