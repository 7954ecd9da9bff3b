// User actions at random moments against the running monitor on the DEMO adapter, checked on the
// wire. A seeded scheduler clicks spins, test and cancel buttons, fan and cylinder switches,
// changes pages, presses СТОП and Старт, starts and stops the power balance and closes and
// reopens the test window, with gaps short enough that many clicks land inside another
// exchange's wait or a frame pass's event pumping. A checker then reads the simulated adapter's
// record and asserts:
//  (a) no test command after a stop until the user starts a test again;
//  (b) every test command follows a user action on that test;
//  (c) "Тест не поддерживается" is shown only after the ECU's own refusal bytes;
//  (d) whenever the link is settled, the ECU streams exactly when the window says it does.
// The seeds below are fixed cases; KAMET_INTERLEAVE_SEEDS=N (and KAMET_INTERLEAVE_FIRST=S) runs
// N more from S on, KAMET_INTERLEAVE_EVENTS the events per seed (bench/interleave.sh).

#include "wirerig.h"

#include "activetest/testswitch.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <set>

namespace {

struct Action {
    size_t mark;           // wire position when the action began
    bool stop;             // ends every test
    std::set<uint8_t> ids; // test identifiers the action may send (a start)
    QString what;
};

constexpr int kValuePages[] = {0, 1};
const uint8_t kValueIds[] = {0x81, 0x82};

struct Interleaver {
    WireRig& r;
    QRandomGenerator rng;
    std::vector<Action> actions;
    QStringList failures;
    int eventsRun = 0;

    Interleaver(WireRig& rig, quint32 seed) : r(rig), rng(seed) {}

    void note(bool stop, std::set<uint8_t> ids, const QString& what) {
        actions.push_back({r.wire.size(), stop, std::move(ids), what});
    }

    Tf_atest* t() { return r.atest(); }

    void fire() {
        ++eventsRun;
        Tf_atest* a = t();
        const MainActions& act = r.w->actions();
        const bool testMode = act.actActiveTest->isChecked();
        const int kind = int(rng.bounded(14));
        if (!testMode || !a) {
            // Only the test window's switch brings the pages back; Старт and СТОП still work.
            if (kind < 10) {
                note(true, {}, QStringLiteral("test window on"));
                act.actActiveTest->trigger();
            } else if (kind < 12 && act.actStart->isEnabled()) {
                note(false, {}, QStringLiteral("Старт"));
                act.actStart->trigger();
            } else if (act.actStop->isEnabled()) {
                note(true, {}, QStringLiteral("СТОП"));
                act.actStop->trigger();
            }
            return;
        }
        const int page = a->CurrentPage();
        // Mostly actions of the page shown, as a user works a page; now and then a page change,
        // СТОП, Старт or the test window closed.
        const int roll = int(rng.bounded(100));
        int k = kind;
        if (roll < 14)
            k = 7;
        else if (roll < 21)
            k = 9;
        else if (roll < 26)
            k = 10;
        else if (roll < 29)
            k = 11;
        else if (page == 0 || page == 1)
            k = rng.bounded(4) ? 0 : 3;
        else if (page == 5)
            k = rng.bounded(3) ? 5 : 6;
        else if (page == 8)
            k = 4;
        switch (k) {
        case 0:
        case 1:
        case 2: { // spin on a value page
            if (page != 0 && page != 1) break;
            Tf_atest::ValuePage& p = a->valuePages[size_t(page)];
            const bool up = rng.bounded(2);
            note(false,
                 p.testButton->isChecked() ? std::set<uint8_t>{kValueIds[page]}
                                           : std::set<uint8_t>{},
                 QStringLiteral("spin %1 page %2").arg(up ? "up" : "down").arg(page));
            (up ? p.up : p.down)->click();
            break;
        }
        case 3: { // Тестировать / Отменить of a value page
            if (page != 0 && page != 1) break;
            Tf_atest::ValuePage& p = a->valuePages[size_t(page)];
            if (rng.bounded(3)) {
                note(false, {kValueIds[page]}, QStringLiteral("Тестировать page %1").arg(page));
                p.testButton->click();
            } else {
                note(true, {}, QStringLiteral("Отменить page %1").arg(page));
                p.cancelButton->click();
            }
            break;
        }
        case 4: { // fans
            if (page != 8) break;
            Tf_atest::SwitchPage& p = a->switchPages[8];
            if (!p.testButton->isChecked() || rng.bounded(4) == 0) {
                note(true, {}, QStringLiteral("fans Тестировать"));
                p.testButton->click();
            } else {
                const int k = int(rng.bounded(2));
                note(false, {uint8_t(0x93 + k)}, QStringLiteral("fan %1").arg(k + 1));
                if (p.switches[size_t(k)]->isEnabled()) p.switches[size_t(k)]->button()->click();
            }
            break;
        }
        case 5: { // cylinders by hand
            if (page != 5) break;
            if (a->cylinderTabs->currentIndex() != 0 && !a->cylinderTabs->tabBar()->isHidden())
                a->cylinderTabs->setCurrentIndex(0);
            if (a->cylinderTabs->currentIndex() != 0) break;
            Tf_atest::SwitchPage& p = a->switchPages[5];
            if (!p.testButton->isChecked()) {
                note(false, {}, QStringLiteral("cylinders Тестировать"));
                p.testButton->click();
            } else if (rng.bounded(5) == 0) {
                note(true, {}, QStringLiteral("cylinders Отменить"));
                p.cancelButton->click();
            } else {
                const int k = int(rng.bounded(6));
                note(false, {0x84, 0x85, 0x88}, QStringLiteral("cylinder %1").arg(k + 1));
                if (p.switches[size_t(k)]->isEnabled() && p.box->isEnabled())
                    p.switches[size_t(k)]->button()->click();
            }
            break;
        }
        case 6: { // the power balance
            if (page != 5) break;
            if (a->cylinderTabs->currentIndex() != 1 && !a->cylinderTabs->tabBar()->isHidden())
                a->cylinderTabs->setCurrentIndex(1);
            if (a->cylinderTabs->currentIndex() != 1) break;
            const bool starting = a->balanceButton->text() == QStringLiteral("Старт");
            note(!starting, starting ? std::set<uint8_t>{0x84, 0x85, 0x88} : std::set<uint8_t>{},
                 starting ? QStringLiteral("balance Старт") : QStringLiteral("balance Стоп"));
            a->balanceButton->click();
            break;
        }
        case 7:
        case 8: { // page change
            static const int pages[] = {0, 1, 5, 8};
            const int to = pages[rng.bounded(4)];
            note(true, {}, QStringLiteral("page %1").arg(to));
            a->pageButtons[size_t(to)]->click();
            if (to == 5) a->cylinderTabs->setCurrentIndex(int(rng.bounded(2)));
            break;
        }
        case 9:
            if (act.actStop->isEnabled()) {
                note(true, {}, QStringLiteral("СТОП"));
                act.actStop->trigger();
            }
            break;
        case 10:
            if (act.actStart->isEnabled()) {
                note(false, {}, QStringLiteral("Старт"));
                act.actStart->trigger();
            }
            break;
        case 11:
            if (rng.bounded(3) == 0) {
                note(true, {}, QStringLiteral("test window off"));
                act.actActiveTest->trigger();
            }
            break;
        default:
            break;
        }
    }

