// The pieces of a C++ runtime that Microsoft's compiler expects and that no
// library supplies for this target: global new and delete (on the C
// runtime's heap, as Microsoft's own operator delete frees with free), the
// pure-call handler, the floating-point marker, the slot table that type
// records of thrown exceptions point at (the C runtime matches a catch by
// the records' names, never through this table; Wine's import library does
// not offer the runtime's own), and running the static constructors that the
// compiler lists in the .CRT$XC sections.
#include <stdlib.h>

extern "C" int _fltused = 0;

extern "C" const void* QorMsvc_TypeInfoTable[2] = {nullptr, nullptr};
#pragma comment(linker, "/alternatename:??_7type_info@@6B@=_QorMsvc_TypeInfoTable")

// A binary whose new and delete come from elsewhere (a static runtime of its
// own, or the runtime DLL's, imported) is built with QOR_MSVC_FOREIGN_NEW.
#if !defined(QOR_MSVC_FOREIGN_NEW)
void* operator new(size_t nSize) {
    void* p = malloc(nSize != 0 ? nSize : 1);
    if (p == nullptr) abort();
    return p;
}
void* operator new[](size_t nSize) { return operator new(nSize); }
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
#endif

// Called where an exception would leave a function that may not throw.
extern "C" void __cdecl __std_terminate() { abort(); }

extern "C" int __cdecl _purecall() {
    abort();
    return 0;
}

typedef void(__cdecl* QOR_PFN_INIT)();
#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XCA")) static QOR_PFN_INIT s_pfnInitFirst = nullptr;
__declspec(allocate(".CRT$XCZ")) static QOR_PFN_INIT s_pfnInitLast = nullptr;

extern "C" void QorMsvc_RunStaticConstructors() {
    for (QOR_PFN_INIT* p = &s_pfnInitFirst + 1; p < &s_pfnInitLast; ++p)
        if (*p != nullptr) (*p)();
}
