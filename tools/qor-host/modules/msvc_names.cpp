// Reading Microsoft's decorated names; see msvc_names.h. The output follows
// the layout Microsoft's own tools print ("char const *", "class X &",
// "void (__cdecl *)(int)"), so it can be compared with what an integrator
// sees elsewhere.
//
// The decoration in brief: "?" name "@" scope... "@" then the kind of
// symbol: a data member (storage digit, type, qualifier), or a function
// (access letter, the object's qualifier for members, calling convention,
// result type or "@" for none, the argument list ending in "@", "Z" for
// "...", or just "X" for none, and the throw list "Z" (none).
// Special names start with "??" and a code (0 constructor, 1 destructor,
// 4 operator=, ...). Name pieces and argument types longer than one letter
// are numbered as they appear; a digit refers back to one.
#include "modules/msvc_names.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace qorhost {

namespace {

struct BadName {};

// A type as text around the place of the declared name: "int" + name,
// "char const *" + name, "void (__cdecl *" + name + ")(int)".
struct Type {
    std::string strLeft;
    std::string strRight;
    bool bPointer = false;   // a pointer or reference, whose own qualifier is part of it
};

std::string Join(const std::string& strLeft, const std::string& strDecl) {
    if (strDecl.empty()) return strLeft;
    if (strLeft.empty()) return strDecl;
    char last = strLeft.back();
    return (last == '*' || last == '&' || last == '(') ? strLeft + strDecl : strLeft + " " + strDecl;
}

std::string Render(const Type& t, const std::string& strDecl = std::string()) {
    return Join(t.strLeft, strDecl) + t.strRight;
}

struct Operator {
    const char* pszCode;
    const char* pszName;
};
const Operator kOperators[] = {
    {"2", "operator new"},        {"3", "operator delete"},
    {"4", "operator="},           {"5", "operator>>"},
    {"6", "operator<<"},          {"7", "operator!"},
    {"8", "operator=="},          {"9", "operator!="},
    {"A", "operator[]"},          {"C", "operator->"},
    {"D", "operator*"},           {"E", "operator++"},
    {"F", "operator--"},          {"G", "operator-"},
    {"H", "operator+"},           {"I", "operator&"},
    {"J", "operator->*"},         {"K", "operator/"},
    {"L", "operator%"},           {"M", "operator<"},
    {"N", "operator<="},          {"O", "operator>"},
    {"P", "operator>="},          {"Q", "operator,"},
    {"R", "operator()"},          {"S", "operator~"},
    {"T", "operator^"},           {"U", "operator|"},
    {"V", "operator&&"},          {"W", "operator||"},
    {"X", "operator*="},          {"Y", "operator+="},
    {"Z", "operator-="},          {"_0", "operator/="},
    {"_1", "operator%="},         {"_2", "operator>>="},
    {"_3", "operator<<="},        {"_4", "operator&="},
    {"_5", "operator|="},         {"_6", "operator^="},
    {"_7", "`vftable'"},          {"_8", "`vbtable'"},
    {"_E", "`vector deleting destructor'"}, {"_G", "`scalar deleting destructor'"},
    {"_U", "operator new[]"},     {"_V", "operator delete[]"},
};

class Reader {
public:
    Reader(const std::string& s, const ClassRenames* pRenames, std::vector<std::string>* pMentioned)
        : m_s(s), m_pRenames(pRenames), m_pMentioned(pMentioned) {}

    MsvcName Symbol();

private:
    char Peek() const { return m_i < m_s.size() ? m_s[m_i] : '\0'; }
    char Next() {
        if (m_i >= m_s.size()) throw BadName();
        return m_s[m_i++];
    }
    void Expect(char c) {
        if (Next() != c) throw BadName();
    }

    // One piece of a qualified name: a new identifier, a back-reference or
    // a template instance.
    std::string Piece();
    // Pieces up to the closing "@", innermost first as decorated; returned
    // outermost first.
    std::vector<std::string> Pieces();
    // A qualified name used as a type or scope, renames applied; the
    // original is recorded among the mentioned classes.
    std::string ClassName(const std::vector<std::string>& pieces, bool bMention);
    std::string TemplateArgs();

    Type ParseType(bool bInArgs);
    Type Primitive(const char* pszName) {
        Type t;
        t.strLeft = pszName;
        return t;
    }
    Type Pointer(const char* pszMark);
    static std::string Qualifier(char c);  // " const" etc. from a letter A-D
    std::string Params();                 // "(int, char const *)" including parentheses
    static std::string CallingConvention(char c);

