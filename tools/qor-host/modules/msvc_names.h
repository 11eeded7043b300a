// Microsoft's decorated C++ names, read back into the declaration they
// stand for ("??0CQorString@@QAE@XZ" is "public: __thiscall
// CQorString::CQorString(void)"), so a report can show what a missing name
// is. The readable form is the one llvm-undname prints, character for
// character (the test holds it against llvm-undname over the exports of
// real C++ runtime libraries): functions, operators and special members,
// data, virtual tables and run-time type records, templates with type,
// integer and symbol arguments, pointers to members, arrays, thunks and the
// back-references of the decoration. A name it cannot read whole (or with
// bytes after its end) is left as it stands.
//
// Class renames let the caller ask what a name would be if its classes had
// other names, so a library that exports a class's members under another
// class name can be recognised.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qorhost {

// Qualified class name as written in C++ ("ns::CHostText") to its new name.
using ClassRenames = std::map<std::string, std::string>;

// What a function's or variable's name says besides its name, each part as
// it reads in the declaration (renames applied), for telling two names of
// one member apart.
struct MsvcSignature {
    bool bFunction = false;
    std::string strAccess;             // "public: virtual", "private: static", "" (no member)
    std::string strCallingConvention;  // "__thiscall"; empty for data
    std::string strResult;             // the result type ("" for constructors); the type for data
    std::vector<std::string> params;   // one type each; empty for "(void)"
    bool bVariadic = false;
    std::string strQualifiers;         // of the object: "const", "const volatile &", ...
};

struct MsvcName {
    std::string strReadable;  // the declaration, renames applied
    // For members: the class (as decorated, before renames) and the
    // member's own name ("GetLength", "operator=", "CQorString" for the
    // constructor); empty for functions and data outside classes.
    std::string strClass;
    std::string strMember;
    // Every class, struct, union or enum the name mentions (owner
    // included, first), before renames, each once.
    std::vector<std::string> mentioned;
    MsvcSignature signature;
};

// False when the name is no decorated C++ name (a plain C name) or has
// parts this reader does not know.
bool ReadMsvcName(const std::string& strDecorated, MsvcName* pName, const ClassRenames* pRenames = nullptr);

// The readable form, or the name itself when it cannot be read.
std::string ReadableMsvcName(const std::string& strDecorated);

// What sets two readings of the same member apart, each difference one
// phrase ("argument 1: char const * instead of char *", "calling
// convention __cdecl instead of __thiscall", "const instead of not
// const"); `wanted` is what the caller looks for, `found` what is there.
// Empty when their signatures are the same.
std::vector<std::string> SignatureDifferences(const MsvcSignature& wanted, const MsvcSignature& found);

}  // namespace qorhost
