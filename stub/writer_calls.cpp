#include "writer_calls.h"

WRITER_CALLS g_writerCalls = {SysCheckClose, SysFlushFilesToDisk, SysRenameHeldIn};
