// Reading Microsoft's decorated names; see msvc_names.h. A name is parsed
// into a small tree (names, types, symbols) and the tree is printed the way
// llvm-undname prints it: "char const *", "class X &", "void (__cdecl *)(int)",
// template arguments as "<int, class std::allocator<char>>", special members
// as "`vftable'" or "`scalar deleting dtor'". Both halves follow LLVM's
// reading of the format, so an integrator sees the same text here as in the
// tools of a Windows build.
//
// The decoration in brief: "?" name "@" scope... "@" then the kind of
// symbol: a variable (storage digit, type, qualifier) or a function (the
// function class letter: access, static, virtual, thunk; the object's
// qualifiers for members; calling convention; result type or "@" for
// none; the argument list ending in "@", "Z" for "...", or "X" for none;
// the exception list "Z"). Special names start with "??" and a code (0
// constructor, 1 destructor, 4 operator=, _7 virtual table, ...); "?$"
// starts a template instance, whose arguments follow. Name pieces and
// argument types longer than one letter are numbered as they first appear
// (each different text once); a digit refers back to one.
#include "modules/msvc_names.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace qorhost {

namespace {

// Thrown where the text departs from the format or uses a part of it that is not read.
// ReadMsvcName catches it and returns false. It carries no data, and since the Reader owns the
// nodes built so far, unwinding frees them.
struct BadName {};

// Bits, so that qualifiers met at different places in a name can be joined with "|".
// OutputQualifiers writes the first three; kQUnaligned is written by the function and pointer
// printers themselves.
enum : unsigned { kQNone = 0, kQConst = 1, kQVolatile = 2, kQRestrict = 4, kQUnaligned = 8 };

// One letter of the name stands for several of these bits. They also steer the reading: kFcGlobal
// and kFcStatic mean that no object qualifiers follow, kFcNoParameterList that no type follows at
// all, and the adjust bits say which offsets come first. kFcFar is recorded but not printed.
enum FuncClass : unsigned {
    kFcNone = 0,
    kFcPublic = 1 << 0,
    kFcProtected = 1 << 1,
    kFcPrivate = 1 << 2,
    kFcGlobal = 1 << 3,
    kFcStatic = 1 << 4,
    kFcVirtual = 1 << 5,
    kFcFar = 1 << 6,
    kFcExternC = 1 << 7,
    kFcNoParameterList = 1 << 8,
    kFcVirtualThisAdjust = 1 << 9,
    kFcVirtualThisAdjustEx = 1 << 10,
    kFcStaticThisAdjust = 1 << 11,
};

enum class CallConv { kNone, kCdecl, kPascal, kThiscall, kStdcall, kFastcall, kClrcall, kEabi, kVectorcall };
enum class Affinity { kPointer, kReference, kRValueReference };
enum class RefQualifier { kNone, kReference, kRValueReference };
enum class StorageClass { kNone, kPrivateStatic, kProtectedStatic, kPublicStatic, kGlobal, kFunctionLocalStatic };

// kNone gives an empty text: a symbol of class '9' has no convention in its name, so "?f@@9"
// prints as "extern "C" f".
const char* CallConvText(CallConv cc) {
    switch (cc) {
        case CallConv::kCdecl: return "__cdecl";
        case CallConv::kPascal: return "__pascal";
        case CallConv::kThiscall: return "__thiscall";
        case CallConv::kStdcall: return "__stdcall";
        case CallConv::kFastcall: return "__fastcall";
        case CallConv::kClrcall: return "__clrcall";
        case CallConv::kEabi: return "__eabi";
        case CallConv::kVectorcall: return "__vectorcall";
        case CallConv::kNone: break;
    }
    return "";
}

// ---- printing ---------------------------------------------------------------

struct Out {
    std::string s;
    // Null means names as decorated. The reader's own comparisons and the rename look-up depend on
    // a null here, because they work with the original names.
    const ClassRenames* pRenames = nullptr;

    // The '\0' for an empty text is neither a letter nor '>', so SpaceIfNecessary adds no space at
    // the very start.
    char Back() const { return s.empty() ? '\0' : s.back(); }
    Out& operator<<(const std::string& t) {
        s += t;
        return *this;
    }
    Out& operator<<(const char* t) {
        s += t;
        return *this;
    }
    Out& operator<<(char c) {
        s += c;
        return *this;
    }
    Out& Number(std::uint64_t v, bool bNegative = false) {
        if (bNegative) s += '-';
        s += std::to_string(v);
        return *this;
    }
    Out& Signed(std::int64_t v) {
        s += std::to_string(v);
        return *this;
    }
};

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Keeps two words apart without a space after punctuation: "int" and "x" become "int x", while
// "int *" and "x" become "int *x". The '>' counts as the end of a word because it closes a
// template's arguments.
void SpaceIfNecessary(Out& o) {
    char c = o.Back();
    if (IsAlnum(c) || c == '>') o << ' ';
}

// Writes one qualifier and returns whether the next needs a space in front: true once something
// was written, otherwise what the caller passed in. That lets OutputQualifiers chain the calls
// without knowing which qualifiers are set.
bool OneQualifier(Out& o, unsigned q, unsigned mask, bool bSpaceBefore) {
    if (!(q & mask)) return bSpaceBefore;
    if (bSpaceBefore) o << ' ';
    o << (mask == kQConst ? "const" : mask == kQVolatile ? "volatile" : "__restrict");
    return true;
}

// With const and volatile set and bSpaceBefore true this gives " const volatile"; with it false,
// "const volatile". With no qualifier set nothing is written, not even the spaces, which is why
// the length before is kept for the trailing one.
void OutputQualifiers(Out& o, unsigned q, bool bSpaceBefore, bool bSpaceAfter) {
    std::size_t nBefore = o.s.size();
    bSpaceBefore = OneQualifier(o, q, kQConst, bSpaceBefore);
    bSpaceBefore = OneQualifier(o, q, kQVolatile, bSpaceBefore);
    OneQualifier(o, q, kQRestrict, bSpaceBefore);
    if (bSpaceAfter && o.s.size() > nBefore) o << ' ';
}

void OutputCallConv(Out& o, CallConv cc) {
    SpaceIfNecessary(o);
    o << CallConvText(cc);
}

// ---- the tree -----------------------------------------------------------------

struct Node {
    virtual ~Node() = default;
    virtual void Output(Out& o) const = 0;
};

void OutputList(Out& o, const std::vector<Node*>& nodes, const char* pszSeparator) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i > 0) o << pszSeparator;
        if (nodes[i] != nullptr) nodes[i]->Output(o);
    }
}

// Tells which struct a TypeNode is, so that printers and reader can use static_cast. A new type
// must pass its own form to the constructor, or those casts would be wrong.
enum class TypeForm { kPrimitive, kTag, kPointer, kFunction, kArray, kCustom };

struct TypeNode : Node {
    explicit TypeNode(TypeForm f) : form(f) {}
    TypeForm form;
    unsigned quals = kQNone;
    // A C++ declaration wraps around the name it declares, so a type prints in two halves. For
    // "int (*x)[3]" Pre writes "int (*", the symbol writes "x" and Post writes ")[3]". A type that
    // contains another must forward both halves to it.
    virtual void Pre(Out& o) const = 0;
    virtual void Post(Out& o) const = 0;
    void Output(Out& o) const override {
        Pre(o);
        Post(o);
    }
};

// kStructor and kConversion are incomplete when first read and are filled in later, by
// FullyQualifiedSymbolName and EncodedSymbol, which find them by this form. kOther also keeps a
// function from being reported as a class member in ReadMsvcName.
enum class IdForm { kNamed, kIntrinsic, kStructor, kConversion, kOther };

struct IdentifierNode : Node {
    explicit IdentifierNode(IdForm f) : form(f) {}
    IdForm form;
    bool bTemplate = false;
    std::vector<Node*> templateArgs;
    void OutputTemplateArgs(Out& o) const {
        if (!bTemplate) return;
        o << '<';
        OutputList(o, templateArgs, ", ");
        o << '>';
    }
};

struct NamedIdentifier : IdentifierNode {
    explicit NamedIdentifier(std::string n) : IdentifierNode(IdForm::kNamed), strName(std::move(n)) {}
    std::string strName;
    void Output(Out& o) const override {
        o << strName;
        OutputTemplateArgs(o);
    }
};

struct IntrinsicIdentifier : IdentifierNode {
    explicit IntrinsicIdentifier(const char* p) : IdentifierNode(IdForm::kIntrinsic), pszText(p) {}
    const char* pszText;
    void Output(Out& o) const override {
        o << pszText;
        OutputTemplateArgs(o);
    }
};

struct StructorIdentifier : IdentifierNode {
    StructorIdentifier() : IdentifierNode(IdForm::kStructor) {}
    // Not owned. It is set once the whole scope has been read, since the code for a constructor
    // comes before the class name; until then only "~" or nothing would print.
    const IdentifierNode* pClass = nullptr;
    bool bDestructor = false;
    void Output(Out& o) const override { OutputAs(o, nullptr); }
    // With the class's own name replaced (a renamed class).
    void OutputAs(Out& o, const std::string* pstrClass) const {
        if (bDestructor) o << '~';
        if (pstrClass != nullptr)
            o << *pstrClass;
        else if (pClass != nullptr)
            pClass->Output(o);
        OutputTemplateArgs(o);
    }
};

struct ConversionIdentifier : IdentifierNode {
    ConversionIdentifier() : IdentifierNode(IdForm::kConversion) {}
    // The result type of the function, shared with its signature. The name is read before the
    // type, so it stays null until EncodedSymbol sets it, and Declarator rejects a conversion left
    // without one.
    const TypeNode* pTarget = nullptr;
    void Output(Out& o) const override {
        o << "operator";
        OutputTemplateArgs(o);
        o << ' ';
        if (pTarget != nullptr) pTarget->Output(o);
    }
};

struct LiteralOperatorIdentifier : IdentifierNode {
    explicit LiteralOperatorIdentifier(std::string n) : IdentifierNode(IdForm::kOther), strName(std::move(n)) {}
    std::string strName;
    void Output(Out& o) const override {
        o << "operator \"\"" << strName;
        OutputTemplateArgs(o);
    }
};

