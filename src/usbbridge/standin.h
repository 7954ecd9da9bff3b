#pragma once
// The USB device stand-in on POSIX systems: a local (Unix-domain) stream socket, served by
// `kamet-sim --usb PATH`, that answers the same requests as the Windows driver. Header-only and
// free of the library's state, so the simulator and kamet-cli can use it without loading
// kamet202.
//
// One connection is one opening of the device. On it, each request is 6 bytes: the 5 input
// bytes of a device request (operation, value low/high, index low/high) and the room for the
// reply (1..255). The answer is one length byte L (0..room) followed by L bytes; L = 0 means the
// request failed. A read's first reply byte is the device's own, not data.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace kamet202::standin {

constexpr int RequestSize = 6;
// Environment variable naming the socket.
constexpr const char* DeviceEnv = "KAMET202_DEVICE";

// The socket path: $KAMET202_DEVICE, else kamet202.sock in the user's runtime folder, else in
// /tmp with the user id in the name.
inline std::string DevicePath() {
    if (const char* env = std::getenv(DeviceEnv); env && *env) return env;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/kamet202.sock";
    return "/tmp/kamet202-" + std::to_string(unsigned(::getuid())) + ".sock";
}

// The locks belong to one device: two stand-ins on two paths do not share them, so parallel
// tests never wait for each other.
inline std::string LockFilePath(const std::string& path) {
    return path + ".lock";
}

// Sends all n bytes; false when the peer is gone. No SIGPIPE for a closed peer.
inline bool SendAll(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// Receives exactly n bytes; false when the peer is gone or stays silent for timeoutMs.
inline bool RecvAll(int fd, void* data, size_t n, int timeoutMs) {
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        const int rc = ::poll(&pfd, 1, timeoutMs);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

} // namespace kamet202::standin
