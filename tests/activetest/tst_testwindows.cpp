// The active-test window and the fault-code window driven as a user would, on the demo adapter:
// page changes load the page's scheme, the spin and the refusal box, the fan switches, the
// automatic power balance filling its grid; the fault list with remarks that survive a restart.

#include "../link/demorig.h"
#include "../link/scaledtick.h"
#include "link/engine_testaccess.h"

#include "activetest/atest.h"
#include "activetest/testswitch.h"
#include "faults/diagnostic.h"
#include "sim/simengine.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLCDNumber>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>

namespace {

struct Messages {
    struct Box {
        int icon;
        QString caption, text;
    };
    std::vector<Box> boxes;
};

// The main window's part, without the main window: Start streams the test page's parameters,
// StopAll stops the ECU.
struct WindowRig final : IStreamConsumers {
    ScaledTick clock;
    KametEngine engine{&clock};
    KametSession& s = testSession(engine);
    Recorder rec;
    TECUPort& port = testPort(engine);
    Messages messages;
    QStringList schemes;
    int chartResets = 0;
    bool streaming = false;
    std::unique_ptr<Tf_atest> w;

    // clockScale: how many times faster than real time the program's clock runs.
    explicit WindowRig(SimConfig cfg, int clockScale = 10) : clock(clockScale) {
        // The engine hears the port's events (a new link resets its runner); the recorder only
        // keeps what goes out.
        s.seams.recorder = &rec;
        s.seams.stream = this;
        s.ecu.SetProfile(uint8_t(cfg.profile));
        port.SetDemoConfig(cfg);
    }
    bool identify() {
        port.Open(QStringLiteral("demo"));
        return QTest::qWaitFor([this] { return s.ecu.State == sst_Ready; }, 10000);
    }
    void makeWindow() {
        ActiveTestWindowHost h;
        h.schemeDir = QStringLiteral("/sys/scheme_test/");
        h.startEnabled = [this] { return !streaming; };
        h.start = [this] {
            // The main window's Start refuses while another exchange holds the link.
            if (engine.exchangeBusy()) return;
            streaming = true;
            BuildFrameLayout(s);
            if (!w->AutoRunning()) StartStream(s, port, true, 1000);
        };
        h.stopAll = [this] {
            s.ecu.State = sst_Idle;
            port.StopStream();
            w->ResetAllTests();
            s.frames.ResetFrameLayout();
            streaming = false;
        };
        h.stopEnabled = [this] { return streaming; };
        h.stop = [this] { h_stop(); };
        h.loadScheme = [this](const QString& p) { schemes << p; };
        h.chartToPowerBalanceScale = [this] { ++chartResets; };
        h.message = [this](int icon, const QString& c, const QString& t) {
            messages.boxes.push_back({icon, c, t});
        };
        w = std::make_unique<Tf_atest>(engine, h);
        w->resize(244, 560);
        w->show();
    }
    void h_stop() {
        s.ecu.State = sst_Idle;
        port.StopStream();
        w->ResetAllTests();
        s.frames.ResetFrameLayout();
        streaming = false;
        s.proto.TestInFlight = false;
    }
    void MarkNeeds() override {
        for (TTypeIOPanel k :
             {tio_CAS_Pos, tio_AAC_Valve, tio_Ignition_Timing, tio_Coolant_temp, tio_0x1E})
            s.ecu.SetSelected(s.ecu.Item(k), true);
    }
    void PrepareLog() override {}
    void EnforceRegisterLimit() override {}
    bool HoldLayout() const override { return w && w->AutoRunning(); }
    void ShowLimitWarning(const QString&, const QString&) override {}
    SimDevice* dev() { return port.DemoLink()->Device(); }
};

void shot(QWidget* widget, const QString& name) {
    QDir().mkpath(QStringLiteral(KAMET_SHOTS_DIR));
    QVERIFY(widget->grab().save(QStringLiteral(KAMET_SHOTS_DIR "/") + name));
}

} // namespace