struct VcallThunkIdentifier : IdentifierNode {
    VcallThunkIdentifier() : IdentifierNode(IdForm::kOther) {}
    std::uint64_t nOffset = 0;
    void Output(Out& o) const override {
        o << "`vcall'{";
        o.Number(nOffset) << ", {flat}}";
    }
};

struct RttiBaseClassDescriptor : IdentifierNode {
    RttiBaseClassDescriptor() : IdentifierNode(IdForm::kOther) {}
    // 32-bit fields, as the tables hold them.
    std::uint32_t nNvOffset = 0, nVbTableOffset = 0, nFlags = 0;
    // Signed because -1 is an ordinary value here: "?0" in the name reads as -1.
    std::int32_t nVbPtrOffset = 0;
    void Output(Out& o) const override {
        o << "`RTTI Base Class Descriptor at (";
        o.Number(nNvOffset) << ", ";
        o.Signed(nVbPtrOffset) << ", ";
        o.Number(nVbTableOffset) << ", ";
        o.Number(nFlags) << ")'";
    }
};

struct LocalStaticGuardIdentifier : IdentifierNode {
    LocalStaticGuardIdentifier() : IdentifierNode(IdForm::kOther) {}
    bool bThread = false;
    std::uint64_t nScopeIndex = 0;
    void Output(Out& o) const override {
        o << (bThread ? "`local static thread guard'" : "`local static guard'");
        // Index 0 means that the name gave none or gave zero, and neither is shown.
        if (nScopeIndex > 0) {
            o << '{';
            o.Number(nScopeIndex) << '}';
        }
    }
};

struct QualifiedName : Node {
    std::vector<IdentifierNode*> parts;

    // The first n parts joined with "::", printed through a fresh Out without renames. The keys of
    // the rename map are therefore matched against original names, also inside template arguments.
    std::string Plain(std::size_t n) const {
        Out o;
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) o << "::";
            parts[i]->Output(o);
        }
        return o.s;
    }
    std::string PlainAll() const { return Plain(parts.size()); }

    // A class the caller renames stands in under its new name, the longest
    // leading part of the name first; a constructor or destructor of it
    // takes the new name too.
    void Output(Out& o) const override {
        std::size_t nRenamed = 0;
        std::string replacement;
        if (o.pRenames != nullptr && !o.pRenames->empty()) {
            // Tries "a::b::c", then "a::b", then "a", and stops at the first one in the map.
            // Longest first matters when both a class and its outer scope are renamed: the more
            // exact entry wins. The count ends at 1, so the unsigned n does not wrap.
            for (std::size_t n = parts.size(); n >= 1 && nRenamed == 0; --n) {
                auto it = o.pRenames->find(Plain(n));
                if (it != o.pRenames->end()) {
                    nRenamed = n;
                    replacement = it->second;
                }
            }
        }
        std::size_t i = 0;
        if (nRenamed > 0) {
            o << replacement;
            i = nRenamed;
        }
        for (; i < parts.size(); ++i) {
            if (i > 0) o << "::";
            const IdentifierNode* p = parts[i];
            // A constructor directly after the renamed part must repeat the new class name. With X
            // renamed to ns::Y, "X::X" becomes "ns::Y::Y": the last piece after "::" is used, not
            // the whole replacement. The pClass test makes sure that the structor belongs to that
            // very class.
            if (nRenamed > 0 && i == nRenamed && p->form == IdForm::kStructor &&
                static_cast<const StructorIdentifier*>(p)->pClass == parts[i - 1]) {
                std::size_t nColon = replacement.rfind("::");
                std::string last = nColon == std::string::npos ? replacement : replacement.substr(nColon + 2);
                static_cast<const StructorIdentifier*>(p)->OutputAs(o, &last);
            } else {
                p->Output(o);
            }
        }
    }
};

struct DynamicStructorIdentifier;

// The sign is kept apart from the value, so the full unsigned 64-bit range can be printed as well
// as negative numbers.
struct IntegerLiteral : Node {
    IntegerLiteral(std::uint64_t v, bool n) : nValue(v), bNegative(n) {}
    std::uint64_t nValue;
    bool bNegative;
    void Output(Out& o) const override { o.Number(nValue, bNegative); }
};

struct PrimitiveType : TypeNode {
    explicit PrimitiveType(const char* p) : TypeNode(TypeForm::kPrimitive), pszName(p) {}
    const char* pszName;
    void Pre(Out& o) const override {
        o << pszName;
        OutputQualifiers(o, quals, true, false);
    }
    void Post(Out&) const override {}
};

struct TagType : TypeNode {
    TagType(const char* k, QualifiedName* n) : TypeNode(TypeForm::kTag), pszKind(k), pName(n) {}
    const char* pszKind;
    QualifiedName* pName;
    void Pre(Out& o) const override {
        o << pszKind << ' ';
        pName->Output(o);
        OutputQualifiers(o, quals, true, false);
    }
    void Post(Out&) const override {}
};

struct CustomType : TypeNode {
    explicit CustomType(IdentifierNode* p) : TypeNode(TypeForm::kCustom), pIdentifier(p) {}
    IdentifierNode* pIdentifier;
    void Pre(Out& o) const override { pIdentifier->Output(o); }
    void Post(Out&) const override {}
};

struct ArrayType : TypeNode {
    ArrayType() : TypeNode(TypeForm::kArray) {}
    // Outermost first, printed as "[3][4]". A 0 is a dimension of unknown size and prints as "[]".
    std::vector<std::uint64_t> dimensions;
    TypeNode* pElement = nullptr;
    void Pre(Out& o) const override {
        pElement->Pre(o);
        OutputQualifiers(o, quals, true, false);
    }
    void Post(Out& o) const override {
        o << '[';
        for (std::size_t i = 0; i < dimensions.size(); ++i) {
            if (i > 0) o << "][";
            if (dimensions[i] != 0) o.Number(dimensions[i]);
        }
        o << ']';
        pElement->Post(o);
    }
};

struct FunctionSignature : TypeNode {
    FunctionSignature() : TypeNode(TypeForm::kFunction) {}
    unsigned fc = kFcNone;
    CallConv cc = CallConv::kNone;
    RefQualifier ref = RefQualifier::kNone;
    TypeNode* pResult = nullptr;
    bool bHasParams = false;  // false: "(void)"
    std::vector<Node*> params;
    bool bVariadic = false;
    bool bNoexcept = false;
    bool bThunk = false;
    // The adjustments are 32-bit, the static one unsigned.
    std::uint32_t nStaticOffset = 0;
    std::int32_t nVbPtrOffset = 0, nVbOffsetOffset = 0, nVtordispOffset = 0;

    void Pre(Out& o) const override { PreWith(o, true); }
    // PointerType passes false, because in a pointer to function the convention belongs inside the
    // brackets: "void (__cdecl *)(int)". The result type is written before it in either case.
    void PreWith(Out& o, bool bCallConv) const {
        if (bThunk) o << "[thunk]: ";
        if (fc & kFcPublic) o << "public: ";
        if (fc & kFcProtected) o << "protected: ";
        if (fc & kFcPrivate) o << "private: ";
        if (!(fc & kFcGlobal) && (fc & kFcStatic)) o << "static ";
        if (fc & kFcVirtual) o << "virtual ";
        if (fc & kFcExternC) o << "extern \"C\" ";
        if (pResult != nullptr) {
            pResult->Pre(o);
            o << ' ';
        }
        if (bCallConv) OutputCallConv(o, cc);
    }
    void Post(Out& o) const override {
        if (bThunk) {
            // The offsets follow the name and stand before the argument list. A static adjustment
            // of 4 prints "`adjustor{4}'"; the vtordisp forms print their offsets in the order in
            // which FunctionEncoding reads them. A vcall thunk has none of these bits and writes
            // nothing here.
            if (fc & kFcStaticThisAdjust) {
                o << "`adjustor{";
                o.Number(nStaticOffset) << "}'";
            } else if (fc & kFcVirtualThisAdjust) {
                if (fc & kFcVirtualThisAdjustEx) {
                    o << "`vtordispex{";
                    o.Signed(nVbPtrOffset) << ", ";
                    o.Signed(nVbOffsetOffset) << ", ";
                    o.Signed(nVtordispOffset) << ", ";
                    o.Number(nStaticOffset) << "}'";
                } else {
                    o << "`vtordisp{";
                    o.Signed(nVtordispOffset) << ", ";
                    o.Number(nStaticOffset) << "}'";
                }
            }
        }
        if (!(fc & kFcNoParameterList)) {
            o << '(';
            if (bHasParams)
                OutputList(o, params, ", ");
            else
                o << "void";
            if (bVariadic) {
                // Without arguments in front, "..." must not get a comma: "(...)" as against
                // "(int, ...)".
                if (o.Back() != '(') o << ", ";
                o << "...";
            }
            o << ')';
        }
        if (quals & kQConst) o << " const";
        if (quals & kQVolatile) o << " volatile";
        if (quals & kQRestrict) o << " __restrict";
        if (quals & kQUnaligned) o << " __unaligned";
        if (bNoexcept) o << " noexcept";
        if (ref == RefQualifier::kReference) o << " &";
        if (ref == RefQualifier::kRValueReference) o << " &&";
        // The result's second half comes last. A function f(int) that returns a pointer to
        // function prints as "void (__cdecl * __cdecl f(int))(char)", where ")(char)" is written
        // here.
        if (pResult != nullptr) pResult->Post(o);
    }
};

