#include "posixbridge.h"

#include "standin.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kamet202 {

namespace {

// Each socket call gives up after this long: a stuck stand-in must not hold the access lock (and
// with it every writer) for ever.
constexpr int SocketTimeoutMs = 1000;

// The bytes of the lock file (see Names).
constexpr int InstanceByte = 0;
constexpr int AccessByte = 1;
constexpr int WaitersByte = 2;

timespec deadlineIn(uint32_t ms) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += time_t(ms / 1000);
    ts.tv_nsec += long(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

} // namespace

// --- device ------------------------------------------------------------------------------------

bool SocketDevice::Open() {
    Close();
    sockaddr_un addr{};
    if (m_path.empty() || m_path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        Close();
        return false;
    }
    const timeval tv{SocketTimeoutMs / 1000, (SocketTimeoutMs % 1000) * 1000};
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return true;
}

int SocketDevice::Request(const uint8_t (&in)[5], uint8_t* out, int outSize) {
    if (m_fd < 0 || outSize < 1 || outSize > MaxReply) return -1;
    uint8_t req[standin::RequestSize] = {in[0], in[1], in[2], in[3], in[4], uint8_t(outSize)};
    if (!standin::SendAll(m_fd, req, sizeof req)) return -1;
    uint8_t len = 0;
    if (!standin::RecvAll(m_fd, &len, 1, SocketTimeoutMs)) return -1;
    // A stand-in that answers more than was asked for breaks the request shape: the stream is
    // no longer in step, so this opening of the device is done.
    if (len > outSize) {
        Close();
        return -1;
    }
    if (len > 0 && !standin::RecvAll(m_fd, out, len, SocketTimeoutMs)) return -1;
    return len;
}

void SocketDevice::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// --- names -------------------------------------------------------------------------------------

PosixBridge::Names PosixBridge::Names::ForDevice(const std::string& devicePath) {
    return {standin::LockFilePath(devicePath)};
}

// --- load and unload ---------------------------------------------------------------------------

PosixBridge::PosixBridge(Device& device, const Names& names) : BridgeCore(device) {
    ::sem_init(&m_localAccess, 0, 1);

    // Single instance: whoever holds byte 0 of the lock file runs the reader. A lock file that
    // cannot be created (no such folder) leaves this process on its own, reader running.
    m_lockFd = ::open(names.lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd >= 0) {
        struct stat st {};
        // Only a regular file takes byte locks; anything else there is not ours to lock.
        if (::fstat(m_lockFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(m_lockFd);
            m_lockFd = -1;
        }
    }
    if (m_lockFd >= 0 && !tryInstanceLock()) m_instanceTaken.store(true);

    m_reader = std::thread([this] {
        ReaderMain();
        std::lock_guard<std::mutex> lock(m_mx);
        m_done = true;
        m_cv.notify_all();
    });
    m_running.store(true);
}

PosixBridge::~PosixBridge() {
    m_running.store(false);
    if (m_reader.joinable()) {
        std::unique_lock<std::mutex> lock(m_mx);
        m_stop = true;
        m_cv.notify_all();
        // A device request gives up within a second; five are plenty.
        const bool done = m_cv.wait_for(lock, std::chrono::seconds(5), [this] { return m_done; });
        lock.unlock();
        if (done)
            m_reader.join();
        else
            m_reader.detach(); // better a stray thread at exit than a hung program
    }
    StopTicks();
    ::sem_destroy(&m_localAccess);
    // Closing the lock file lets go of every byte this process held.
    if (m_lockFd >= 0) ::close(m_lockFd);
}

bool PosixBridge::tryLockByte(int byte, short type) {
    if (m_lockFd < 0) return true;
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    int rc;
    do {
        rc = ::fcntl(m_lockFd, F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void PosixBridge::unlockByte(int byte) {
    if (m_lockFd < 0) return;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    while (::fcntl(m_lockFd, F_OFD_SETLK, &fl) != 0 && errno == EINTR) {
    }
}

bool PosixBridge::tryInstanceLock() {
    return tryLockByte(InstanceByte, F_WRLCK);
}

bool PosixBridge::othersWaiting() {
    if (m_lockFd < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = WaitersByte;
    fl.l_len = 1;
    // This process's own shared lock does not conflict with its own test: only others show.
    if (::fcntl(m_lockFd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

void PosixBridge::waiterEnters() {
    std::lock_guard<std::mutex> lock(m_waitMx);
    if (m_waitingHere++ == 0) tryLockByte(WaitersByte, F_RDLCK);
}

void PosixBridge::waiterLeaves() {
    std::lock_guard<std::mutex> lock(m_waitMx);
    if (--m_waitingHere == 0) unlockByte(WaitersByte);
}

// --- primitives --------------------------------------------------------------------------------

bool PosixBridge::AcquireAccess(uint32_t ms) {
    waiterEnters();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // In slices, so a stop (the caller's own time limit ran out, the program ends) is not kept
    // waiting for the whole 20 s.
    bool ok = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        const timespec until = deadlineIn(uint32_t(std::clamp<long long>(left, 0, 50)));
        int rc;
        do {
            rc = ::sem_timedwait(&m_localAccess, &until);
        } while (rc != 0 && errno == EINTR);
        ok = rc == 0;
        if (ok || left <= 0 || !m_running.load()) break;
    }
    if (ok) {
        // A byte lock cannot be waited for with a time limit: try it, with pauses that grow from
        // a tenth of a millisecond (a poll's hold) to two milliseconds (a long wait).
        long pauseUs = 100;
        while (!(ok = tryLockByte(AccessByte, F_WRLCK))) {
            if (std::chrono::steady_clock::now() >= end || !m_running.load()) break;
            const timespec pause{0, pauseUs * 1000};
            ::nanosleep(&pause, nullptr);
            pauseUs = std::min(pauseUs * 2, 2000L);
        }
        if (ok)
            m_holdsByte.store(1);
        else
            ::sem_post(&m_localAccess);
    }
    waiterLeaves();
    return ok;
}

void PosixBridge::ReleaseAccess() {
    // The lock is an event, not a counter: setting it twice (the forced release after a time-out
    // and the late release of the request that hung) must still leave one holder at most. Only
    // this process's own hold can be forced free; another process's goes with that process.
    if (m_holdsByte.exchange(0)) unlockByte(AccessByte);
    int value = 0;
    if (::sem_getvalue(&m_localAccess, &value) == 0 && value > 0) return;
    ::sem_post(&m_localAccess);
}

void PosixBridge::ShowErrorBox() {
    std::fputs("kamet202: ERROR using kamet202 (the device lock was not obtained in time)\n",
               stderr);
}

PosixBridge::Wake PosixBridge::WaitInstanceOrStop() {
    // flock() cannot wait for two things at once: look at the lock file ten times a second.
    std::unique_lock<std::mutex> lock(m_mx);
    for (;;) {
        if (m_stop) {
            m_stop = false;
            return Wake::Stop;
        }
        if (m_lockFd < 0 || tryInstanceLock()) return Wake::Signal;
        m_cv.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; });
    }
}

void PosixBridge::StartTicks() {
    std::lock_guard<std::mutex> lock(m_mx);
    if (m_tickerOn) return;
    m_tickerOn = true;
    m_ticker = std::thread([this] { tickerMain(); });
}

void PosixBridge::StopTicks() {
    std::thread ticker;
    {
        std::lock_guard<std::mutex> lock(m_mx);
        m_tickerOn = false;
        m_tickerCv.notify_all();
        ticker = std::move(m_ticker);
    }
    if (ticker.joinable()) ticker.join();
}

void PosixBridge::tickerMain() {
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    std::unique_lock<std::mutex> lock(m_mx);
    while (m_tickerOn) {
        next += std::chrono::milliseconds(TickMs);
        const auto now = clock::now();
        if (next < now) next = now; // after a long stall, no catch-up burst of ticks
        if (m_tickerCv.wait_until(lock, next, [this] { return !m_tickerOn; })) break;
        m_tick = true;
        // Like an auto-reset event the tick stays set until taken, but nobody is woken for it
        // while the reader rests after a failed poll.
        if (m_wantTick) m_cv.notify_all();
    }
}

PosixBridge::Wake PosixBridge::WaitTickOrStop() {
    std::unique_lock<std::mutex> lock(m_mx);
    m_wantTick = true;
    m_cv.wait(lock, [this] { return m_tick || m_stop; });
    m_wantTick = false;
    if (m_stop) {
        m_stop = false;
        return Wake::Stop;
    }
    m_tick = false;
    return Wake::Signal;
}

bool PosixBridge::WaitStop(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_mx);
    if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; }))
        return false;
    m_stop = false;
    return true;
}

void PosixBridge::YieldToWaiters() {
    // A semaphore does not hand over to a waiter: released and taken again at once, it would
    // starve every writer while the device has data. Let a waiting request (of this or another
    // process) have its turn, and a write of this process finish, before the next poll.
    for (int i = 0; i < 100; ++i) {
        bool waiting;
        {
            std::lock_guard<std::mutex> lock(m_waitMx);
            waiting = m_waitingHere > 0;
        }
        if (!waiting && m_writing.load() == 0 && !othersWaiting()) return;
        if (!m_running.load()) return;
        const timespec pause{0, 200 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    // A long write of this process goes on: keep out of its way (it holds the lock by turns).
    while (m_writing.load() > 0 && m_running.load()) {
        const timespec pause{0, 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace kamet202