class TestTestWindows : public QObject {
    Q_OBJECT
  private slots:
    void activeTestStates_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("group");   // SwitchGroupState of the page's switches
        QTest::addColumn<int>("balance"); // BalanceState
        using G = SwitchGroupState;
        using B = BalanceState;
        QTest::newRow("solenoids untouched") << "untouched" << 6 << int(G::Off) << int(B::Idle);
        QTest::newRow("solenoids armed") << "armed" << 6 << int(G::Armed) << int(B::Idle);
        QTest::newRow("solenoid command on its way")
            << "held" << 6 << int(G::HeldArmed) << int(B::Idle);
        QTest::newRow("solenoids freed again") << "freed" << 6 << int(G::Armed) << int(B::Idle);
        QTest::newRow("solenoids cancelled while held")
            << "held, cancelled" << 6 << int(G::HeldOff) << int(B::Idle);
        QTest::newRow("fans armed") << "armed" << 8 << int(G::Armed) << int(B::Idle);
        QTest::newRow("cylinders cut by hand") << "armed" << 5 << int(G::Armed) << int(B::Manual);
        QTest::newRow("cylinders cancelled") << "cancelled" << 5 << int(G::Off) << int(B::Idle);
        QTest::newRow("power balance runs") << "balance" << 5 << int(G::Off) << int(B::Running);
        QTest::newRow("power balance over") << "balance over" << 5 << int(G::Off) << int(B::Idle);
    }
    // Each state of a switch group and of the power balance reached the way the user and the
    // engine get there: the controls the window offers are the table's rows for those states.
    void activeTestStates() {
        QFETCH(QString, how);
        QFETCH(int, page);
        QFETCH(int, group);
        QFETCH(int, balance);
        WindowRig r(config(SimProfile::Default));
        QVERIFY(r.identify());
        r.makeWindow();
        QVERIFY(r.w->SelectPage(page));
        auto& p = r.w->switchPages[size_t(page)];
        const auto hold = [&](bool held) {
            // What the runner says while a solenoid command is on its way and once it is in.
            if (page == 6)
                emit r.engine.solenoidTestsEnabled(!held);
            else
                emit r.engine.cylinderTestsEnabled(!held);
        };
        if (how != "untouched" && !how.startsWith("balance")) {
            p.testButton->click();
            QVERIFY(QTest::qWaitFor([&] { return !r.s.proto.TestInFlight; }, 5000));
        }
        if (how.startsWith("held") || how == "freed") hold(true);
        if (how == "freed") hold(false);
        if (how.endsWith("cancelled")) p.cancelButton->click();
        if (how.startsWith("balance")) r.w->PowerBalanceStarted();
        if (how == "balance over") r.w->PowerBalanceFinished();

        QCOMPARE(int(p.state()), group);
        const SwitchGroupRow& g = switchGroupRow(p.state());
        QCOMPARE(p.box->isEnabled(), g.box);
        for (TestSwitch* sw : p.switches)
            QCOMPARE(sw->isEnabledTo(p.box), g.switches); // a held box greys them all

        const bool armed =
            group == int(SwitchGroupState::Armed) || group == int(SwitchGroupState::HeldArmed);
        QCOMPARE(p.testButton->isChecked(), armed);
        QCOMPARE(p.cancelButton->isChecked(), !armed);
        // The switches can be clicked exactly when armed and not held.
        QCOMPARE(p.switches[0]->isEnabled(), group == int(SwitchGroupState::Armed));

        QCOMPARE(int(r.w->balanceState()), balance);
        const BalanceRow& b = balanceRow(r.w->balanceState());
        QCOMPARE(r.w->cylinderChoice->isEnabled(), b.cylinderChoice);
        QCOMPARE(!r.w->cylinderTabs->tabBar()->isHidden(), b.tabs);
        QCOMPARE(r.w->balanceButton->text(),
                 b.startCaption ? QStringLiteral("Старт") : QStringLiteral("Стоп"));
        QCOMPARE(b.cylinderChoice, balance != int(BalanceState::Running));
        QCOMPARE(b.tabs, balance == int(BalanceState::Idle));

        // Whatever ends the tests leaves every group and the balance idle.
        r.w->ResetAllTests();
        QVERIFY(!p.armed);
        QCOMPARE(r.w->balanceState(), BalanceState::Idle);
        QVERIFY(p.cancelButton->isChecked());
        QVERIFY(!p.switches[0]->isEnabled());
    }

    void diagnosticStates_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("enabled"); // the others disabled
        const QStringList ask{"read", "clear"}, keep{"copy", "save"};
        QTest::newRow("fresh") << "fresh" << int(DiagnosticState::Empty) << ask;
        QTest::newRow("held by the main window")
            << "held" << int(DiagnosticState::Held) << QStringList{};
        QTest::newRow("while reading") << "reading" << int(DiagnosticState::Busy) << QStringList{};
        QTest::newRow("codes read") << "read" << int(DiagnosticState::Codes) << ask + keep;
        QTest::newRow("codes read, then held")
            << "read, held" << int(DiagnosticState::HeldCodes) << keep;
    }
    // Each state reached the way the user and the main window get there; the main window's
    // answer to the window's own exchange (no fault-code actions while it lasts) is played too.
    void diagnosticStates() {
        QFETCH(QString, how);
        QFETCH(int, state);
        QFETCH(QStringList, enabled);
        WindowRig r(config(SimProfile::Default));
        QVERIFY(r.identify());
        Tf_Diagnostic* d = nullptr;
        DiagnosticState during = DiagnosticState::Empty;
        QStringList duringEnabled;
        const auto enabledNow = [&d] {
            QStringList on;
            const std::pair<QAction*, const char*> actions[] = {{d->actErrorGetList, "read"},
                                                                {d->actErrorClear, "clear"},
                                                                {d->actCopy, "copy"},
                                                                {d->actSave, "save"}};
            for (const auto& [a, name] : actions)
                if (a->isEnabled()) on << QString::fromLatin1(name);
            return on;
        };
        QList<bool> exchanges;
        DiagnosticHost h;
        h.exchangeChanged = [&](bool busy) {
            exchanges << busy;
            if (busy) {
                during = d->state();
                duringEnabled = enabledNow();
            }
            d->SetActionsEnabled(!busy);
        };
        Tf_Diagnostic window(r.engine, h);
        d = &window;
        if (how == "held") d->SetActionsEnabled(false);
        if (how == "reading" || how.startsWith("read")) {
            d->Refresh();
            QCOMPARE(exchanges, (QList<bool>{true, false}));
            QCOMPARE(d->list->rowCount(), 2);
        }
        if (how == "read, held") d->SetActionsEnabled(false);
        const DiagnosticState now = how == "reading" ? during : d->state();
        const QStringList on = how == "reading" ? duringEnabled : enabledNow();
        QCOMPARE(int(now), state);
        QCOMPARE(on, enabled);
        const DiagnosticStateRow& row = diagnosticStateRow(now);
        QCOMPARE((QList<bool>{row.read, row.clear, row.copy, row.save}),
                 (QList<bool>{on.contains("read"), on.contains("clear"), on.contains("copy"),
                              on.contains("save")}));
    }

    void pagesSpinAndRefusal() {
        WindowRig r(config(SimProfile::Default));
        QVERIFY(r.identify());
        r.makeWindow();
        QVERIFY(r.w->WindowShown);
        QCOMPARE(r.schemes.value(0),
                 QStringLiteral("/sys/scheme_test/at_fuel_injection_main_signals.ipa"));

        // Timing: run, then spin below the range: the value stays at -10 and goes out as 0xF5.
        QVERIFY(r.w->SelectPage(1));
        QCOMPARE(r.schemes.last(), QStringLiteral("/sys/scheme_test/at_ign_timing_test.ipa"));
        auto& timing = r.w->valuePages[1];
        timing.testButton->click();
        QVERIFY(QTest::qWaitFor([&] { return r.dev()->activeTestValue(0x82) == 0; }, 5000));
        // The device has the command; the window turns red once the ECU's answer is read back.
        QTRY_COMPARE_WITH_TIMEOUT(r.w->headerColour(), uint32_t(Tf_atest::RunningHeader), 5000);
        QCOMPARE(r.w->pageIcon[1], 2);
        for (int i = 0; i < 12; ++i) {
            QVERIFY(QTest::qWaitFor([&] { return !r.s.proto.TestInFlight; }, 5000));
            timing.down->click();
        }
        QVERIFY(QTest::qWaitFor([&] { return r.dev()->activeTestValue(0x82) == 0xF5; }, 5000));
        QCOMPARE(timing.value, -10);
        QCOMPARE(int(timing.display->value()), -10);
        shot(r.w.get(), QStringLiteral("atest_timing.png"));

        // Moving the slider sends nothing until the button is released.
        const int before = int(r.rec.records.size());
        timing.slider->setSliderPosition(5);
        emit timing.slider->sliderMoved(5);
        QCOMPARE(timing.value, 5);
        QCOMPARE(int(r.rec.records.size()), before);

        // The solenoid page: MAP_SW is refused by the demo ECU.
        QVERIFY(r.w->SelectPage(6));
        QCOMPARE(r.w->headerColour(), uint32_t(Tf_atest::IdleHeader));
        auto& sol = r.w->switchPages[6];
        sol.testButton->click();
        QVERIFY(sol.switches[4]->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return !r.s.proto.TestInFlight; }, 5000));
        sol.switches[4]->button()->click();
        QCOMPARE(int(r.messages.boxes.size()), 1);
        QCOMPARE(r.messages.boxes[0].icon, int(QMessageBox::Warning));
        QCOMPARE(r.messages.boxes[0].caption, QStringLiteral("Активный тест"));
        QCOMPARE(r.messages.boxes[0].text,
                 QStringLiteral("Тест не поддерживается.\r\nОперация отменена."));
        QCOMPARE(r.w->pageTag[6], -1);
        QCOMPARE(r.w->pageIcon[6], 1);
        QVERIFY(sol.cancelButton->isChecked());
        QVERIFY(!r.streaming);
        // The mark stays through page changes.
        QVERIFY(r.w->SelectPage(8));
        QCOMPARE(r.w->pageIcon[6], 1);

        // Fans: switching fan I on resets fan II, uncoloured.
        auto& fans = r.w->switchPages[8];
        fans.testButton->click();
        QVERIFY(QTest::qWaitFor([&] { return !r.s.proto.TestInFlight; }, 5000));
        fans.switches[1]->button()->click();
        QVERIFY(QTest::qWaitFor([&] { return r.dev()->activeTestValue(0x94) == 1; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return !r.s.proto.TestInFlight; }, 5000));
        fans.switches[0]->button()->click();
        QVERIFY(QTest::qWaitFor([&] { return r.dev()->activeTestValue(0x93) == 1; }, 5000));
        QVERIFY(!fans.switches[1]->isOn());
        QCOMPARE(fans.switches[1]->onColour(), QApplication::palette().color(QPalette::Button));
        QCOMPARE(fans.switches[0]->indicatorColour(), QColor(0, 255, 0));
        shot(r.w.get(), QStringLiteral("atest_fans.png"));
        // A page change stops the fan and loads the next scheme.
        QVERIFY(r.w->SelectPage(9));
        QCOMPARE(r.dev()->engine().cutMask, uint8_t(0));
        QVERIFY(!r.dev()->streaming());
        QCOMPARE(r.schemes.last(), QStringLiteral("/sys/scheme_test/at_self_learn_control.ipa"));
    }

    void powerBalanceGrid() {
        SimConfig cfg = config(SimProfile::Default);
        cfg.coolantStartC = 88;
        // A steady engine: the ranking below checks the program's sums, and on a loaded machine
        // the ten-times clock leaves only a few noisy frames per phase.
        cfg.rpmNoise = 0;
        // Three times real time, not ten: a slow build (the sanitizers) still gets enough frames
        // in each phase for the engine speed to settle.
        WindowRig r(cfg, 3);
        QVERIFY(r.identify());
        r.makeWindow();
        QVERIFY(r.w->SelectPage(5));
        r.w->cylinderTabs->setCurrentIndex(1);
        r.w->balanceButton->click();
        QCOMPARE(r.w->balanceButton->text(), QStringLiteral("Стоп"));
        QVERIFY(r.w->cylinderTabs->tabBar()->isHidden());
        // While it runs: which cylinder of how many, and the grid readable (not greyed).
        QSet<QString> progress;
        bool runningShot = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (r.w->balance.Running && r.w->balanceProgress->isVisible())
                progress << QTextDocumentFragment::fromHtml(r.w->balanceProgress->text())
                                .toPlainText()
                                .simplified();
            if (r.w->balance.Running) QVERIFY(r.w->balanceGrid->isEnabled());
            if (!runningShot && r.w->balance.Running && r.w->balance.Rows.size() == 3 &&
                r.w->balance.Phase == 1) {
                runningShot = true;
                shot(r.w.get(), QStringLiteral("atest_power_balance_running.png"));
            }
        });
        watch.start(5);
        QVERIFY(QTest::qWaitFor([&] { return !r.w->balance.Running; }, 90000));
        watch.stop();
        for (int n = 1; n <= 6; ++n) {
            QVERIFY2(progress.contains(
                         QStringLiteral("Цилиндр %1 из 6: замер со всеми цилиндрами").arg(n)),
                     qPrintable(QStringList(progress.values()).join('\n')));
            QVERIFY(
                progress.contains(QStringLiteral("Цилиндр %1 из 6: цилиндр %1 отключён").arg(n)));
        }
        QCOMPARE(r.w->balanceButton->text(), QStringLiteral("Старт"));
        QTableWidget* g = r.w->balanceGrid;
        QCOMPARE(g->rowCount(), 6);
        std::vector<std::pair<int, int>> diffs;
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(g->item(i, 0)->text(), QString::number(i + 1));
            diffs.push_back({g->item(i, 3)->text().toInt(), SimEngine::cylinderDrop(i + 1)});
        }
        std::vector<std::pair<int, int>> byDiff = diffs;
        std::sort(byDiff.begin(), byDiff.end());
        QString seen;
        for (const auto& [measured, drop] : diffs)
            seen += QStringLiteral(" %1/%2").arg(measured).arg(drop);
        for (size_t i = 1; i < byDiff.size(); ++i)
            QVERIFY2(byDiff[i - 1].second < byDiff[i].second, qPrintable(seen));
        // At the end the weak cylinder (the smallest difference) is marked, and only that one.
        int weakest = 0;
        for (int i = 1; i < 6; ++i)
            if (diffs[size_t(i)].first < diffs[size_t(weakest)].first) weakest = i;
        // ...and it is the cylinder the simulated engine makes weakest.
        int simWeakest = 0;
        for (int i = 1; i < 6; ++i)
            if (SimEngine::cylinderDrop(i + 1) < SimEngine::cylinderDrop(simWeakest + 1))
                simWeakest = i;
        QCOMPARE(weakest, simWeakest);
        QCOMPARE(r.w->MarkedBalanceRow(), weakest);
        for (int i = 0; i < 6; ++i)
            for (int c = 0; c < 4; ++c)
                QCOMPARE(g->item(i, c)->font().bold(), i == weakest);
        QVERIFY(r.w->balanceProgress->isVisible());
        QVERIFY(r.w->balanceProgress->text().contains(
            QStringLiteral("цилиндр %1</b>").arg(weakest + 1)));
        // Both phases of every cylinder start on a fresh chart at the idle-speed scale.
        QCOMPARE(r.chartResets, 12);
        shot(r.w.get(), QStringLiteral("atest_power_balance.png"));
        shot(g, QStringLiteral("power_balance_grid.png"));
    }

    // The windows reach the ECU only through the engine: its signals carry what they started,
    // and while another exchange holds the link their clicks send nothing.
    void windowsGoThroughEngine() {
        WindowRig r(config(SimProfile::Default));
        QVERIFY(r.identify());
        r.makeWindow();
        QSignalSpy tests(&r.engine, &KametEngine::activeTestResult);
        QSignalSpy reads(&r.engine, &KametEngine::faultCodesRead);
        DiagnosticHost dh;
        Tf_Diagnostic d(r.engine, dh);
        d.SetActionsEnabled(true);
        QVERIFY(r.w->SelectPage(1));
        auto& timing = r.w->valuePages[1];
        {
            BusyScope busy(r.s.proto);
            const size_t before = r.rec.records.size();
            timing.testButton->click();
            d.Refresh();
            QCOMPARE(r.rec.records.size(), before);
            QCOMPARE(tests.count(), 0);
            QCOMPARE(reads.count(), 0);
            QCOMPARE(r.w->headerColour(), uint32_t(Tf_atest::IdleHeader));
            QVERIFY(d.actErrorGetList->isEnabled());
        }
        // A click served while the fault read waits for the ECU's reply: no test command goes
        // out inside the read.
        const auto testCommands = [&r] {
            const uint8_t m = r.s.proto.TxMask;
            int n = 0;
            for (const QByteArray& p : r.rec.payloads)
                n += p.size() == 3 && uint8_t(p[0]) == (r.s.proto.CommandTable[3] ^ m);
            return n;
        };
        bool clicked = false;
        int sentByClick = -1;
        QTimer poll;
        poll.setInterval(0);
        connect(&poll, &QTimer::timeout, [&] {
            // The read's request (two bytes) is the last thing sent: its reply is awaited.
            if (clicked || r.rec.payloads.empty() || r.rec.payloads.back().size() != 2) return;
            poll.stop();
            clicked = true;
            const int before = testCommands();
            timing.testButton->click();
            sentByClick = testCommands() - before;
        });
        poll.start();
        d.Refresh();
        poll.stop();
        QVERIFY(clicked);
        QCOMPARE(sentByClick, 0);
        QCOMPARE(reads.count(), 1);
        QCOMPARE(tests.count(), 0);

        timing.testButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(tests.count(), 1, 5000);
        QCOMPARE(tests.at(0).at(0).toInt(), int(atTiming));
        QCOMPARE(tests.at(0).at(1).value<ActiveTestRunner::Result>(),
                 ActiveTestRunner::Result::Accepted);
        QCOMPARE(r.dev()->activeTestValue(0x82), 0);

        // Back on another page (the test stopped), the fault list is read through the engine.
        r.w->SelectPage(0);
        d.Refresh();
        QCOMPARE(reads.count(), 2);
        QCOMPARE(int(reads.at(1).at(0).value<FaultReadResult>().outcome),
                 int(FaultReadResult::Outcome::Read));
        QCOMPARE(d.list->rowCount(), 2);
    }

    void diagnosticListAndRemarks() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("error_code.mem"));
        {
            kamet::RemarkTable t;
            t.SetRemark(QStringLiteral("13"), QStringLiteral("Датчик температуры ОЖ"));
            QVERIFY(t.Save(file));
        }
        WindowRig r(config(SimProfile::Default));
        QVERIFY(r.identify());
        int asked = 0;
        bool answer = false;
        QStringList warnings;
        const auto make = [&] {
            DiagnosticHost h;
            h.remarkFile = file;
            h.confirm = [&](const QString&, const QString& text) {
                ++asked;
                return text.contains(QStringLiteral("Стереть")) && answer;
            };
            h.warn = [&](const QString&, const QString& text) { warnings << text; };
            auto d = std::make_unique<Tf_Diagnostic>(r.engine, h);
            d->SetActionsEnabled(true);
            d->resize(560, 300);
            d->show();
            return d;
        };
        auto d = make();
        d->Refresh();
        QCOMPARE(d->list->rowCount(), 2);
        QCOMPARE(d->list->item(0, 0)->text(), QStringLiteral("13"));
        QCOMPARE(d->list->item(0, 1)->text(), QStringLiteral("3"));
        QCOMPARE(d->list->item(0, 2)->text(), QStringLiteral("Датчик температуры ОЖ"));
        QCOMPARE(d->list->item(1, 0)->text(), QStringLiteral("34"));
        QVERIFY(d->actErrorGetList->isEnabled());
        QVERIFY(!d->subtitle->text().isEmpty());
        shot(d.get(), QStringLiteral("diagnostic.png"));
        d.reset(); // the program closes: the learned code 34 is saved

        auto again = make();
        QVERIFY(again->remarks().Contains(QStringLiteral("34")));
        QVERIFY(!again->actCopy->isEnabled()); // nothing read yet: nothing to copy
        again->Refresh();
        QVERIFY(again->actCopy->isEnabled());

        // The codes as text, one line each as kamet-cli dtc prints them: to the clipboard and
        // to a file.
        const QString lines =
            QStringLiteral("13\t3\tДатчик температуры ОЖ\n34\t%1\t%2\n")
                .arg(again->list->item(1, 1)->text(), again->list->item(1, 2)->text());
        QCOMPARE(again->CodesText(), lines);
        again->actCopy->trigger();
        QCOMPARE(QApplication::clipboard()->text(), lines);
        const QString saved = dir.filePath(QStringLiteral("коды.txt"));
        QVERIFY(again->SaveCodes(saved));
        QFile f(saved);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), lines);
        QVERIFY(!again->SaveCodes(dir.filePath(QStringLiteral("no-such-folder/x.txt"))));
        QCOMPARE(warnings.size(), 1);

        // "Сбросить" asks first; "Нет" leaves the ECU's codes alone and sends nothing.
        const size_t sent = r.rec.records.size();
        again->Clear();
        QCOMPARE(asked, 1);
        QCOMPARE(r.rec.records.size(), sent);
        QCOMPARE(again->list->rowCount(), 2);
        QCOMPARE(r.dev()->storedFaultCodes().size(), size_t(2));
        answer = true;
        again->Clear();
        QCOMPARE(asked, 2);
        QCOMPARE(again->list->rowCount(), 1);
        QCOMPARE(again->list->item(0, 2)->text(), QStringLiteral("Все работает нормально"));
        QCOMPARE(r.s.ecu.State, uint8_t(sst_Ready));
    }

    // A remark file that cannot take the codes met (here a folder stands in its place, which
    // stops root too) is said once, in Russian, and left as it is.
    void remarksThatCannotBeSavedAreSaid() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("error_code.mem"));
        QVERIFY(QDir().mkpath(file));
        WindowRig r(config(SimProfile::Default));
        QVERIFY(r.identify());
        QStringList said;
        DiagnosticHost h;
        h.remarkFile = file;
        h.statusWarn = [&said](const QString& text) { said << text; };
        Tf_Diagnostic d(r.engine, h);
        d.SetActionsEnabled(true);
        d.Refresh();
        QCOMPARE(d.list->rowCount(), 2);
        d.Refresh();
        d.SaveRemarks();
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.at(0).startsWith(QStringLiteral("Примечания к кодам неисправностей не "
                                                      "сохранены")),
                 qPrintable(said.at(0)));
        QVERIFY2(said.at(0).contains(QStringLiteral("папка")), qPrintable(said.at(0)));
        QVERIFY(QFileInfo(file).isDir());
    }
};

QTEST_MAIN(TestTestWindows)
#include "tst_testwindows.moc"
