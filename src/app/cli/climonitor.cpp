#include "app/cli/climonitor.h"

#include "app/cli/kindnames.h"
#include "link/link.h"
#include "link/usbport.h"
#include "protocol/identify.h"

#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_interrupted = 0; // the first signal's number; 0: none

void onInterrupt(int sig) {
    // The first signal ends the run the orderly way (the main loop polls the flag); a second one
    // is the user insisting: out at once.
    if (g_interrupted) _exit(128 + sig);
    g_interrupted = sig;
}

// The line as the status log holds it: style character gone, a leading tab kept.
QString plainLine(const QString& text) {
    QString line = text;
    if (!line.isEmpty()) {
        const ushort c = line.at(0).unicode();
        if ((c >= 3 && c <= 8) || (c >= 10 && c <= 13)) line.remove(0, 1);
    }
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

// Ends the USB library's device traffic when the time asked for runs out or the user interrupts.
// A write to the USB adapter blocks this thread inside the library (a silent device takes a
// second per attempt, a lock held elsewhere up to 20 s), and the event loop's timers cannot fire
// meanwhile: without this the wait would overrun --timeout several times over.
// onInterrupt: a signal ends the traffic too (identification); in the stream phases the first
// signal asks for an orderly stop, whose stop byte must still go out.
class UsbWatchdog {
  public:
    UsbWatchdog(const TECUUSBPort* usb, int ms, bool onInterrupt = true) {
        if (!usb) return;
        m_thread = std::thread([this, usb, ms, onInterrupt] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            std::unique_lock<std::mutex> lock(m_mx);
            while (!m_done) {
                if ((onInterrupt && g_interrupted) || std::chrono::steady_clock::now() >= end) {
                    m_fired = true;
                    usb->AbortLibrary();
                    return;
                }
                m_cv.wait_for(lock, std::chrono::milliseconds(50));
            }
        });
    }
    ~UsbWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mx);
            m_done = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    UsbWatchdog(const UsbWatchdog&) = delete;
    UsbWatchdog& operator=(const UsbWatchdog&) = delete;

    // The time ran out and the library's traffic was ended.
    bool fired() {
        std::lock_guard<std::mutex> lock(m_mx);
        return m_fired;
    }

  private:
    std::mutex m_mx;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;
};

// One step of a stream run (the start, the stop) bounded by --timeout: the watchdog ends a write
// blocked in the USB library, the timer (served inside the engine's waits, on any link) closes
// the port, which ends the step's waits and keeps anything more from being sent.
class StepLimit {
  public:
    StepLimit(KametEngine& engine, int ms)
        : m_engine(engine), m_watchdog(engine.usbLink(), ms, false) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_expired = true;
            m_engine.closePort();
        });
        m_timer.start(ms);
    }
    bool expired() { return m_expired || m_watchdog.fired(); }

  private:
    KametEngine& m_engine;
    UsbWatchdog m_watchdog;
    QTimer m_timer;
    bool m_expired = false;
};

} // namespace

CliMonitor::CliMonitor(const CliOptions& options, QTextStream& out, QTextStream& err)
    : m_o(options), m_out(out), m_err(err), m_s(m_engine.consumerSession()) {
    QObject::connect(&m_engine, &KametEngine::statusMessage,
                     [this](const StatusMessage& m) { onStatus(m); });
    QObject::connect(&m_engine, &KametEngine::adapterIdentified, [this] { m_ecuAsked = true; });
    QObject::connect(&m_engine, &KametEngine::readyChanged, [this](bool ready) {
        m_ready = ready && m_engine.streamCapacity() > 0;
        if (!ready) m_loop.quit();
    });
    QObject::connect(&m_engine, &KametEngine::ecuIdentified, [this] {
        m_ready = true;
        m_loop.quit();
    });
    QObject::connect(&m_engine, &KametEngine::linkLost, [this] { onLinkLost(); });
    QObject::connect(&m_engine, &KametEngine::linkClosed, [this] { onLinkClosed(); });
    QObject::connect(&m_engine, &KametEngine::streamContentsAsked, [this] { MarkNeeds(); });
    m_engine.addFrameConsumer(FrameSlot::DataLog, this);
    m_engine.setProfile(options.profile);
    QObject::connect(&m_engine, &KametEngine::openFailed,
                     [this](const QString&, const QString& text) {
                         m_openFailed = true;
                         m_err << plainLine(text.section(QLatin1Char('\r'), 0, 0)) << '\n';
                         const QString rest = text.section(QLatin1Char('\r'), 1);
                         for (const QString& l : rest.split(QLatin1Char('\r'), Qt::SkipEmptyParts))
                             m_err << l << '\n';
                         m_err.flush();
                     });
    m_tty = isatty(fileno(stderr));
}

