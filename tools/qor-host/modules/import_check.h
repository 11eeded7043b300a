// The check an integrator runs before shipping the win32 plug-in into a
// host: every name and ordinal that QOR_RIVurAzivuz.dll imports from the
// host's libraries and the vendor's SDKs must be exported by the library of
// that file name, or Windows refuses to load the plug-in. It also reads the
// host library's C-runtime set-up (how the plug-in puts its object on the
// heap the host's release frees into), and recognises a host whose
// classes or library carry other names than the plug-in was built for,
// with the build setting that fits it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/pe_image.h"

namespace qorhost {

// How a host library gets its C run-time heap, read from its import table.
struct RuntimeSetup {
    enum Kind {
        kRuntimeDll,       // a C-runtime DLL whose heap functions it imports by name
        kRuntimeOrdinal,   // a C-runtime DLL whose heap functions it imports by ordinal only
        kStaticProcess,    // a static C runtime on the process heap (GetProcessHeap)
        kStaticPrivate,    // a static C runtime on a heap of its own (HeapCreate)
        kUnknown,          // no C runtime seen
    } kind = kUnknown;
    std::string strDll;                  // the runtime DLL, for the first two kinds
    std::vector<std::string> functions;  // heap functions imported (names, or "ordinal N")
    bool bDebug = false;                 // a debug runtime (a header in front of each block)
    // A static runtime whose file holds the debug heap's own texts: a static
    // debug runtime (/MTd), whose heap the plug-in cannot place its objects
    // on; the text found.
    std::string strStaticDebugText;
};

RuntimeSetup ReadRuntimeSetup(const PeImage& library);
// For a static set-up: looks into the library's file (its bytes as read)
// for the texts of a static debug runtime's heap.
void ReadStaticDebugRuntime(const std::vector<unsigned char>& fileBytes, RuntimeSetup* pSetup);
// One line: which runtime, and how the plug-in puts its object on the heap
// that the host frees into (in the words of the plug-in's heap finder,
// host/msvc/host_runtime.h).
std::string DescribeRuntime(const RuntimeSetup& setup);

// An export of the same class and member as a missing decorated name, with
// another signature, and what differs.
struct NearMiss {
    std::string strName;
    std::string strReadable;
    std::vector<std::string> differences;
};

// One import of the plug-in and whether the library has it.
struct ImportEntry {
    bool bPresent = false;
    bool bByOrdinal = false;
    std::uint16_t nOrdinal = 0;
    std::string strSdkOperation;  // for netsdk.dll's ordinals: "NETSDK_GetLastError (last error)"
    std::string strName;          // when by name
    std::string strReadable;      // a decorated name's readable form; empty for a plain name
    bool bUnread = false;         // a decorated name that cannot be read
    std::vector<NearMiss> nearMisses;
};

// A class whose members the library exports under another class name.
struct ClassRename {
    std::string strFrom, strTo;
    std::size_t nMembers = 0;
    std::string strSetting;  // "QOR_HOST_STRING_CLASS", "QOR_HOST_CLIENT_CLASS" or empty
};

// What the plug-in imports from one library, against the file given for it.
struct LibraryCheck {
    std::string strLibrary;  // as the plug-in's import table names it
    std::string strPath;     // the file given
    // The file has another name; it was taken for strLibrary by what it
    // exports (Windows would not find it: the plug-in names strLibrary).
    bool bOtherName = false;
    std::string strLikeness;     // why it was taken for it
    std::string strNameSetting;  // "QOR_HOST_LIBRARY" when the host library has another name
    std::vector<ImportEntry> imports;
    std::size_t nPresent = 0;
    bool bOrdinalsOnly = false;
    std::vector<ClassRename> renames;
    std::vector<ImportEntry> missingUnderRenames;  // still missing under the other class names
    std::string strRuntime;  // the host library's C-runtime set-up; empty for other libraries
    bool bHeapUnmatched = false;  // a runtime that cannot take the plug-in's objects (a static debug one)
};

struct ImportReport {
    std::string strPlugin;  // file name
    bool b64Bit = false;
    std::string strFileVersion;
    std::size_t nLibraries = 0;            // the plug-in imports from
    std::vector<LibraryCheck> libraries;   // each library checked, in the plug-in's order
    std::vector<std::string> notGiven;     // libraries the plug-in imports from that no file was given for
    std::vector<std::string> windowsOwn;   // Windows's own libraries (not checked)
    std::vector<std::string> unrelated;    // files given that the plug-in imports nothing from
    bool bAllowUnchecked = false;
    std::size_t nMissing = 0;  // imports missing, and libraries under another name
    int nStatus = 0;           // 0 all there and all given (or --allow-unchecked), 1 not
    std::string strHeapUnmatched;  // the host library whose runtime cannot take the plug-in's objects, if any
    std::string strResult;     // the last line
};

// Runs the check. False (exit status 2) with the reason in *pstrError when
// a file cannot be read as a Windows module. Status 0 only when every
// library the plug-in imports from (Windows's own aside) was given and has
// every import; with bAllowUnchecked a library not given is only listed.
bool CheckImports(const std::string& strPlugin, const std::vector<std::string>& libraries, bool bAllowUnchecked,
                  ImportReport* pReport, std::string* pstrError);
// The report as the command prints it.
std::string ImportReportText(const ImportReport& report);

}  // namespace qorhost
