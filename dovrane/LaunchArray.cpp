/*
 * Reads and writes the launch items of a settings document. Load reads the file through
 * CSettingsDocument::Load and passes its markup to ReadItems, which appends items until ReadXml
 * stops. Save writes every item at the markup's current position and then saves the whole file.
 */
#include "dovrane/LaunchArray.h"

#include <cstdio>

#include "platform/base/TextConvert.h"

int CLaunchArray::Load(LPCWSTR path, CXMLFile& file, CString& error, CSettingsDocument::READING* reading) {
    const CSettingsDocument::READING read = CSettingsDocument::Load(path, file);
    if (reading) *reading = read;
    const int result = ReadItems(file.GetMarkup(), error);
    if (result == LOAD_OK) return LOAD_OK;
    // Only a failed load gets here. The error goes to standard output as UTF-8 and is flushed at
    // once.
    std::fputs((zbw::ToUtf8(error) + "\n").c_str(), stdout);
    std::fflush(stdout);
    return result;
}

int CLaunchArray::ReadItems(CMarkup& xml, CString& error) {
    error.Empty();
    CLaunchItem item;
    while (item.ReadXml(xml, &error)) Add(item);
    // An empty error after the loop means ReadXml simply ran out of ITEM elements.
    return error.IsEmpty() ? LOAD_OK : LOAD_ITEM_REFUSED;
}

int CLaunchArray::Save(CXMLFile& file, LPCWSTR path, CString& error) const {
    CMarkup& xml = file.GetMarkup();
    for (INT_PTR i = 0; i < GetSize(); ++i) {
        if (!GetAt(i).WriteXml(xml)) {
            error = u"Unable to add the ITEM elements to the XML document";
            return SAVE_NOT_WRITTEN;
        }
    }
    if (!file.Save(path, xml.GetDoc())) {
        error = file.GetError();
        return SAVE_NOT_WRITTEN;
    }
    error.Empty();
    return SAVE_OK;
}