CliMonitor::~CliMonitor() {
    m_engine.removeFrameConsumer(this);
}

void CliMonitor::onStatus(const StatusMessage& m) {
    if (m.style == StatusStyle::Clear) return;
    const QString text = m.line();
    // Kept for the failure message only; the outcome itself comes from the engine's signals.
    if (m.style == StatusStyle::Error) m_lastError = plainLine(text).trimmed();
    if (m_statusOut) {
        *m_statusOut << plainLine(text) << '\n';
        m_statusOut->flush();
    }
}

void CliMonitor::onLinkLost() {
    m_streaming = false;
    m_engine.closePort();
    m_engine.forgetEcu();
    m_closed = true;
    m_loop.quit();
}

void CliMonitor::onLinkClosed() {
    m_closed = true;
    m_loop.quit();
}

void CliMonitor::fail(const QString& message) {
    if (m_progressShown) {
        m_err << '\n';
        m_progressShown = false;
    }
    m_err << message << '\n';
    m_err.flush();
}

int CliMonitor::identify() {
    m_statusOut = m_o.command == QLatin1String("identify") ? &m_out : &m_err;
    m_engine.openPort(m_o.port);
    if (!m_engine.portIsOpen()) return ExitPort;
    const UsbWatchdog watchdog(m_engine.usbLink(), m_o.timeoutSec * 1000);

    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] { m_loop.quit(); });
    limit.start(m_o.timeoutSec * 1000);
    QTimer interrupt;
    QObject::connect(&interrupt, &QTimer::timeout, [&] {
        if (g_interrupted) m_loop.quit();
    });
    interrupt.start(100);
    if (!m_ready && !m_closed) m_loop.exec();
    limit.stop();
    interrupt.stop();

    if (m_ready && m_engine.ecuState() == sst_Ready) return ExitOk;
    QString why;
    if (g_interrupted)
        why = QStringLiteral("Прервано");
    else if (m_closed)
        why = QStringLiteral("Порт %1 закрыт").arg(PortNameForDisplay(m_engine.portName()));
    else if (m_engine.catalogue().AdapterSerial.isEmpty() && !m_ecuAsked)
        why = QStringLiteral("Kamet не найден на порту %1 за %2 с")
                  .arg(PortNameForDisplay(m_engine.portName()))
                  .arg(m_o.timeoutSec);
    else if (m_ecuAsked)
        why = QStringLiteral("ECU не отвечает");
    else
        why = QStringLiteral("Kamet %1 не готов к работе").arg(m_engine.catalogue().AdapterSerial);
    // The last error of the status log says what went wrong last; a retry may have failed
    // differently from the first attempt.
    if (!m_lastError.isEmpty() && !m_closed)
        why += QStringLiteral("\nПоследняя ошибка: ") + m_lastError;
    fail(why);
    m_statusOut = nullptr;
    m_engine.closePort();
    return ExitFailed;
}

void CliMonitor::MarkNeeds() {
    TECU& ecu = m_s.ecu;
    const auto select = [&ecu](TTypeIOPanel kind) { ecu.SetSelected(ecu.Item(kind), true); };
    for (TECUItem* item : m_columns) {
        // A bit arrives in its group's register; the fuel figures are computed from others.
        if (TECUItem* group = ecu.GroupOf(item->Kind))
            ecu.SetSelected(group, true);
        else if (item->Kind == tio_calc_FuelHour || item->Kind == tio_calc_Fuel100) {
            select(tio_CAS_Pos);
            select(tio_Injection_Time_LH);
            select(tio_calc_FuelHour);
            if (item->Kind == tio_calc_Fuel100) {
                select(tio_Vehicle_speed);
                select(tio_calc_Fuel100);
            }
        } else
            ecu.SetSelected(item, true);
    }
}

