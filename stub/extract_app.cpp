#include "extract_app.h"

#include "platform/platform.h"
#include "stub/extract.h"
#include "stub/self_location.h"

CExtractApp theApp;

BOOL CExtractApp::InitInstance()
{
	CProblemLog log;
	// Nothing raised escapes: a failure outside the entry loop's own handling is one more
	// reported problem, never an abnormal end with the runtime's error box.
	try
	{
		SELF_LOCATION self;
		LocateSelf(AfxGetModulePath(), m_pszHelpFilePath, m_pszAppName, SYS_PATH_SEPARATOR, SYS_EXE_EXTENSION, self);
		ExtractPackage(self, log);
	}
	catch (CException* e)
	{
		log.ReportException(nullptr, "cannot extract", *e);
		e->Delete();
	}
	m_msgCur.wParam = log.HasProblems() ? 1 : 0;
	return FALSE;
}
