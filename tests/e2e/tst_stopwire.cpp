// Every way of stopping, during a value test and during the automatic power balance, as the wire
// shows it: after the stop's own bytes no test command goes out (the balance used to keep
// holding the idle valve and cutting cylinders for a minute after the user had left its page),
// the ECU ends up not streaming, and the window says so. A refusal ends the balance with the
// refusal's own message.

#include "link/engine_testaccess.h"
#include "wirerig.h"

#include "board/f_panel.h"
#include "board/ioitemviewer.h"
#include "shell/lookwindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

namespace {

enum class StopPath { Stop, PageCancel, PageChange, CloseTestWindow, Disconnect, LinkLost, Exit };
enum class Running { ValueTest, PowerBalance };

// How long the wire is watched after a stop: two power-balance phases of engine time.
constexpr int kWatchMs = 1500;

void stopBy(WireRig& r, StopPath path, Running what) {
    Tf_atest* t = r.atest();
    switch (path) {
    case StopPath::Stop:
        QVERIFY(r.w->actions().actStop->isEnabled());
        r.w->actions().actStop->trigger();
        break;
    case StopPath::PageCancel:
        if (what == Running::ValueTest)
            t->valuePages[0].cancelButton->click();
        else
            t->balanceButton->click(); // "Стоп"
        break;
    case StopPath::PageChange:
        t->pageButtons[size_t(what == Running::ValueTest ? 1 : 0)]->click();
        break;
    case StopPath::CloseTestWindow:
        r.w->actions().actActiveTest->trigger();
        break;
    case StopPath::Disconnect:
        r.w->actions().actDisConnect->trigger();
        break;
    case StopPath::LinkLost:
        // The device vanishes under the open port, as a pulled cable does.
        testPort(r.w->engine()).DemoLink()->receiver()->lost();
        break;
    case StopPath::Exit:
        r.w->close();
        break;
    }
}

} // namespace

Q_DECLARE_METATYPE(StopPath)
Q_DECLARE_METATYPE(Running)