namespace {

void printLimitWarning(QTextStream& err) {
    QString t = TooManyParamsText();
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    err << t << '\n';
    err.flush();
}

} // namespace

bool CliMonitor::chooseColumns() {
    TECU& ecu = m_s.ecu;
    m_columns.clear();
    if (!m_o.params.isEmpty()) {
        for (const QString& name : m_o.params) {
            const TTypeIOPanel kind = KindFromName(name.trimmed());
            TECUItem* item = kind == tio_None ? nullptr : ecu.Item(kind);
            if (!item || !ecu.InProfile(item)) {
                fail(QStringLiteral("Неизвестный параметр для этого ЭБУ: %1").arg(name));
                return false;
            }
            if (!ecu.IsSupported(kind)) {
                fail(QStringLiteral("ЭБУ не поддерживает параметр %1 (%2)")
                         .arg(name, item->GetCaption()));
                return false;
            }
            m_columns.push_back(item);
        }
        return true;
    }
    // Everything supported that fits into one stream, in catalogue order.
    int registers = 0;
    ecu.ForEachRegisterItem([&](TECUItem* item) {
        if (!item->Supported) return;
        if (ecu.Profile != ProfileAT) {
            if (registers + item->RegisterCount > m_s.proto.StreamCapacity) return;
            registers += item->RegisterCount;
        }
        m_columns.push_back(item);
    });
    return true;
}

void CliMonitor::AppendLogRow() {
    if (!m_streaming) return;
    // More frames may follow in the pass that brought the last one asked for: they are neither
    // printed nor logged (the log's feed comes after this one in the slot).
    if (m_o.frames > 0 && m_frameCount >= m_o.frames) {
        if (m_log) m_log->stop();
        return;
    }
    // Bytes between the end of one frame and the start of the next mean the stream had to be
    // resynchronised (noise, a lost byte).
    const RxRing& ring = m_s.ring;
    const int len = m_s.frames.FrameLength;
    const bool at = m_s.ecu.Profile == ProfileAT;
    const int decoded = at ? std::min(len, 18) : len;
    const int start = RxRing::wrap(ring.readPos() - decoded - 2);
    if (m_prevEnd != 0 && start != m_prevEnd) ++m_resyncs;
    m_prevEnd = RxRing::wrap(ring.readPos() + (len - decoded));

    QStringList cells;
    cells.reserve(int(m_columns.size()));
    for (const TECUItem* item : m_columns)
        cells << item->ValueText;
    m_out << cells.join(QLatin1Char('\t')) << '\n';
    ++m_frameCount;
    m_lastFrameMs = m_runClock.elapsed();
    if (m_o.frames > 0 && m_frameCount >= m_o.frames) {
        m_stopWanted = true;
        m_loop.quit();
    }
    progress(false);
}

void CliMonitor::progress(bool final) {
    // The live line is for a terminal; the summary at the end is printed always, so a log of a
    // run kept by a script also tells how clean the line was.
    if (!m_tty && !final) return;
    const qint64 now = m_runClock.elapsed();
    if (!final && now - m_lastProgressMs < 250) return;
    m_lastProgressMs = now;
    const double rate = now > 0 ? m_frameCount * 1000.0 / double(now) : 0;
    if (m_tty) m_err << '\r';
    m_err << QStringLiteral("кадров: %1, кадров/с: %2, ошибок: %3, отброшено искаженных: %4   ")
                 .arg(m_frameCount)
                 .arg(rate, 0, 'f', 1)
                 .arg(m_resyncs)
                 .arg(m_engine.discardedFrames());
    if (final) m_err << '\n';
    m_err.flush();
    m_progressShown = !final;
}

