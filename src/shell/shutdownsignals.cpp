/*
 * Turns SIGTERM, SIGINT and SIGHUP into the Qt signal requested, emitted from the event loop
 * rather than inside the handler. The handler writes the signal number as one byte into a socket
 * pair, and a socket notifier on the read end drains it. The pair is process-wide state shared by
 * the handler, Pending, readPending and the destructor, and a later object built while the pair is
 * open installs nothing.
 */
#include "shell/shutdownsignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kamet {

#ifdef Q_OS_UNIX
namespace {

int g_pipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte down the pipe, read back on the GUI thread.
void onSignal(int signo) {
    // write may change errno, so it is saved and restored for the code the signal interrupted.
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &b, 1);
    errno = saved;
}

} // namespace
#endif

bool ShutdownSignals::Pending() {
#ifdef Q_OS_UNIX
    unsigned char b = 0;
    // MSG_PEEK leaves the byte in place, so readPending still emits it later; MSG_DONTWAIT keeps
    // the check from blocking. With no pair it answers false.
    return g_pipe[0] >= 0 && ::recv(g_pipe[0], &b, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
#else
    return false;
#endif
}

ShutdownSignals::ShutdownSignals(QObject* parent) : QObject(parent) {
#ifdef Q_OS_UNIX
    // An already open pair or a failed socketpair leaves m_notifier null, and then the destructor
    // restores nothing.
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0) return;
    // Non-blocking ends let a full buffer drop the handler's byte instead of hanging inside the
    // handler, and let readPending's loop stop once the pair is empty.
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ShutdownSignals::readPending);
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // One orderly attempt; a second signal takes the default way out.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signo, &sa, nullptr);
#endif
}

ShutdownSignals::~ShutdownSignals() {
#ifdef Q_OS_UNIX
    if (!m_notifier) return;
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    // Handlers go back to the default before the descriptors close, so a late signal cannot write
    // into a closed pair.
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signo, &sa, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    // Resetting to -1 makes Pending answer false and lets a new object create a fresh pair.
    g_pipe[0] = g_pipe[1] = -1;
#endif
}

void ShutdownSignals::readPending() {
#ifdef Q_OS_UNIX
    unsigned char b = 0;
    // Each queued byte is one emit, so two signals that arrive before the loop runs give two
    // requested signals, in arrival order.
    while (::read(g_pipe[0], &b, 1) == 1)
        emit requested(int(b));
#endif
}

} // namespace kamet
