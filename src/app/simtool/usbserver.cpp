#include "usbserver.h"

#include "usbbridge/standin.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// A client that stops reading must not make us hoard the adapter's bytes forever.
constexpr int kMaxPending = 64 * 1024;
// A connection that sends nothing for this long is dropped, so one stuck client cannot keep the
// device from everybody else.
constexpr int kIdleMs = 1000;

bool fillAddress(const std::string& path, sockaddr_un* addr) {
    if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}
} // namespace

UsbServer::~UsbServer() {
    if (m_listen >= 0) ::close(m_listen);
    if (!m_path.empty()) {
        struct stat st {};
        if (::lstat(m_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(m_path.c_str());
    }
}

bool UsbServer::open(const QString& path, QString* error) {
    m_clock.start();
    const std::string p = path.toStdString();
    sockaddr_un addr{};
    if (!fillAddress(p, &addr)) {
        *error = QStringLiteral("%1: not a usable socket path (empty or longer than %2 bytes)")
                     .arg(path)
                     .arg(sizeof addr.sun_path - 1);
        return false;
    }
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = QStringLiteral("%1 exists and is not a socket; not touching it").arg(path);
            return false;
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool alive =
            probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (alive) {
            *error = QStringLiteral("%1 is served by another process").arg(path);
            return false;
        }
        ::unlink(p.c_str()); // a stale socket of an earlier run
    }
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 16) != 0) {
        *error = QStringLiteral("cannot listen on %1: %2")
                     .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    m_path = p;
    return true;
}

void UsbServer::collect() {
    m_out += m_dev.read(tick());
    if (m_out.size() > kMaxPending) m_out.remove(0, m_out.size() - kMaxPending);
}

void UsbServer::run(volatile int* stopFlag) {
    while (!*stopFlag) {
        pollfd pfd{m_listen, POLLIN, 0};
        const int rc = ::poll(&pfd, 1, 1000);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (rc == 0) continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve(fd, stopFlag);
        ::close(fd);
    }
}

void UsbServer::serve(int fd, volatile int* stopFlag) {
    uint8_t req[kamet202::standin::RequestSize];
    while (!*stopFlag && kamet202::standin::RecvAll(fd, req, sizeof req, kIdleMs)) {
        const int silentAfter = m_dev.config().usbSilentAfterFrames;
        if (silentAfter >= 0 && m_dev.framesSent() >= uint64_t(silentAfter)) {
            // A hung device: the request is taken and never answered; the client gives up on
            // its own time-out and closes the connection.
            collect();
            continue;
        }
        const QByteArray reply = answer(req, stopFlag);
        const char len = char(uint8_t(reply.size()));
        if (!kamet202::standin::SendAll(fd, &len, 1) ||
            !kamet202::standin::SendAll(fd, reply.constData(), size_t(reply.size())))
            return;
    }
}

QByteArray UsbServer::answer(const uint8_t* req, volatile int* stopFlag) {
    const uint8_t op = req[0];
    const int room = req[5];
    if (room < 1) return {};
    if (op == 1) {
        m_dev.write(QByteArray(1, char(req[1])), tick());
        return QByteArray(1, '\0');
    }
    if (op != 3) return {}; // unknown request: failed

    // A read: like a USB serial bridge, answer when a packet's worth is due or the latency has
    // passed, whichever comes first.
    const int want = room - 1;
    const uint32_t deadline = tick() + LatencyMs;
    collect();
    while (!*stopFlag && m_out.size() < want && int32_t(deadline - tick()) > 0) {
        uint32_t until = deadline;
        if (m_dev.hasPending() && int32_t(m_dev.nextDue() - until) < 0) until = m_dev.nextDue();
        const int32_t wait = std::max<int32_t>(int32_t(until - tick()), 1);
        ::usleep(useconds_t(std::min(wait, LatencyMs)) * 1000);
        collect();
    }
    const int n = std::min<int>(want, int(m_out.size()));
    QByteArray reply(1, char(uint8_t(n))); // the device's own first byte: the data count
    reply += m_out.left(n);
    m_out.remove(0, n);
    return reply;
}
