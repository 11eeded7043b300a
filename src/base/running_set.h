// What the plug-in has started on an SDK and the host has not stopped yet
// (live views, talks, playbacks, downloads: their handles; local-file
// playbacks: their play ports), so that the end of the plug-in's work, when
// the host releases its last object, stops each of them through the SDK
// before the module can go. A fixed table with a lock of the system's own:
// nothing to create or destroy, so it is there before the module's first
// start and after its last stop, whatever the order of its static objects.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace qor::base {

class CRunningSet {
public:
    // More than any host runs at once of one kind; one beyond this many is
    // not ended for the host (it runs until the host stops it).
    static constexpr int kCapacity = 512;

    constexpr CRunningSet() noexcept = default;
    CRunningSet(const CRunningSet&) = delete;
    CRunningSet& operator=(const CRunningSet&) = delete;

    // Notes n (once); false when it was there already or the table is full.
    bool Add(std::int32_t n) {
        std::lock_guard<platform::Lock> lock(m_cs);
        for (int i = 0; i < m_nCount; ++i)
            if (m_an[i] == n) return false;
        if (m_nCount == kCapacity) return false;
        m_an[m_nCount++] = n;
        return true;
    }
    // Forgets n; true when it was noted.
    bool Remove(std::int32_t n) {
        std::lock_guard<platform::Lock> lock(m_cs);
        for (int i = 0; i < m_nCount; ++i)
            if (m_an[i] == n) {
                m_an[i] = m_an[--m_nCount];
                return true;
            }
        return false;
    }
    // Everything noted, forgotten here.
    std::vector<std::int32_t> TakeAll() {
        std::lock_guard<platform::Lock> lock(m_cs);
        std::vector<std::int32_t> all(m_an, m_an + m_nCount);
        m_nCount = 0;
        return all;
    }
    int Count() {
        std::lock_guard<platform::Lock> lock(m_cs);
        return m_nCount;
    }

private:
    platform::Lock m_cs;
    int m_nCount = 0;
    std::int32_t m_an[kCapacity] = {};
};

}  // namespace qor::base
