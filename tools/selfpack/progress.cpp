#include "progress.h"

#include "platform/platform.h"

#include <cstdio>

namespace selfpack {

namespace {

const auto kQuietPeriod = std::chrono::milliseconds(500);
const auto kRedrawPeriod = std::chrono::milliseconds(100);

double MiB(std::uint64_t bytes)
{
	return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

Progress::Progress(std::string verb, unsigned totalFiles, std::uint64_t totalBytes, bool wanted)
	: verb_(std::move(verb)), totalFiles_(totalFiles), totalBytes_(totalBytes),
	  enabled_(wanted && SysIsTerminal(stderr)), start_(std::chrono::steady_clock::now()), lastDrawn_(start_)
{
}

Progress::~Progress()
{
	// A width of 0 means nothing was drawn, so nothing is written.
	if (drawnWidth_ > 0)
		std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawnWidth_), "");
}

void Progress::Update(unsigned files, std::uint64_t bytes)
{
	if (!enabled_)
		return;
	auto now = std::chrono::steady_clock::now();
	if (now - start_ < kQuietPeriod || now - lastDrawn_ < kRedrawPeriod)
		return;
	lastDrawn_ = now;
	char ofFiles[32] = "";
	if (totalFiles_ > 0)
		std::snprintf(ofFiles, sizeof ofFiles, " of %u", totalFiles_);
	const bool one = (totalFiles_ > 0 ? totalFiles_ : files) == 1;
	int width = std::fprintf(stderr, "\rselfpack: %s %u%s file%s, %.1f of %.1f MiB", verb_.c_str(), files, ofFiles,
		one ? "" : "s", MiB(bytes), MiB(totalBytes_));
	std::fflush(stderr);
	if (width > 1)
		drawnWidth_ = static_cast<std::size_t>(width - 1);
}

}  // namespace selfpack
