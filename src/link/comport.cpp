#include "link/comport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <cerrno>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Serves events for about ms milliseconds without spinning: processEvents with a time limit
// returns at once when nothing is pending, so each round sleeps in the event loop until an
// event or a timer for the time left wakes it.
void serveEvents(int ms) {
    QElapsedTimer t;
    t.start();
    for (qint64 left = ms; left > 0; left = ms - t.elapsed()) {
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        deadline.start(int(left));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

} // namespace

QString PortNameForDisplay(const QString& name) {
    constexpr int kShown = 200;
    QString out;
    out.reserve(std::min<qsizetype>(name.size(), kShown) + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (out.size() >= kShown) {
            out += QChar(0x2026); // …
            break;
        }
        const char16_t c = name.at(i).unicode();
        if (c == '\n')
            out += QLatin1String("\\n");
        else if (c == '\r')
            out += QLatin1String("\\r");
        else if (c == '\t')
            out += QLatin1String("\\t");
        else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029)
            out += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
        else
            out += QChar(c);
    }
    return out;
}

TECUComPort::TECUComPort() {
    connect(&m_port, &QSerialPort::readyRead, this, &TECUComPort::receiveHandler);
    connect(&m_port, &QSerialPort::errorOccurred, this, &TECUComPort::onError);
}

TECUComPort::~TECUComPort() {
    // No notifications from a link that is being destroyed.
    setReceiver(nullptr);
    close();
}

QString TECUComPort::DevicePath(const QString& portName) {
#ifdef Q_OS_WIN
    return portName;
#else
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]*)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(portName);
    if (m.hasMatch()) return QStringLiteral("/dev/ttyS%1").arg(m.captured(1).toInt() - 1);
    return portName;
#endif
}

std::pair<OpenFailure, QString>
TECUComPort::ClassifyOpenFailure(const QString& path, QSerialPort::SerialPortError error,
                                 const QString& errorText, bool exists, bool accessible,
                                 const QString& group, bool serialDevice) {
    if (error == QSerialPort::DeviceNotFoundError || !exists)
        return {OpenFailure::Missing, QStringLiteral("Устройство %1 не найдено.").arg(path)};
    // The device is there but this user may not use it: say which group opens it.
    if (!accessible) {
        const QString g = group.isEmpty() ? QStringLiteral("dialout") : group;
        return {OpenFailure::Permission,
                QStringLiteral("Нет прав на доступ к %1. Добавьте пользователя в группу \"%2\" "
                               "(sudo usermod -a -G %2 $USER) и войдите в систему заново.")
                    .arg(path, g)};
    }
    // A file, a folder or a device that is no terminal fails with a system text that would only
    // puzzle the user.
    if (!serialDevice)
        return {OpenFailure::NotSerial,
                QStringLiteral("%1 не является последовательным портом.").arg(path)};
    // Accessible, yet refused for permission: another program holds the lock on it.
    if (error == QSerialPort::PermissionError) return {OpenFailure::Busy, QString()};
    // The system's own text is English and says little to the user; the error number is kept
    // for whoever reads a report.
    Q_UNUSED(errorText);
    return {
        OpenFailure::Other,
        QStringLiteral("Система не дала открыть %1 (ошибка порта %2).").arg(path).arg(int(error))};
}

bool TECUComPort::LooksLikeSerialDevice(const QString& path, const QString& errorText) {
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return true; // can't tell
    if (!S_ISCHR(st.st_mode)) return false;
    return errorText != qt_error_string(ENOTTY);
#else
    Q_UNUSED(path);
    Q_UNUSED(errorText);
    return true;
#endif
}

void TECUComPort::SetPortName(const QString& name) {
    if (name == m_portName) return;
    m_portName = name;
    if (m_open) {
        close();
        open();
    }
}

