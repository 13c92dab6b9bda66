// Progress of a long create or extract, as one line on standard error that is redrawn in
// place. Shown only when standard error is a terminal and only once the work has taken
// longer than a moment; scripts and logs never see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace selfpack {

class Progress
{
public:
	// The totals the whole job will have reached when done; totalFiles is 0 when not known
	// in advance. Never shown when not wanted (as when names are listed on the terminal).
	Progress(std::string verb, unsigned totalFiles, std::uint64_t totalBytes, bool wanted = true);
	// Clears the line, if one was drawn: also when an interrupt or a failure ends the job.
	~Progress();
	Progress(const Progress&) = delete;
	Progress& operator=(const Progress&) = delete;

	// Redraws the line, at most ten times a second.
	void Update(unsigned files, std::uint64_t bytes);

private:
	std::string verb_;
	unsigned totalFiles_;
	std::uint64_t totalBytes_;
	bool enabled_;
	std::chrono::steady_clock::time_point start_;
	std::chrono::steady_clock::time_point lastDrawn_;
	std::size_t drawnWidth_ = 0;
};

}  // namespace selfpack