int CliMonitor::stream() {
    if (!chooseColumns()) return ExitUsage;
    if (m_columns.empty()) {
        fail(QStringLiteral("ЭБУ не сообщил ни одного параметра"));
        return ExitFailed;
    }
    if (m_engine.buildFrameLayout() == KametEngine::Layout::TooManyParams) {
        printLimitWarning(m_err);
        return ExitTooMany;
    }
    m_out.setRealNumberNotation(QTextStream::SmartNotation);
    const int limitMs = m_o.timeoutSec * 1000;
    bool started = false;
    bool startTimedOut = false;
    {
        StepLimit limit(m_engine, limitMs);
        started = m_engine.startStream(m_o.injectorCapacity);
        startTimedOut = limit.expired();
    }
    if (!started || startTimedOut) {
        m_statusOut = nullptr;
        m_engine.closePort();
        fail(startTimedOut
                 ? QStringLiteral("ЭБУ не ответил на запрос параметров за %1 с").arg(m_o.timeoutSec)
                 : QStringLiteral("ЭБУ не ответил на запрос параметров"));
        return ExitFailed;
    }

    QStringList head;
    for (const TECUItem* item : m_columns)
        head << item->GetCaption();
    m_out << head.join(QLatin1Char('\t')) << '\n';
    m_out.flush();

    if (!m_o.log.file.isEmpty()) {
        std::vector<TTypeIOPanel> kinds;
        for (const TECUItem* item : m_columns)
            kinds.push_back(item->Kind);
        m_log = std::make_unique<CliLog>(m_s, m_o.log);
        m_log->start(kinds);
    }

    m_runClock.start();
    m_lastFrameMs = 0;
    m_streaming = true;
    bool stalled = false;
    // A stream that stops delivering frames is given up after 3 s, or after the time asked for
    // when that is shorter.
    const qint64 stallMs = std::min<qint64>(3000, limitMs);
    QTimer watch;
    watch.setInterval(250);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 now = m_runClock.elapsed();
        if (g_interrupted) {
            // Ctrl-C: stop the ECU's stream properly rather than leave it running.
            m_stopWanted = true;
            m_loop.quit();
        } else if (m_o.seconds >= 0 && double(now) >= m_o.seconds * 1000) {
            // Compared as doubles: a duration of many years does not fit a qint64 of ms.
            m_stopWanted = true;
            m_loop.quit();
        } else if (now - m_lastFrameMs > stallMs) {
            stalled = true;
            m_loop.quit();
        }
        progress(false);
        // Rows reach a pipe (tee, a script) within a quarter second instead of in 4 KB bursts.
        m_out.flush();
    });
    watch.start();
    if (!m_stopWanted && !m_closed) m_loop.exec();
    watch.stop();
    m_out.flush();
    m_streaming = false;
    // The log is written however the stream ended: stop, Ctrl-C, a stall or a lost link.
    const bool logWritten = !m_log || m_log->finish(m_err);

    if (m_closed) {
        // The loss has been reported on stderr by the status log already.
        if (m_lastError.isEmpty())
            fail(QStringLiteral("Порт %1 закрыт").arg(PortNameForDisplay(m_engine.portName())));
        return ExitFailed;
    }
    // Stop as the Stop action does: the ECU gets its stop byte and acknowledges with 0xCF.
    bool stopTimedOut = false;
    {
        StepLimit limit(m_engine, limitMs);
        m_engine.stopStream();
        stopTimedOut = limit.expired();
    }
    progress(true);
    m_statusOut = nullptr;
    m_engine.closePort();
    if (stalled) {
        fail(QStringLiteral("Нет данных от ЭБУ более %1 с: поток остановлен")
                 .arg(QString::number(double(stallMs) / 1000.0)));
        return ExitFailed;
    }
    if (stopTimedOut) {
        // The stop byte may not have reached the ECU: its stream may still be running.
        fail(QStringLiteral("Адаптер не ответил за %1 с: остановка потока не подтверждена")
                 .arg(m_o.timeoutSec));
        return ExitFailed;
    }
    return logWritten ? ExitOk : ExitFailed;
}

void CliMonitor::CatchInterrupts() {
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

int CliMonitor::InterruptSignal() {
    return int(g_interrupted);
}

int CliMonitor::Run() {
    int rc = identify();
    if (rc != ExitOk) return rc;
    if (m_o.command == QLatin1String("identify")) {
        m_statusOut = nullptr;
        m_engine.closePort();
        return ExitOk;
    }
    if (m_o.command == QLatin1String("list")) {
        m_statusOut = &m_out;
        m_engine.showRegisterList(m_engine.portSetting(), true);
        m_statusOut = nullptr;
        m_engine.closePort();
        return ExitOk;
    }
    return stream();
}
