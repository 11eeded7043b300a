// `qor-host check-imports PLUGIN LIBRARY...`: before the plug-in goes into a
// host, checks its import table against the host's and the vendor's real
// libraries (import_check.h). It reads the files and loads none of them, so
// it runs on Windows and Linux alike and needs no other tool. The report is
// printed, and with --json written as JSON with the same content.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "modules/import_check.h"
#include "report/demo_report.h"

namespace qorhost {

namespace {

// Writes the items straight into the caller's stream, with the separator before each item except
// the first, so an empty list gives [] and no trailing comma can arise. No quotes are added here:
// JsonText has to return each item already quoted.
void JsonList(std::ostringstream& j, const std::vector<std::string>& items) {
    j << "[";
    for (std::size_t i = 0; i < items.size(); ++i) j << (i ? ", " : "") << JsonText(items[i]);
    j << "]";
}

// An empty string stands for "does not apply" and comes out as the bare word null, without quotes.
// A reader of the JSON therefore never sees "" from a field written through this function.
std::string JsonOrNull(const std::string& strText) { return strText.empty() ? "null" : JsonText(strText); }

// Every field in every entry, null where it does not apply (by ordinal: no
// name; by name: no ordinal), as in the other reports.
void JsonEntries(std::ostringstream& j, const std::vector<ImportEntry>& entries, const char* pszIndent) {
    // No line break is written before the closing bracket, so an empty vector gives [] on one
    // line, while each entry starts a line of its own at the caller's indent.
    j << "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ImportEntry& e = entries[i];
        j << (i ? "," : "") << "\n" << pszIndent << "{\"status\": \"" << (e.bPresent ? "ok" : "missing") << "\"";
        // Both branches write the same four keys in the same order, which keeps the entries
        // uniform. A key added to one branch has to be added to the other, with null where it has
        // no meaning.
        if (e.bByOrdinal)
            j << ", \"ordinal\": " << e.nOrdinal << ", \"operation\": " << JsonOrNull(e.strSdkOperation)
              << ", \"name\": null, \"readable\": null";
        else
            j << ", \"ordinal\": null, \"operation\": null, \"name\": " << JsonText(e.strName)
              << ", \"readable\": " << JsonOrNull(e.bUnread ? std::string() : e.strReadable);
        // Written for ordinal entries and present names too; with no near misses the array is just
        // empty, so the key is there in every entry.
        j << ", \"other_signatures\": [";
        for (std::size_t k = 0; k < e.nearMisses.size(); ++k) {
            const NearMiss& m = e.nearMisses[k];
            j << (k ? ", " : "") << "{\"name\": " << JsonText(m.strName) << ", \"readable\": " << JsonText(m.strReadable)
              << ", \"differences\": ";
            JsonList(j, m.differences);
            j << "}";
        }
        j << "]}";
    }
    j << "]";
}

// Builds the whole document by hand as one string, so each piece of text has to carry the comma or
// bracket that joins it to the next. files[0] is read without a check: the caller must pass at
// least the plug-in's path, which RunCheckImports ensures by its operand count.
std::string ReportJson(const ImportReport& r, const std::vector<std::string>& files) {
    std::ostringstream j;
    j << "{\n  \"format\": \"qor-host check-imports\",\n  \"format_version\": 1,\n  \"command\": \"qor-host "
         "check-imports\",\n  \"tool\": {\"name\": \"qor-host\", \"version\": "
      << JsonText(ToolVersion()) << "},\n  \"plugin\": {\"file\": " << JsonText(r.strPlugin) << ", \"path\": "
      << JsonText(files[0]) << ", \"bits\": " << (r.b64Bit ? 64 : 32) << ", \"file_version\": "
      << JsonOrNull(r.strFileVersion) << ", \"libraries\": " << r.nLibraries
      << "},\n  \"libraries\": [";
    for (std::size_t i = 0; i < r.libraries.size(); ++i) {
        const LibraryCheck& c = r.libraries[i];
        // The likeness and the setting count only for a library taken under another file name. For
        // a library with the expected name both are forced to null, even if the strings hold
        // something.
        j << (i ? "," : "") << "\n    {\"library\": " << JsonText(c.strLibrary) << ", \"path\": " << JsonText(c.strPath)
          << ", \"other_file_name\": " << (c.bOtherName ? "true" : "false") << ", \"likeness\": "
          << JsonOrNull(c.bOtherName ? c.strLikeness : std::string()) << ", \"setting\": "
          << JsonOrNull(c.bOtherName ? c.strNameSetting : std::string());
        // The total is the size of the list that follows, not a stored count: five imports with
        // four found give present 4 and imports_total 5.
        j << ", \"present\": " << c.nPresent << ", \"imports_total\": " << c.imports.size() << ",\n     \"imports\": ";
        JsonEntries(j, c.imports, "       ");
        j << ",\n     \"class_renames\": [";
        for (std::size_t k = 0; k < c.renames.size(); ++k) {
            const ClassRename& n = c.renames[k];
            j << (k ? ", " : "") << "{\"class\": " << JsonText(n.strFrom) << ", \"exported_as\": " << JsonText(n.strTo)
              << ", \"members\": " << n.nMembers << ", \"setting\": " << JsonOrNull(n.strSetting) << "}";
        }
        j << "],\n     \"missing_under_renames\": ";
        // Same entry format as the imports above, so a reader can use one parser for both lists.
        JsonEntries(j, c.missingUnderRenames, "       ");
        j << ",\n     \"runtime\": " << JsonOrNull(c.strRuntime) << "}";
    }
    j << "\n  ],\n  \"unrelated_files\": ";
    JsonList(j, r.unrelated);
    j << ",\n  \"not_given\": ";
    JsonList(j, r.notGiven);
    j << ",\n  \"allow_unchecked\": " << (r.bAllowUnchecked ? "true" : "false") << ",\n  \"windows_libraries\": ";
    JsonList(j, r.windowsOwn);
    // This is the same nStatus that RunCheckImports returns, so the JSON and the process's exit
    // status agree.
    j << ",\n  \"missing\": " << r.nMissing << ",\n  \"result\": " << JsonText(r.strResult)
      << ",\n  \"exit_status\": " << r.nStatus << "\n}\n";
    return j.str();
}

int RunCheckImports(const Arguments& args) {
    const std::vector<std::string>& files = args.Operands();
    // Must come before the operands are split below: files[0] and files.begin() + 1 rely on it.
    if (files.size() < 2) throw UsageError("needs the plug-in and at least one library");
    std::string strJson = ReportFileOption(args, "json");
    ImportReport report;
    std::string why;
    // The first operand is the plug-in and the rest are the libraries: P A B checks P against A
    // and B. A false return means the check itself could not be done, with the reason in why;
    // missing imports are no failure here but show in report.nStatus.
    if (!CheckImports(files[0], std::vector<std::string>(files.begin() + 1, files.end()), args.Has("allow-unchecked"),
                      &report, &why)) {
        // On this path neither the text report nor the JSON file is written.
        std::fprintf(stderr, "qor-host check-imports: %s\n", why.c_str());
        return kExitUsage;
    }
    // The report goes through "%s" because it carries names read from files, and a percent sign in
    // one must not be taken as a format.
    PrintAlways("%s", ImportReportText(report).c_str());
    if (!strJson.empty()) WriteOutputFile(strJson, "JSON report", ReportJson(report, files));
    return report.nStatus;
}

}  // namespace

