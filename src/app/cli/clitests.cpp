#include "app/cli/clitests.h"

#include "app/cli/clireport.h"

#include "protocol/activetest.h"
#include "protocol/faultcodes.h"
#include "protocol/feeds.h"
#include "protocol/powerbalance.h"
#include "storage/folders.h"
#include "storage/remarks.h"

#include <QDir>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

namespace {

// While a test holds: the test page's parameters are streamed and printed, the runner hears of
// every frame, and the power balance samples the engine speed.
class TestConsumers final : public IFrameConsumer,
                            public IActiveTestSink,
                            public IPowerBalanceHost {
    KametEngine& m_engine;
    KametSession& m_s;
    QTextStream& m_out;

  public:
    TestConsumers(KametEngine& engine, QTextStream& out)
        : m_engine(engine), m_s(engine.consumerSession()), m_out(out),
          balance(engine.consumerSession(), engine.testCommands(), this) {}

    std::vector<TECUItem*> columns;
    bool printRows = false;
    long long frames = 0;                 // frames printed
    long long framesSeen = 0;             // frames decoded
    QEventLoop* loop = nullptr;           // quit when the power balance ends
    QEventLoop* firstFrameLoop = nullptr; // quit by the first decoded frame
    PowerBalance balance;
    ActiveTestFeed testFeed{m_s.frames, *this};

    void choose(const std::vector<TTypeIOPanel>& kinds) {
        columns.clear();
        for (TTypeIOPanel k : kinds)
            if (m_s.ecu.IsSupported(k)) columns.push_back(m_s.ecu.Item(k));
    }
    void printHeader() {
        QStringList head;
        for (const TECUItem* item : columns)
            head << item->GetCaption();
        m_out << head.join(QLatin1Char('\t')) << '\n';
        m_out.flush();
    }

    // A stream start asks what is streamed: the test page's parameters.
    void MarkNeeds() {
        for (TECUItem* item : columns) {
            if (TECUItem* group = m_s.ecu.GroupOf(item->Kind))
                m_s.ecu.SetSelected(group, true);
            else
                m_s.ecu.SetSelected(item, true);
        }
    }

    // IFrameConsumer, in the data-log slot: every decoded frame
    void AfterFrame(uint32_t) override { AppendLogRow(); }
    void AppendLogRow() {
        ++framesSeen;
        if (firstFrameLoop && framesSeen == 1) firstFrameLoop->quit();
        if (!printRows) return;
        ++frames;
        QStringList cells;
        for (const TECUItem* item : columns)
            cells << item->ValueText;
        m_out << cells.join(QLatin1Char('\t')) << '\n';
    }
    // IActiveTestSink
    bool AutoRunning() const override { return balance.AutoRunning; }
    void PowerBalanceSample() override { balance.PowerBalanceSample(); }
    bool TestPending() const override { return m_engine.activeTests().TestPending; }
    void ActiveTestAfterFrame() override { m_engine.activeTestAfterFrame(); }

    // IPowerBalanceHost: the stream is the procedure's own while it runs, so "Start" only marks
    // what is to be streamed.
    void StartMonitoring() override { m_engine.buildFrameLayout(); }
    void RowFinished(int index) override {
        const PowerBalanceRow& r = balance.Rows[size_t(index)];
        m_out << r.step << '\t' << r.val1 << '\t' << r.val2 << '\t' << r.val3 << '\n';
        m_out.flush();
    }
    void PowerBalanceFinished() override {
        if (loop) loop->quit();
    }
};

QString crlfToLines(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

// The test's consumers hear the stream starts and the frames for the command's run; a power
// balance run keeps its first layout.
struct SeamScope {
    KametEngine& engine;
    TestConsumers& c;
    QMetaObject::Connection asked;
    SeamScope(KametEngine& e, TestConsumers& consumers) : engine(e), c(consumers) {
        asked =
            QObject::connect(&engine, &KametEngine::streamContentsAsked, [this] { c.MarkNeeds(); });
        engine.setLayoutHold([this] { return c.balance.AutoRunning; });
        engine.addFrameConsumer(FrameSlot::DataLog, &c);
    }
    ~SeamScope() {
        QObject::disconnect(asked);
        engine.setLayoutHold({});
        engine.removeFrameConsumer(&c);
    }
    SeamScope(const SeamScope&) = delete;
    SeamScope& operator=(const SeamScope&) = delete;
};

// SIGINT, SIGTERM or SIGHUP while a test command runs. The first signal ends the tests at once
// (nothing more of a run under way is sent, the power balance takes no further step) and quits
// the loop being served; the command then ends the way the end of its time ends it: the stop
// byte, its acknowledgement awaited as usual, the report written. Exit 128 + the signal.
class InterruptWatch {
  public:
    explicit InterruptWatch(KametEngine& engine) : m_engine(engine) {
        CliMonitor::CatchInterrupts();
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }
    void setLoop(QEventLoop* loop) { m_loop = loop; }
    bool interrupted() const { return CliMonitor::InterruptSignal() != 0; }
    int exitCode() const { return 128 + CliMonitor::InterruptSignal(); }
    std::function<void()> onInterrupt;

  private:
    void poll() {
        if (!interrupted() || m_handled) return;
        m_handled = true;
        m_engine.endTests();
        if (onInterrupt) onInterrupt();
        if (m_loop) m_loop->quit();
    }
    KametEngine& m_engine;
    QTimer m_timer;
    QEventLoop* m_loop = nullptr;
    bool m_handled = false;
};

// Runs the event loop for ms, or until quit.
void serve(QEventLoop& loop, int ms) {
    QTimer t;
    t.setSingleShot(true);
    QObject::connect(&t, &QTimer::timeout, &loop, &QEventLoop::quit);
    t.start(ms);
    loop.exec();
}

} // namespace

QStringList NegativeValueLast(const QStringList& arguments) {
    static const QRegularExpression negative(QStringLiteral("^-[0-9]+$"));
    QStringList out;
    QString value;
    for (const QString& a : arguments) {
        if (value.isEmpty() && !out.isEmpty() && negative.match(a).hasMatch() &&
            !out.contains(QStringLiteral("--")))
            value = a;
        else
            out << a;
    }
    if (!value.isEmpty()) {
        if (!out.contains(QStringLiteral("--"))) out << QStringLiteral("--");
        out << value;
    }
    return out;
}

namespace {

// Runs a command's exchange with the exchange report recording it when --report asks for one.
template <typename Body>
int withReport(CliMonitor& monitor, const CliTestOptions& t, QTextStream& err, Body body) {
    CliReportRecording report;
    if (!t.reportFile.isEmpty() && !report.start(monitor.Engine(), t.reportFile, err))
        return ExitFailed;
    return report.finish(body(), err);
}

} // namespace

int RunDtc(const CliOptions& o, const CliTestOptions& t, QTextStream& out, QTextStream& err) {
    CliMonitor monitor(o, out, err);
    return withReport(monitor, t, err, [&]() -> int {
        InterruptWatch watch(monitor.Engine());
        const int rc = monitor.Connect();
        if (watch.interrupted()) return watch.exitCode();
        if (rc != ExitOk) return rc;
        KametEngine& engine = monitor.Engine();

        const QString file = t.remarksFile.isEmpty()
                                 ? kamet::WorkingFolders::resolveForApplication().errorCodeFile()
                                 : t.remarksFile;
        kamet::RemarkTable remarks;
        remarks.Load(file);
        if (!remarks.LoadProblem().isEmpty())
            err << "Примечания не прочитаны: " << QDir::toNativeSeparators(file) << ": "
                << remarks.LoadProblem() << Qt::endl;

        if (t.clear) {
            // The clear is one short exchange: a signal during it lets it finish (cut short,
            // the ECU might or might not have cleared), then the command ends and says so.
            engine.clearFaultCodes();
            if (watch.interrupted()) {
                monitor.Release();
                err << "Прервано: сброс кодов неисправностей выполнен, коды не считаны\n";
                return watch.exitCode();
            }
        }
        if (watch.interrupted()) {
            monitor.Release();
            err << (t.clear ? "Прервано: коды неисправностей не сброшены\n"
                            : "Прервано: коды неисправностей не считаны\n");
            return watch.exitCode();
        }
        const FaultReadResult r = engine.readFaultCodes(
            [&remarks](const QString& code) { return remarks.FindRemark(code); });
        monitor.Release();
        // Codes met for the first time are kept for the user to explain; a read-only folder is
        // no reason to fail the read, but it is said.
        if (remarks.Changed() && !remarks.Save(file))
            err << "Примечания не сохранены: " << QDir::toNativeSeparators(file) << ": "
                << remarks.LastError() << Qt::endl;

        if (r.at) {
            out << r.AtTitle() << '\n';
        } else if (r.outcome == FaultReadResult::Outcome::Incomplete) {
            out << CodesNotReadText() << '\n';
        } else {
            for (const FaultCodeRow& row : r.rows)
                out << FaultCodeLine(row) << '\n';
        }
        out.flush();
        if (watch.interrupted()) {
            err << "Прервано\n";
            return watch.exitCode();
        }
        if (r.outcome == FaultReadResult::Outcome::Busy) {
            err << "Адаптер занят другим обменом: коды неисправностей не считаны\n";
            return ExitFailed;
        }
        if (r.outcome == FaultReadResult::Outcome::NoReply) {
            err << "ЭБУ не ответил на запрос кодов неисправностей\n";
            return ExitFailed;
        }
        return r.outcome == FaultReadResult::Outcome::Read ? ExitOk : ExitFailed;
    });
}

namespace {

// The value of a test from the command line; false with a message when it makes no sense.
bool parseValue(const ActiveTestInfo& info, const QString& text, int& value, QString& why) {
    const QString v = text.trimmed().toLower();
    switch (info.kind) {
    case TestValueKind::Value: {
        if (v.isEmpty()) {
            value = info.def;
            return true;
        }
        bool ok = false;
        const long long n = v.toLongLong(&ok);
        if (!ok) {
            why = QStringLiteral("Значение теста должно быть целым числом: %1").arg(text);
            return false;
        }
        value = int(std::clamp<long long>(n, -100000, 100000));
        return true;
    }
    case TestValueKind::Switch:
        if (v.isEmpty() || v == QLatin1String("on") || v == QLatin1String("1")) {
            value = 1;
            return true;
        }
        if (v == QLatin1String("off") || v == QLatin1String("0")) {
            value = 0;
            return true;
        }
        why = QStringLiteral("Значение переключателя: on или off, а не %1").arg(text);
        return false;
    case TestValueKind::CylinderMask: {
        value = 0;
        if (v == QLatin1String("none")) return true;
        const QStringList parts = v.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (parts.isEmpty()) {
            why = QStringLiteral("Укажите цилиндры через запятую, например 1,3 (или none)");
            return false;
        }
        for (const QString& p : parts) {
            bool ok = false;
            const int k = p.trimmed().toInt(&ok);
            if (!ok || k < 1 || k > 6) {
                why = QStringLiteral("Номер цилиндра от 1 до 6, а не %1").arg(p);
                return false;
            }
            value |= 1 << (k - 1);
        }
        return true;
    }
    case TestValueKind::OneShot:
        value = 0;
        return true;
    }
    return false;
}

QString valueLine(const ActiveTestInfo& info, int value) {
    switch (info.kind) {
    case TestValueKind::Value:
        return QStringLiteral("Значение: %1").arg(value);
    case TestValueKind::Switch:
        return QStringLiteral("Значение: %1")
            .arg(value ? QStringLiteral("on") : QStringLiteral("off"));
    case TestValueKind::CylinderMask: {
        QStringList cut;
        for (int k = 1; k <= 6; ++k)
            if (value & (1 << (k - 1))) cut << QString::number(k);
        return QStringLiteral("Отключены цилиндры: %1")
            .arg(cut.isEmpty() ? QStringLiteral("нет") : cut.join(','));
    }
    case TestValueKind::OneShot:
        break;
    }
    return QString();
}

} // namespace

int RunActiveTestCommand(const CliOptions& o, const CliTestOptions& t, QTextStream& out,
                         QTextStream& err) {
    const ActiveTestInfo* info = ActiveTestByName(t.testName.trimmed().toLower());
    if (!info) {
        int n = 0;
        const ActiveTestInfo* all = ActiveTests(n);
        QStringList names;
        for (int i = 0; i < n; ++i)
            names << QString::fromLatin1(all[i].cliName);
        err << "Неизвестный тест: " << t.testName << " (" << names.join(QStringLiteral(", "))
            << ")\n";
        return ExitUsage;
    }
    int value = 0;
    QString why;
    if (!parseValue(*info, t.testValue, value, why)) {
        err << why << '\n';
        return ExitUsage;
    }
    if (o.profile == ProfileAT) {
        err << "Активные тесты есть только у ЭБУ двигателя\n";
        return ExitUsage;
    }

    CliMonitor monitor(o, out, err);
    return withReport(monitor, t, err, [&]() -> int {
        InterruptWatch watch(monitor.Engine());
        const int rc = monitor.Connect();
        if (watch.interrupted()) return watch.exitCode();
        if (rc != ExitOk) return rc;
        KametEngine& engine = monitor.Engine();
        TestConsumers c(engine, out);
        SeamScope seams(monitor.Engine(), c);
        c.choose(TestPageParameters(info->number));

        // A test acts on a running engine: the page's parameters stream first.
        if (engine.buildFrameLayout() != KametEngine::Layout::Built) {
            monitor.Release();
            return ExitTooMany;
        }
        engine.startStream(o.injectorCapacity);
        {
            // The cylinder cut holds the idle valve at its present opening: it must have been
            // read.
            QEventLoop loop;
            c.firstFrameLoop = &loop;
            watch.setLoop(&loop);
            if (c.framesSeen == 0 && !watch.interrupted()) serve(loop, 3000);
            watch.setLoop(nullptr);
            c.firstFrameLoop = nullptr;
        }
        if (watch.interrupted()) {
            // Before the test command: the stream of the page's parameters is stopped.
            engine.stopActiveTest();
            monitor.Release();
            err << "Прервано: команда теста не отправлена\n";
            return watch.exitCode();
        }

        const int clamped = ClampTestValue(info->number, value);
        const QString line = valueLine(*info, clamped);
        if (!line.isEmpty()) out << line << '\n';
        out.flush();

        ActiveTestRunner::Result outcome;
        if (info->number == atCylinderCut) {
            engine.setCylinderSwitches(uint8_t(clamped));
            outcome = engine.sendCylinderTest(0);
        } else {
            engine.setTestCommand(info->number, clamped);
            outcome = engine.runActiveTest(info->number, true);
        }

        int result = ExitOk;
        switch (outcome) {
        case ActiveTestRunner::Result::Refused:
            out << crlfToLines(TestRefusedText()) << '\n';
            result = ExitFailed;
            break;
        case ActiveTestRunner::Result::Accepted:
            out << "Тест принят\n";
            if (info->number == atSelfLearnReset) {
                out << "Выполнена операция: \"Сброс самообучения\"\n";
                break;
            }
            c.printHeader();
            c.printRows = true;
            {
                QEventLoop loop;
                watch.setLoop(&loop);
                if (!watch.interrupted()) serve(loop, int(t.holdSeconds * 1000));
                watch.setLoop(nullptr);
            }
            c.printRows = false;
            if (c.frames == 0 && !watch.interrupted()) {
                err << "ЭБУ не прислал ни одного кадра, пока держался тест\n";
                result = ExitFailed;
            }
            break;
        case ActiveTestRunner::Result::Stopped:
            // A signal came while the command was on its way; it is said below.
            result = ExitFailed;
            break;
        case ActiveTestRunner::Result::Busy:
            err << "Адаптер занят другим обменом: команда теста не отправлена\n";
            result = ExitFailed;
            break;
        default:
            err << "ЭБУ не ответил на команду теста\n";
            result = ExitFailed;
            break;
        }
        out.flush();
        // However the hold ended (its time, a signal, a stop inside the exchange), the test ends
        // the same way: the stop byte, and its acknowledgement awaited.
        engine.stopActiveTest();
        monitor.Release();
        if (watch.interrupted()) {
            err << "Прервано: тест остановлен\n";
            return watch.exitCode();
        }
        return result;
    });
}

int RunPowerBalance(const CliOptions& o, const CliTestOptions& t, QTextStream& out,
                    QTextStream& err) {
    if (o.profile == ProfileAT) {
        err << "Тест цилиндров есть только у ЭБУ двигателя\n";
        return ExitUsage;
    }
    CliMonitor monitor(o, out, err);
    return withReport(monitor, t, err, [&]() -> int {
        InterruptWatch watch(monitor.Engine());
        const int rc = monitor.Connect();
        if (watch.interrupted()) return watch.exitCode();
        if (rc != ExitOk) return rc;
        TestConsumers c(monitor.Engine(), out);
        SeamScope seams(monitor.Engine(), c);
        c.choose({tio_CAS_Pos, tio_AAC_Valve});
        if (c.columns.empty() || c.columns.front()->Kind != tio_CAS_Pos) {
            err << "ЭБУ не сообщает обороты двигателя: тест цилиндров невозможен\n";
            monitor.Release();
            return ExitFailed;
        }

        out << "№\tШаг 1\tШаг 2\tРазница\n";
        out.flush();
        QEventLoop loop;
        c.loop = &loop;
        watch.setLoop(&loop);
        watch.onInterrupt = [&c] { c.balance.Abort(); };
        c.balance.Cylinders = t.cylinders;
        c.balance.StartStop();
        if (c.balance.Running && !watch.interrupted()) loop.exec();
        watch.setLoop(nullptr);
        c.loop = nullptr;
        if (watch.interrupted()) {
            // The run ends as its own end would: every cylinder back, the stream stopped.
            monitor.Engine().stopActiveTest();
            monitor.Release();
            err << "Прервано: тест цилиндров остановлен\n";
            return watch.exitCode();
        }
        monitor.Release();
        if (!c.balance.FailureText.isEmpty()) {
            err << c.balance.FailureText << '\n';
            return ExitFailed;
        }
        return ExitOk;
    });
}
