#include "temp_dir.h"

#include "platform/platform.h"

#include <atomic>
#include <system_error>

TempDir::TempDir()
{
	// The process id keeps parallel test processes apart, the counter the directories of one.
	static std::atomic<unsigned> s_nNext{0};
	const std::filesystem::path base = std::filesystem::temp_directory_path();
	for (;;)
	{
		m_path = base / ("selfpack-test-" + std::to_string(SysGetProcessId()) + "-" + std::to_string(s_nNext++));
		if (std::filesystem::create_directory(m_path))
			return;
	}
}

TempDir::~TempDir()
{
	std::error_code error;
	std::filesystem::remove_all(m_path, error);
}