struct PointerType : TypeNode {
    PointerType() : TypeNode(TypeForm::kPointer) {}
    Affinity affinity = Affinity::kPointer;
    TypeNode* pPointee = nullptr;
    QualifiedName* pClassParent = nullptr;  // a pointer to member
    void Pre(Out& o) const override {
        // A function pointee leaves out its calling convention at this point, because it is
        // written after the opening bracket below.
        if (pPointee->form == TypeForm::kFunction)
            static_cast<const FunctionSignature*>(pPointee)->PreWith(o, false);
        else
            pPointee->Pre(o);
        SpaceIfNecessary(o);
        if (quals & kQUnaligned) o << "__unaligned ";
        // Arrays and functions bind tighter than "*", so the pointer needs brackets: "int (*)[3]"
        // is a pointer to an array, "int *[3]" would be an array of pointers. Post closes the
        // bracket under the same condition, and the two must stay in step.
        if (pPointee->form == TypeForm::kArray) {
            o << '(';
        } else if (pPointee->form == TypeForm::kFunction) {
            o << '(';
            OutputCallConv(o, static_cast<const FunctionSignature*>(pPointee)->cc);
            o << ' ';
        }
        // A pointer to member names its class between the convention and the star: "void
        // (__thiscall X::*)(void)" or, for data, "int X::*".
        if (pClassParent != nullptr) {
            pClassParent->Output(o);
            o << "::";
        }
        o << (affinity == Affinity::kPointer ? "*" : affinity == Affinity::kReference ? "&" : "&&");
        // The pointer's own qualifiers follow the star directly, as in "char *const"; what it
        // points to has printed its own already.
        OutputQualifiers(o, quals, false, false);
    }
    void Post(Out& o) const override {
        if (pPointee->form == TypeForm::kArray || pPointee->form == TypeForm::kFunction) o << ')';
        pPointee->Post(o);
    }
};

struct SymbolNode : Node {
    QualifiedName* pName = nullptr;
};

struct FunctionSymbol : SymbolNode {
    FunctionSignature* pSignature = nullptr;
    void Output(Out& o) const override {
        pSignature->Pre(o);
        SpaceIfNecessary(o);
        pName->Output(o);
        pSignature->Post(o);
    }
};

struct VariableSymbol : SymbolNode {
    StorageClass sc = StorageClass::kNone;
    TypeNode* pType = nullptr;
    // The type may be null, as for the RTTI tables read by UntypedVariable; then the name stands
    // alone. Global and function-local storage print no access text.
    void Output(Out& o) const override {
        const char* pszAccess = sc == StorageClass::kPrivateStatic     ? "private"
                                : sc == StorageClass::kPublicStatic    ? "public"
                                : sc == StorageClass::kProtectedStatic ? "protected"
                                                                       : nullptr;
        if (pszAccess != nullptr) o << pszAccess << ": static ";
        if (pType != nullptr) {
            pType->Pre(o);
            SpaceIfNecessary(o);
        }
        pName->Output(o);
        if (pType != nullptr) pType->Post(o);
    }
};

struct SpecialTableSymbol : SymbolNode {
    unsigned quals = kQNone;
    QualifiedName* pTarget = nullptr;
    void Output(Out& o) const override {
        OutputQualifiers(o, quals, false, true);
        pName->Output(o);
        if (pTarget != nullptr) {
            o << "{for `";
            pTarget->Output(o);
            o << "'}";
        }
    }
};

struct LocalStaticGuardVariable : SymbolNode {
    void Output(Out& o) const override { pName->Output(o); }
};

// Takes the place of the name of a start-up or exit function. Either pVariable is set, and the
// whole declaration is quoted, or pName is set, when the decoration gave just the variable's name;
// InitFiniStub sets one of them.
struct DynamicStructorIdentifier : IdentifierNode {
    DynamicStructorIdentifier() : IdentifierNode(IdForm::kOther) {}
    bool bDestructor = false;
    const VariableSymbol* pVariable = nullptr;
    const QualifiedName* pName = nullptr;
    void Output(Out& o) const override {
        o << (bDestructor ? "`dynamic atexit destructor for " : "`dynamic initializer for ");
        if (pVariable != nullptr) {
            o << '`';
            pVariable->Output(o);
            o << "''";
        } else {
            o << '\'';
            if (pName != nullptr) pName->Output(o);
            o << "''";
        }
    }
};

// A template argument that names a symbol ("&x") or a pointer to member
// ("{x, 4}").
struct TemplateParameterReference : Node {
    SymbolNode* pSymbol = nullptr;
    int nOffsets = 0;
    std::int64_t aOffsets[3] = {0, 0, 0};
    Affinity affinity = Affinity::kPointer;
    bool bPointer = false;  // "&" before the symbol
    // With offsets the argument is a brace list, "{symbol, 4}" or, for a data member, "{0, 4}";
    // without them it is the symbol with "&" in front if bPointer is set. Offsets win over
    // bPointer when both are present.
    void Output(Out& o) const override {
        if (nOffsets > 0)
            o << '{';
        else if (bPointer)
            o << '&';
        if (pSymbol != nullptr) {
            pSymbol->Output(o);
            if (nOffsets > 0) o << ", ";
        }
        for (int i = 0; i < nOffsets; ++i) {
            if (i > 0) o << ", ";
            o.Signed(aOffsets[i]);
        }
        if (nOffsets > 0) o << '}';
    }
};

// ---- the reader ---------------------------------------------------------------

constexpr std::size_t kMaxBackrefs = 10;
// Stops runaway recursion on malformed or absurdly nested input. One counter is shared by Parse,
// FunctionType, Type, NameScopeChain and TemplateInstantiationName, so a template inside a
// template argument uses up at least two levels.
constexpr int kMaxDepth = 64;  // nesting of types, templates and names within each other

// What a digit in the name refers to. Names and argument types have separate tables, so "0" means
// different things in a name and in an argument list. Each holds at most ten entries, since a
// reference is a single digit.
struct Backrefs {
    std::vector<const IdentifierNode*> names;  // each different text once
    std::vector<Node*> params;                 // argument types longer than one letter
};

// Which kinds of name take a number when read. A template instance is numbered as a scope or type,
// but not as the name of the symbol itself, so callers pass what applies at their place.
enum NameBackrefBehavior : unsigned { kNbbNone = 0, kNbbTemplate = 1, kNbbSimple = 2 };
// Where a type's leading qualifiers stand: kDrop reads none, kMangle reads one qualifier letter
// that must be there, kResult reads one if a "?" announces it.
enum class QualifierMode { kDrop, kMangle, kResult };

// A recursive-descent reader over one name. Each method starts at m_i, consumes exactly its own
// part and leaves m_i behind it; a failure is thrown, so there is no going back over consumed
// text. An instance is good for a single Parse.
class Reader {
public:
    explicit Reader(const std::string& s) : m_s(s) {}

    SymbolNode* Parse();
    bool AtEnd() const { return m_i == m_s.size(); }
    const std::vector<const TagType*>& Tags() const { return m_tags; }

private:
    // The Reader owns the node and hands out a plain pointer. Nodes may therefore be shared freely
    // within the tree, but none may be used after the Reader is gone.
    template <typename T, typename... A>
    T* Make(A&&... args) {
        auto p = std::make_unique<T>(std::forward<A>(args)...);
        T* raw = p.get();
        m_nodes.push_back(std::move(p));
        return raw;
    }

    bool Empty() const { return m_i >= m_s.size(); }
    char Front() const { return Empty() ? '\0' : m_s[m_i]; }
    // Works at the end of the text too: m_i does not pass the length, and comparing from the
    // length itself simply fails to match.
    bool StartsWith(const char* p) const { return m_s.compare(m_i, std::char_traits<char>::length(p), p) == 0; }
    bool StartsWithDigit() const { return Front() >= '0' && Front() <= '9'; }
    bool Consume(char c) {
        // The Empty test matters for a '\0': Front gives that at the end of the text, and matching
        // it would push m_i past the end.
        if (Front() != c || Empty()) return false;
        ++m_i;
        return true;
    }
    bool Consume(const char* p) {
        if (!StartsWith(p)) return false;
        m_i += std::char_traits<char>::length(p);
        return true;
    }
    char Pop() {
        // Running out of text where a character is needed is a bad name, not an end to be handled
        // by the caller.
        if (Empty()) throw BadName();
        return m_s[m_i++];
    }

    // Counts one level for as long as the object lives, so each recursive method needs just one
    // local. If the limit is passed the count is not taken back, which does no harm because
    // BadName ends the whole read.
    struct Depth {
        explicit Depth(int* p) : pn(p) {
            if (++*pn > kMaxDepth) throw BadName();
        }
        ~Depth() { --*pn; }
        int* pn;
    };

    void Memorize(const IdentifierNode* p);
    // Makes a node of its own for the table. SimpleName returns a different one, so template
    // arguments added to that later do not show up where a digit refers to the bare name.
    void MemorizeText(const std::string& s) { Memorize(Make<NamedIdentifier>(s)); }

    std::pair<std::uint64_t, bool> Number();
    std::uint64_t Unsigned();
    std::int64_t Signed();
    std::string SimpleString(bool bMemorize);

    SymbolNode* SpecialIntrinsic();
    SymbolNode* SpecialTable(const char* pszName);
    SymbolNode* LocalStaticGuard(bool bThread);
    SymbolNode* InitFiniStub(bool bDestructor);
    SymbolNode* UntypedVariable(const char* pszName);
    SymbolNode* Declarator();
    SymbolNode* EncodedSymbol(QualifiedName* pName);
    VariableSymbol* VariableEncoding(StorageClass sc);
    FunctionSymbol* FunctionEncoding();
    unsigned FunctionClassCode();
    CallConv CallingConvention();
    std::pair<unsigned, bool> QualifiersCode();
    unsigned PointerExtQualifiers();
    FunctionSignature* FunctionType(bool bHasThisQualifiers);

    QualifiedName* FullyQualifiedSymbolName();
    QualifiedName* FullyQualifiedTypeName();
    QualifiedName* NameScopeChain(IdentifierNode* pUnqualified);
    IdentifierNode* UnqualifiedSymbolName(unsigned nbb);
    IdentifierNode* UnqualifiedTypeName(bool bMemorize);
    IdentifierNode* NameScopePiece();
    IdentifierNode* BackRefName();
    IdentifierNode* TemplateInstantiationName(unsigned nbb);
    IdentifierNode* FunctionIdentifierCode();
    IdentifierNode* SimpleName(bool bMemorize) { return Make<NamedIdentifier>(SimpleString(bMemorize)); }
    IdentifierNode* AnonymousNamespaceName();
    IdentifierNode* LocallyScopedNamePiece();
    bool StartsWithLocalScopePattern() const;
    std::vector<Node*> TemplateParameterList();

