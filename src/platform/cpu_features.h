// What the processor offers beyond the build's baseline, asked at run time.
//
// The 32-bit Windows build targets processors without SSE2 (the oldest
// Windows the plug-in runs on does not demand it), so code that uses SSE2
// there is compiled for it function by function and only run after the
// processor has said it has it. On x86-64 SSE2 is part of the baseline.
//
// QOR_HAVE_SSE2_CODE: this build can contain SSE2 code (x86 and x86-64).
// QOR_SSE2_CODE_BEGIN / QOR_SSE2_CODE_END: the functions defined between them
// are compiled for SSE2 (put every #include before the BEGIN, so that no
// shared inline function of a header is compiled for SSE2 and picked by the
// linker for callers on other processors).
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#define QOR_HAVE_SSE2_CODE 1
#define QOR_SSE2_CODE_BEGIN
#define QOR_SSE2_CODE_END
#elif defined(__i386__) && defined(__clang__)
#include <cpuid.h>
#define QOR_HAVE_SSE2_CODE 1
#define QOR_SSE2_CODE_BEGIN _Pragma("clang attribute push(__attribute__((target(\"sse2\"))), apply_to = function)")
#define QOR_SSE2_CODE_END _Pragma("clang attribute pop")
#elif defined(__i386__) && defined(__GNUC__)
#include <cpuid.h>
#define QOR_HAVE_SSE2_CODE 1
#define QOR_SSE2_CODE_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"sse2\")")
#define QOR_SSE2_CODE_END _Pragma("GCC pop_options")
#else
#define QOR_SSE2_CODE_BEGIN
#define QOR_SSE2_CODE_END
#endif

namespace qor::platform {

// Whether the processor runs SSE2 instructions (and the system keeps their
// registers across thread switches: every Windows since 2000 and Linux do).
inline bool CpuHasSse2() {
#if defined(__x86_64__) || defined(_M_X64)
    return true;
#elif defined(QOR_HAVE_SSE2_CODE)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (d & bit_SSE2) != 0;
#else
    return false;
#endif
}

}  // namespace qor::platform