    const std::string& m_s;
    std::size_t m_i = 0;
    const ClassRenames* m_pRenames;
    std::vector<std::string>* m_pMentioned;
    std::vector<std::string> m_names;  // numbered name pieces
    std::vector<Type> m_args;          // numbered argument types
};

std::string Reader::Piece() {
    char c = Peek();
    if (c >= '0' && c <= '9') {
        ++m_i;
        std::size_t n = static_cast<std::size_t>(c - '0');
        if (n >= m_names.size()) throw BadName();
        return m_names[n];
    }
    if (c == '?' && m_i + 1 < m_s.size() && m_s[m_i + 1] == '$') {
        m_i += 2;
        std::size_t nEnd = m_s.find('@', m_i);
        if (nEnd == std::string::npos || nEnd == m_i) throw BadName();
        std::string name = m_s.substr(m_i, nEnd - m_i);
        m_i = nEnd + 1;
        // A template's arguments number their names and types afresh.
        std::vector<std::string> names;
        std::vector<Type> args;
        names.swap(m_names);
        args.swap(m_args);
        m_names.push_back(name);
        std::string text = name + "<" + TemplateArgs() + ">";
        m_names.swap(names);
        m_args.swap(args);
        if (m_names.size() < 10) m_names.push_back(text);
        return text;
    }
    if (c == '?') throw BadName();  // nested special names are not read
    std::size_t nEnd = m_s.find('@', m_i);
    if (nEnd == std::string::npos || nEnd == m_i) throw BadName();
    std::string name = m_s.substr(m_i, nEnd - m_i);
    for (char ch : name)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$')) throw BadName();
    m_i = nEnd + 1;
    if (m_names.size() < 10) m_names.push_back(name);
    return name;
}

std::string Reader::TemplateArgs() {
    std::string text;
    while (Peek() != '@') {
        if (!text.empty()) text += ",";
        if (Peek() == '$' && m_i + 1 < m_s.size() && m_s[m_i + 1] == '0') {
            // An integer argument: digits 0-9 stand for 1-10, else hex
            // letters A-P ending in "@"; "?" negates.
            m_i += 2;
            bool bNegative = Peek() == '?';
            if (bNegative) ++m_i;
            unsigned long long v = 0;
            char c = Next();
            if (c >= '0' && c <= '9') {
                v = static_cast<unsigned long long>(c - '0') + 1;
            } else {
                for (; c != '@'; c = Next()) {
                    if (c < 'A' || c > 'P') throw BadName();
                    v = v * 16 + static_cast<unsigned long long>(c - 'A');
                }
            }
            text += (bNegative ? "-" : "") + std::to_string(v);
        } else {
            std::size_t nStart = m_i;
            Type t = ParseType(true);
            if (m_i - nStart > 1 && m_args.size() < 10) m_args.push_back(t);
            text += Render(t);
        }
    }
    ++m_i;
    if (!text.empty() && text.back() == '>') text += " ";
    return text;
}

std::vector<std::string> Reader::Pieces() {
    std::vector<std::string> pieces;
    while (Peek() != '@') {
        if (m_i >= m_s.size() || pieces.size() > 64) throw BadName();
        pieces.push_back(Piece());
    }
    ++m_i;
    std::reverse(pieces.begin(), pieces.end());
    return pieces;
}

std::string JoinPieces(const std::vector<std::string>& pieces, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n && i < pieces.size(); ++i) s += (i ? "::" : "") + pieces[i];
    return s;
}

std::string Reader::ClassName(const std::vector<std::string>& pieces, bool bMention) {
    std::string original = JoinPieces(pieces, pieces.size());
    if (bMention && std::find(m_pMentioned->begin(), m_pMentioned->end(), original) == m_pMentioned->end())
        m_pMentioned->push_back(original);
    if (m_pRenames != nullptr) {
        auto it = m_pRenames->find(original);
        if (it != m_pRenames->end()) return it->second;
    }
    return original;
}

std::string Reader::Qualifier(char c) {
    switch (c) {
        case 'A': return "";
        case 'B': return " const";
        case 'C': return " volatile";
        case 'D': return " const volatile";
        default: throw BadName();
    }
}

std::string Reader::CallingConvention(char c) {
    switch (c) {
        case 'A': case 'B': return "__cdecl";
        case 'C': case 'D': return "__pascal";
        case 'E': case 'F': return "__thiscall";
        case 'G': case 'H': return "__stdcall";
        case 'I': case 'J': return "__fastcall";
        case 'Q': return "__vectorcall";
        default: throw BadName();
    }
}

