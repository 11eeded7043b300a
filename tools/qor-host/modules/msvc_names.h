// Microsoft's decorated C++ names, read back into the declaration they
// stand for ("??0CQorString@@QAE@XZ" is "public: __thiscall
// CQorString::CQorString(void)"), so a report can show what a missing name
// is. It reads what host libraries export: constructors, destructors,
// operators, member functions and static members with the argument types
// that appear there (pointers, references, classes in namespaces, function
// pointers, simple templates), with the back-references of the
// decoration. A name it cannot read whole is left as it stands.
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

struct MsvcName {
    std::string strReadable;  // the declaration, renames applied
    // For members: the class (as decorated, before renames) and the
    // member's own name ("GetLength", "operator=", "CQorString" for the
    // constructor); empty for functions and data outside classes.
    std::string strClass;
    std::string strMember;
    // Every class, struct, union or enum the name mentions (owner
    // included), before renames, each once.
    std::vector<std::string> mentioned;
};

// False when the name is no decorated C++ name (a plain C name) or has
// parts this reader does not know.
bool ReadMsvcName(const std::string& strDecorated, MsvcName* pName, const ClassRenames* pRenames = nullptr);

// The readable form, or the name itself when it cannot be read.
std::string ReadableMsvcName(const std::string& strDecorated);

}  // namespace qorhost
