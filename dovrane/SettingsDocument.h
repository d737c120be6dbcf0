// CSettingsDocument: how the engine settings file is read and begun: the file, else its ".bak"
// copy (the save writes one beside it), else an empty SETTINGS document with the declaration
// the save writes. Both passes of the settings load (server values, profiles) read through it,
// and so does the save's check of a file it is about to write over.
// A file counts as read only when it parses and its top-level element is SETTINGS: a file that
// parses into anything else holds nothing the engine can use, and is as unreadable as a broken
// one. Every document it hands out has SETTINGS current, with no current child.
// Stateless; any thread, one document per caller.
#pragma once

#include "common/XMLFile.h"
#include "platform/base/CString.h"

class CSettingsDocument {
   public:
    // The XML declaration at the head of every settings file written.
    static const char16_t kDeclaration[];

    enum SOURCE { SOURCE_FILE, SOURCE_BACKUP, SOURCE_EMPTY };
    // What a load took, and why each try before it failed.
    struct READING {
        SOURCE source = SOURCE_EMPTY;
        CString fileError;
        CString backupError;
    };

    // Loads path alone into file; false with error set when it cannot be read.
    static bool Read(LPCWSTR path, CXMLFile& file, CString& error);
    // Loads path into file, else path + ".bak", else makes the empty document.
    static READING Load(LPCWSTR path, CXMLFile& file);
    // A new document of the declaration and an empty SETTINGS element, which is current.
    static void MakeEmpty(CMarkup& xml);
};