const CommandDef& CheckImportsCommand() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid for callers that hold on to it.
    static const CommandDef command = {
        "check-imports",
        "checks the plug-in's imports against the host's and the vendor's libraries",
        "PLUGIN is QOR_RIVurAzivuz.dll; each LIBRARY a DLL by path (QOR_NetClient.dll,\n"
        "QOR_DevConfig.dll, netsdk.dll, playsdk.dll), matched to the plug-in's imports\n"
        "by file name without regard to case, as Windows matches them; a file of\n"
        "another name that exports what the plug-in imports from one of them is taken\n"
        "for it and named. For each, every name the plug-in imports is listed as ok or\n"
        "missing (Microsoft's decorated names with their readable form, and for a\n"
        "missing member the library's members of that name with another signature and\n"
        "what differs), and every ordinal it imports from netsdk.dll with the SDK\n"
        "operation it stands for. For the host library it also tells the C-runtime\n"
        "set-up and how the plug-in puts its object on the heap the host frees into.\n"
        "When the host's classes or library have other names, it names the build\n"
        "setting (QOR_HOST_STRING_CLASS, QOR_HOST_CLIENT_CLASS, QOR_HOST_LIBRARY) that\n"
        "fits them. Windows's own libraries (kernel32.dll, ws2_32.dll, ...) are not\n"
        "checked.\n\n"
        "exit status: 0 every library the plug-in imports from was given and has every\n"
        "import; 1 something is missing, a library was given under another name, or a\n"
        "library was not given (unless --allow-unchecked); 2 wrong arguments or a file\n"
        "that is no Windows module.",
        {{"allow-unchecked", nullptr,
          "check only the libraries given: one the plug-in imports from and that was not given is listed, "
          "not counted",
          false},
         {.pszName = "json",
          .pszValue = "FILE",
          .pszHelp = "write the report as JSON as well (UTF-8; the same content as the text); - for standard "
                     "output, the text then going to standard error",
          .bRequired = false,
          .file = FileUse::kWrites}},
        &RunCheckImports,
        "PLUGIN LIBRARY...",
        true,
    };
    return command;
}

}  // namespace qorhost
