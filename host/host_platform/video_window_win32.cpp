// Video windows on Windows: a window class of our own, one thread per
// window that creates it and runs its message loop until it is closed.
#include "host_platform/video_window.h"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <windows.h>

namespace qor::platform {

namespace {

// Gives each video window a thread that creates it and pumps its messages, since Windows delivers
// a window's messages to the thread that made it. CreateVideoWindow waits for that thread to
// report the handle or an error, then files the thread in a map under the handle, guarded by
// g_lock. DestroyVideoWindow takes the thread out again, posts WM_CLOSE and joins it.
// CaptureVideoWindow works from the handle alone and copies the client area into a pixel buffer.
const wchar_t kClassName[] = L"QorHostVideoWindow";

LRESULT CALLBACK VideoWindowProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
    switch (nMessage) {
    // DestroyWindow works only on the thread that owns the window, so other threads post WM_CLOSE
    // and the destruction happens here. WM_DESTROY then posts the quit message that ends the pump
    // loop.
    case WM_CLOSE:
        ::DestroyWindow(hWnd);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(hWnd, nMessage, wParam, lParam);
    }
}

bool RegisterVideoClass() {
    // The static initializer runs once even when threads race here, and its result, failure
    // included, is kept for later calls.
    static bool bRegistered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &VideoWindowProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        // Windows takes a system colour as a brush when given its index plus one.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOWTEXT + 1);
        wc.lpszClassName = kClassName;
        return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return bRegistered;
}

std::wstring Widen(const std::string& strUtf8) {
    int n = ::MultiByteToWideChar(CP_UTF8, 0, strUtf8.data(), static_cast<int>(strUtf8.size()), nullptr, 0);
    std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, strUtf8.data(), static_cast<int>(strUtf8.size()), &w[0], n);
    return w;
}

std::mutex g_lock;
std::map<HWND, std::thread>& Threads() {
    // The map is never freed: destroying a std::thread that is still joinable, as at exit with a
    // window left open, would terminate the process.
    static auto* threads = new std::map<HWND, std::thread>;
    return *threads;
}

}  // namespace

void* CreateVideoWindow(const std::string& strTitleUtf8, std::string* pstrError) {
    if (!RegisterVideoClass()) {
        if (pstrError) *pstrError = "RegisterClassEx failed, error " + std::to_string(::GetLastError());
        return nullptr;
    }
    std::wstring title = Widen(strTitleUtf8);
    std::promise<std::pair<HWND, DWORD>> made;
    std::future<std::pair<HWND, DWORD>> result = made.get_future();
    // The title is captured by value because the thread goes on after this function has returned.
    std::thread pump([&made, title] {
        HWND h = ::CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                   720, 600, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        // GetLastError is kept per thread, so the error must be read here and sent along with the
        // handle.
        made.set_value({h, h ? 0 : ::GetLastError()});
        if (h == nullptr) return;
        ::ShowWindow(h, SW_SHOWNOACTIVATE);
        MSG msg;
        // GetMessageW returns 0 for the quit message and -1 on an error; both end the loop and
        // with it the thread.
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    });
    auto [hWnd, nError] = result.get();
    if (hWnd == nullptr) {
        pump.join();
        if (pstrError) *pstrError = "CreateWindowEx failed, error " + std::to_string(nError);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    Threads()[hWnd] = std::move(pump);
    return static_cast<void*>(hWnd);
}

void DestroyVideoWindow(void* hWnd) {
    if (hWnd == nullptr) return;
    HWND h = reinterpret_cast<HWND>(hWnd);
    // The thread is moved out under the lock but joined after its release, so a slow close does
    // not hold up calls for other windows. A second call with the same handle finds no entry and
    // returns.
    std::thread pump;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto it = Threads().find(h);
        if (it == Threads().end()) return;
        pump = std::move(it->second);
        Threads().erase(it);
    }
    ::PostMessageW(h, WM_CLOSE, 0, 0);
    pump.join();
}

bool CaptureVideoWindow(void* hWnd, std::vector<std::uint32_t>* pPixels, int* pnWidth, int* pnHeight) {
    HWND h = reinterpret_cast<HWND>(hWnd);
    if (h == nullptr || !::IsWindow(h)) return false;
    RECT rc{};
    if (!::GetClientRect(h, &rc)) return false;
    const int w = rc.right - rc.left, ht = rc.bottom - rc.top;
    if (w <= 0 || ht <= 0) return false;
    // The window's own device context: what was drawn into it, as a vendor's
    // play SDK draws (not what its WM_PAINT would draw).
    HDC hdc = ::GetDC(h);
    if (hdc == nullptr) return false;
    HDC hMem = ::CreateCompatibleDC(hdc);
    HBITMAP hBitmap = ::CreateCompatibleBitmap(hdc, w, ht);
    bool bOk = false;
    if (hMem != nullptr && hBitmap != nullptr) {
        // GetDIBits needs a bitmap that is not selected into a device context, so the old object
        // is put back before the pixels are read.
        HGDIOBJ hOld = ::SelectObject(hMem, hBitmap);
        bOk = ::BitBlt(hMem, 0, 0, w, ht, hdc, 0, 0, SRCCOPY) != 0;
        ::SelectObject(hMem, hOld);
        if (bOk) {
            BITMAPINFO bmi{};
            bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
            bmi.bmiHeader.biWidth = w;
            bmi.bmiHeader.biHeight = -ht;  // top-down rows
            bmi.bmiHeader.biPlanes = 1;
            bmi.bmiHeader.biBitCount = 32;
            bmi.bmiHeader.biCompression = BI_RGB;
            // Rows of 32-bit pixels need no padding, so pixel (x, y) is at y * w + x: with w = 4,
            // (1, 2) is element 9.
            pPixels->assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(ht), 0);
            // The result is the number of rows copied; fewer than ht counts as failure, and the
            // width and height are then not set.
            bOk = ::GetDIBits(hMem, hBitmap, 0, static_cast<UINT>(ht), pPixels->data(), &bmi, DIB_RGB_COLORS) == ht;
        }
    }
    if (hBitmap != nullptr) ::DeleteObject(hBitmap);
    if (hMem != nullptr) ::DeleteDC(hMem);
    ::ReleaseDC(h, hdc);
    if (!bOk) return false;
    *pnWidth = w;
    *pnHeight = ht;
    return true;
}

}  // namespace qor::platform
