#pragma once
// The POSIX back end: a named semaphore as the cross-process access lock, a flock()ed lock file
// as the single-instance rule, a timer thread as the 10 ms tick, and a local socket as the
// device (served by kamet-sim --usb).

#include "bridgecore.h"

#include <condition_variable>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <thread>

namespace kamet202 {

// The device behind a Unix-domain socket (see standin.h for the request shape).
class SocketDevice final : public Device {
  public:
    explicit SocketDevice(std::string path) : m_path(std::move(path)) {}
    ~SocketDevice() override { Close(); }
    bool Open() override;
    int Request(const uint8_t (&in)[5], uint8_t* out, int outSize) override;
    void Close() override;

  private:
    std::string m_path;
    int m_fd = -1;
};

class PosixBridge final : public BridgeCore {
  public:
    struct Names {
        std::string accessLock;   // named semaphore
        std::string waiters;      // named semaphore counting waiting requests
        std::string instanceLock; // lock file
        static Names ForDevice(const std::string& devicePath);
    };

    // Loads: takes or notes the single-instance lock, opens the access lock, starts the reader.
    PosixBridge(Device& device, const Names& names);
    // Unloads: stops the reader (at most about 5 s) and lets go of every lock.
    ~PosixBridge() override;

    // Tests: the reader is waiting for another process to let go of the single-instance lock.
    bool WaitingForInstance() const { return m_instanceTaken.load(); }

  protected:
    bool AcquireAccess(uint32_t ms) override;
    void ReleaseAccess() override;
    void ShowErrorBox() override;
    Wake WaitInstanceOrStop() override;
    void StartTicks() override;
    void StopTicks() override;
    Wake WaitTickOrStop() override;
    bool WaitStop(uint32_t ms) override;
    void YieldToWaiters() override;

  private:
    void tickerMain();
    bool tryInstanceLock();

    sem_t* m_access = nullptr;
    sem_t* m_waiters = nullptr;
    // Fallbacks when the named semaphores cannot be had: the lock then only covers this process.
    sem_t m_localAccess;
    sem_t m_localWaiters;
    int m_lockFd = -1;

    std::mutex m_mx;
    std::condition_variable m_cv;       // the reader's wake-ups (tick, stop, instance) and done
    std::condition_variable m_tickerCv; // the ticker's own sleep
    bool m_tick = false;
    bool m_wantTick = false; // the reader waits for a tick: only then is it woken for one
    bool m_stop = false;
    bool m_done = false;
    bool m_tickerOn = false;
    std::thread m_reader;
    std::thread m_ticker;
};

} // namespace kamet202
