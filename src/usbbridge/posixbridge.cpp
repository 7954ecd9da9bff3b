#include "posixbridge.h"

#include "standin.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kamet202 {

namespace {

// Each socket call gives up after this long: a stuck stand-in must not hold the access lock (and
// with it every writer) for ever.
constexpr int SocketTimeoutMs = 1000;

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
    return {standin::AccessLockName(devicePath), standin::WaitersName(devicePath),
            standin::InstanceLockPath(devicePath)};
}

// --- load and unload ---------------------------------------------------------------------------

PosixBridge::PosixBridge(Device& device, const Names& names) : BridgeCore(device) {
    ::sem_init(&m_localAccess, 0, 1);
    ::sem_init(&m_localWaiters, 0, 0);

    // Single instance: whoever holds the lock file runs the reader. A lock file that cannot be
    // created (no such folder) leaves this process on its own, reader running.
    m_lockFd = ::open(names.instanceLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd >= 0 && !tryInstanceLock()) m_instanceTaken.store(true);

    m_access = ::sem_open(names.accessLock.c_str(), O_CREAT, 0600, 1);
    if (m_access == SEM_FAILED) m_access = &m_localAccess;
    m_waiters = ::sem_open(names.waiters.c_str(), O_CREAT, 0600, 0);
    if (m_waiters == SEM_FAILED) m_waiters = &m_localWaiters;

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
    if (m_access != &m_localAccess) ::sem_close(m_access);
    if (m_waiters != &m_localWaiters) ::sem_close(m_waiters);
    ::sem_destroy(&m_localAccess);
    ::sem_destroy(&m_localWaiters);
    if (m_lockFd >= 0) {
        if (!m_instanceTaken.load()) ::flock(m_lockFd, LOCK_UN);
        ::close(m_lockFd);
    }
}

bool PosixBridge::tryInstanceLock() {
    int rc;
    do {
        rc = ::flock(m_lockFd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// --- primitives --------------------------------------------------------------------------------

bool PosixBridge::AcquireAccess(uint32_t ms) {
    ::sem_post(m_waiters);
    const timespec until = deadlineIn(ms);
    int rc;
    do {
        rc = ::sem_timedwait(m_access, &until);
    } while (rc != 0 && errno == EINTR);
    while (::sem_trywait(m_waiters) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

void PosixBridge::ReleaseAccess() {
    // The lock is an event, not a counter: setting it twice (the forced release after a time-out
    // and the late release of the request that hung) must still leave one holder at most.
    int value = 0;
    if (::sem_getvalue(m_access, &value) == 0 && value > 0) return;
    ::sem_post(m_access);
}

void PosixBridge::ShowErrorBox() {
    std::fputs("kamet202: ERROR using kamet202 (the device lock was not obtained within 20 s)\n",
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
    // process) have its turn, and a write of this process finish, before the next poll. A waiter
    // count left behind by a killed process costs at most 20 ms per poll.
    for (int i = 0; i < 100; ++i) {
        int waiting = 0;
        if (::sem_getvalue(m_waiters, &waiting) != 0) waiting = 0;
        if (waiting <= 0 && m_writing.load() == 0) return;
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
