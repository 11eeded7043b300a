// Windows side of the field doubles' platform seam: threads made with
// CreateThread that hold their module until they have ended
// (FreeLibraryAndExitThread), and frames drawn with GDI into the host's
// window from the SDK's own threads, as a vendor's SDK draws.
#include <windows.h>

#include "fd_platform.h"

namespace fd {

namespace {

void Anchor() {}

HMODULE ThisModule() {
    HMODULE h = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&Anchor), &h);
    return h;
}

struct ThreadStart {
    std::function<void()> body;
    HMODULE hModule;
};

DWORD WINAPI ThreadMain(LPVOID pv) {
    ThreadStart* pStart = static_cast<ThreadStart*>(pv);
    HMODULE hModule = pStart->hModule;
    pStart->body();
    delete pStart;
    // The reference taken for this thread is given back as the thread ends,
    // so the module can go once nothing of it runs any more.
    if (hModule != nullptr) ::FreeLibraryAndExitThread(hModule, 0);
    return 0;
}

}  // namespace

struct Worker::Impl {
    HANDLE hThread = nullptr;
    DWORD dwId = 0;
};

Worker::Worker(std::function<void()> body) : m_impl(new Impl) {
    HMODULE hModule = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Anchor), &hModule);
    ThreadStart* pStart = new ThreadStart{std::move(body), hModule};
    m_impl->hThread = ::CreateThread(nullptr, 0, &ThreadMain, pStart, 0, &m_impl->dwId);
    if (m_impl->hThread == nullptr) {
        // No thread: run nothing, and give the reference back.
        delete pStart;
        if (hModule != nullptr) ::FreeLibrary(hModule);
    }
}

Worker::~Worker() { Join(); }

void Worker::Join() {
    if (m_impl->hThread == nullptr || IsCurrentThread()) return;
    ::WaitForSingleObject(m_impl->hThread, INFINITE);
    ::CloseHandle(m_impl->hThread);
    m_impl->hThread = nullptr;
}

bool Worker::IsCurrentThread() const { return m_impl->dwId != 0 && m_impl->dwId == ::GetCurrentThreadId(); }

std::string ModuleDir() {
    char szPath[MAX_PATH * 2] = {};
    DWORD n = ::GetModuleFileNameA(ThisModule(), szPath, sizeof szPath);
    if (n == 0 || n >= sizeof szPath) return {};
    std::string path(szPath, n);
    std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void PinModule() {
    HMODULE h = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCSTR>(&Anchor), &h);
}

std::string EnvironmentValue(const char* pszName) {
    char szValue[4096];
    DWORD n = ::GetEnvironmentVariableA(pszName, szValue, sizeof szValue);
    if (n == 0 || n >= sizeof szValue) return {};
    return std::string(szValue, n);
}

bool PaintFrame(void* pWnd, std::uint32_t nFrame, std::uint32_t nTag) {
    HWND hWnd = static_cast<HWND>(pWnd);
    if (hWnd == nullptr || !::IsWindow(hWnd)) return false;
    HDC hdc = ::GetDC(hWnd);
    if (hdc == nullptr) return false;
    RECT rc{};
    ::GetClientRect(hWnd, &rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    bool bDrawn = false;
    if (w > 0 && h > 0) {
        // A background tinted by the channel, and a bright bar that walks
        // across the picture frame by frame: nothing of it is black.
        const BYTE r = static_cast<BYTE>(48 + (nTag * 37u) % 128u);
        const BYTE g = static_cast<BYTE>(48 + (nTag * 71u + nFrame) % 128u);
        const BYTE b = static_cast<BYTE>(96 + (nFrame * 3u) % 128u);
        HBRUSH hBack = ::CreateSolidBrush(RGB(r, g, b));
        ::FillRect(hdc, &rc, hBack);
        ::DeleteObject(hBack);
        const int nBar = w / 8 > 0 ? w / 8 : 1;
        RECT bar = rc;
        bar.left = static_cast<LONG>((nFrame * 7u) % static_cast<std::uint32_t>(w));
        bar.right = bar.left + nBar;
        HBRUSH hBar = ::CreateSolidBrush(RGB(240, 240, 200));
        ::FillRect(hdc, &bar, hBar);
        ::DeleteObject(hBar);
        ::GdiFlush();
        bDrawn = true;
    }
    ::ReleaseDC(hWnd, hdc);
    return bDrawn;
}

bool WindowHasPicture(void* pWnd) {
    HWND hWnd = static_cast<HWND>(pWnd);
    if (hWnd == nullptr || !::IsWindow(hWnd)) return false;
    HDC hdc = ::GetDC(hWnd);
    if (hdc == nullptr) return false;
    RECT rc{};
    ::GetClientRect(hWnd, &rc);
    bool bPicture = false;
    for (int i = 1; i < 8 && !bPicture; ++i) {
        for (int j = 1; j < 8 && !bPicture; ++j) {
            const COLORREF c = ::GetPixel(hdc, rc.left + (rc.right - rc.left) * i / 8, rc.top + (rc.bottom - rc.top) * j / 8);
            bPicture = c != CLR_INVALID && (c & 0xFFFFFF) != 0;
        }
    }
    ::ReleaseDC(hWnd, hdc);
    return bPicture;
}

bool JoinThreadsAtUnload() { return false; }

char PathSeparator() { return '\\'; }

}  // namespace fd
