/*
 * Runs the whole extraction at startup and turns logged problems into the exit code.
 */
#include "extract_app.h"

#include "platform/platform.h"
#include "stub/extract.h"

CExtractApp theApp;

BOOL CExtractApp::InitInstance()
{
	CProblemLog log;
	ExtractSelf(AfxGetModulePath, SysOpenOwnImage, log);
	m_msgCur.wParam = log.HasProblems() ? 1 : 0;
	return FALSE;
}
