// The stub's application class: the whole run happens in InitInstance.
#pragma once

#include "framework/afxwin.h"

class CExtractApp : public CWinApp
{
public:
	CExtractApp() : CWinApp(nullptr) {}

	// Locates the package, stages its payload, extracts the entries and removes the staging
	// file. Sets the exit code (0 when every step did its whole job, else 1, each problem
	// reported on standard error) and returns FALSE, which ends the run.
	BOOL InitInstance() override;
};
