/*
 * Reads the engine settings file, falling back from the file to its ".bak" copy and then to an
 * empty SETTINGS document, and reports in READING which one was taken and why each earlier try
 * failed.
 */
#include "dovrane/SettingsDocument.h"

const char16_t CSettingsDocument::kDeclaration[] = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";

bool CSettingsDocument::Read(LPCWSTR path, CXMLFile& file, CString& error) {
    if (!file.Load(path)) {
        error = file.GetError();
        return false;
    }
    if (!file.GetMarkup().FindElement(u"SETTINGS")) {
        error = u"<SETTINGS> tag not found";
        return false;
    }
    error.Empty();
    return true;
}

CSettingsDocument::READING CSettingsDocument::Load(LPCWSTR path, CXMLFile& file) {
    READING reading;
    if (Read(path, file, reading.fileError)) {
        reading.source = SOURCE_FILE;
    } else if (Read(CString(path) + u".bak", file, reading.backupError)) {
        reading.source = SOURCE_BACKUP;
    } else {
        // Neither read worked, so the caller still gets a SETTINGS document to work in, and source
        // stays SOURCE_EMPTY.
        MakeEmpty(file.GetMarkup());
    }
    return reading;
}

void CSettingsDocument::MakeEmpty(CMarkup& xml) {
    xml.SetDocument(kDeclaration);
    xml.AddElement(u"SETTINGS");
}
