// CPU cost of the USB bridge library while nothing is sent: its reader thread and its 10 ms tick
// with no device at all, and with kamet-sim --usb as an idle adapter. Reported as % of one core
// (process CPU time over wall time, all threads); the main thread only sleeps meanwhile.
//
//   build/bin/bench_usbbridge --benchmark_counters_tabular=true

#include "posixbridge.h"
#include "standin.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <semaphore.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// kamet-sim --usb on a private socket, for as long as the object lives.
class Sim {
  public:
    explicit Sim(const std::string& socket) {
        const char* argv[] = {KAMET_SIM, "--usb", socket.c_str(), nullptr};
        posix_spawn(&m_pid, KAMET_SIM, nullptr, nullptr, const_cast<char**>(argv), environ);
        struct stat st {};
        for (int i = 0; i < 500 && ::stat(socket.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Sim() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

  private:
    pid_t m_pid = -1;
};

void idle(benchmark::State& state) {
    const bool withDevice = state.range(0) != 0;
    const std::string socket = "/tmp/kamet202-bench-" + std::to_string(::getpid()) + ".sock";
    std::unique_ptr<Sim> sim;
    if (withDevice) sim = std::make_unique<Sim>(socket);
    kamet202::SocketDevice device(socket);
    const auto names = kamet202::PosixBridge::Names::ForDevice(socket);
    double cpu = 0, wall = 0;
    {
        kamet202::PosixBridge bridge(device, names);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // settle: first polls
        for (auto _ : state) {
            const double c0 = processCpuSeconds();
            const auto w0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(5));
            cpu += processCpuSeconds() - c0;
            wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        }
    }
    ::unlink(names.lockFile.c_str());
    state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
}

} // namespace

BENCHMARK(idle)->ArgName("device")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
