// The bridge library's ring, lock and thread logic, with real locks, ticks and threads of the
// system it runs on and a fake device behind them.

#include "bridgecore.h"
#include "minitest.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include "win32bridge.h"
#else
#include "posixbridge.h"
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace kamet202;
using minitest::waitFor;

namespace {

// The device: bytes to deliver in reads, bytes written, and what can go wrong.
class FakeDevice final : public Device {
  public:
    std::atomic<bool> present{true};
    std::atomic<int> failWriteOfByte{-1}; // the n-th byte written (0-based) never gets through
    std::atomic<int> throwAttempts{0};    // the next requests throw
    std::atomic<bool> statusOnly{false};  // reads answer the status byte only
    std::atomic<int> delayMs{0};
    std::atomic<int> opens{0}, reads{0}, writeRequests{0}, overlaps{0};
    std::atomic<int> entered{0}; // requests begun (a slow one is still in progress)

    void queue(const std::vector<uint8_t>& bytes) {
        Guard g(m_lock);
        m_toSend.insert(m_toSend.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> written() {
        Guard g(m_lock);
        return m_written;
    }
    size_t queued() {
        Guard g(m_lock);
        return m_toSend.size() - m_sendPos;
    }

    bool Open() override {
        ++opens;
        return present.load();
    }
    void Close() override {}
    int Request(const uint8_t (&in)[5], uint8_t* out, int outSize) override {
        ++entered;
        if (m_inFlight.fetch_add(1) != 0) ++overlaps;
        struct Leave {
            std::atomic<int>& n;
            ~Leave() { --n; }
        } leave{m_inFlight};
        if (int d = delayMs.load()) minitest::sleepMs(d);
        if (throwAttempts.load() > 0) {
            --throwAttempts;
            throw std::runtime_error("device fault");
        }
        Guard g(m_lock);
        if (in[0] == OpWriteByte) {
            ++writeRequests;
            if (int(m_written.size()) == failWriteOfByte.load()) return -1;
            m_written.push_back(in[1]);
            out[0] = 0;
            return 1;
        }
        if (in[0] == OpRead) {
            ++reads;
            out[0] = 0x31; // the device's status byte, never data
            if (statusOnly.load()) return 1;
            int n = 1;
            while (n < outSize && m_sendPos < m_toSend.size())
                out[n++] = m_toSend[m_sendPos++];
            return n;
        }
        return -1;
    }

  private:
    struct Guard {
        std::atomic_flag& f;
        explicit Guard(std::atomic_flag& flag) : f(flag) {
            while (f.test_and_set(std::memory_order_acquire)) {
            }
        }
        ~Guard() { f.clear(std::memory_order_release); }
    };
    std::atomic_flag m_lock = ATOMIC_FLAG_INIT;
    std::atomic<int> m_inFlight{0};
    std::vector<uint8_t> m_toSend;
    size_t m_sendPos = 0;
    std::vector<uint8_t> m_written;
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t((i * 7 + i / 251) & 0xFF);
    return v;
}

std::atomic<int> g_errorsShown{0};
void countError(void*) {
    ++g_errorsShown;
}

#ifdef _WIN32
using Bridge = Win32Bridge;

// Lock names of one test, so tests never meet each other or a real library.
struct Names {
    Bridge::Names names;
    Names() {
        static int n = 0;
        const std::string tag =
            "-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++n);
        names.accessLock += tag;
        names.instanceMutex += tag;
    }
};

std::unique_ptr<Bridge> makeBridge(Device& d, const Names& n) {
    auto b = std::make_unique<Bridge>(d, n.names, false);
    b->SetErrorReporter(&countError, nullptr);
    return b;
}

// Someone else (another process, a hung request) holding the access lock. A mutex belongs to a
// thread, so the hold is taken and given back on a thread of its own: a test thread that took it
// itself would simply take it again, recursively, in the bridge's write.
class OutsideHolder {
  public:
    explicit OutsideHolder(const Names& n)
        : m_h(::OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, n.names.accessLock.c_str())),
          m_taken(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          m_go(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~OutsideHolder() {
        if (m_thread) release();
        for (HANDLE h : {m_h, m_taken, m_go})
            if (h) ::CloseHandle(h);
    }
    bool take(int ms) {
        if (!m_h || m_thread) return false;
        m_thread = ::CreateThread(nullptr, 0, &OutsideHolder::hold, this, 0, nullptr);
        return m_thread && ::WaitForSingleObject(m_taken, DWORD(ms)) == WAIT_OBJECT_0;
    }
    void release() { finish(true); }
    // The holder's process ends: the kernel passes the lock on as abandoned.
    void end() { finish(false); }

  private:
    void finish(bool giveBack) {
        if (!m_thread) return;
        m_giveBack = giveBack;
        ::SetEvent(m_go);
        ::WaitForSingleObject(m_thread, INFINITE);
        ::CloseHandle(m_thread);
        m_thread = nullptr;
    }
    static DWORD WINAPI hold(LPVOID self) {
        auto* o = static_cast<OutsideHolder*>(self);
        const DWORD rc = ::WaitForSingleObject(o->m_h, INFINITE);
        if (rc != WAIT_OBJECT_0 && rc != WAIT_ABANDONED) return 1;
        ::SetEvent(o->m_taken);
        ::WaitForSingleObject(o->m_go, INFINITE);
        if (o->m_giveBack) ::ReleaseMutex(o->m_h);
        return 0; // a thread that ends holding a mutex abandons it
    }
    HANDLE m_h;
    HANDLE m_taken;
    HANDLE m_go;
    HANDLE m_thread = nullptr;
    volatile bool m_giveBack = true;
};
#else
using Bridge = PosixBridge;

struct Names {
    Bridge::Names names;
    Names() {
        static int n = 0;
        const std::string path = "/tmp/kamet202-test-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(++n) + ".sock";
        names = Bridge::Names::ForDevice(path);
    }
    ~Names() { ::unlink(names.lockFile.c_str()); }
};

std::unique_ptr<Bridge> makeBridge(Device& d, const Names& n) {
    auto b = std::make_unique<Bridge>(d, n.names);
    b->SetErrorReporter(&countError, nullptr);
    return b;
}

// Another process holding the access lock: its own opening of the lock file, as the library of
// another program has.
class OutsideHolder {
  public:
    explicit OutsideHolder(const Names& n)
        : m_fd(::open(n.names.lockFile.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~OutsideHolder() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool take(int ms) {
        if (m_fd < 0) return false;
        const int64_t end = minitest::nowMs() + ms;
        while (!lockByte(F_WRLCK)) {
            if (minitest::nowMs() > end) return false;
            minitest::sleepMs(1);
        }
        return true;
    }
    void release() { lockByte(F_UNLCK); }
    // The holder's process ends: the kernel lets go of its lock.
    void end() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

  private:
    bool lockByte(short type) {
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = 1; // the access byte
        fl.l_len = 1;
        return ::fcntl(m_fd, F_OFD_SETLK, &fl) == 0;
    }
    int m_fd;
};
#endif

// Everything the ring holds, in pieces of at most room bytes; counts the pieces.
std::vector<uint8_t> drain(BridgeCore& b, size_t want, int room, int* pieces = nullptr) {
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(size_t(room) + 16, 0xEE);
    waitFor([&] {
        int32_t count = room;
        b.ReadBuff(buf.data(), &count);
        if (count > room) return true; // CHECKed by the caller through the size
        if (count > 0) {
            got.insert(got.end(), buf.begin(), buf.begin() + count);
            if (pieces) ++*pieces;
        }
        return got.size() >= want;
    });
    return got;
}

} // namespace

TEST_CASE(readWithNoRoomOrEmptyRing) {
    FakeDevice dev;
    dev.statusOnly = true;
    Names n;
    auto b = makeBridge(dev, n);
    uint8_t buf[8] = {};
    int32_t count = 0;
    CHECK_EQ(b->ReadBuff(buf, &count), 0u);
    CHECK_EQ(count, 0);
    count = -5;
    CHECK_EQ(b->ReadBuff(buf, &count), 0u);
    CHECK_EQ(count, 0);
    count = 8;
    CHECK_EQ(b->ReadBuff(buf, &count), 0u);
    CHECK_EQ(count, 0);
    CHECK_EQ(b->ReadBuff(buf, nullptr), 0u); // no count: nothing to do, no crash
}

TEST_CASE(writeNothing) {
    FakeDevice dev;
    Names n;
    auto b = makeBridge(dev, n);
    const uint8_t data[3] = {1, 2, 3};
    for (int32_t given : {0, -1, -300}) {
        int32_t count = given;
        CHECK_EQ(b->WriteBuff(data, &count), 0u);
        CHECK_EQ(count, 0);
    }
    int32_t count = 3;
    CHECK_EQ(b->WriteBuff(nullptr, &count), 1u);
    CHECK_EQ(count, 0);
    CHECK_EQ(dev.writeRequests.load(), 0);
}

TEST_CASE(writeFailsOnThirdByte) {
    FakeDevice dev;
    dev.failWriteOfByte = 2;
    Names n;
    auto b = makeBridge(dev, n);
    const uint8_t data[5] = {0x55, 0xAA, 0x01, 0x00, 0x7F};
    int32_t count = 5;
    CHECK_EQ(b->WriteBuff(data, &count), 1u);
    CHECK_EQ(count, 2);
    const std::vector<uint8_t> w = dev.written();
    CHECK_EQ(w.size(), size_t(2));
    CHECK_EQ(int(w[0]), 0x55);
    CHECK_EQ(int(w[1]), 0xAA);
    // The third byte was tried three times in one opening of the device; the fourth never.
    CHECK_EQ(dev.writeRequests.load(), 2 + TransferAttempts);
}

TEST_CASE(writeAllBytesOneRequestEach) {
    FakeDevice dev;
    Names n;
    auto b = makeBridge(dev, n);
    const std::vector<uint8_t> data = pattern(300);
    int32_t count = int32_t(data.size());
    CHECK_EQ(b->WriteBuff(data.data(), &count), 0u);
    CHECK_EQ(count, 300);
    CHECK(dev.written() == data);
    CHECK_EQ(dev.writeRequests.load(), 300);
}

TEST_CASE(throwingDeviceCountsAsFailedAttempt) {
    FakeDevice dev;
    Names n;
    auto b = makeBridge(dev, n);
    const uint8_t byte = 0x42;
    dev.throwAttempts = 2; // two attempts throw, the third gets through
    int32_t count = 1;
    CHECK_EQ(b->WriteBuff(&byte, &count), 0u);
    CHECK_EQ(count, 1);
    dev.throwAttempts = 1000;
    count = 1;
    CHECK_EQ(b->WriteBuff(&byte, &count), 1u);
    CHECK_EQ(count, 0);
    dev.throwAttempts = 0;
}

TEST_CASE(statusOnlyReplyAddsNothing) {
    FakeDevice dev;
    dev.statusOnly = true;
    dev.queue(pattern(50));
    Names n;
    auto b = makeBridge(dev, n);
    CHECK(waitFor([&] { return dev.reads.load() >= 20; }));
    CHECK_EQ(b->Buffered(), 0u);
    dev.statusOnly = false;
    const std::vector<uint8_t> got = drain(*b, 50, 64);
    CHECK(got == pattern(50)); // the status bytes never reach the caller
}

TEST_CASE(burstMovedInSeveralReads) {
    FakeDevice dev;
    const std::vector<uint8_t> data = pattern(3000);
    dev.queue(data);
    Names n;
    auto b = makeBridge(dev, n);
    int pieces = 0;
    CHECK(waitFor([&] { return b->Buffered() == 3000; }));
    const std::vector<uint8_t> got = drain(*b, data.size(), 2048, &pieces);
    CHECK(got == data);
    CHECK(pieces >= 2);
}

TEST_CASE(fullRingDropsNewestNotUnread) {
    FakeDevice dev;
    const std::vector<uint8_t> data = pattern(10000);
    dev.queue(data);
    Names n;
    auto b = makeBridge(dev, n);
    CHECK(waitFor([&] { return dev.queued() == 0; }));
    CHECK_EQ(b->Buffered(), RingSize - 1);
    CHECK_EQ(b->Dropped(), uint64_t(10000 - (RingSize - 1)));
    const std::vector<uint8_t> got = drain(*b, RingSize - 1, 4096);
    CHECK(got == std::vector<uint8_t>(data.begin(), data.begin() + (RingSize - 1)));
    // Room again: the next bytes arrive behind the old ones.
    dev.queue({1, 2, 3});
    const std::vector<uint8_t> more = drain(*b, 3, 16);
    CHECK(more == std::vector<uint8_t>({1, 2, 3}));
}

TEST_CASE(callsAfterStop) {
    FakeDevice dev;
    dev.queue(pattern(100));
    Names n;
    auto b = makeBridge(dev, n);
    CHECK(waitFor([&] { return b->Buffered() == 100; }));
    CHECK_EQ(b->Stop(), 0u);
    CHECK(!b->Running());
    uint8_t buf[200];
    int32_t count = 200;
    CHECK_EQ(b->ReadBuff(buf, &count), 0u);
    CHECK_EQ(count, 0);
    const uint8_t data[4] = {1, 2, 3, 4};
    count = 4;
    CHECK_EQ(b->WriteBuff(data, &count), 0u);
    CHECK_EQ(count, 0);
    CHECK_EQ(dev.writeRequests.load(), 0);
    // The reader stays alive and idle: after the request that may have been under way when the
    // flag was cleared, no more device traffic.
    minitest::sleepMs(50);
    const int reads = dev.reads.load();
    minitest::sleepMs(100);
    CHECK_EQ(dev.reads.load(), reads);
}

TEST_CASE(absentDeviceBacksOff) {
    FakeDevice dev;
    dev.present = false;
    Names n;
    auto b = makeBridge(dev, n);
    CHECK(waitFor([&] { return dev.opens.load() >= 1; }));
    const uint8_t byte = 1;
    int32_t count = 1;
    CHECK_EQ(b->WriteBuff(&byte, &count), 1u);
    CHECK_EQ(count, 0);
    // One failed poll, then about two seconds of rest: nothing near 100 tries a second.
    const int before = dev.opens.load();
    minitest::sleepMs(500);
    CHECK(dev.opens.load() - before <= 1);
}

TEST_CASE(requestsNeverOverlapAndWritesAreNotStarved) {
    FakeDevice dev;
    dev.queue(pattern(200000)); // the reader always has something to fetch
    Names n;
    auto b = makeBridge(dev, n);
    b->SetAccessTimeout(5000);
    CHECK(waitFor([&] { return dev.reads.load() >= 10; }));
    std::atomic<int> failures{0};
    minitest::Thread consumer([&] {
        uint8_t buf[512];
        for (int i = 0; i < 2000 && b->Running(); ++i) {
            int32_t c = 512;
            b->ReadBuff(buf, &c);
            minitest::sleepMs(1);
        }
    });
    const std::vector<uint8_t> frame = {0x55, 0xAA, 0x03, 0x01, 0x30, 0x11, 0x22};
    for (int i = 0; i < 50; ++i) {
        int32_t count = int32_t(frame.size());
        if (b->WriteBuff(frame.data(), &count) != 0 || count != int32_t(frame.size())) ++failures;
    }
    b->Stop();
    consumer.join();
    CHECK_EQ(failures.load(), 0);
    CHECK_EQ(dev.overlaps.load(), 0);
    CHECK_EQ(g_errorsShown.load(), 0);
    CHECK_EQ(dev.written().size(), size_t(50 * 7));
}

TEST_CASE(writeWaitsForLockHeldElsewhere) {
    FakeDevice dev;
    dev.statusOnly = true;
    Names n;
    auto b = makeBridge(dev, n);
    OutsideHolder other(n);
    CHECK(other.take(5000));
    const uint8_t data[2] = {7, 8};
    uint32_t result = 99;
    int32_t count = 2;
    minitest::Thread writer([&] { result = b->WriteBuff(data, &count); });
    minitest::sleepMs(100);
    CHECK(dev.written().empty()); // still waiting
    other.release();
    writer.join();
    CHECK_EQ(result, 0u);
    CHECK_EQ(count, 2);
    CHECK(dev.written() == std::vector<uint8_t>({7, 8}));
}

// A hold that never ends (a hung request of another process) is not broken: the write gives up
// after the time asked for and says so; when the holder's process ends, the lock is free again.
TEST_CASE(lockTimeOutShowsErrorAndHolderEndingFreesIt) {
    FakeDevice dev;
    dev.statusOnly = true;
    Names n;
    auto b = makeBridge(dev, n);
    b->SetAccessTimeout(200);
    OutsideHolder other(n);
    CHECK(other.take(5000)); // and never given back: a hung request
    g_errorsShown = 0;
    const uint8_t data[3] = {1, 2, 3};
    int32_t count = 3;
    CHECK_EQ(b->WriteBuff(data, &count), 1u);
    CHECK_EQ(count, 0);
    CHECK(g_errorsShown.load() >= 1);
    CHECK(dev.written().empty());
    // Still held: the error's release has not set another's hold free.
    count = 3;
    CHECK_EQ(b->WriteBuff(data, &count), 1u);
    CHECK(dev.written().empty());
    other.end();
    g_errorsShown = 0;
    b->SetAccessTimeout(AccessTimeoutMs);
    count = 3;
    CHECK_EQ(b->WriteBuff(data, &count), 0u);
    CHECK_EQ(count, 3);
    CHECK_EQ(g_errorsShown.load(), 0);
}

// A stop (kamet-cli's own time limit ran out) ends a wait for a lock held elsewhere long before
// the lock's own time-out, without an error box.
TEST_CASE(stopEndsWaitForLock) {
    FakeDevice dev;
    dev.statusOnly = true;
    Names n;
    auto b = makeBridge(dev, n);
    OutsideHolder other(n);
    CHECK(other.take(5000));
    g_errorsShown = 0;
    const uint8_t data[2] = {4, 5};
    int32_t count = 2;
    std::atomic<bool> done{false};
    minitest::Thread writer([&] {
        b->WriteBuff(data, &count);
        done = true;
    });
    minitest::sleepMs(100);
    CHECK(!done.load());
    b->Stop();
    CHECK(waitFor([&] { return done.load(); }, 5000)); // not the 20 s of the lock's time-out
    writer.join();
    CHECK_EQ(count, 0);
    CHECK_EQ(g_errorsShown.load(), 0);
    CHECK(dev.written().empty());
    other.release();
}

TEST_CASE(secondInstanceWaitsThenTakesOver) {
    Names n;
    FakeDevice devA, devB;
    devA.statusOnly = true;
    devB.queue({0xB1, 0xB2});
    auto a = makeBridge(devA, n);
    CHECK(waitFor([&] { return devA.reads.load() > 0; }));
    auto b = makeBridge(devB, n);
    CHECK(b->WaitingForInstance());
    minitest::sleepMs(150);
    CHECK_EQ(devB.reads.load(), 0); // its reader waits for the first one
    // Its writes still reach the device, through the shared lock.
    const uint8_t data[3] = {9, 8, 7};
    int32_t count = 3;
    CHECK_EQ(b->WriteBuff(data, &count), 0u);
    CHECK_EQ(count, 3);
    CHECK_EQ(devA.overlaps.load() + devB.overlaps.load(), 0);
    a.reset(); // the first process ends
    CHECK(waitFor([&] { return devB.reads.load() > 0; }));
    CHECK(!b->WaitingForInstance());
    const std::vector<uint8_t> got = drain(*b, 2, 16);
    CHECK(got == std::vector<uint8_t>({0xB1, 0xB2}));
    // A third one now waits for the second.
    FakeDevice devC;
    auto c = makeBridge(devC, n);
    CHECK(c->WaitingForInstance());
    c.reset(); // unloading while still waiting ends at once
}

TEST_CASE(stopAndUnloadRacingTheReader) {
    for (int round = 0; round < 20; ++round) {
        FakeDevice dev;
        dev.queue(pattern(20000));
        Names n;
        auto b = makeBridge(dev, n);
        std::atomic<bool> go{true};
        minitest::Thread user([&] {
            uint8_t buf[300];
            const uint8_t byte = 0x33;
            while (go.load()) {
                int32_t c = 300;
                b->ReadBuff(buf, &c);
                c = 1;
                b->WriteBuff(&byte, &c);
            }
        });
        minitest::sleepMs(round % 5);
        b->Stop();
        go = false;
        user.join();
        b.reset();
        CHECK_EQ(dev.overlaps.load(), 0);
    }
}

TEST_CASE(unloadWithSlowDeviceEnds) {
    FakeDevice dev;
    dev.delayMs = 300;
    Names n;
    auto b = makeBridge(dev, n);
    CHECK(waitFor([&] { return dev.reads.load() > 0; }));
    const int64_t start = minitest::nowMs();
    b.reset();
    CHECK(minitest::nowMs() - start < 5000);
}

#ifndef _WIN32
// A client killed in the middle of a device read, holding the access lock and running the reader:
// the next client is not kept waiting by anything it left behind.
TEST_CASE(clientKilledMidReadLeavesNoLock) {
    Names n;
    int ready[2];
    CHECK_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        FakeDevice dev;
        dev.delayMs = 60000; // a read that does not end before the kill
        auto b = makeBridge(dev, n);
        while (dev.entered.load() == 0)
            minitest::sleepMs(1);
        const char c = 'r';
        (void)!::write(ready[1], &c, 1);
        for (;;)
            ::pause();
    }
    CHECK(child > 0);
    ::close(ready[1]);
    pollfd pfd{ready[0], POLLIN, 0};
    CHECK_EQ(::poll(&pfd, 1, 10000), 1);
    ::close(ready[0]);

    FakeDevice dev;
    dev.statusOnly = true;
    auto b = makeBridge(dev, n);
    CHECK(b->WaitingForInstance()); // the child runs the reader
    b->SetAccessTimeout(300);
    g_errorsShown = 0;
    const uint8_t data[2] = {5, 6};
    int32_t count = 2;
    CHECK_EQ(b->WriteBuff(data, &count), 1u); // the child is mid-read: the lock is taken
    CHECK_EQ(count, 0);
    CHECK(g_errorsShown.load() >= 1);

    ::kill(child, SIGKILL);
    int status = 0;
    CHECK_EQ(::waitpid(child, &status, 0), child);
    CHECK(WIFSIGNALED(status));

    g_errorsShown = 0;
    b->SetAccessTimeout(AccessTimeoutMs);
    count = 2;
    CHECK_EQ(b->WriteBuff(data, &count), 0u);
    CHECK_EQ(count, 2);
    CHECK_EQ(g_errorsShown.load(), 0); // taken at once, not after a time-out
    // The killed reader's place is taken too.
    CHECK(waitFor([&] { return dev.reads.load() > 0; }));
    CHECK(!b->WaitingForInstance());
    CHECK_EQ(dev.overlaps.load(), 0);
}
#else
namespace {
// The child's side of clientKilledMidReadLeavesNoLock: a client whose reader is in the middle of
// a device read (holding the access lock) and which runs the reader, until it is killed.
int childMidRead(const char* accessLock, const char* instanceMutex, const char* readyEvent) {
    FakeDevice dev;
    dev.delayMs = 60000; // a read that does not end before the kill
    Bridge::Names names;
    names.accessLock = accessLock;
    names.instanceMutex = instanceMutex;
    Win32Bridge b(dev, names, false);
    while (dev.entered.load() == 0)
        minitest::sleepMs(1);
    HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, readyEvent);
    if (!ready) return 2;
    ::SetEvent(ready);
    ::Sleep(INFINITE);
    return 0;
}
} // namespace

// A client killed (TerminateProcess, as the task manager does) in the middle of a device read,
// holding the access lock and running the reader: the next client is not kept waiting by
// anything it left behind.
TEST_CASE(clientKilledMidReadLeavesNoLock) {
    Names n;
    const std::string readyName = n.names.accessLock + "-ready";
    HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
    CHECK(ready != nullptr);
    char exe[MAX_PATH] = {};
    CHECK(::GetModuleFileNameA(nullptr, exe, MAX_PATH) > 0);
    std::string cmd = std::string("\"") + exe + "\" --child-mid-read \"" + n.names.accessLock +
                      "\" \"" + n.names.instanceMutex + "\" \"" + readyName + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    CHECK(::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                           &pi));
    struct Child {
        PROCESS_INFORMATION& pi;
        HANDLE ready;
        ~Child() {
            ::TerminateProcess(pi.hProcess, 9);
            ::WaitForSingleObject(pi.hProcess, 10000);
            ::CloseHandle(pi.hThread);
            ::CloseHandle(pi.hProcess);
            ::CloseHandle(ready);
        }
    } child{pi, ready};
    HANDLE both[2] = {ready, pi.hProcess};
    CHECK_EQ(::WaitForMultipleObjects(2, both, FALSE, 10000), DWORD(WAIT_OBJECT_0));

    FakeDevice dev;
    dev.statusOnly = true;
    auto b = makeBridge(dev, n);
    CHECK(b->WaitingForInstance()); // the child runs the reader
    CHECK(!b->AccessIsEvent());
    b->SetAccessTimeout(300);
    g_errorsShown = 0;
    const uint8_t data[2] = {5, 6};
    int32_t count = 2;
    CHECK_EQ(b->WriteBuff(data, &count), 1u); // the child is mid-read: the lock is taken
    CHECK_EQ(count, 0);
    CHECK(g_errorsShown.load() >= 1);

    CHECK(::TerminateProcess(pi.hProcess, 9));
    CHECK_EQ(::WaitForSingleObject(pi.hProcess, 10000), DWORD(WAIT_OBJECT_0));

    g_errorsShown = 0;
    b->SetAccessTimeout(AccessTimeoutMs);
    count = 2;
    CHECK_EQ(b->WriteBuff(data, &count), 0u);
    CHECK_EQ(count, 2);
    CHECK_EQ(g_errorsShown.load(), 0); // taken at once (abandoned), not after a time-out
    // The killed reader's place is taken too.
    CHECK(waitFor([&] { return dev.reads.load() > 0; }));
    CHECK(!b->WaitingForInstance());
    CHECK_EQ(dev.overlaps.load(), 0);
}

// An older library of the same name made the access lock an event: a library loaded after it
// shares that event, so their requests still take turns (and a hung hold is forced free after the
// time-out, as the event always was).
TEST_CASE(olderLibrarysEventStillShared) {
    Names n;
    HANDLE older = ::CreateEventA(nullptr, FALSE, TRUE, n.names.accessLock.c_str());
    CHECK(older != nullptr);
    struct Close {
        HANDLE h;
        ~Close() { ::CloseHandle(h); }
    } close{older};
    FakeDevice dev;
    dev.statusOnly = true;
    auto b = makeBridge(dev, n);
    CHECK(b->AccessIsEvent());
    CHECK_EQ(::WaitForSingleObject(older, 5000), DWORD(WAIT_OBJECT_0)); // the older one's turn
    const uint8_t data[2] = {7, 8};
    int32_t count = 2;
    std::atomic<bool> done{false};
    minitest::Thread writer([&] {
        b->WriteBuff(data, &count);
        done = true;
    });
    minitest::sleepMs(100);
    CHECK(!done.load());
    CHECK(dev.written().empty());
    ::SetEvent(older);
    writer.join();
    CHECK_EQ(count, 2);
    CHECK(dev.written() == std::vector<uint8_t>({7, 8}));
}
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    if (argc == 5 && std::strcmp(argv[1], "--child-mid-read") == 0)
        return childMidRead(argv[2], argv[3], argv[4]);
#endif
    return minitest::runAll(argc, argv);
}
