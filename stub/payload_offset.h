// The stub's own size on disk, where its payload begins. The build links the stub once to
// measure it, then again with the measured value in this record (see cmake/).
#pragma once

#include "archive/endian.h"
#include "archive/payload.h"

extern const PAYLOAD_STUB_RECORD g_payloadStatementRecord;

#define PAYLOAD_OFFSET (DecodeFixed32(g_payloadStatementRecord.statement.abOffset))