    TypeNode* Type(QualifierMode mode);
    TypeNode* ClassType();
    TypeNode* PointerTypeCode();
    TypeNode* MemberPointerType();
    TypeNode* ArrayTypeCode();
    TypeNode* CustomTypeCode();
    TypeNode* PrimitiveTypeCode();
    bool IsMemberPointer() const;
    std::vector<Node*> FunctionParameterList(bool* pbVariadic, bool* pbHasParams);

    // A reference, not a copy: the string given to the constructor must outlive the Reader.
    const std::string& m_s;
    std::size_t m_i = 0;
    int m_nDepth = 0;
    // The tables in force now; TemplateInstantiationName exchanges them for empty ones while it
    // reads a template.
    Backrefs m_backrefs;
    std::vector<std::unique_ptr<Node>> m_nodes;
    // The class, struct, union and enum types in the order in which their reading finished, from
    // which ReadMsvcName lists the mentioned names. A template's argument thus comes before the
    // template type itself.
    std::vector<const TagType*> m_tags;
};

// Printed without renames, so that texts compared with it do not depend on what the caller
// renames.
std::string PlainText(const Node* p) {
    Out o;
    p->Output(o);
    return o.s;
}

// Entries are told apart by their printed text, because the format gives a repeated name no second
// number. Storing a duplicate would shift every later digit. Once ten are held, further names are
// read but get no number.
void Reader::Memorize(const IdentifierNode* p) {
    if (m_backrefs.names.size() >= kMaxBackrefs) return;
    std::string text = PlainText(p);
    for (const IdentifierNode* q : m_backrefs.names)
        if (PlainText(q) == text) return;
    m_backrefs.names.push_back(p);
}

// Reads an optional "?" for minus, then either one digit or letters up to "@". A digit d means d +
// 1, so '0' is 1 and '9' is 10. Letters are hex digits with A as 0 and P as 15: "BA@" is 16 and
// "A@" is 0.
std::pair<std::uint64_t, bool> Reader::Number() {
    bool bNegative = Consume('?');
    if (StartsWithDigit()) return {static_cast<std::uint64_t>(Pop() - '0') + 1, bNegative};
    std::uint64_t v = 0;
    for (int nDigits = 0; !Empty(); ++nDigits) {
        char c = Pop();
        if (c == '@') return {v, bNegative};
        // Sixteen letters fill 64 bits. A seventeenth would push the first one out, so it is
        // refused, as is text that ends before its "@".
        if (c < 'A' || c > 'P' || nDigits >= 16) break;
        v = (v << 4) + static_cast<std::uint64_t>(c - 'A');
    }
    throw BadName();
}

// For places where a minus sign has no meaning; a "?" there marks the name as bad.
std::uint64_t Reader::Unsigned() {
    auto [v, bNegative] = Number();
    if (bNegative) throw BadName();
    return v;
}

// The magnitude must fit before the sign is applied, so the negation cannot overflow. The lowest
// 64-bit value is refused along with it.
std::int64_t Reader::Signed() {
    auto [v, bNegative] = Number();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) throw BadName();
    return bNegative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

// Takes everything up to the next "@" as it stands and steps over that "@". An empty piece is an
// error: the "@" that ends a scope list is consumed by NameScopeChain before it gets here.
std::string Reader::SimpleString(bool bMemorize) {
    std::size_t nEnd = m_s.find('@', m_i);
    if (nEnd == std::string::npos || nEnd == m_i) throw BadName();
    std::string s = m_s.substr(m_i, nEnd - m_i);
    m_i = nEnd + 1;
    if (bMemorize) MemorizeText(s);
    return s;
}

// Entry for a whole symbol, and also for symbols nested in template arguments and local scopes. It
// may stop before the end of the text; ReadMsvcName alone demands that nothing is left.
// "?f@@YAHH@Z" gives "int __cdecl f(int)".
SymbolNode* Reader::Parse() {
    Depth depth(&m_nDepth);
    if (!Consume('?')) throw BadName();
    if (SymbolNode* p = SpecialIntrinsic()) return p;
    return Declarator();
}

// Symbols whose layout differs from that of a plain variable or function. Null means that none
// matched and nothing was consumed, so Declarator can start at the same place.
SymbolNode* Reader::SpecialIntrinsic() {
    if (Consume("?_7")) return SpecialTable("`vftable'");
    if (Consume("?_8")) return SpecialTable("`vbtable'");
    if (Consume("?_9")) {
        auto* pFunction = Make<FunctionSymbol>();
        auto* pThunk = Make<VcallThunkIdentifier>();
        pFunction->pSignature = Make<FunctionSignature>();
        pFunction->pSignature->bThunk = true;
        pFunction->pSignature->fc = kFcNoParameterList;
        pFunction->pName = NameScopeChain(pThunk);
        if (!Consume("$B")) throw BadName();
        pThunk->nOffset = Unsigned();
        if (!Consume('A')) throw BadName();
        pFunction->pSignature->cc = CallingConvention();
        return pFunction;
    }
    if (StartsWith("?_A") || StartsWith("?_C") || StartsWith("?_P")) throw BadName();  // typeof, strings, udt returning
    if (Consume("?_B")) return LocalStaticGuard(false);
    if (Consume("?_R0")) {
        TypeNode* pType = Type(QualifierMode::kResult);
        if (!Consume("@8")) throw BadName();
        auto* pVariable = Make<VariableSymbol>();
        pVariable->pType = pType;
        pVariable->pName = Make<QualifiedName>();
        pVariable->pName->parts.push_back(Make<NamedIdentifier>("`RTTI Type Descriptor'"));
        return pVariable;
    }
    if (Consume("?_R1")) {
        auto* pDescriptor = Make<RttiBaseClassDescriptor>();
        // Four numbers precede the class name. In "A@?0A@EA@" they are 0, -1, 0 and 64. They must
        // be read in this order, as separate statements, because each one moves m_i.
        pDescriptor->nNvOffset = static_cast<std::uint32_t>(Unsigned());
        pDescriptor->nVbPtrOffset = static_cast<std::int32_t>(Signed());
        pDescriptor->nVbTableOffset = static_cast<std::uint32_t>(Unsigned());
        pDescriptor->nFlags = static_cast<std::uint32_t>(Unsigned());
        auto* pVariable = Make<VariableSymbol>();
        pVariable->pName = NameScopeChain(pDescriptor);
        if (!Consume('8')) throw BadName();
        return pVariable;
    }
    if (Consume("?_R2")) return UntypedVariable("`RTTI Base Class Array'");
    if (Consume("?_R3")) return UntypedVariable("`RTTI Class Hierarchy Descriptor'");
    if (Consume("?_R4")) return SpecialTable("`RTTI Complete Object Locator'");
    if (Consume("?_S")) return SpecialTable("`local vftable'");
    if (Consume("?__E")) return InitFiniStub(false);
    if (Consume("?__F")) return InitFiniStub(true);
    if (Consume("?__J")) return LocalStaticGuard(true);
    return nullptr;
}

SymbolNode* Reader::SpecialTable(const char* pszName) {
    auto* pTable = Make<SpecialTableSymbol>();
    pTable->pName = NameScopeChain(Make<NamedIdentifier>(pszName));
    char c = Pop();
    // The storage digit of such tables; any other character means that this is no table symbol.
    if (c != '6' && c != '7') throw BadName();
    pTable->quals = QualifiersCode().first;
    if (!Consume('@')) {
        // One base it is for; a table for a base of a base names more,
        // which is not read.
        pTable->pTarget = FullyQualifiedTypeName();
        if (!Consume('@')) throw BadName();
    }
    return pTable;
}

SymbolNode* Reader::LocalStaticGuard(bool bThread) {
    auto* pGuard = Make<LocalStaticGuardIdentifier>();
    pGuard->bThread = bThread;
    auto* pVariable = Make<LocalStaticGuardVariable>();
    pVariable->pName = NameScopeChain(pGuard);
    // Two spellings of the guard's storage are accepted: "4IA", a function-local unsigned int, and
    // the short '5'.
    if (!Consume("4IA") && !Consume('5')) throw BadName();
    // The index is optional and is the last thing in the name. After '5', a "1" reads as 2 and
    // prints as "{2}".
    if (!Empty()) pGuard->nScopeIndex = Unsigned();
    return pVariable;
}

SymbolNode* Reader::InitFiniStub(bool bDestructor) {
    auto* pStructor = Make<DynamicStructorIdentifier>();
    pStructor->bDestructor = bDestructor;
    bool bStaticMember = Consume('?');
    SymbolNode* pSymbol = Declarator();
    auto* pVariable = dynamic_cast<VariableSymbol*>(pSymbol);
    FunctionSymbol* pFunction = nullptr;
    if (pVariable != nullptr) {
        pStructor->pVariable = pVariable;
        // The embedded symbol is closed by "@", or by "@@" when a "?" opened it. Both must be
        // stepped over before the function's type can be read.
        for (int i = 0; i < (bStaticMember ? 2 : 1); ++i)
            if (!Consume('@')) throw BadName();
        pFunction = FunctionEncoding();
    } else {
        // A leading "?" promises a variable's symbol, so a function in its place is an error.
        if (bStaticMember) throw BadName();
        pFunction = dynamic_cast<FunctionSymbol*>(pSymbol);
        if (pFunction == nullptr) throw BadName();
        pStructor->pName = pFunction->pName;
    }
    // A new name object, not a change to the old one: pStructor may still point to the old name,
    // and putting the structor into it would make the name contain itself and the printing
    // endless.
    pFunction->pName = Make<QualifiedName>();
    pFunction->pName->parts.push_back(pStructor);
    return pFunction;
}

// For RTTI tables whose decoration ends in "8" with no type, so pType stays null.
SymbolNode* Reader::UntypedVariable(const char* pszName) {
    auto* pVariable = Make<VariableSymbol>();
    pVariable->pName = NameScopeChain(Make<NamedIdentifier>(pszName));
    if (!Consume('8')) throw BadName();
    return pVariable;
}

