// A module-wide object whose life the module's load and unload order
// explicitly instead of the order in which the linker happens to place the
// files' static objects. The storage is constant-initialised (ready before
// any code of the module runs) and never destroyed by itself; Create() and
// Destroy() are called from the one place that orders the module's load and
// unload.
#pragma once

#include <new>

namespace qor::base {

template <typename T>
class CModuleObject {
public:
    constexpr CModuleObject() noexcept = default;
    CModuleObject(const CModuleObject&) = delete;
    CModuleObject& operator=(const CModuleObject&) = delete;

    void Create() {
        if (m_bLive) return;
        ::new (static_cast<void*>(m_storage)) T();
        m_bLive = true;
    }
    void Destroy() noexcept {
        if (!m_bLive) return;
        m_bLive = false;
        Get().~T();
    }

    T& operator*() noexcept { return Get(); }
    T* operator->() noexcept { return &Get(); }

private:
    T& Get() noexcept { return *std::launder(reinterpret_cast<T*>(m_storage)); }

    alignas(T) unsigned char m_storage[sizeof(T)] = {};
    bool m_bLive = false;
};

}  // namespace qor::base
