// The few things the field doubles need from the operating system, one file
// per system behind this header: threads that keep their module mapped, the
// module's own folder, pinning the module, an environment value, and drawing
// a frame into a window handle (GDI on Windows; nowhere else is there a
// window to draw into).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fd {

// A thread of the SDK's own. On Windows the thread holds a reference on the
// module whose code it runs until it has ended, so a host that unloads the
// plug-in (and with it the SDK) while one still runs never pulls the code
// from under it.
class Worker {
public:
    explicit Worker(std::function<void()> body);
    ~Worker();  // joins
    void Join();
    bool IsCurrentThread() const;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Folder of the module (DLL / shared object) that holds this code, without a
// trailing separator; empty when unknown.
std::string ModuleDir();

// Keeps the module holding this code mapped until the process ends (a call
// that hangs must never find its code unloaded).
void PinModule();

// The value of an environment variable; empty when unset.
std::string EnvironmentValue(const char* pszName);

// Draws one video frame into the window: a picture that changes from frame
// to frame and is never black, so a copy of the window's client area shows
// whether anything was drawn. Does nothing for a null handle or where there
// are no windows; returns whether it drew.
bool PaintFrame(void* hWnd, std::uint32_t nFrame, std::uint32_t nTag);

// For tests: whether the window's client area shows anything but black at
// a grid of points (a copy of what is on it now); false where there are no
// windows.
bool WindowHasPicture(void* hWnd);

// Whether the SDK's threads are to be stopped and joined when its module is
// unloaded (POSIX). On Windows every thread holds the module until it has
// ended, so an unload never meets one; and at process exit the system has
// ended them already, perhaps holding the SDK's locks.
bool JoinThreadsAtUnload();

// The directory separator of the system.
char PathSeparator();

}  // namespace fd
