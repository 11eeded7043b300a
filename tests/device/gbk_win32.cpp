// UTF-8 to GBK through the system's code page 936 tables.
#include <windows.h>

#include <stdexcept>
#include <vector>

#include "device_test_util.h"

namespace devtest {

std::string Gbk(const char* pszUtf8) {
    // Length -1 makes the count include the terminating zero: "ab" gives 3, and even an empty text
    // gives 1, so 0 means failure.
    int nWide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pszUtf8, -1, nullptr, 0);
    if (nWide <= 0) throw std::runtime_error("not UTF-8");
    std::vector<wchar_t> wide(static_cast<std::size_t>(nWide));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pszUtf8, -1, wide.data(), nWide);
    BOOL bDefaultUsed = FALSE;
    int nOut = WideCharToMultiByte(936, 0, wide.data(), -1, nullptr, 0, nullptr, &bDefaultUsed);
    if (nOut <= 0) throw std::runtime_error("no code page 936");
    std::vector<char> out(static_cast<std::size_t>(nOut));
    WideCharToMultiByte(936, 0, wide.data(), -1, out.data(), nOut, nullptr, &bDefaultUsed);
    // An unmappable character is replaced by a default one and the call still succeeds; this flag
    // is what reveals it.
    if (bDefaultUsed) throw std::runtime_error("text not convertible to GBK");
    return std::string(out.data());
}

}  // namespace devtest
