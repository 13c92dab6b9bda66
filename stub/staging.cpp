#include "staging.h"

#include "platform/platform.h"
#include "stub/payload_offset.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A C library stream, closed when it goes out of scope unless closed before.
class CStream
{
public:
	explicit CStream(std::FILE* pFile) : m_pFile(pFile) {}
	~CStream()
	{
		if (m_pFile != nullptr)
			std::fclose(m_pFile);
	}
	CStream(const CStream&) = delete;
	CStream& operator=(const CStream&) = delete;

	std::FILE* Get() const { return m_pFile; }
	// Returns 0, or the C library's error number.
	int Close()
	{
		std::FILE* pFile = m_pFile;
		m_pFile = nullptr;
		return std::fclose(pFile) == 0 ? 0 : errno;
	}

private:
	std::FILE* m_pFile;
};

// Creates the staging file as a new file, removing an old file or link of that name first,
// so that the copy never writes through a link. Returns 0 or the system's error code.
int CreateStagingFile(SysFolder hFolder, std::FILE** ppStream)
{
	SysFile hFile = SYS_NO_FILE;
	int nError = SysCreateNewIn(hFolder, STAGING_FILE_NAME, &hFile);
	if (SysErrorIsExists(nError) && SysRemoveIn(hFolder, STAGING_FILE_NAME) == 0)
		nError = SysCreateNewIn(hFolder, STAGING_FILE_NAME, &hFile);
	if (nError != 0)
		return nError;
	*ppStream = SysOpenWriteStream(hFile);
	if (*ppStream == nullptr)
	{
		nError = errno != 0 ? errno : ENOMEM;
		SysRemoveIn(hFolder, STAGING_FILE_NAME);
		return nError;
	}
	return 0;
}

// Large stream buffers: the copy's small chunks would otherwise cost a system call per few
// kilobytes on each side.
void SetStreamBuffer(std::FILE* pStream, CHeapBlock& buffer)
{
	std::setvbuf(pStream, reinterpret_cast<char*>(buffer.GetData()), _IOFBF, STAGING_STREAM_BUFFER_SIZE);
}

}  // namespace

BOOL StagePayload(const CString& strOwnFile, SysFolder hFolder, const CString& strStagingPath, CProblemLog& log)
{
	// Every buffer is had before the staging file exists, so that a memory failure leaves
	// none behind. The streams' buffers outlive the streams, which are closed first.
	CHeapBlock ownBuffer(STAGING_STREAM_BUFFER_SIZE);
	CHeapBlock stagingBuffer(STAGING_STREAM_BUFFER_SIZE);
	CHeapBlock buffer(STAGING_CHUNK_SIZE);
	CStream own(std::fopen(strOwnFile, "rb"));
	if (own.Get() == nullptr)
	{
		log.Report(&strOwnFile, "cannot open the package", std::strerror(errno));
		return FALSE;
	}
	SetStreamBuffer(own.Get(), ownBuffer);
	std::fseek(own.Get(), static_cast<long>(PAYLOAD_OFFSET), SEEK_SET);

	std::FILE* pStaging = nullptr;
	int nError = CreateStagingFile(hFolder, &pStaging);
	if (nError != 0)
	{
		log.ReportSystemError(&strStagingPath, "cannot create the staging file", nError);
		return FALSE;
	}
	CStream staging(pStaging);
	SetStreamBuffer(staging.Get(), stagingBuffer);

	BOOL bShort = FALSE;
	std::size_t nRead;
	do
	{
		nRead = std::fread(buffer.GetData(), 1, STAGING_CHUNK_SIZE, own.Get());
		if (std::fwrite(buffer.GetData(), 1, nRead, staging.Get()) != nRead && !bShort)
		{
			bShort = TRUE;
			log.Report(&strStagingPath, "cannot write the staging file", std::strerror(errno));
		}
	} while (nRead != 0);

	if (std::ferror(own.Get()))
		log.Report(&strOwnFile, "cannot read the package", std::strerror(errno));
	nError = staging.Close();
	if (nError != 0 && !bShort)
		log.Report(&strStagingPath, "cannot write the staging file", std::strerror(nError));
	return TRUE;
}

void RemoveStagingFile(SysFolder hFolder, const CString& strStagingPath, CProblemLog& log)
{
	int nError = SysRemoveIn(hFolder, STAGING_FILE_NAME);
	if (nError != 0)
		log.ReportSystemError(&strStagingPath, "cannot remove the staging file", nError);
}