bool TECUComPort::open() {
    if (m_open) return true;
    setFailure(OpenFailure::None);
    const QString path = DevicePath(m_portName);
    m_port.setPortName(path);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError err = m_port.error();
        const QString errText = m_port.errorString();
        m_port.clearError();
        const QFileInfo fi(path);
        const auto [kind, detail] = ClassifyOpenFailure(
            PortNameForDisplay(path), err, errText, fi.exists(), fi.isReadable() && fi.isWritable(),
            fi.exists() ? fi.group() : QString(), LooksLikeSerialDevice(path, errText));
        setFailure(kind, detail);
        return false;
    }
    m_open = true;
    const bool lineOk =
        m_port.setBaudRate(QSerialPort::Baud9600) && m_port.setDataBits(QSerialPort::Data8) &&
        m_port.setParity(QSerialPort::NoParity) && m_port.setStopBits(QSerialPort::OneStop) &&
        m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!lineOk) {
        m_port.close();
        m_port.clearError();
        m_open = false;
        setFailure(OpenFailure::Settings,
                   QStringLiteral("Порт %1 не принимает настройки линии (9600 бит/с, 8N1).")
                       .arg(PortNameForDisplay(path)));
        return false;
    }
    m_port.setReadBufferSize(0);
    if (ILinkReceiver* r = receiver()) r->linkOpened();
    return true;
}

void TECUComPort::close() {
    if (!m_open) return;
    m_open = false;
    m_port.clear();
    m_port.close();
    m_port.clearError();
    if (ILinkReceiver* r = receiver()) r->linkClosed();
}

int TECUComPort::write(const uint8_t* data, int n) {
    if (n <= 0) return n;
    if (!m_open) return -1;
    n = std::min(n, 256);
    const qint64 written = m_port.write(reinterpret_cast<const char*>(data), n);
    if (written < 0) return -1;
    // The adapter must have the bytes before the caller starts timing its reply.
    m_port.flush();
    if (m_port.bytesToWrite() > 0 && !m_port.waitForBytesWritten(2000)) return -1;
    return int(written);
}

bool TECUComPort::SetDTR(bool on) {
    const bool ok = m_open && m_port.setDataTerminalReady(on);
    m_port.clearError();
    return ok;
}

bool TECUComPort::SetRTS(bool on) {
    const bool ok = m_open && m_port.setRequestToSend(on);
    m_port.clearError();
    return ok;
}

bool TECUComPort::SetBreak(bool on) {
    const bool ok = m_open && m_port.setBreakEnabled(on);
    m_port.clearError();
    return ok;
}

void TECUComPort::PrepareLines() {
    // A pseudo-terminal or a USB bridge without modem lines refuses these: that is fine.
    SetRTS(false);
    SetDTR(true);
    serveEvents(50);
}

void TECUComPort::BreakPulse() {
    SetBreak(true);
    QCoreApplication::processEvents();
    QThread::msleep(200);
    if (ILinkReceiver* r = receiver()) r->lineDriven();
    QCoreApplication::processEvents();
    SetBreak(false);
    QCoreApplication::processEvents();
    QThread::msleep(200);
    if (ILinkReceiver* r = receiver()) r->lineDriven();
}

void TECUComPort::receiveHandler() {
    // A call nested in the receiver's own handling (a stop or a wait served inside the frame
    // processor's event pumping) hands its bytes over as well: left in the port, they would be
    // read only after the wait gave up, and then as the answer to the next request.
    qint64 n = m_port.bytesAvailable();
    while (n > 0 && m_open) {
        const qint64 got =
            m_port.read(m_readBuffer.data(), std::min<qint64>(n, qint64(m_readBuffer.size())));
        if (got <= 0) break;
        if (ILinkReceiver* r = receiver()) {
            r->bytesReceived(reinterpret_cast<const uint8_t*>(m_readBuffer.data()), int(got));
            if (r->closing() && !r->writing()) break;
        }
        n = m_port.bytesAvailable();
    }
}

void TECUComPort::onError(QSerialPort::SerialPortError error) {
    // A read that fails outright (EIO from a pty whose other end closed, a USB adapter pulled
    // out) repeats on every notification: the device is gone, not just noisy.
    if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) || !m_open ||
        m_lostPending)
        return;
    m_lostPending = true;
    m_port.clearError();
    // Closing from inside the port's own notifier is not safe; let the notifier return first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_lostPending = false;
            if (!m_open) return;
            if (ILinkReceiver* r = receiver())
                r->lost();
            else
                close();
        },
        Qt::QueuedConnection);
}
