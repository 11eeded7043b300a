// No exception may leave the plug-in: a C++ exception crossing into a host
// built by another compiler ends the host. Every slot and exported function
// runs its body through QOR_Guarded, which turns any exception (exhausted
// memory included) into the slot's failure result.
#pragma once

#include <utility>

template <typename Result, typename Body>
Result QOR_Guarded(Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}
