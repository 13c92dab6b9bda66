// The name of the staging file, which the run makes beside the package and which the name rule
// therefore never lets an entry take, and what a folder may already hold under it.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"

#define STAGING_FILE_NAME "temp.tmp"

// The staging file gives its room back in pieces of this many bytes (see CStagingFile): small
// payloads are never given back in part, as the first piece goes only once the reader has
// passed this many bytes.
const UINT STAGING_RELEASE_SIZE = 4 * 1024 * 1024;

// What a folder holds under STAGING_FILE_NAME before a run makes its staging file there.
enum STAGING_NAME_STATE
{
	STAGING_NAME_FREE,
	// The staging file of a run of the package that ended before it removed it: its bytes
	// are the start of the payload, with holes (zeros) where pieces were given back.
	STAGING_NAME_LEFTOVER,
	// The staging file of a run that holds it still (SysOpenToRemoveIn).
	STAGING_NAME_IN_USE,
	// Anything else (a user's file, a link, a folder), which no run may destroy.
	STAGING_NAME_TAKEN
};

// Looks at what hFolder holds under pszName (STAGING_FILE_NAME, or the name the folder lists it
// by where the run's system takes names in any letter case for it), against the payload of the
// package open as hPackage: nPayloadLength bytes from nPayloadOffset (~0ULL: to the end of the file), of
// which a run stages as many as the package has. *phLeftover, when given, receives a
// leftover open, for SysRemoveHeldIn; otherwise it is closed. Returns 0, or the system's
// error code when the package could not be read. The run and check -C decide by this alone.
int LookAtStagingName(SysFolder hFolder, LPCSTR pszName, SysFile hPackage, ULONGLONG nPayloadOffset,
	ULONGLONG nPayloadLength, STAGING_NAME_STATE* pState, SysFile* phLeftover);

// How the run and check -C say that another run holds the folder, and that something else has
// the staging file's name.
#define FOLDER_IN_USE "the folder is in use by another run"
#define STAGING_NAME_TAKEN_BY_ANOTHER                                                                                  \
	"the folder holds a file of the staging file's name that no run of this package left: move it away"