// The name comes first and the type after it, but the type is needed to finish some names.
// EncodedSymbol therefore gets the name as well, and the check for an unfinished conversion comes
// last.
SymbolNode* Reader::Declarator() {
    QualifiedName* pName = FullyQualifiedSymbolName();
    SymbolNode* pSymbol = EncodedSymbol(pName);
    pSymbol->pName = pName;
    const IdentifierNode* pLast = pName->parts.back();
    // No target means that the symbol was a variable or a function without a result type, neither
    // of which can be a conversion operator.
    if (pLast->form == IdForm::kConversion && static_cast<const ConversionIdentifier*>(pLast)->pTarget == nullptr)
        throw BadName();
    return pSymbol;
}

// The first character decides: '0' to '4' is a variable's storage and doubles as the index into
// kClasses, anything else must be a function class letter.
SymbolNode* Reader::EncodedSymbol(QualifiedName* pName) {
    char c = Front();
    if (c >= '0' && c <= '4') {
        ++m_i;
        static const StorageClass kClasses[] = {StorageClass::kPrivateStatic, StorageClass::kProtectedStatic,
                                                StorageClass::kPublicStatic, StorageClass::kGlobal,
                                                StorageClass::kFunctionLocalStatic};
        return VariableEncoding(kClasses[c - '0']);
    }
    FunctionSymbol* pFunction = FunctionEncoding();
    IdentifierNode* pLast = pName->parts.back();
    if (pLast->form == IdForm::kConversion)
        static_cast<ConversionIdentifier*>(pLast)->pTarget = pFunction->pSignature->pResult;
    return pFunction;
}

// The qualifier comes after the type: in "?x@@3HA" '3' is global, 'H' is int and 'A' is no
// qualifier, which gives "int x".
VariableSymbol* Reader::VariableEncoding(StorageClass sc) {
    auto* pVariable = Make<VariableSymbol>();
    pVariable->sc = sc;
    pVariable->pType = Type(QualifierMode::kDrop);
    // A pointer's own qualifiers are part of its type; what follows
    // qualifies what it points to.
    if (pVariable->pType->form == TypeForm::kPointer) {
        auto* pPointer = static_cast<PointerType*>(pVariable->pType);
        // The 64-bit marker is repeated after a pointer type. In "?x@@3PEBHEB" the type is "PEBH";
        // "E" is consumed here and "B" is the const of the int pointed to, which was already set,
        // giving "int const *x".
        pPointer->quals |= PointerExtQualifiers();
        unsigned extra = QualifiersCode().first;
        // The class of a pointer to member is written a second time here. The result is dropped,
        // but the text has to be consumed, or the end of the name would not be reached.
        if (pPointer->pClassParent != nullptr) FullyQualifiedTypeName();
        pPointer->pPointee->quals |= extra;
    } else {
        pVariable->pType->quals = QualifiersCode().first;
    }
    return pVariable;
}

unsigned Reader::FunctionClassCode() {
    switch (Pop()) {
        case '9': return kFcExternC | kFcNoParameterList;
        case 'A': return kFcPrivate;
        case 'B': return kFcPrivate | kFcFar;
        case 'C': return kFcPrivate | kFcStatic;
        case 'D': return kFcPrivate | kFcStatic | kFcFar;
        case 'E': return kFcPrivate | kFcVirtual;
        case 'F': return kFcPrivate | kFcVirtual | kFcFar;
        case 'G': return kFcPrivate | kFcStaticThisAdjust;
        case 'H': return kFcPrivate | kFcStaticThisAdjust | kFcFar;
        case 'I': return kFcProtected;
        case 'J': return kFcProtected | kFcFar;
        case 'K': return kFcProtected | kFcStatic;
        case 'L': return kFcProtected | kFcStatic | kFcFar;
        case 'M': return kFcProtected | kFcVirtual;
        case 'N': return kFcProtected | kFcVirtual | kFcFar;
        case 'O': return kFcProtected | kFcVirtual | kFcStaticThisAdjust;
        case 'P': return kFcProtected | kFcVirtual | kFcStaticThisAdjust | kFcFar;
        case 'Q': return kFcPublic;
        case 'R': return kFcPublic | kFcFar;
        case 'S': return kFcPublic | kFcStatic;
        case 'T': return kFcPublic | kFcStatic | kFcFar;
        case 'U': return kFcPublic | kFcVirtual;
        case 'V': return kFcPublic | kFcVirtual | kFcFar;
        case 'W': return kFcPublic | kFcVirtual | kFcStaticThisAdjust;
        case 'X': return kFcPublic | kFcVirtual | kFcStaticThisAdjust | kFcFar;
        case 'Y': return kFcGlobal;
        case 'Z': return kFcGlobal | kFcFar;
        case '$': {
            // "$" opens the vtordisp thunks, and an "R" after it adds two more offsets. The digit
            // that follows gives the access, again in pairs: '4' is public virtual.
            unsigned v = kFcVirtualThisAdjust;
            if (Consume('R')) v |= kFcVirtualThisAdjustEx;
            switch (Pop()) {
                case '0': return kFcPrivate | kFcVirtual | v;
                case '1': return kFcPrivate | kFcVirtual | v | kFcFar;
                case '2': return kFcProtected | kFcVirtual | v;
                case '3': return kFcProtected | kFcVirtual | v | kFcFar;
                case '4': return kFcPublic | kFcVirtual | v;
                case '5': return kFcPublic | kFcVirtual | v | kFcFar;
                default: break;
            }
            break;
        }
        default: break;
    }
    throw BadName();
}

// Reads class letter, thunk offsets and type in the order of the text. The offsets are kept in
// locals because the signature node is made after them.
FunctionSymbol* Reader::FunctionEncoding() {
    unsigned extra = Consume("$$J0") ? kFcExternC : kFcNone;
    unsigned fc = FunctionClassCode() | extra;
    std::int64_t nStatic = 0, nVbPtr = 0, nVbOffset = 0, nVtordisp = 0;
    bool bThunk = false;
    if (fc & kFcStaticThisAdjust) {
        bThunk = true;
        // For example "W3" is a public virtual thunk with an adjustment of 4.
        nStatic = Signed();
    } else if (fc & kFcVirtualThisAdjust) {
        bThunk = true;
        if (fc & kFcVirtualThisAdjustEx) {
            nVbPtr = Signed();
            nVbOffset = Signed();
        }
        // The vtordisp offset precedes the static one; swapping these two reads would swap the
        // printed numbers.
        nVtordisp = Signed();
        nStatic = Signed();
    }
    // Members that are not static have the qualifiers of their object in front of the calling
    // convention. Expecting them for a global or static function would take the convention letter
    // for a qualifier.
    FunctionSignature* pSignature = (fc & kFcNoParameterList) ? Make<FunctionSignature>()
                                                              : FunctionType(!(fc & (kFcGlobal | kFcStatic)));
    pSignature->fc = fc;
    pSignature->bThunk = bThunk;
    pSignature->nStaticOffset = static_cast<std::uint32_t>(nStatic);
    pSignature->nVbPtrOffset = static_cast<std::int32_t>(nVbPtr);
    pSignature->nVbOffsetOffset = static_cast<std::int32_t>(nVbOffset);
    // The narrowing restores the sign of an offset written as 32 unsigned bits: "PPPPPPPM@" reads
    // as 4294967292 and becomes -4 here.
    pSignature->nVtordispOffset = static_cast<std::int32_t>(nVtordisp);
    auto* pFunction = Make<FunctionSymbol>();
    pFunction->pSignature = pSignature;
    return pFunction;
}

// Two letters stand for most conventions; the difference between them is not shown, so both map to
// the same value.
CallConv Reader::CallingConvention() {
    switch (Pop()) {
        case 'A': case 'B': return CallConv::kCdecl;
        case 'C': case 'D': return CallConv::kPascal;
        case 'E': case 'F': return CallConv::kThiscall;
        case 'G': case 'H': return CallConv::kStdcall;
        case 'I': case 'J': return CallConv::kFastcall;
        case 'M': case 'N': return CallConv::kClrcall;
        case 'O': case 'P': return CallConv::kEabi;
        case 'Q': return CallConv::kVectorcall;
        default: break;
    }
    throw BadName();  // a letter no compiler of these hosts writes
}

// The second value is true for Q to T, the letters used with a pointer to member; the qualifiers
// run in the same order in both sets. Most callers use the first value alone.
std::pair<unsigned, bool> Reader::QualifiersCode() {
    switch (Pop()) {
        case 'Q': return {kQNone, true};
        case 'R': return {kQConst, true};
        case 'S': return {kQVolatile, true};
        case 'T': return {kQConst | kQVolatile, true};
        case 'A': return {kQNone, false};
        case 'B': return {kQConst, false};
        case 'C': return {kQVolatile, false};
        case 'D': return {kQConst | kQVolatile, false};
        default: break;
    }
    throw BadName();
}

// The three marks are optional but have a fixed order, E, I, F. IsMemberPointer skips them in the
// same order and must be changed with this method.
unsigned Reader::PointerExtQualifiers() {
    unsigned q = kQNone;
    Consume('E');  // __ptr64, which is not shown
    if (Consume('I')) q |= kQRestrict;
    if (Consume('F')) q |= kQUnaligned;
    return q;
}

// The order of the text is object qualifiers, convention, result, arguments, exception part. It
// serves symbols, function pointers and function types given as template arguments.
FunctionSignature* Reader::FunctionType(bool bHasThisQualifiers) {
    Depth depth(&m_nDepth);
    auto* pSignature = Make<FunctionSignature>();
    if (bHasThisQualifiers) {
        pSignature->quals = PointerExtQualifiers();
        if (Consume('G'))
            pSignature->ref = RefQualifier::kReference;
        else if (Consume('H'))
            pSignature->ref = RefQualifier::kRValueReference;
        pSignature->quals |= QualifiersCode().first;
    }
    pSignature->cc = CallingConvention();
    // An "@" in place of the result is how constructors and destructors are written; pResult then
    // stays null and nothing is printed for it.
    if (!Consume('@')) pSignature->pResult = Type(QualifierMode::kResult);
    pSignature->params = FunctionParameterList(&pSignature->bVariadic, &pSignature->bHasParams);
    // The closing 'Z' here is separate from the one that ends a variadic list. "?f@@YAHPBDZZ"
    // therefore has two: the first is "...", the second this one.
    if (Consume("_E"))
        pSignature->bNoexcept = true;
    else if (!Consume('Z'))
        throw BadName();
    return pSignature;
}