    // (d): with nothing under way, the ECU streams exactly when the window shows a run.
    void checkSettled(const QString& when) {
        Tf_atest* a = t();
        KametSession& s = r.s();
        if ((a && a->balance.Running) || s.proto.TestInFlight || r.w->engine().exchangeBusy())
            return;
        if (!r.device()) return;
        const bool windowSays = r.w->actions().actStop->isEnabled();
        if (r.device()->streaming() != windowSays)
            failures << QStringLiteral("(d) %1: the ECU %2 while СТОП is %3")
                            .arg(when, r.device()->streaming() ? "streams" : "does not stream",
                                 windowSays ? "enabled" : "disabled");
    }

    // (a), (b), (c) over the whole record.
    void checkWire() {
        std::set<uint8_t> allowed;
        size_t next = 0;
        for (size_t i = 0; i <= r.wire.size(); ++i) {
            while (next < actions.size() && actions[next].mark <= i) {
                const Action& a = actions[next++];
                if (a.stop) allowed.clear();
                allowed.insert(a.ids.begin(), a.ids.end());
            }
            if (i == r.wire.size()) break;
            const WireEvent& e = r.wire[i];
            if (WireRig::isTestCommand(e)) {
                const uint8_t id = uint8_t(e.plain[1]);
                if (!allowed.count(id)) {
                    QString last;
                    for (size_t k = 0; k < next; ++k)
                        last = actions[k].what;
                    failures << QStringLiteral("(a/b) test command %1 at %2 without a user "
                                               "start since the last stop (last action: %3)")
                                    .arg(QString::fromLatin1(e.plain.mid(1).toHex(' ')))
                                    .arg(i)
                                    .arg(last);
                }
            }
            if (e.toMonitor && e.what.contains(QLatin1String(" refused")) &&
                e.what.contains(QLatin1String("active test")))
                allowed.clear(); // a refusal ends every test
        }
        for (size_t m = 0; m < r.messageAt.size(); ++m) {
            if (!r.messages[int(m)].contains(QStringLiteral("Тест не поддерживается"))) continue;
            const size_t at = r.messageAt[m];
            size_t test = 0;
            bool found = false;
            for (size_t i = 0; i < at; ++i)
                if (WireRig::isTestCommand(r.wire[i])) {
                    test = i;
                    found = true;
                }
            bool refused = false;
            for (size_t i = found ? test : 0; i < at; ++i)
                refused |=
                    r.wire[i].toMonitor && r.wire[i].what.contains(QLatin1String(" refused"));
            if (!refused) {
                QString around;
                for (size_t i = found && test > 12 ? test - 12 : 0; i < at && i < r.wire.size();
                     ++i) {
                    if (r.wire[i].what == QLatin1String("stream frame") && i > test + 3 &&
                        i + 3 < at)
                        continue; // the frames in between say nothing
                    around += QStringLiteral("\n    %1 %2 %3 %4")
                                  .arg(i)
                                  .arg(r.wire[i].toMonitor ? "<-" : "->")
                                  .arg(r.wire[i].what)
                                  .arg(QString::fromLatin1(r.wire[i].plain.toHex(' ')));
                }
                failures << QStringLiteral("(c) refusal shown at %1 without the ECU's refusal:%2")
                                .arg(at)
                                .arg(around);
            }
        }
    }
};

int envInt(const char* name, int fallback) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

} // namespace

