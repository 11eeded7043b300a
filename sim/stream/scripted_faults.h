// Failures that a test scripts for a simulated SDK's operations: the next
// calls of an operation fail, one scripted failure each, in order
// (FailNext), or exactly its n-th call from now does (FailCall). Each
// failure carries what the SDK gives back with it (its error code, say).
// The SDKs ask on every call, some on every block of data, so while nothing
// is armed an ask takes no lock.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace qor::sim {

// A failure that carries nothing.
struct NoPayload {};

template <typename Payload = NoPayload>
class CScriptedFaults {
public:
    void FailNext(const std::string& strOperation, Payload payload = {}) {
        std::lock_guard<std::mutex> lock(m_cs);
        m_next[strOperation].push_back(payload);
        ++m_nArmed;
    }
    // nCall <= 0 disarms the counted failure of the operation.
    void FailCall(const std::string& strOperation, int nCall, Payload payload = {}) {
        std::lock_guard<std::mutex> lock(m_cs);
        if (m_counted.erase(strOperation) != 0) --m_nArmed;
        if (nCall <= 0) return;
        m_counted[strOperation] = {nCall, payload};
        ++m_nArmed;
    }
    // Whether this call of the operation fails, and with what. A counted
    // failure that falls due comes first; every call counts towards it.
    bool Take(const char* pszOperation, Payload* pPayload = nullptr) {
        if (m_nArmed.load(std::memory_order_acquire) == 0) return false;
        std::lock_guard<std::mutex> lock(m_cs);
        auto counted = m_counted.find(pszOperation);
        if (counted != m_counted.end() && --counted->second.nCallsLeft == 0) {
            if (pPayload != nullptr) *pPayload = counted->second.payload;
            m_counted.erase(counted);
            ++m_nCountedTaken;
            --m_nArmed;
            return true;
        }
        auto next = m_next.find(pszOperation);
        if (next == m_next.end() || next->second.empty()) return false;
        if (pPayload != nullptr) *pPayload = next->second.front();
        next->second.pop_front();
        --m_nArmed;
        return true;
    }
    // Counted failures that have fallen due since the last Clear().
    int CountedTaken() const {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_nCountedTaken;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_cs);
        m_next.clear();
        m_counted.clear();
        m_nArmed = 0;
        m_nCountedTaken = 0;
    }

private:
    struct Counted {
        int nCallsLeft;
        Payload payload;
    };
    mutable std::mutex m_cs;
    std::map<std::string, std::deque<Payload>, std::less<>> m_next;
    std::map<std::string, Counted, std::less<>> m_counted;
    std::atomic<int> m_nArmed{0};  // failures still to come, over all operations
    int m_nCountedTaken = 0;
};

}  // namespace qor::sim
