// Entry of an MSVC-ABI stand-in DLL: static constructors at attach; nothing
// is torn down at detach (these libraries keep no state that needs it).
extern "C" void QorMsvc_RunStaticConstructors();

extern "C" int __stdcall _DllMainCRTStartup(void*, unsigned long nReason, void*) {
    if (nReason == 1 /* DLL_PROCESS_ATTACH */) QorMsvc_RunStaticConstructors();
    return 1;
}
