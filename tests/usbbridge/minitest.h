/*
 * Runs test functions that TEST_CASE registers into a static list during static initialisation;
 * runAll then runs them in registration order, optionally only those whose name contains the first
 * argument. One shared failed flag is reset before each case and set by fail. CHECK and CHECK_EQ
 * call fail and return from the test function at the first failing check. nowMs, sleepMs, waitFor
 * and Thread give tests polling and concurrency on both POSIX and Windows builds.
 */
#pragma once
// A few lines of test runner for the bridge library's tests. They are plain C++ because they
// also run as a Windows program built with mingw-w64, where there is no Qt to link.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <thread>
#include <time.h>
#endif

namespace minitest {

struct Case {
    const char* name;
    void (*fn)();
};

// A function-local static exists before the first Register constructor uses it, whatever order
// static initialisation runs in.
inline std::vector<Case>& cases() {
    static std::vector<Case> all;
    return all;
}

inline bool& failed() {
    static bool f = false;
    return f;
}

struct Register {
    Register(const char* name, void (*fn)()) { cases().push_back({name, fn}); }
};

inline void fail(const char* file, int line, const std::string& what) {
    std::printf("    FAIL %s:%d: %s\n", file, line, what.c_str());
    failed() = true;
}

inline void sleepMs(int ms) {
#ifdef _WIN32
    ::Sleep(DWORD(ms));
#else
    // For example, 1500 ms becomes 1 s and 500000000 ns.
    const timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    ::nanosleep(&ts, nullptr);
#endif
}

inline int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits until cond holds or ms pass; true when it holds.
inline bool waitFor(const std::function<bool()>& cond, int ms = 5000) {
    const int64_t end = nowMs() + ms;
    while (!cond()) {
        // Checks once more after the deadline, so a condition that came true during the last sleep
        // still counts as met.
        if (nowMs() > end) return cond();
        sleepMs(2);
    }
    return true;
}

// A thread without std::thread (the Windows cross compiler's thread model has none).
class Thread {
  public:
    explicit Thread(std::function<void()> fn) : m_fn(std::move(fn)) {
#ifdef _WIN32
        // Passes this to run, so the object must stay at its address until join; the destructor's
        // join makes sure of that.
        m_h = ::CreateThread(nullptr, 0, &Thread::run, this, 0, nullptr);
#else
        m_t = std::thread(m_fn);
#endif
    }
    // Joining here keeps the thread from outliving m_fn and whatever its lambda captured by
    // reference.
    ~Thread() {
        join();
    }
    void join() {
#ifdef _WIN32
        if (m_h) {
            ::WaitForSingleObject(m_h, INFINITE);
            ::CloseHandle(m_h);
            // Cleared so that a later join, such as the destructor's after an explicit one, does
            // nothing.
            m_h = nullptr;
        }
#else
        if (m_t.joinable()) m_t.join();
#endif
    }

  private:
    std::function<void()> m_fn;
#ifdef _WIN32
    static DWORD WINAPI run(LPVOID self) {
        static_cast<Thread*>(self)->m_fn();
        return 0;
    }
    HANDLE m_h = nullptr;
#else
    std::thread m_t;
#endif
};

inline int runAll(int argc, char** argv) {
    int failures = 0;
    for (const Case& c : cases()) {
        // A case-sensitive substring filter: the argument "write" runs writeNothing,
        // writeFailsOnThirdByte and every other case whose name contains it.
        if (argc > 1 && std::strstr(c.name, argv[1]) == nullptr) continue;
        failed() = false;
        std::printf("%s\n", c.name);
        std::fflush(stdout);
        const int64_t start = nowMs();
        c.fn();
        std::printf("  %s (%lld ms)\n", failed() ? "FAILED" : "ok",
                    static_cast<long long>(nowMs() - start));
        std::fflush(stdout);
        if (failed()) ++failures;
    }
    std::printf("%d failed\n", failures);
    // The process exit code is 1 when any case failed.
    return failures == 0 ? 0 : 1;
}

} // namespace minitest

// TEST_CASE(foo) declares foo, registers it under the string "foo" through a static Register, and
// leaves the following braces as foo's body.
#define TEST_CASE(name)                                                                            \
    static void name();                                                                            \
    static minitest::Register name##_reg(#name, &name);                                            \
    static void name()

// The return only leaves the enclosing function, so a CHECK inside a lambda or helper ends that
// function rather than the test.
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            minitest::fail(__FILE__, __LINE__, #cond);                                             \
            return;                                                                                \
        }                                                                                          \
    } while (0)

// Each side is evaluated once; both values must suit std::to_string, so containers are compared
// with CHECK instead.
#define CHECK_EQ(a, b)                                                                             \
    do {                                                                                           \
        const auto va_ = (a);                                                                      \
        const auto vb_ = (b);                                                                      \
        if (!(va_ == vb_)) {                                                                       \
            minitest::fail(__FILE__, __LINE__,                                                     \
                           std::string(#a " == " #b ": ") + std::to_string(va_) + " vs " +         \
                               std::to_string(vb_));                                               \
            return;                                                                                \
        }                                                                                          \
    } while (0)
