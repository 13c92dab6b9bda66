#include "extract_app.h"

#include "stub/extract.h"

CExtractApp theApp;

BOOL CExtractApp::InitInstance()
{
	CProblemLog log;
	ExtractSelf(AfxGetModulePath, m_pszHelpFilePath, m_pszAppName, log);
	m_msgCur.wParam = log.HasProblems() ? 1 : 0;
	return FALSE;
}
