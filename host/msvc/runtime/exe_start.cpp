// Entry of an MSVC-ABI console program: static constructors, main with the
// C runtime's arguments, and the process ends with main's result (through
// the C runtime's exit, so its buffered output is flushed).
#include <stdlib.h>

extern "C" void QorMsvc_RunStaticConstructors();
extern "C" int __cdecl __getmainargs(int* pArgc, char*** pArgv, char*** pEnv, int nWildcard, int* pStartInfo);
int main(int argc, char** argv);

extern "C" void __cdecl mainCRTStartup() {
    int argc = 0;
    char** argv = nullptr;
    char** env = nullptr;
    int startInfo = 0;
    __getmainargs(&argc, &argv, &env, 0, &startInfo);
    QorMsvc_RunStaticConstructors();
    exit(main(argc, argv));
}
