#include "ptyserver.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {
// A monitor that stops reading must not make us hoard its bytes forever; a real line overruns.
constexpr int kMaxPending = 64 * 1024;
} // namespace

PtyServer::~PtyServer() {
    removeLink();
    if (m_master >= 0) ::close(m_master);
}

bool PtyServer::open(const QString& linkPath, QString* error) {
    m_clock.start();
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        *error = QStringLiteral("cannot create a pseudo-terminal: %1")
                     .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    const char* name = ::ptsname(m_master);
    if (!name) {
        *error = QStringLiteral("ptsname failed");
        return false;
    }
    m_slave = QString::fromLocal8Bit(name);

    // Raw 8N1 at 9600 from the start, so even a client that sets nothing sees plain bytes. The
    // settings belong to the pty pair and outlive this short-lived slave descriptor.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        termios tio{};
        if (::tcgetattr(slave, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::cfsetispeed(&tio, B9600);
            ::cfsetospeed(&tio, B9600);
            tio.c_cflag |= CLOCAL | CREAD;
            ::tcsetattr(slave, TCSANOW, &tio);
        }
        ::close(slave);
    }

    if (!linkPath.isEmpty()) {
        const QByteArray link = QFile::encodeName(linkPath);
        QFileInfo fi(linkPath);
        if (fi.isSymLink())
            ::unlink(link.constData()); // a stale link of an earlier run
        else if (fi.exists()) {
            *error =
                QStringLiteral("%1 exists and is not a symlink; not touching it").arg(linkPath);
            return false;
        }
        if (::symlink(name, link.constData()) != 0) {
            *error = QStringLiteral("cannot create the link %1: %2")
                         .arg(linkPath, QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        m_link = linkPath;
    }
    return true;
}

void PtyServer::removeLink() {
    if (m_link.isEmpty()) return;
    // Only our own link: another instance may have taken the name meanwhile.
    const QString target = QFileInfo(m_link).symLinkTarget();
    if (QFileInfo(m_link).isSymLink() && (target == m_slave || target.isEmpty()))
        ::unlink(QFile::encodeName(m_link).constData());
    m_link.clear();
}

void PtyServer::flushOut() {
    while (!m_pendingOut.isEmpty()) {
        const ssize_t n = ::write(m_master, m_pendingOut.constData(), size_t(m_pendingOut.size()));
        if (n > 0) {
            m_pendingOut.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break; // EAGAIN (monitor not reading) or EIO (slave gone): try again later
    }
    if (m_pendingOut.size() > kMaxPending)
        m_pendingOut.remove(0, m_pendingOut.size() - kMaxPending);
}

void PtyServer::run(volatile int* stopFlag) {
    char buf[4096];
    while (!*stopFlag) {
        uint32_t now = tick();
        const QByteArray out = m_dev.read(now);
        if (!m_hungUp) {
            m_pendingOut += out;
            flushOut();
        }

        int timeout = 1000;
        if (m_dev.hasPending()) timeout = std::clamp(int(int32_t(m_dev.nextDue() - now)), 0, 1000);
        if (!m_pendingOut.isEmpty()) timeout = std::min(timeout, 5);
        if (m_hungUp) timeout = std::min(timeout, 20);

        pollfd pfd{m_master, POLLIN, 0};
        const int rc = ::poll(&pfd, 1, timeout);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        now = tick();
        if (rc == 0) {
            m_hungUp = false; // no hang-up reported: someone has the slave open
            continue;
        }
        if (pfd.revents & POLLIN) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) {
                m_hungUp = false;
                m_dev.write(QByteArray(buf, int(n)), now);
                continue;
            }
            if (n < 0 && errno != EIO && errno != EAGAIN && errno != EINTR) break;
        }
        if (pfd.revents & (POLLHUP | POLLERR)) {
            if (!m_hungUp) {
                m_hungUp = true;
                m_pendingOut.clear();
                m_dev.lineDropped(now);
            }
            // Hang-up is level-triggered: without a pause this loop would spin until the next open.
            ::usleep(10 * 1000);
        }
    }
}
