#include "win32bridge.h"

#include <mmsystem.h>
#include <winioctl.h>

static_assert(CTL_CODE(0, 0x202, METHOD_BUFFERED, FILE_ANY_ACCESS) ==
                  kamet202::Win32Device::ControlCode,
              "device type 0, function 0x202, buffered, any access");

namespace kamet202 {

namespace {
// The bridge whose hook is installed (one per process: the loaded library's).
Win32Bridge* g_hooked = nullptr;
} // namespace

// --- device ------------------------------------------------------------------------------------

bool Win32Device::Open() {
    Close();
    m_handle =
        ::CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    return m_handle != INVALID_HANDLE_VALUE;
}

int Win32Device::Request(const uint8_t (&in)[5], uint8_t* out, int outSize) {
    if (m_handle == INVALID_HANDLE_VALUE || outSize < 1) return -1;
    BYTE input[5] = {in[0], in[1], in[2], in[3], in[4]};
    DWORD returned = 0;
    if (!::DeviceIoControl(m_handle, ControlCode, input, sizeof input, out, DWORD(outSize),
                           &returned, nullptr))
        return -1;
    return int(returned);
}

void Win32Device::Close() {
    if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
}

// --- load and unload ---------------------------------------------------------------------------

Win32Bridge::Win32Bridge(Device& device, const Names& names, bool installHook)
    : BridgeCore(device) {
    m_mutex = ::CreateMutexA(nullptr, FALSE, names.instanceMutex.c_str());
    if (m_mutex && ::GetLastError() == ERROR_ALREADY_EXISTS)
        m_instanceTaken.store(true);
    else if (m_mutex)
        ::WaitForSingleObject(m_mutex, 3000);
    m_access = ::CreateMutexA(nullptr, FALSE, names.accessLock.c_str());
    if (!m_access && ::GetLastError() == ERROR_INVALID_HANDLE) {
        // The name belongs to an object of another kind: an older library's event. Both must
        // take turns on the same object, so this process uses that event as it does.
        m_access = ::CreateEventA(nullptr, FALSE, TRUE, names.accessLock.c_str());
        m_accessIsEvent = m_access != nullptr;
    }
    if (installHook && !g_hooked) {
        m_hook = ::SetWindowsHookExA(WH_GETMESSAGE, &Win32Bridge::hookProc, nullptr,
                                     ::GetCurrentThreadId());
        if (m_hook) g_hooked = this;
    }
    m_tick = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_stop = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_thread =
        ::CreateThread(nullptr, 0, &Win32Bridge::threadMain, this, CREATE_SUSPENDED, nullptr);
    if (m_thread) {
        ::SetThreadPriority(m_thread, THREAD_PRIORITY_TIME_CRITICAL);
        ::ResumeThread(m_thread);
    }
    m_running.store(true);
}

void Win32Bridge::Unload(bool processEnding) {
    if (m_unloaded) return;
    m_unloaded = true;
    m_running.store(false);
    if (m_hook) {
        ::UnhookWindowsHookEx(m_hook);
        m_hook = nullptr;
        if (g_hooked == this) g_hooked = nullptr;
    }
    if (m_thread) {
        StopTicks();
        ::SetEvent(m_stop);
        // At process exit the reader has already been ended by the system: waiting for its done
        // signal would only hold the exit up for five seconds.
        if (!processEnding) {
            if (m_done) {
                ::WaitForSingleObject(m_done, 5000);
                ::WaitForSingleObject(m_thread, 10);
            } else {
                ::WaitForSingleObject(m_thread, 400);
            }
        }
        ::CloseHandle(m_thread);
        m_thread = nullptr;
    }
    for (HANDLE* h : {&m_done, &m_tick, &m_stop, &m_access}) {
        if (*h) ::CloseHandle(*h);
        *h = nullptr;
    }
    if (m_mutex) {
        if (!m_instanceTaken.load()) ::ReleaseMutex(m_mutex);
        ::CloseHandle(m_mutex);
        m_mutex = nullptr;
    }
}

DWORD WINAPI Win32Bridge::threadMain(LPVOID self) {
    auto* b = static_cast<Win32Bridge*>(self);
    b->m_done = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    b->ReaderMain();
    if (b->m_done) ::SetEvent(b->m_done);
    return 0;
}

void Win32Bridge::OnQuit() {
    m_running.store(false);
    StopTicks();
    ::SetEvent(m_stop);
    if (m_thread) {
        ::WaitForSingleObject(m_thread, 5000);
        ::CloseHandle(m_thread);
        m_thread = nullptr;
    }
}

LRESULT CALLBACK Win32Bridge::hookProc(int code, WPARAM wParam, LPARAM lParam) {
    Win32Bridge* b = g_hooked;
    const LRESULT r = ::CallNextHookEx(b ? b->m_hook : nullptr, code, wParam, lParam);
    if (b && code == HC_ACTION && wParam == PM_REMOVE) {
        const MSG* msg = reinterpret_cast<const MSG*>(lParam);
        if (msg && msg->message == WM_QUIT) b->OnQuit();
    }
    return r;
}

// --- primitives --------------------------------------------------------------------------------

bool Win32Bridge::AcquireAccess(uint32_t ms) {
    if (!m_access) return false;
    const DWORD start = ::GetTickCount();
    // In slices, so a stop (the caller's own time limit ran out, the program ends) is not kept
    // waiting for the whole 20 s.
    for (;;) {
        const DWORD elapsed = ::GetTickCount() - start;
        const DWORD left = elapsed >= ms ? 0 : DWORD(ms) - elapsed;
        const DWORD rc = ::WaitForSingleObject(m_access, left < 50 ? left : 50);
        // Abandoned: the holder died (killed in the middle of a request). The lock is this
        // thread's now; the request that process had under way ended with it.
        if (rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED) return true;
        if (rc != WAIT_TIMEOUT || left == 0 || !m_running.load()) return false;
    }
}

void Win32Bridge::ReleaseAccess() {
    if (!m_access) return;
    if (m_accessIsEvent) {
        ::SetEvent(m_access);
        return;
    }
    // Only the owning thread can let go of a mutex. After a time-out (the error box's release)
    // this thread owns nothing and the call changes nothing: a live holder keeps its request,
    // a dead one's hold passes on as abandoned.
    ::ReleaseMutex(m_access);
}

void Win32Bridge::ShowErrorBox() {
    ::MessageBoxA(nullptr, "ERROR using kamet202.dll", "Error",
                  MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_TOPMOST);
}

Win32Bridge::Wake Win32Bridge::WaitInstanceOrStop() {
    HANDLE both[2] = {m_mutex, m_stop};
    const DWORD rc = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
    if (rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED_0) {
        ::WaitForSingleObject(m_mutex, 3000);
        return Wake::Signal;
    }
    return Wake::Stop;
}

void Win32Bridge::StartTicks() {
    const MMRESULT id = ::timeSetEvent(TickMs, 1, reinterpret_cast<LPTIMECALLBACK>(m_tick), 0,
                                       TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
    ::InterlockedExchange(&m_timer, LONG(id));
}

void Win32Bridge::StopTicks() {
    const LONG id = ::InterlockedExchange(&m_timer, 0);
    if (id != 0) ::timeKillEvent(UINT(id));
}

Win32Bridge::Wake Win32Bridge::WaitTickOrStop() {
    HANDLE both[2] = {m_tick, m_stop};
    const DWORD rc = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
    return rc == WAIT_OBJECT_0 ? Wake::Signal : Wake::Stop;
}

bool Win32Bridge::WaitStop(uint32_t ms) {
    return ::WaitForSingleObject(m_stop, ms) == WAIT_OBJECT_0;
}

} // namespace kamet202
