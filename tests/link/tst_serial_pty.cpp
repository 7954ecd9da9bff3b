// The serial link on a real pseudo-terminal: writes reach the line, bursts land in the ring in
// pieces that never cross its end, busy and missing devices are refused with a clear message,
// the search resets the adapter on every third tick, and a line that goes away mid-exchange
// ends in a closed port, not a hang.

#include "protocol/rxring_testaccess.h"
#include "scriptport.h"

#include "link/comport.h"
#include "link/ecuport.h"
#include "protocol/identify.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The far end of a pty: the test plays the adapter here.
class Pty {
  public:
    Pty() {
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0) {
            m_path = QString::fromLocal8Bit(name);
            termios t{};
            tcgetattr(m_master, &t);
            cfmakeraw(&t);
            tcsetattr(m_master, TCSANOW, &t);
            fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pty() {
        closeMaster();
        if (m_slave >= 0) ::close(m_slave);
    }
    bool ok() const { return m_master >= 0; }
    QString path() const { return m_path; }
    int master() const { return m_master; }
    // Our own slave descriptor keeps the pty alive until the port opens; drop it so that a
    // closed master gives the port a dead line.
    void dropSlave() {
        if (m_slave >= 0) ::close(m_slave);
        m_slave = -1;
    }
    void closeMaster() {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
    }
    void write(const QByteArray& b) {
        qsizetype done = 0;
        while (done < b.size()) {
            const ssize_t n = ::write(m_master, b.constData() + done, size_t(b.size() - done));
            if (n > 0)
                done += n;
            else
                QTest::qWait(1);
        }
    }
    // Everything the port wrote, waiting up to ms for at least want bytes.
    QByteArray read(int want, int ms = 1000) {
        QElapsedTimer t;
        t.start();
        while (m_buf.size() < want && t.elapsed() < ms) {
            char tmp[512];
            const ssize_t n = ::read(m_master, tmp, sizeof tmp);
            if (n > 0)
                m_buf.append(tmp, n);
            else
                QTest::qWait(5);
        }
        return std::exchange(m_buf, QByteArray());
    }

  private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    QByteArray m_buf;
};

struct Rig {
    KametSession s;
    Recorder rec;
    TECUPort port{s};
    SearchSequence search{s, port};
    QStringList failures;
    Rig() {
        rec.attach(s);
        port.onOpenFailure = [this](const QString& caption, const QString& text) {
            failures << caption + QLatin1Char('|') + text;
        };
    }
};

} // namespace