Type Reader::Pointer(const char* pszMark) {
    std::string strSelf = pszMark;
    char cSelf = m_s[m_i - 1];
    if (cSelf == 'Q') strSelf += "const";
    if (cSelf == 'R') strSelf += "volatile";
    if (cSelf == 'S') strSelf += "const volatile";
    if (Peek() == 'E') ++m_i;  // __ptr64 (64-bit modules)
    Type t;
    if (Peek() == '6') {
        ++m_i;
        std::string cc = CallingConvention(Next());
        Type result = ParseType(false);
        std::string params = Params();
        if (Peek() == 'Z') ++m_i;  // no throw list
        t.strLeft = Render(result) + " (" + cc + " " + strSelf;
        t.strRight = ")" + params;
        t.bPointer = true;
        return t;
    }
    std::string cv = Qualifier(Next());
    Type pointee = ParseType(false);
    pointee.strLeft += cv;
    std::string strPointee = Render(pointee);
    t.strLeft = strPointee + (strPointee.back() == '*' ? "" : " ") + strSelf;
    t.bPointer = true;
    return t;
}

Type Reader::ParseType(bool bInArgs) {
    char c = Next();
    if (bInArgs && c >= '0' && c <= '9') {
        std::size_t n = static_cast<std::size_t>(c - '0');
        if (n >= m_args.size()) throw BadName();
        return m_args[n];
    }
    switch (c) {
        case 'X': return Primitive("void");
        case 'C': return Primitive("signed char");
        case 'D': return Primitive("char");
        case 'E': return Primitive("unsigned char");
        case 'F': return Primitive("short");
        case 'G': return Primitive("unsigned short");
        case 'H': return Primitive("int");
        case 'I': return Primitive("unsigned int");
        case 'J': return Primitive("long");
        case 'K': return Primitive("unsigned long");
        case 'M': return Primitive("float");
        case 'N': return Primitive("double");
        case 'O': return Primitive("long double");
        case '_':
            switch (Next()) {
                case 'J': return Primitive("__int64");
                case 'K': return Primitive("unsigned __int64");
                case 'N': return Primitive("bool");
                case 'W': return Primitive("wchar_t");
                case 'S': return Primitive("char16_t");
                case 'U': return Primitive("char32_t");
                case 'Q': return Primitive("char8_t");
                default: throw BadName();
            }
        case 'P': case 'Q': case 'R': case 'S': return Pointer("*");
        case 'A': case 'B': return Pointer("&");
        case 'V': case 'U': case 'T': {
            const char* kind = c == 'V' ? "class " : c == 'U' ? "struct " : "union ";
            return Primitive((kind + ClassName(Pieces(), true)).c_str());
        }
        case 'W': {
            if (Next() != '4') throw BadName();
            return Primitive(("enum " + ClassName(Pieces(), true)).c_str());
        }
        case '?': {
            // A qualified type by value (results, template arguments).
            std::string cv = Qualifier(Next());
            Type t = ParseType(false);
            t.strLeft += cv;
            return t;
        }
        case '$':
            if (Next() != '$') throw BadName();
            switch (Next()) {
                case 'Q': return Pointer("&&");
                case 'C': {
                    std::string cv = Qualifier(Next());
                    Type t = ParseType(false);
                    t.strLeft += cv;
                    return t;
                }
                case 'T': return Primitive("std::nullptr_t");
                default: throw BadName();
            }
        default: throw BadName();
    }
}

std::string Reader::Params() {
    if (Peek() == 'X') {
        ++m_i;
        return "(void)";
    }
    std::string text;
    for (;;) {
        char c = Peek();
        if (c == '@') {
            ++m_i;
            break;
        }
        if (c == 'Z') {
            ++m_i;
            text += text.empty() ? "..." : ", ...";
            break;
        }
        if (c == '\0') throw BadName();
        std::size_t nStart = m_i;
        Type t = ParseType(true);
        if (m_i - nStart > 1 && m_args.size() < 10) m_args.push_back(t);
        text += (text.empty() ? "" : ", ") + Render(t);
    }
    return "(" + text + ")";
}

