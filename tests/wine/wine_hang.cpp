// A program that never ends, with a child that never ends either: the
// program the test of the Wine runner (cmake/wine-test.sh) lets CTest time
// out. "wine_hang FILE" starts "wine_hang FILE child", which creates FILE
// once it runs; then both wait for good. The child is started as a test's
// children are (inheriting the standard handles), which Wine does by a
// double fork: it is no child of the program in the process tree.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wine_hang FILE\n");
        return 2;
    }
    if (argc > 2 && std::strcmp(argv[2], "child") == 0) {
        HANDLE h = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return 1;
        CloseHandle(h);
        Sleep(INFINITE);
        return 0;
    }
    char command[2048];
    std::snprintf(command, sizeof command, "\"%s\" \"%s\" child", argv[0], argv[1]);
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "wine_hang: CreateProcess failed (%lu)\n", GetLastError());
        return 1;
    }
    Sleep(INFINITE);
    return 0;
}