// 'X' alone is "(void)" and has no terminator. Otherwise types follow until "@", or until 'Z' for
// a variadic list.
std::vector<Node*> Reader::FunctionParameterList(bool* pbVariadic, bool* pbHasParams) {
    std::vector<Node*> params;
    *pbHasParams = false;
    if (Consume('X')) return params;
    *pbHasParams = true;
    while (!Empty() && Front() != '@' && Front() != 'Z') {
        // A digit repeats an earlier argument type by sharing its node. The repeat takes no new
        // number.
        if (StartsWithDigit()) {
            std::size_t n = static_cast<std::size_t>(Pop() - '0');
            if (n >= m_backrefs.params.size()) throw BadName();
            params.push_back(m_backrefs.params[n]);
            continue;
        }
        // The length consumed decides on numbering: 'H' (int) takes one character and gets no
        // number, "_N" (bool) takes two and does. In "_N0" the 0 is therefore bool again. A
        // function pointer's own arguments are numbered before the pointer, because they finish
        // first.
        std::size_t nBefore = m_i;
        TypeNode* pType = Type(QualifierMode::kDrop);
        // One-letter types are not numbered: a reference would save nothing.
        if (m_backrefs.params.size() < kMaxBackrefs && m_i - nBefore > 1) m_backrefs.params.push_back(pType);
        params.push_back(pType);
    }
    if (Consume('@')) return params;
    if (Consume('Z')) {
        *pbVariadic = true;
        return params;
    }
    throw BadName();
}

QualifiedName* Reader::FullyQualifiedSymbolName() {
    IdentifierNode* pIdentifier = UnqualifiedSymbolName(kNbbSimple);
    QualifiedName* pName = NameScopeChain(pIdentifier);
    if (pIdentifier->form == IdForm::kStructor) {
        if (pName->parts.size() < 2) throw BadName();
        static_cast<StructorIdentifier*>(pIdentifier)->pClass = pName->parts[pName->parts.size() - 2];
    }
    return pName;
}

QualifiedName* Reader::FullyQualifiedTypeName() { return NameScopeChain(UnqualifiedTypeName(true)); }

// The text names the innermost piece first and "@" ends the list: "f@X@ns@@" is collected as f, X,
// ns and turned round to ns::X::f.
QualifiedName* Reader::NameScopeChain(IdentifierNode* pUnqualified) {
    Depth depth(&m_nDepth);
    std::vector<IdentifierNode*> parts = {pUnqualified};
    while (!Consume('@')) {
        // The count bounds a long flat chain, which the depth limit would not see since the pieces
        // do not nest.
        if (Empty() || parts.size() > 64) throw BadName();
        parts.push_back(NameScopePiece());
    }
    auto* pName = Make<QualifiedName>();
    pName->parts.assign(parts.rbegin(), parts.rend());
    return pName;
}

// The test for "?$" must come before the one for a single "?", or a template would be taken for an
// operator code.
IdentifierNode* Reader::UnqualifiedSymbolName(unsigned nbb) {
    if (StartsWithDigit()) return BackRefName();
    if (StartsWith("?$")) return TemplateInstantiationName(nbb);
    if (Front() == '?') return FunctionIdentifierCode();
    return SimpleName((nbb & kNbbSimple) != 0);
}

IdentifierNode* Reader::UnqualifiedTypeName(bool bMemorize) {
    if (StartsWithDigit()) return BackRefName();
    if (StartsWith("?$")) return TemplateInstantiationName(kNbbTemplate);
    return SimpleName(bMemorize);
}

// The tests go from the special to the general. "?A" is tried before the local-scope pattern, and
// SimpleName comes last because it accepts nearly any text up to "@".
IdentifierNode* Reader::NameScopePiece() {
    if (StartsWithDigit()) return BackRefName();
    if (StartsWith("?$")) return TemplateInstantiationName(kNbbTemplate);
    if (StartsWith("?A")) return AnonymousNamespaceName();
    if (StartsWithLocalScopePattern()) return LocallyScopedNamePiece();
    return SimpleName(true);
}

// Which name a digit means depends on the tables in force: in "?f@X@@QAEXV1@@Z" f is 0 and X is 1,
// so the argument "V1@" is class X.
IdentifierNode* Reader::BackRefName() {
    std::size_t n = static_cast<std::size_t>(Pop() - '0');
    if (n >= m_backrefs.names.size()) throw BadName();
    // A shared piece of the tree; nothing is changed in it afterwards.
    return const_cast<IdentifierNode*>(m_backrefs.names[n]);
}

IdentifierNode* Reader::TemplateInstantiationName(unsigned nbb) {
    Depth depth(&m_nDepth);
    Consume("?$");
    // A template's arguments number their names and types afresh.
    Backrefs outer;
    // The outer tables are put aside so that digits within the template count from its own name,
    // which becomes 0. If a BadName leaves this method they are not put back, which does not
    // matter because the read is over.
    std::swap(outer, m_backrefs);
    IdentifierNode* pIdentifier = UnqualifiedSymbolName(kNbbSimple);
    // The node may be altered here because it cannot be a shared one: the name table was just
    // emptied, so a digit in this place fails in BackRefName.
    pIdentifier->bTemplate = true;
    pIdentifier->templateArgs = TemplateParameterList();
    std::swap(outer, m_backrefs);
    // Done after the outer tables are back, so the finished instance, arguments included, takes
    // one number among the outer names. As the symbol's own name it takes none.
    if (nbb & kNbbTemplate) {
        // Constructors and conversions make sense only as the last name.
        if (pIdentifier->form == IdForm::kStructor || pIdentifier->form == IdForm::kConversion) throw BadName();
        Memorize(pIdentifier);
    }
    return pIdentifier;
}

IdentifierNode* Reader::AnonymousNamespaceName() {
    Consume("?A");
    std::size_t nEnd = m_s.find('@', m_i);
    if (nEnd == std::string::npos) throw BadName();
    // The text after "?A" is not printed by this piece, but it must still take its number, or the
    // digits after it would refer to the wrong names.
    MemorizeText(m_s.substr(m_i, nEnd - m_i));
    m_i = nEnd + 1;
    return Make<NamedIdentifier>("`anonymous namespace'");
}

// Looks ahead without consuming for "?", an encoded number and another "?", as in "?1?". Without a
// match the caller reads the piece as a simple name.
bool Reader::StartsWithLocalScopePattern() const {
    if (Front() != '?') return false;
    std::size_t nEnd = m_s.find('?', m_i + 1);
    if (nEnd == std::string::npos) return false;
    std::string candidate = m_s.substr(m_i + 1, nEnd - m_i - 1);
    if (candidate.empty()) return false;
    // One character is either a digit, for 1 to 10, or a bare "@", which reads as 0. Longer
    // numbers must end in "@".
    if (candidate.size() == 1) return candidate[0] == '@' || (candidate[0] >= '0' && candidate[0] <= '9');
    if (candidate.back() != '@') return false;
    candidate.pop_back();
    // An encoded number: B-P first (A would be the anonymous namespace's
    // "?A"), then A-P.
    if (candidate[0] < 'B' || candidate[0] > 'P') return false;
    for (char c : candidate.substr(1))
        if (c < 'A' || c > 'P') return false;
    return true;
}

IdentifierNode* Reader::LocallyScopedNamePiece() {
    Consume('?');
    auto [nNumber, bNegative] = Number();
    if (bNegative) throw BadName();
    Consume('?');
    SymbolNode* pScope = Parse();
    // The scope is turned into text at once and kept as a plain name. This Out has no renames, so
    // a renamed class mentioned inside the enclosing function keeps its original name.
    Out o;
    o << '`';
    pScope->Output(o);
    o << "'::`";
    o.Number(nNumber) << '\'';
    return Make<NamedIdentifier>(o.s);
}

// The operators and compiler-made members by their code after "?" (codes
// 0, 1 and B, the constructor, destructor and conversion, and __K, the
// literal operator, are read apart).
struct FunctionCode {
    const char* pszCode;
    const char* pszText;
};
// Codes include their "_" or "__" prefix, as FunctionIdentifierCode puts them together. The table
// is searched from the start for an exact match, so its order has no meaning.
const FunctionCode kFunctionCodes[] = {
    {"2", "operator new"},
    {"3", "operator delete"},
    {"4", "operator="},
    {"5", "operator>>"},
    {"6", "operator<<"},
    {"7", "operator!"},
    {"8", "operator=="},
    {"9", "operator!="},
    {"A", "operator[]"},
    {"C", "operator->"},
    {"D", "operator*"},
    {"E", "operator++"},
    {"F", "operator--"},
    {"G", "operator-"},
    {"H", "operator+"},
    {"I", "operator&"},
    {"J", "operator->*"},
    {"K", "operator/"},
    {"L", "operator%"},
    {"M", "operator<"},
    {"N", "operator<="},
    {"O", "operator>"},
    {"P", "operator>="},
    {"Q", "operator,"},
    {"R", "operator()"},
    {"S", "operator~"},
    {"T", "operator^"},
    {"U", "operator|"},
    {"V", "operator&&"},
    {"W", "operator||"},
    {"X", "operator*="},
    {"Y", "operator+="},
    {"Z", "operator-="},
    {"_0", "operator/="},
    {"_1", "operator%="},
    {"_2", "operator>>="},
    {"_3", "operator<<="},
    {"_4", "operator&="},
    {"_5", "operator|="},
    {"_6", "operator^="},
    {"_D", "`vbase dtor'"},
    {"_E", "`vector deleting dtor'"},
    {"_F", "`default ctor closure'"},
    {"_G", "`scalar deleting dtor'"},
    {"_H", "`vector ctor iterator'"},
    {"_I", "`vector dtor iterator'"},
    {"_J", "`vector vbase ctor iterator'"},
    {"_K", "`virtual displacement map'"},
    {"_L", "`eh vector ctor iterator'"},
    {"_M", "`eh vector dtor iterator'"},
    {"_N", "`eh vector vbase ctor iterator'"},
    {"_O", "`copy ctor closure'"},
    {"_T", "`local vftable ctor closure'"},
    {"_U", "operator new[]"},
    {"_V", "operator delete[]"},
    {"__A", "`managed vector ctor iterator'"},
    {"__B", "`managed vector dtor iterator'"},
    {"__C", "`EH vector copy ctor iterator'"},
    {"__D", "`EH vector vbase copy ctor iterator'"},
    {"__G", "`vector copy ctor iterator'"},
    {"__H", "`vector vbase copy constructor iterator'"},
    {"__I", "`managed vector vbase copy constructor iterator'"},
    {"__L", "operator co_await"},
    {"__M", "operator<=>"},
};