class TestSerialPty : public QObject {
    Q_OBJECT
  private slots:
    void openFailureReason_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("accessible");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        QTest::newRow("missing") << int(QSerialPort::DeviceNotFoundError) << false << false
                                 << int(OpenFailure::Missing)
                                 << "Устройство /dev/ttyUSB0 не найдено.";
        QTest::newRow("no permission: the owning group")
            << int(QSerialPort::PermissionError) << true << false << int(OpenFailure::Permission)
            << "Нет прав на доступ к /dev/ttyUSB0. Добавьте пользователя в группу \"uucp\" (sudo "
               "usermod -a -G uucp $USER) и войдите в систему заново.";
        QTest::newRow("locked by another program")
            << int(QSerialPort::PermissionError) << true << true << int(OpenFailure::Busy) << "";
        // The system's English text ("boom") never reaches the user.
        QTest::newRow("other") << int(QSerialPort::OpenError) << true << true
                               << int(OpenFailure::Other)
                               << "Система не дала открыть /dev/ttyUSB0 (ошибка порта 3).";
    }

    // Paths that exist but are no serial device are named as such, not as a busy port.
    void notSerialDevice_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("/dev/null") << "/dev/null";
        QTest::newRow("regular file") << QCoreApplication::applicationFilePath();
        QTest::newRow("folder") << QDir::tempPath();
    }
    void notSerialDevice() {
        QFETCH(QString, path);
        Rig r;
        r.port.Open(path);
        QVERIFY(!r.port.IsOpen());
        QCOMPARE(r.failures.size(), 1);
        QVERIFY2(r.failures.front().endsWith(
                     QStringLiteral("%1 не является последовательным портом.").arg(path)),
                 qPrintable(r.failures.front()));
    }
    void openFailureReason() {
        QFETCH(int, error);
        QFETCH(bool, exists);
        QFETCH(bool, accessible);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        const auto [k, text] = TECUComPort::ClassifyOpenFailure(
            QStringLiteral("/dev/ttyUSB0"), QSerialPort::SerialPortError(error),
            QStringLiteral("boom"), exists, accessible, QStringLiteral("uucp"));
        QCOMPARE(int(k), kind);
        QCOMPARE(text, detail);
    }

    void writesFramesWithMask() {
        Pty pty;
        QVERIFY(pty.ok());
        Rig r;
        r.port.Open(pty.path());
        QVERIFY(r.port.IsOpen());
        r.search.StopTimers();
        QCOMPARE(r.s.ecu.State, uint8_t(sst_Searching));
        QVERIFY(r.rec.lines.contains(QStringLiteral("\tПорт %1 открыт").arg(pty.path())));
        r.s.proto.TxMask = 0x5A;
        const uint8_t stop = 0x30;
        QCOMPARE(r.port.Send(cmdPassThrough, 1, &stop), 5);
        QCOMPARE(pty.read(5), QByteArray("\x55\xAA\x03\x01\x6A", 5));
    }

    void burstNeverCrossesRingEnd() {
        Pty pty;
        QVERIFY(pty.ok());
        Rig r;
        r.port.Open(pty.path());
        r.search.StopTimers();
        r.s.ecu.State = sst_Idle; // bytes are only stored
        RxRingTestAccess::startAt(r.s.ring, 2047);
        QByteArray burst(3000, '\0');
        for (int i = 0; i < burst.size(); ++i)
            burst[i] = char((i * 7 + 3) & 0xFF);
        pty.write(burst);
        QTRY_COMPARE_WITH_TIMEOUT(r.s.ring.count(), 3000, 5000);
        // Byte i went to position 2047 + i (wrapped); the ring keeps the last 2048.
        for (int i = 3000 - RxRing::Size; i < 3000; ++i) {
            if (r.s.ring.At(2047 + i) != uint8_t(burst[i]))
                QFAIL(qPrintable(QStringLiteral("byte %1 misplaced").arg(i)));
        }
        QCOMPARE(r.s.ring.At(2047), uint8_t(burst[2048]));
    }

    void openFailures_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("cause");
        // Only a held port is called busy; a missing one says so instead.
        QTest::newRow("missing device") << "missing"
                                        << "Устройство /tmp/no-such-kamet-device не найдено.";
        QTest::newRow("busy device") << "busy"
                                     << "Возможно порт занят другой программой";
    }
    void openFailures() {
        QFETCH(QString, which);
        QFETCH(QString, cause);
        Pty pty;
        QVERIFY(pty.ok());
        Rig holder;
        QString path = QStringLiteral("/tmp/no-such-kamet-device");
        if (which == "busy") {
            holder.port.Open(pty.path());
            QVERIFY(holder.port.IsOpen());
            holder.search.StopTimers();
            path = pty.path();
        }
        Rig r;
        r.port.Open(path);
        QVERIFY(!r.port.IsOpen());
        QCOMPARE(r.s.ecu.State, uint8_t(sst_Idle));
        QVERIFY(!r.search.SearchTimer().isActive());
        QCOMPARE(r.failures.size(), 1);
        const QString expected =
            QStringLiteral("Ошибка подключения|Ошибка при попытке подключения к порту \"%1\"\r%2")
                .arg(path, cause);
        QVERIFY2(r.failures.front().startsWith(expected), qPrintable(r.failures.front()));
        if (which == "missing") QVERIFY(!r.failures.front().contains(QStringLiteral("занят")));
        QCOMPARE(r.rec.opened, 0);
        if (which == "busy") QVERIFY(holder.port.IsOpen()); // the holder is not disturbed
    }

    // A port name from the settings may be anything: the message box gets it on one line and
    // cut, so laying the box out takes no time and the text cannot be forged with line breaks.
    void openFailureShowsNameSafely_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1 MB") << QStringLiteral("/tmp/") + QString(1 << 20, QLatin1Char('x'))
                              << QStringLiteral("/tmp/xxxxxxxx");
        QTest::newRow("line breaks")
            << QStringLiteral("/tmp/a\r\nb\x7f") << QStringLiteral("/tmp/a\\r\\nb\\x7f");
    }
    void openFailureShowsNameSafely() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        Rig r;
        r.port.Open(name);
        QVERIFY(!r.port.IsOpen());
        QCOMPARE(r.failures.size(), 1);
        const QString& text = r.failures.front();
        QVERIFY2(text.size() < 1200, qPrintable(QString::number(text.size())));
        QVERIFY2(text.contains(shown), qPrintable(text));
        // Heading, cause: one line break between them, none inside the name.
        QCOMPARE(text.count(QLatin1Char('\r')), 1);
        QVERIFY(!text.contains(QLatin1Char('\n')));
    }

    // Nobody answers: every third search tick resets the adapter (break pulse, masks cleared).
    void searchResetsAdapterEveryThirdTick() {
        Pty pty;
        QVERIFY(pty.ok());
        Rig r;
        r.port.Open(pty.path());
        r.search.StopTimers();
        QCOMPARE(r.s.proto.SearchAttempts, 0);
        for (int tick = 1; tick <= 3; ++tick) {
            r.s.proto.TxMask = 0x11;
            QElapsedTimer t;
            t.start();
            r.search.SearchTick();
            const qint64 took = t.elapsed();
            // Every tick asks for the adapter's identity (the header is never masked).
            QCOMPARE(pty.read(4), QByteArray("\x55\xAA\x01\x00", 4));
            if (tick < 3) {
                QCOMPARE(r.s.proto.SearchAttempts, tick);
                QCOMPARE(r.s.proto.TxMask, uint8_t(0x11));
                QVERIFY(took < 350);
            } else {
                QCOMPARE(r.s.proto.SearchAttempts, 0);
                QCOMPARE(r.s.proto.TxMask, uint8_t(0));
                QVERIFY2(took >= 400, qPrintable(QString::number(took))); // two 200 ms sleeps
            }
        }
        QCOMPARE(r.search.SearchTimer().interval(), 3000);
    }

    // The adapter answers the search, then the line dies while the ECU is being woken.
    void lineLostMidIdentification() {
        Pty pty;
        QVERIFY(pty.ok());
        Rig r;
        r.port.Open(pty.path());
        QVERIFY(r.port.IsOpen());
        pty.dropSlave();
        QSocketNotifier adapter(pty.master(), QSocketNotifier::Read);
        QByteArray in;
        bool killed = false;
        QObject::connect(&adapter, &QSocketNotifier::activated, [&] {
            char tmp[256];
            const ssize_t n = ::read(pty.master(), tmp, sizeof tmp);
            if (n <= 0) return;
            in.append(tmp, n);
            if (in.contains(QByteArray("\x55\xAA\x01\x00", 4))) {
                in.clear();
                pty.write(QByteArray("KM000001") + char(60) + char(0) + char(0));
            } else if (in.contains(QByteArray("\x55\xAA\x02\x00", 4))) {
                in.clear();
                QByteArray table(32, '\x01');
                table[5] = char(0x30);
                pty.write(table);
            } else if (in.contains(QByteArray("\x55\xAA\x03\x03", 4))) {
                adapter.setEnabled(false);
                killed = true;
                pty.closeMaster();
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(killed, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!r.port.IsOpen(), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(!r.s.proto.IdentifyGuard, 3000);
        QCOMPARE(r.s.proto.BusyCounter, 0);
        QVERIFY(!r.search.SearchTimer().isActive());
        QVERIFY(r.rec.lines.contains(QChar(3) + QStringLiteral("Порт закрыт")));
        QVERIFY(std::any_of(r.rec.lines.begin(), r.rec.lines.end(), [](const QString& l) {
            return l.startsWith(QChar(8) + QStringLiteral("Связь с адаптером потеряна"));
        }));
        QVERIFY(!r.rec.lines.contains(QChar(5) + QStringLiteral("Kamet готов к работе")));
        QCOMPARE(r.rec.losses, std::vector<LinkLoss>{LinkLoss::DeviceGone});
    }
};

QTEST_GUILESS_MAIN(TestSerialPty)
#include "tst_serial_pty.moc"