MsvcName Reader::Symbol() {
    MsvcName out;
    Expect('?');
    std::string special;  // "ctor", "dtor" or an operator's name
    std::vector<std::string> scope;
    std::string name;
    if (Peek() == '?') {
        ++m_i;
        if (Peek() == '$') throw BadName();  // template functions are not read
        std::string code(1, Next());
        if (code == "_") code += Next();
        if (code == "0") {
            special = "ctor";
        } else if (code == "1") {
            special = "dtor";
        } else if (code == "B") {
            special = "conversion";
        } else {
            for (const Operator& op : kOperators)
                if (code == op.pszCode) special = op.pszName;
            if (special.empty()) throw BadName();
        }
        scope = Pieces();
    } else {
        name = Piece();
        scope = Pieces();
    }

    std::string strScope = scope.empty() ? std::string() : ClassName(scope, false);
    std::string strOriginalScope = JoinPieces(scope, scope.size());
    std::string strLast = strScope.substr(strScope.rfind(':') == std::string::npos ? 0 : strScope.rfind(':') + 1);
    std::string member = special == "ctor" ? strLast : special == "dtor" ? "~" + strLast : special.empty() ? name : special;
    std::string qualified = strScope.empty() ? member : strScope + "::" + member;

    char kind = Next();
    if (kind >= '0' && kind <= '4') {
        // A static data member (0-2) or a variable (3, 4).
        static const char* const kAccess[] = {"private: static ", "protected: static ", "public: static ", "", ""};
        Type t = ParseType(false);
        // The variable's own qualifier; a pointer's is already in its type.
        std::string cv = Qualifier(Next());
        if (!t.bPointer) t.strLeft += cv;
        out.strReadable = kAccess[kind - '0'] + Render(t, qualified);
        if (kind <= '2') {
            out.strClass = strOriginalScope;
            out.strMember = member;
            if (std::find(m_pMentioned->begin(), m_pMentioned->end(), strOriginalScope) == m_pMentioned->end())
                m_pMentioned->insert(m_pMentioned->begin(), strOriginalScope);
        }
    } else if (kind == '6' || kind == '7') {
        // A virtual table: its qualifier, then the base it is for, if any.
        std::string cv = Qualifier(Next());
        if (Peek() != '@') Pieces();
        Expect('@');
        out.strReadable = (cv.empty() ? "" : cv.substr(1) + " ") + qualified;
        out.strClass = strOriginalScope;
        out.strMember = member;
    } else if (kind >= 'A' && kind <= 'Z') {
        int nGroup = (kind - 'A') / 2;  // pairs of letters: near and far forms
        static const char* const kAccess[] = {"private: ",   "private: static ",   "private: virtual ",
                                              "",            "protected: ",        "protected: static ",
                                              "protected: virtual ", "",           "public: ",
                                              "public: static ",     "public: virtual ", "", ""};
        if (nGroup == 3 || nGroup == 7 || nGroup == 11) throw BadName();  // thunks
        bool bGlobal = nGroup == 12;
        bool bStatic = nGroup == 1 || nGroup == 5 || nGroup == 9;
        std::string objectCv;
        if (!bGlobal && !bStatic) {
            if (Peek() == 'E') ++m_i;  // __ptr64
            objectCv = Qualifier(Next());
        }
        std::string cc = CallingConvention(Next());
        std::string result;
        if (Peek() == '@') {
            ++m_i;
        } else {
            Type r = ParseType(false);
            result = Render(r);
            if (special == "conversion") {
                // A conversion operator is named after its result.
                member = "operator " + result;
                qualified = strScope.empty() ? member : strScope + "::" + member;
            }
        }
        std::string params = Params();
        Expect('Z');  // no throw list
        out.strReadable = std::string(kAccess[nGroup]) + (result.empty() ? "" : result + " ") + cc + " " + qualified +
                          params + objectCv;
        if (!bGlobal) {
            out.strClass = strOriginalScope;
            out.strMember = member;
            if (std::find(m_pMentioned->begin(), m_pMentioned->end(), strOriginalScope) == m_pMentioned->end())
                m_pMentioned->insert(m_pMentioned->begin(), strOriginalScope);
        }
    } else {
        throw BadName();
    }
    if (m_i != m_s.size()) throw BadName();
    return out;
}

}  // namespace

bool ReadMsvcName(const std::string& strDecorated, MsvcName* pName, const ClassRenames* pRenames) {
    if (strDecorated.size() < 2 || strDecorated[0] != '?') return false;
    std::vector<std::string> mentioned;
    try {
        Reader reader(strDecorated, pRenames, &mentioned);
        *pName = reader.Symbol();
    } catch (const BadName&) {
        return false;
    }
    pName->mentioned = std::move(mentioned);
    return true;
}

std::string ReadableMsvcName(const std::string& strDecorated) {
    MsvcName name;
    return ReadMsvcName(strDecorated, &name) ? name.strReadable : strDecorated;
}

}  // namespace qorhost
