// POSIX side of the field doubles' platform seam. There are no windows to
// draw into here: a frame is "drawn" nowhere.
#include <dlfcn.h>

#include <cstdlib>
#include <thread>

#include "fd_platform.h"

namespace fd {

struct Worker::Impl {
    std::thread thread;
};

Worker::Worker(std::function<void()> body) : m_impl(new Impl) { m_impl->thread = std::thread(std::move(body)); }

Worker::~Worker() { Join(); }

void Worker::Join() {
    if (m_impl->thread.joinable() && m_impl->thread.get_id() != std::this_thread::get_id()) m_impl->thread.join();
}

bool Worker::IsCurrentThread() const { return m_impl->thread.get_id() == std::this_thread::get_id(); }

namespace {
void Anchor() {}
}  // namespace

std::string ModuleDir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void PinModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || info.dli_fname == nullptr) return;
    // RTLD_NODELETE on a module that is loaded already marks it for good;
    // the handle itself is left open on purpose.
    (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

std::string EnvironmentValue(const char* pszName) {
    const char* psz = std::getenv(pszName);
    return psz != nullptr ? std::string(psz) : std::string();
}

bool PaintFrame(void*, std::uint32_t, std::uint32_t) { return false; }

bool WindowHasPicture(void*) { return false; }

bool JoinThreadsAtUnload() { return true; }

char PathSeparator() { return '/'; }

}  // namespace fd
