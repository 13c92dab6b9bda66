// The name of the staging file, which the run makes beside the package and which the name rule
// therefore never lets an entry take.
#pragma once

#define STAGING_FILE_NAME "temp.tmp"
