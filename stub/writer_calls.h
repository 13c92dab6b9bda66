// The system calls by which the writer puts a file over another: the close's report asked
// before the rename, the sync and the rename. The writer makes them through this one table,
// which holds the platform's own calls, so that a test can put a failing call in the place of
// one on either platform: faults that no tracer reaches in a Windows run (under wine) are
// tested as those on Linux are.
#pragma once

#include "platform/platform.h"

struct WRITER_CALLS
{
	int (*pfnCheckClose)(SysFile hFile);
	int (*pfnFlushFilesToDisk)(const SysFile* phFiles, std::size_t nCount);
	int (*pfnRenameHeldIn)(SysFolder hFolder, const char* pszFrom, SysFile hFile, const char* pszTo, bool* pbReplaced);
};

// SysCheckClose, SysFlushFilesToDisk and SysRenameHeldIn, unless a test has replaced one.
extern WRITER_CALLS g_writerCalls;