class TestStopWire : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    void stopPaths_data() {
        QTest::addColumn<Running>("what");
        QTest::addColumn<StopPath>("path");
        const std::pair<const char*, StopPath> paths[] = {
            {"СТОП", StopPath::Stop},
            {"page's own stop", StopPath::PageCancel},
            {"page change", StopPath::PageChange},
            {"test window closed", StopPath::CloseTestWindow},
            {"Отключить порт", StopPath::Disconnect},
            {"link lost", StopPath::LinkLost},
            {"Alt+X", StopPath::Exit},
        };
        for (const auto& [name, path] : paths) {
            QTest::addRow("value test, %s", name) << Running::ValueTest << path;
            QTest::addRow("power balance, %s", name) << Running::PowerBalance << path;
        }
    }
    void stopPaths() {
        QFETCH(Running, what);
        QFETCH(StopPath, path);
        SimConfig cfg;
        cfg.coolantStartC = 88;
        WireRig r(cfg);
        QVERIFY(r.readyInTestMode());
        Tf_atest* t = r.atest();
        if (what == Running::ValueTest) {
            // "Впрыск": Тестировать, then one step up; the test holds and the stream runs.
            t->valuePages[0].testButton->click();
            QVERIFY(QTest::qWaitFor([&] { return r.testCommandSeen(0x81); }, 5000));
            QVERIFY(QTest::qWaitFor([&] { return !r.s().proto.TestInFlight; }, 5000));
            t->valuePages[0].up->click();
            QVERIFY(QTest::qWaitFor(
                [&] { return r.device() && r.device()->activeTestValue(0x81) == 101; }, 5000));
            QVERIFY(QTest::qWaitFor([&] { return r.device()->streaming(); }, 5000));
        } else {
            t->SelectPage(5);
            t->cylinderTabs->setCurrentIndex(1);
            t->balanceButton->click();
            // Into the second step: cylinder 1 is cut, the idle valve held at 200.
            QVERIFY(QTest::qWaitFor(
                [&] { return r.testCommandSeen(0x88) && t->balance.Phase == 1; }, 15000));
            QTest::qWait(100);
        }
        const size_t mark = r.wire.size();
        stopBy(r, path, what);
        if (QTest::currentTestFailed()) return;
        QTest::qWait(kWatchMs);

        // The stop's own bytes come first; after them no test command.
        const size_t stop = r.firstStopFrom(mark);
        const QStringList before = r.testCommandsFrom(mark);
        const QStringList after = r.testCommandsFrom(stop);
        QVERIFY2(after.isEmpty(), qPrintable(after.join(QStringLiteral(", "))));
        // A stop already on its way may let one command of the run finish before it, not more.
        QVERIFY2(before.size() <= 2, qPrintable(before.join(QStringLiteral(", "))));
        if (path == StopPath::Exit) return; // the window is gone
        if (r.device()) {
            QVERIFY(!r.device()->streaming());
            QCOMPARE(r.device()->engine().cutMask, uint8_t(0));
        }
        QVERIFY(!r.w->actions().actStop->isEnabled());
        if (Tf_atest* a = r.atest()) {
            QVERIFY(!a->balance.Running);
            QVERIFY(!a->balance.AutoRunning);
            QCOMPARE(a->balanceButton->text(), QStringLiteral("Старт"));
            QVERIFY(a->cylinderChoice->isEnabled());
            QVERIFY(a->balance.FailureText.isEmpty());
            QCOMPARE(a->headerColour(), uint32_t(Tf_atest::IdleHeader));
            for (int page = 0; page < Tf_atest::PageCount; ++page)
                QVERIFY(a->pageIcon[size_t(page)] != 2);
        }
        // The next click on the balance's button starts a run (it used to stop a hidden one).
        if (path == StopPath::Stop && what == Running::PowerBalance) {
            const size_t again = r.wire.size();
            r.atest()->balanceButton->click();
            QCOMPARE(r.atest()->balanceButton->text(), QStringLiteral("Стоп"));
            QVERIFY(QTest::qWaitFor([&] { return r.testCommandSeen(0x88, again); }, 10000));
            r.atest()->balanceButton->click();
        }
    }

    // The ECU refuses the cylinder cut: the balance ends at once with the refusal's message, the
    // box says so after the ECU's refusal bytes, and nothing more is sent.
    void balanceRefused() {
        SimConfig cfg;
        cfg.coolantStartC = 88;
        cfg.refusedTests = std::vector<uint8_t>{0x88};
        WireRig r(cfg);
        QVERIFY(r.readyInTestMode());
        Tf_atest* t = r.atest();
        t->SelectPage(5);
        t->cylinderTabs->setCurrentIndex(1);
        t->balanceButton->click();
        QVERIFY(QTest::qWaitFor([&] { return !t->balance.Running; }, 10000));
        const size_t end = r.wire.size();
        QTest::qWait(kWatchMs);
        QVERIFY2(r.testCommandsFrom(end).isEmpty(),
                 qPrintable(r.testCommandsFrom(end).join(QStringLiteral(", "))));
        QCOMPARE(t->balance.FailureText,
                 QStringLiteral("Тест не поддерживается. Операция отменена."));
        QVERIFY(t->balanceNote->isVisibleTo(t));
        QCOMPARE(t->balanceButton->text(), QStringLiteral("Старт"));
        QCOMPARE(r.messages.size(), 1);
        QVERIFY(r.messages[0].startsWith(QStringLiteral("Активный тест|Тест не поддерживается")));
        // The box came after the ECU's own refusal.
        bool refusedBefore = false;
        for (size_t i = 0; i < r.messageAt[0]; ++i)
            if (r.wire[i].toMonitor && r.wire[i].what.contains(QLatin1String("88 refused")))
                refusedBefore = true;
        QVERIFY(refusedBefore);
        QVERIFY(!r.device()->streaming());
        QVERIFY(!r.w->actions().actStop->isEnabled());
    }

    // A scheme chosen in the browser while monitoring: the board changes and monitoring goes on
    // on the new board, with the stream running and СТОП enabled.
    void schemeChosenWhileMonitoring() {
        WireRig r;
        QVERIFY(QTest::qWaitFor([&] { return r.log().contains(QStringLiteral("Kamet готов")); },
                                30000));
        r.record();
        auto* panel = dynamic_cast<kamet::board::Tf_panel*>(r.w->f_panel());
        auto* look = dynamic_cast<Tf_look*>(r.w->f_look());
        QVERIFY(panel && look);
        r.w->actions().actViewMonitor->trigger();
        r.w->actions().actStart->trigger();
        QVERIFY(QTest::qWaitFor([&] { return panel->io_viewer->IOActive(); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return r.device()->streaming(); }, 5000));
        QTreeWidgetItem* other = nullptr;
        QTreeWidget* tree = look->schemeTree();
        for (int i = 0; i < tree->topLevelItemCount() && !other; ++i) {
            QTreeWidgetItem* it = tree->topLevelItem(i);
            if (it->checkState(0) != Qt::Checked &&
                it->data(0, Tf_look::PathRole).toString().contains(QLatin1String("compact")))
                other = it;
        }
        QVERIFY(other);
        const size_t mark = r.wire.size();
        other->setCheckState(0, Qt::Checked); // the user's click on the check box
        QVERIFY(QTest::qWaitFor([&] { return r.firstStopFrom(mark) < r.wire.size(); }, 5000));
        // Restarted: registers requested again, the stream runs, the board monitors.
        QVERIFY(QTest::qWaitFor(
            [&] { return panel->io_viewer->IOActive() && r.device()->streaming(); }, 10000));
        QVERIFY(r.w->actions().actStop->isEnabled());
        QVERIFY(!r.w->actions().actStart->isEnabled());
        QVERIFY(look->CurrentScheme().contains(QLatin1String("compact")));
        QTest::qWait(300);
        QVERIFY(r.device()->streaming());
        QVERIFY(panel->io_viewer->IOActive());
    }
};

QTEST_MAIN(TestStopWire)
#include "tst_stopwire.moc"