IdentifierNode* Reader::FunctionIdentifierCode() {
    Consume('?');
    // "__" must be tried before "_", otherwise "__L" would be read as "_" with the code "_".
    std::string code = Consume("__") ? "__" : Consume('_') ? "_" : "";
    char c = Pop();
    if (code.empty() && (c == '0' || c == '1')) {
        auto* pStructor = Make<StructorIdentifier>();
        pStructor->bDestructor = c == '1';
        return pStructor;
    }
    if (code.empty() && c == 'B') return Make<ConversionIdentifier>();
    // The suffix is read as a simple string but not numbered: "__K_deg@" becomes operator ""_deg.
    if (code == "__" && c == 'K') return Make<LiteralOperatorIdentifier>(SimpleString(false));
    code += c;
    for (const FunctionCode& f : kFunctionCodes)
        if (code == f.pszCode) return Make<IntrinsicIdentifier>(f.pszText);
    throw BadName();
}

// Reads arguments until the closing "@". The prefixed forms are tested first; what is left goes to
// Type, which knows the remaining "$$" codes for rvalue references, function types and nullptr.
std::vector<Node*> Reader::TemplateParameterList() {
    std::vector<Node*> args;
    while (!Consume('@')) {
        if (Empty()) throw BadName();
        // The separators of parameter packs stand for nothing.
        if (Consume("$S") || Consume("$$V") || Consume("$$$V") || Consume("$$Z")) continue;
        if (Consume("$$Y")) {
            args.push_back(FullyQualifiedTypeName());
        } else if (Consume("$$B")) {
            args.push_back(Type(QualifierMode::kDrop));
        } else if (Consume("$$C")) {
            args.push_back(Type(QualifierMode::kMangle));
        } else if (StartsWith("$1") || StartsWith("$H") || StartsWith("$I") || StartsWith("$J")) {
            // A pointer to a symbol or to a member function.
            auto* pRef = Make<TemplateParameterReference>();
            ++m_i;
            char cInheritance = Pop();
            if (Front() == '?') {
                pRef->pSymbol = Parse();
                // The symbol's own name joins the table now in force, which is the one of this
                // template. Memorize ignores it if reading the symbol has already put the same
                // text there.
                Memorize(pRef->pSymbol->pName->parts.back());
            }
            // The letter says how many offsets follow the symbol: none for "$1", one for H, two
            // for I, three for J. They depend on the kind of inheritance of the member's class.
            int nOffsets = cInheritance == 'J' ? 3 : cInheritance == 'I' ? 2 : cInheritance == 'H' ? 1 : 0;
            for (int i = 0; i < nOffsets; ++i) pRef->aOffsets[pRef->nOffsets++] = Signed();
            pRef->bPointer = true;
            args.push_back(pRef);
        } else if (StartsWith("$E?")) {
            // Leaves the "?" in place, since Parse expects to consume it.
            Consume("$E");
            auto* pRef = Make<TemplateParameterReference>();
            pRef->pSymbol = Parse();
            pRef->affinity = Affinity::kReference;
            args.push_back(pRef);
        } else if (StartsWith("$F") || StartsWith("$G")) {
            // A pointer to a data member: offsets only.
            auto* pRef = Make<TemplateParameterReference>();
            ++m_i;
            char cInheritance = Pop();
            int nOffsets = cInheritance == 'G' ? 3 : cInheritance == 'F' ? 2 : -1;
            if (nOffsets < 0) throw BadName();
            for (int i = 0; i < nOffsets; ++i) pRef->aOffsets[pRef->nOffsets++] = Signed();
            args.push_back(pRef);
        } else if (Consume("$0")) {
            // A constant: "$0A@" is 0, "$09" is 10 and "$0?0" is -1.
            auto [v, bNegative] = Number();
            args.push_back(Make<IntegerLiteral>(v, bNegative));
        } else {
            args.push_back(Type(QualifierMode::kDrop));
        }
    }
    return args;
}

// Qualifiers are read first, as the mode says, then the next character picks the reader. A "?" has
// two meanings: in kResult mode it announces qualifiers, at the start of the type proper it opens
// a custom type.
TypeNode* Reader::Type(QualifierMode mode) {
    Depth depth(&m_nDepth);
    unsigned quals = kQNone;
    if (mode == QualifierMode::kMangle) {
        quals = QualifiersCode().first;
    } else if (mode == QualifierMode::kResult) {
        if (Consume('?')) quals = QualifiersCode().first;
    }
    if (Empty()) throw BadName();
    TypeNode* pType = nullptr;
    char c = Front();
    if (c == 'T' || c == 'U' || c == 'V' || c == 'W') {
        pType = ClassType();
    } else if (StartsWith("$$Q") || c == 'A' || c == 'P' || c == 'Q' || c == 'R' || c == 'S') {
        pType = IsMemberPointer() ? MemberPointerType() : PointerTypeCode();
    } else if (c == 'Y') {
        pType = ArrayTypeCode();
    } else if (StartsWith("$$A8@@")) {
        Consume("$$A8@@");
        pType = FunctionType(true);
    } else if (StartsWith("$$A6")) {
        Consume("$$A6");
        pType = FunctionType(false);
    } else if (c == '?') {
        pType = CustomTypeCode();
    } else {
        pType = PrimitiveTypeCode();
    }
    // Added with "|" because a pointer may already carry a const of its own. The node is fresh
    // from the branch above and not shared, so this changes no other use of the type.
    pType->quals |= quals;
    return pType;
}

TypeNode* Reader::ClassType() {
    const char* pszKind = nullptr;
    switch (Pop()) {
        case 'T': pszKind = "union"; break;
        case 'U': pszKind = "struct"; break;
        case 'V': pszKind = "class"; break;
        case 'W':
            // An enum's letter is followed by a digit for its underlying type; '4' is the one
            // accepted.
            if (!Consume('4')) throw BadName();
            pszKind = "enum";
            break;
        default: throw BadName();
    }
    auto* pTag = Make<TagType>(pszKind, FullyQualifiedTypeName());
    // Tags are collected wherever they occur, also deep in template arguments or function
    // pointers.
    m_tags.push_back(pTag);
    return pTag;
}

// After one of A P Q R S: a digit 6 is a function pointer, 8 a pointer to a
// member function; else (past the extended qualifiers) A-D qualify what a
// plain pointer points to, Q-T that of a pointer to a data member.
bool Reader::IsMemberPointer() const {
    char c = Front();
    // A reference, lvalue or rvalue, cannot refer to a member, so these are settled without
    // looking further. This is a pure look ahead; m_i stays where it is.
    if (c == '$' || c == 'A') return false;
    std::size_t i = m_i + 1;
    if (i >= m_s.size()) throw BadName();
    char d = m_s[i];
    if (d >= '0' && d <= '9') {
        if (d != '6' && d != '8') throw BadName();
        return d == '8';
    }
    for (char ext : {'E', 'I', 'F'})
        if (i < m_s.size() && m_s[i] == ext) ++i;
    if (i >= m_s.size()) throw BadName();
    switch (m_s[i]) {
        case 'A': case 'B': case 'C': case 'D': return false;
        case 'Q': case 'R': case 'S': case 'T': return true;
        default: break;
    }
    throw BadName();
}

TypeNode* Reader::PointerTypeCode() {
    auto* pPointer = Make<PointerType>();
    if (Consume("$$Q")) {
        pPointer->affinity = Affinity::kRValueReference;
    } else {
        switch (Pop()) {
            case 'A': pPointer->affinity = Affinity::kReference; break;
            case 'P': break;
            case 'Q': pPointer->quals = kQConst; break;
            case 'R': pPointer->quals = kQVolatile; break;
            case 'S': pPointer->quals = kQConst | kQVolatile; break;
            default: throw BadName();
        }
    }
    // A function has no qualifier letter of its own, so its type follows directly: "P6AHH@Z" is
    // "int (__cdecl *)(int)".
    if (Consume('6')) {
        pPointer->pPointee = FunctionType(false);
        return pPointer;
    }
    // Here a qualifier letter for the pointee always follows: in "PBD" the 'B' makes the char
    // const, giving "char const *".
    pPointer->quals |= PointerExtQualifiers();
    pPointer->pPointee = Type(QualifierMode::kMangle);
    return pPointer;
}

TypeNode* Reader::MemberPointerType() {
    auto* pPointer = Make<PointerType>();
    switch (Pop()) {
        case 'P': break;
        case 'Q': pPointer->quals = kQConst; break;
        case 'R': pPointer->quals = kQVolatile; break;
        case 'S': pPointer->quals = kQConst | kQVolatile; break;
        default: throw BadName();
    }
    pPointer->quals |= PointerExtQualifiers();
    // "P8X@@AEXXZ" names the class X and then a member function's type, with object qualifiers in
    // front: "void (__thiscall X::*)(void)".
    if (Consume('8')) {
        pPointer->pClassParent = FullyQualifiedTypeName();
        pPointer->pPointee = FunctionType(true);
    } else {
        // For data the qualifier precedes the class and the type comes last: "PQX@@H" is "int
        // X::*".
        unsigned pointeeQuals = QualifiersCode().first;
        pPointer->pClassParent = FullyQualifiedTypeName();
        pPointer->pPointee = Type(QualifierMode::kDrop);
        pPointer->pPointee->quals = pointeeQuals;
    }
    return pPointer;
}

