// The parts of the host-side platform layer that read the same on every
// system; the rest is in host_platform_posix.cpp / host_platform_win32.cpp.
#include "host_platform/host_platform.h"

#include "platform/platform_detail.h"

namespace qor::platform {

std::filesystem::path SystemPath(const std::string& strUtf8) {
    return std::filesystem::path(std::u8string(strUtf8.begin(), strUtf8.end()));
}

std::string Utf8Path(const std::filesystem::path& path) {
    std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

bool IsRegularFile(const std::string& strPathUtf8) {
    std::error_code ec;
    return std::filesystem::is_regular_file(SystemPath(strPathUtf8), ec);
}

void SetNoDelay(SocketNumber s) {
    int one = 1;
    ::setsockopt(detail::Native(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

std::uint16_t PeerPort(SocketNumber s) {
    sockaddr_in addr{};
    detail::AddressLength len = sizeof addr;
    if (::getpeername(detail::Native(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

void ShutdownSending(SocketNumber s) {
#if defined(_WIN32)
    ::shutdown(detail::Native(s), SD_SEND);
#else
    ::shutdown(detail::Native(s), SHUT_WR);
#endif
}

bool CanBindTo(const char* pszDottedAddress) {
    std::uint32_t nAddress = 0;
    if (!ParseIPv4(pszDottedAddress, &nAddress)) return false;
    SocketNumber s = TcpSocket();
    if (s == kInvalidSocket) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = nAddress;
    bool ok = ::bind(detail::Native(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    CloseSocket(s);
    return ok;
}

}  // namespace qor::platform
