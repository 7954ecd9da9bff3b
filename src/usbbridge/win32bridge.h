#pragma once
// The Windows back end: the driver's device path and control code, the named mutex
// "Kamet202Access" as the access lock, the named mutex "Kamet202Thread" as the single-instance
// rule, a periodic multimedia timer as the tick, and a message hook that stops the reader when
// the loading thread fetches WM_QUIT.
//
// The access lock is a mutex so that it survives a crash: when a process dies holding it (killed
// in the middle of a device request), the kernel hands it to the next waiter as abandoned
// instead of leaving everybody to wait for the 20 s time-out. A mutex belongs to a thread; every
// hold here is taken and given back by the same thread within one request (a write on the
// caller's thread, a poll on the reader thread). An older library of the same name made the lock
// an auto-reset event; when such a library has created it first, this one shares that event
// with it the old way.

#include "bridgecore.h"

#include <string>
#include <windows.h>

namespace kamet202 {

// The adapter's driver: one device-control code, the device opened for every request.
class Win32Device final : public Device {
  public:
    explicit Win32Device(std::string path = "\\\\.\\KAMET202USB_0") : m_path(std::move(path)) {}
    ~Win32Device() override { Close(); }
    bool Open() override;
    int Request(const uint8_t (&in)[5], uint8_t* out, int outSize) override;
    void Close() override;

    static constexpr DWORD ControlCode = 0x808;

  private:
    std::string m_path;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

class Win32Bridge final : public BridgeCore {
  public:
    struct Names {
        std::string accessLock = "Kamet202Access";
        std::string instanceMutex = "Kamet202Thread";
    };

    // Loads: mutex, access lock, optionally the message hook on the calling thread, the reader.
    Win32Bridge(Device& device, const Names& names, bool installHook);
    // Unloads. processEnding: the process is exiting and its other threads are already gone,
    // so nothing is waited for.
    void Unload(bool processEnding);
    ~Win32Bridge() override { Unload(false); }

    bool WaitingForInstance() const { return m_instanceTaken.load(); }
    // The access lock is the event an older library created rather than a mutex.
    bool AccessIsEvent() const { return m_accessIsEvent; }
    // What the hook does on WM_QUIT; public so a test can stop the reader the same way.
    void OnQuit();

  protected:
    bool AcquireAccess(uint32_t ms) override;
    void ReleaseAccess() override;
    void ShowErrorBox() override;
    Wake WaitInstanceOrStop() override;
    void StartTicks() override;
    void StopTicks() override;
    Wake WaitTickOrStop() override;
    bool WaitStop(uint32_t ms) override;

  private:
    static DWORD WINAPI threadMain(LPVOID self);
    static LRESULT CALLBACK hookProc(int code, WPARAM wParam, LPARAM lParam);

    HANDLE m_mutex = nullptr;
    HANDLE m_access = nullptr;
    bool m_accessIsEvent = false;
    HANDLE m_tick = nullptr;
    HANDLE m_stop = nullptr;
    HANDLE m_done = nullptr;
    HANDLE m_thread = nullptr;
    HHOOK m_hook = nullptr;
    volatile LONG m_timer = 0;
    bool m_unloaded = false;
};

} // namespace kamet202