// The rank comes first, then that many sizes, then the element type. "Y02H" has rank 1 and size 3,
// "int[3]"; "Y123H" has rank 2 and sizes 3 and 4.
TypeNode* Reader::ArrayTypeCode() {
    Consume('Y');
    auto [nRank, bNegative] = Number();
    if (bNegative || nRank == 0 || nRank > 64) throw BadName();
    auto* pArray = Make<ArrayType>();
    for (std::uint64_t i = 0; i < nRank; ++i) {
        auto [nDimension, bNeg] = Number();
        if (bNeg) throw BadName();
        pArray->dimensions.push_back(nDimension);
    }
    // An optional qualifier for the elements. A letter from the pointer-to-member set makes no
    // sense here and is refused.
    if (Consume("$$C")) {
        auto [q, bMember] = QualifiersCode();
        if (bMember) throw BadName();
        pArray->quals = q;
    }
    pArray->pElement = Type(QualifierMode::kDrop);
    return pArray;
}

// A type given by a name alone, printed without "class" or "struct" in front. The "@" after the
// name is required on top of the one that ends the name.
TypeNode* Reader::CustomTypeCode() {
    Consume('?');
    IdentifierNode* pIdentifier = UnqualifiedTypeName(true);
    if (!Consume('@')) throw BadName();
    return Make<CustomType>(pIdentifier);
}

// One letter, or "_" and a letter for the types added later to the format. An unknown code fails
// the whole name, so a type missing here makes the names that use it unreadable.
TypeNode* Reader::PrimitiveTypeCode() {
    if (Consume("$$T")) return Make<PrimitiveType>("std::nullptr_t");
    switch (Pop()) {
        case 'X': return Make<PrimitiveType>("void");
        case 'D': return Make<PrimitiveType>("char");
        case 'C': return Make<PrimitiveType>("signed char");
        case 'E': return Make<PrimitiveType>("unsigned char");
        case 'F': return Make<PrimitiveType>("short");
        case 'G': return Make<PrimitiveType>("unsigned short");
        case 'H': return Make<PrimitiveType>("int");
        case 'I': return Make<PrimitiveType>("unsigned int");
        case 'J': return Make<PrimitiveType>("long");
        case 'K': return Make<PrimitiveType>("unsigned long");
        case 'M': return Make<PrimitiveType>("float");
        case 'N': return Make<PrimitiveType>("double");
        case 'O': return Make<PrimitiveType>("long double");
        case '_':
            switch (Pop()) {
                case 'N': return Make<PrimitiveType>("bool");
                case 'J': return Make<PrimitiveType>("__int64");
                case 'K': return Make<PrimitiveType>("unsigned __int64");
                case 'W': return Make<PrimitiveType>("wchar_t");
                case 'Q': return Make<PrimitiveType>("char8_t");
                case 'S': return Make<PrimitiveType>("char16_t");
                case 'U': return Make<PrimitiveType>("char32_t");
                default: break;
            }
            break;
        default: break;
    }
    throw BadName();
}

// ---- what the caller gets ---------------------------------------------------------

std::string Rendered(const Node* p, const ClassRenames* pRenames) {
    Out o;
    o.pRenames = pRenames;
    p->Output(o);
    return o.s;
}

// The same words as FunctionSignature::PreWith writes, without the trailing space, as one text to
// compare. It is empty for a function outside a class.
std::string AccessText(unsigned fc) {
    std::string s;
    if (fc & kFcPublic) s = "public:";
    if (fc & kFcProtected) s = "protected:";
    if (fc & kFcPrivate) s = "private:";
    if (!(fc & kFcGlobal) && (fc & kFcStatic)) s += " static";
    if (fc & kFcVirtual) s += " virtual";
    return s;
}

// Keeps the list free of duplicates. A text already in it stays where it is, even when bFront is
// asked for.
void AddMentioned(std::vector<std::string>* p, const std::string& s, bool bFront = false) {
    for (const std::string& q : *p)
        if (q == s) return;
    if (bFront)
        p->insert(p->begin(), s);
    else
        p->push_back(s);
}

}  // namespace

// The renames affect the readable text, the result and the arguments; the class, the member and
// the mentioned names stay as decorated, so a caller can look them up in the original. *pName is
// written on success alone.
bool ReadMsvcName(const std::string& strDecorated, MsvcName* pName, const ClassRenames* pRenames) {
    if (strDecorated.size() < 2 || strDecorated[0] != '?') return false;
    try {
        Reader reader(strDecorated);
        SymbolNode* pSymbol = reader.Parse();
        // Text left over means that the name was misread somewhere, so a partial reading is not
        // passed off as a result.
        if (!reader.AtEnd()) return false;
        MsvcName out;
        // From here on the tree is turned into strings. This has to happen while the Reader lives,
        // because it owns the nodes.
        out.strReadable = Rendered(pSymbol, pRenames);
        for (const TagType* pTag : reader.Tags()) AddMentioned(&out.mentioned, pTag->pName->PlainAll());
        const QualifiedName* pQualified = pSymbol->pName;
        bool bMember = false;
        MsvcSignature& sig = out.signature;
        if (auto* pFunction = dynamic_cast<const FunctionSymbol*>(pSymbol)) {
            const FunctionSignature* pSig = pFunction->pSignature;
            // The class letter tells a member from a function in a namespace, which also has a
            // scope in front of its name. Special names of kOther form, such as literal operators
            // and start-up stubs, are not counted as members.
            bMember = !(pSig->fc & kFcGlobal) && !(pSig->fc & kFcNoParameterList) &&
                      pQualified->parts.back()->form != IdForm::kOther;
            sig.bFunction = true;
            sig.strAccess = AccessText(pSig->fc);
            sig.strCallingConvention = CallConvText(pSig->cc);
            if (pSig->pResult != nullptr) sig.strResult = Rendered(pSig->pResult, pRenames);
            for (const Node* p : pSig->params) sig.params.push_back(Rendered(p, pRenames));
            sig.bVariadic = pSig->bVariadic;
            Out q;
            OutputQualifiers(q, pSig->quals, false, false);
            if (pSig->ref == RefQualifier::kReference) q << (q.s.empty() ? "&" : " &");
            if (pSig->ref == RefQualifier::kRValueReference) q << (q.s.empty() ? "&&" : " &&");
            sig.strQualifiers = q.s;
        } else if (auto* pVariable = dynamic_cast<const VariableSymbol*>(pSymbol)) {
            // Storage digits 0 to 2 are static data members; a global in a namespace is not one,
            // although its name has a scope.
            bMember = pVariable->sc == StorageClass::kPrivateStatic || pVariable->sc == StorageClass::kProtectedStatic ||
                      pVariable->sc == StorageClass::kPublicStatic;
            if (pVariable->pType != nullptr) sig.strResult = Rendered(pVariable->pType, pRenames);
        } else if (dynamic_cast<const SpecialTableSymbol*>(pSymbol) != nullptr) {
            // A virtual or similar table belongs to the class before it, so it reports that class,
            // but no signature.
            bMember = true;
        }
        // For "ns::X::f" the class is "ns::X" and the member "f". The class is put in front of the
        // mentioned names unless an argument has brought it in already.
        if (bMember && pQualified->parts.size() >= 2) {
            out.strClass = pQualified->Plain(pQualified->parts.size() - 1);
            out.strMember = PlainText(pQualified->parts.back());
            AddMentioned(&out.mentioned, out.strClass, true);
        }
        *pName = std::move(out);
        return true;
    } catch (const BadName&) {
        return false;
    }
}

// Falls back to the text given, so plain C names and unreadable names can be passed through it as
// they are.
std::string ReadableMsvcName(const std::string& strDecorated) {
    MsvcName name;
    return ReadMsvcName(strDecorated, &name) ? name.strReadable : strDecorated;
}

// Each entry describes what was found, then what was wanted. The list is empty when the compared
// parts agree; noexcept and thunk offsets are not among them, so two different names can still
// give an empty list.
std::vector<std::string> SignatureDifferences(const MsvcSignature& wanted, const MsvcSignature& found) {
    std::vector<std::string> out;
    auto text = [](const std::string& s, const char* pszNone) { return s.empty() ? std::string(pszNone) : s; };
    // Data against a function makes the other comparisons pointless, so this difference stands
    // alone.
    if (wanted.bFunction != found.bFunction) {
        out.push_back(wanted.bFunction ? "data, not a function" : "a function, not data");
        return out;
    }
    if (wanted.strAccess != found.strAccess)
        out.push_back("\"" + text(found.strAccess, "no member") + "\" instead of \"" + text(wanted.strAccess, "no member") +
                      "\"");
    if (wanted.strCallingConvention != found.strCallingConvention)
        out.push_back("calling convention " + found.strCallingConvention + " instead of " + wanted.strCallingConvention);
    if (wanted.strResult != found.strResult)
        out.push_back((wanted.bFunction ? "result " : "type ") + text(found.strResult, "none") + " instead of " +
                      text(wanted.strResult, "none"));
    // With different counts a comparison by position would mislead, so both lists are shown whole:
    // "arguments (int, int) instead of (int)". With equal counts, each argument that differs gets
    // its own entry, numbered from 1.
    if (wanted.params.size() != found.params.size() || wanted.bVariadic != found.bVariadic) {
        auto list = [](const MsvcSignature& s) {
            std::string t;
            for (const std::string& p : s.params) t += (t.empty() ? "" : ", ") + p;
            if (s.bVariadic) t += t.empty() ? "..." : ", ...";
            return "(" + (t.empty() ? std::string("void") : t) + ")";
        };
        out.push_back("arguments " + list(found) + " instead of " + list(wanted));
    } else {
        for (std::size_t i = 0; i < wanted.params.size(); ++i)
            if (wanted.params[i] != found.params[i])
                out.push_back("argument " + std::to_string(i + 1) + ": " + found.params[i] + " instead of " +
                              wanted.params[i]);
    }
    if (wanted.strQualifiers != found.strQualifiers)
        out.push_back(text(found.strQualifiers, "no qualifier") + " instead of " +
                      text(wanted.strQualifiers, "no qualifier"));
    return out;
}

}  // namespace qorhost
