// UTF-8 to GBK through glibc's iconv.
#include <iconv.h>

#include <stdexcept>
#include <vector>

#include "device_test_util.h"

namespace devtest {

std::string Gbk(const char* pszUtf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no GBK");
    std::string in(pszUtf8);
    // A GBK character takes at most two bytes and comes from at least one UTF-8 byte, so twice the
    // input is enough.
    std::vector<char> out(in.size() * 2 + 4);
    char* pIn = in.data();
    std::size_t nIn = in.size();
    char* pOut = out.data();
    std::size_t nOut = out.size();
    std::size_t r = iconv(cd, &pIn, &nIn, &pOut, &nOut);
    // Closed before the result is checked, so the throw below cannot leak the descriptor.
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || nIn != 0) throw std::runtime_error("text not convertible to GBK");
    return std::string(out.data(), static_cast<std::size_t>(pOut - out.data()));
}

}  // namespace devtest
