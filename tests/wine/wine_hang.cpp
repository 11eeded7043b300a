// A program that never ends, with a child that never ends either: the
// program the test of the Wine runner (cmake/wine-test.sh) lets CTest time
// out. "wine_hang FILE" starts "wine_hang FILE child", which creates FILE
// once it runs; then both wait for good. "wine_hang FILE leave" starts the
// same child and ends as soon as the child has created FILE, leaving it
// running (1 when it has not within a minute). The child is started as a
// test's children are (inheriting the standard handles), which Wine does by
// a double fork: it is no child of the program in the process tree.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wine_hang FILE [leave]\n");
        return 2;
    }
    if (argc > 2 && std::strcmp(argv[2], "child") == 0) {
        HANDLE h = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return 1;
        CloseHandle(h);
        // The parent's event, inherited, when it waits for the file.
        if (argc > 3) SetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoul(argv[3], nullptr, 10))));
        Sleep(INFINITE);
        return 0;
    }
    const bool bLeave = argc > 2 && std::strcmp(argv[2], "leave") == 0;
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE hCreated = bLeave ? CreateEventA(&inherited, TRUE, FALSE, nullptr) : nullptr;
    char command[2048];
    std::snprintf(command, sizeof command, "\"%s\" \"%s\" child", argv[0], argv[1]);
    if (hCreated != nullptr) {
        std::size_t n = std::strlen(command);
        std::snprintf(command + n, sizeof command - n, " %lu",
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(hCreated)));
    }
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "wine_hang: CreateProcess failed (%lu)\n", GetLastError());
        return 1;
    }
    if (bLeave) {
        if (WaitForSingleObject(hCreated, 60000) == WAIT_OBJECT_0) return 0;
        std::fprintf(stderr, "wine_hang: the child did not start within a minute\n");
        return 1;
    }
    Sleep(INFINITE);
    return 0;
}
