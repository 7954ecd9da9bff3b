#pragma once
// The POSIX back end: byte-range locks on one lock file beside the device as the single-instance
// rule, the cross-process access lock and the count of waiting requests; a timer thread as the
// 10 ms tick, and a local socket as the device (served by kamet-sim --usb).
//
// The locks are the kernel's open-file-description locks: they go with the process, so a client
// killed at any moment (in the middle of a device request included) leaves nothing behind that
// blocks the next one, and nothing is left in /dev/shm.

#include "bridgecore.h"

#include <atomic>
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
        // Byte 0: the single-instance lock; byte 1: the access lock; byte 2: held shared by every
        // process with a request waiting for the access lock.
        std::string lockFile;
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
    // One byte of the lock file, without waiting; false when another process holds it.
    bool tryLockByte(int byte, short type);
    void unlockByte(int byte);
    // Another process has a request waiting for the access lock.
    bool othersWaiting();
    void waiterEnters();
    void waiterLeaves();

    // The threads of this process take turns on this one before the access byte: the byte lock
    // belongs to the open file, not to a thread.
    sem_t m_localAccess;
    std::atomic<int> m_holdsByte{0}; // this process holds the access byte
    int m_lockFd = -1; // no lock file (no such folder): the lock only covers this process

    std::mutex m_waitMx;
    int m_waitingHere = 0; // requests of this process waiting for the access lock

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
