// Win32-width types of the host contract. The host is 32-bit Windows, where
// `long` is 32 bits; fixed-width types keep every build of the plug-in,
// Linux included, on the host's widths.
#pragma once

#include <cstdint>

typedef std::int32_t QOR_LONG;     // the host's `long`
typedef std::uint32_t QOR_ULONG;   // the host's `unsigned long`
typedef std::int32_t QOR_BOOL;     // 32-bit truth value of the SDK calls
typedef void* QOR_HWND;            // window handle, opaque to the plug-in
typedef void* QOR_HDC;             // device-context handle, opaque

#if defined(_WIN32)
#  define QOR_EXPORT __declspec(dllexport)
#  define QOR_IMPORT __declspec(dllimport)
#  define QOR_STDCALL __stdcall
#else
#  define QOR_EXPORT __attribute__((visibility("default")))
#  define QOR_IMPORT
#  define QOR_STDCALL
#endif
