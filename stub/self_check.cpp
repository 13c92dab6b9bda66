#include "self_check.h"

#include "stub/payload_offset.h"

#include <cstring>

BOOL CPayloadCheck::ReadRecord(SysFile hOwn, const CString& strOwnFile, CProblemLog& log)
{
	CFile file(hOwn);
	const PAYLOAD_STATEMENT statement = DecodePayloadStatement(g_payloadStatementRecord);
	if (statement.bStated)
		m_nPayloadLength = statement.nPayloadLength;
	INTEGRITY_RECORD& record = m_record;
	LPCSTR pszDamage = nullptr;
	INTEGRITY_STATE state;
	try
	{
		// Only a package that states nothing needs the file's end and its table, to find its
		// record by.
		INTEGRITY_END end = {};
		if (!statement.bStated)
		{
			ULONGLONG nCertificateTable = 0;
			ULONGLONG nCertificateTableSize = 0;
			BOOL bCertificateTable = ReadCertificateTable(file, &nCertificateTable, &nCertificateTableSize);
			end = IntegrityRecordEnd(
				file.GetLength(), PAYLOAD_OFFSET, bCertificateTable, nCertificateTable, nCertificateTableSize);
		}
		state = ReadIntegrityRecord(file, PAYLOAD_OFFSET, statement, end, record, &pszDamage);
		// A tree part that cannot be trusted is the package's damage, as its record is.
		if (state != INTEGRITY_MALFORMED)
		{
			const INTEGRITY_STATE treeState = ReadStatedTreePart(file, PAYLOAD_OFFSET, statement,
				state == INTEGRITY_PRESENT ? record.abRecordDigest : nullptr, m_tree, &pszDamage);
			m_bTree = treeState == INTEGRITY_PRESENT;
			if (treeState == INTEGRITY_MALFORMED)
				state = INTEGRITY_MALFORMED;
		}
	}
	catch (CException* e)
	{
		log.ReportException(&strOwnFile, "cannot read the package", *e);
		e->Delete();
		return FALSE;
	}
	if (state == INTEGRITY_MALFORMED)
	{
		log.Report(&strOwnFile, PACKAGE_DAMAGED, pszDamage);
		return FALSE;
	}
	m_bRecord = state == INTEGRITY_PRESENT;
	if (m_bRecord)
	{
		m_digest.Reset(record.nOffset - PAYLOAD_OFFSET);
		std::memcpy(m_abExpected, record.abPayloadDigest, DIGEST_SIZE);
	}
	return TRUE;
}

BOOL CPayloadCheck::Matches(const CString& strOwnFile, CProblemLog& log) const
{
	if (m_digest.Matches(m_abExpected))
		return TRUE;
	log.Report(&strOwnFile, PACKAGE_DAMAGED, PAYLOAD_DIGEST_MISMATCH);
	return FALSE;
}

ULONGLONG CPayloadCheck::PayloadEnd() const
{
	if (m_nPayloadLength != ~0ULL)
		return m_nPayloadLength;
	return m_bRecord ? m_record.nOffset - PAYLOAD_OFFSET : UNKNOWN_PAYLOAD_END;
}