class TestInterleave : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    void seeds_data() {
        QTest::addColumn<quint32>("seed");
        // Fixed cases. Seed 2 found a test command sent after a stop served while its click's
        // stream start waited (and the ECU left streaming behind a stopped window); 100 and 227
        // found the ECU streaming while the window showed no run (a test restarted the stream
        // after the main window's start had been refused), and the reverse.
        for (quint32 seed : {1u, 2u, 3u, 100u, 227u})
            QTest::addRow("seed %u", seed) << seed;
        const int more = envInt("KAMET_INTERLEAVE_SEEDS", 0);
        const int first = envInt("KAMET_INTERLEAVE_FIRST", 100);
        for (int i = 0; i < more; ++i)
            QTest::addRow("seed %d", first + i) << quint32(first + i);
    }
    void seeds() {
        QFETCH(quint32, seed);
        const int events = envInt("KAMET_INTERLEAVE_EVENTS", 40);
        SimConfig cfg;
        cfg.coolantStartC = 88;
        cfg.refusedTests = std::vector<uint8_t>{0x94}; // fan II: refusals happen
        WireRig r(cfg);
        QVERIFY(r.readyInTestMode());
        Interleaver il(r, seed);
        // Each event schedules the next before it runs, so the next one may fire inside this
        // one's waits; every tenth gap is long enough for the link to settle and be checked.
        int fired = 0;
        std::function<void()> step = [&] {
            const int n = fired++;
            if (n > 0 && n % 10 == 0) il.checkSettled(QStringLiteral("before event %1").arg(n + 1));
            if (n + 1 < events) {
                const int gap = (n + 1) % 10 == 0        ? 800
                                : il.rng.bounded(4) == 0 ? int(il.rng.bounded(400))
                                                         : int(il.rng.bounded(40));
                QTimer::singleShot(gap, r.w.get(), step);
            }
            il.fire();
        };
        QTimer::singleShot(0, r.w.get(), step);
        QVERIFY(QTest::qWaitFor([&] { return fired >= events; }, 120000));
        QTest::qWait(1000);
        il.checkSettled(QStringLiteral("at the end"));
        il.checkWire();
        qInfo("seed %u: %d events, %d wire records, %d actions", seed, il.eventsRun,
              int(r.wire.size()), int(il.actions.size()));
        if (!il.failures.isEmpty()) {
            for (const Action& a : il.actions)
                qInfo("  action at %d: %s", int(a.mark), qPrintable(a.what));
            // The wire from a little before the last action, stream frames left out.
            const size_t from =
                il.actions.empty() || il.actions.back().mark < 40 ? 0 : il.actions.back().mark - 40;
            int frames = 0;
            for (size_t i = from; i < r.wire.size(); ++i) {
                if (r.wire[i].what.contains(QLatin1String("stream frame"))) {
                    ++frames;
                    continue;
                }
                if (frames) qInfo("  (%d stream frames)", frames);
                frames = 0;
                qInfo("  wire %d %s %s", int(i), r.wire[i].toMonitor ? "A>M" : "M>A",
                      qPrintable(r.wire[i].what));
            }
            if (frames) qInfo("  (%d stream frames)", frames);
            qInfo("  device streaming %d, СТОП %d, test in flight %d, state %d",
                  r.device() && r.device()->streaming(), r.w->actions().actStop->isEnabled(),
                  r.s().proto.TestInFlight, r.s().ecu.State);
        }
        QVERIFY2(il.failures.isEmpty(), qPrintable(il.failures.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestInterleave)
#include "tst_interleave.moc"
