// A saved log replayed in the whole window with every real child window: kamet200 --replay
// starts in it, the board and the chart show the log's values, the bar plays, pauses, changes
// speed and scrubs, Старт is not offered, a damaged log is refused with its reason and nothing
// changes, and leaving brings back the live state.

#include "app/childwindows.h"
#include "board/boardchart.h"
#include "board/f_panel.h"
#include "board/gauge.h"
#include "datalog/core/logtable.h"
#include "link/ecuport.h"
#include "link/engine.h"
#include "link/engine_testaccess.h"
#include "link/replaysource.h"
#include "protocol/session.h"
#include "shell/boardwindow_factory.h"
#include "shell/mainwindow.h"
#include "shell/replaybar.h"
#include "storage/cp1251.h"
#include "storage/inistorage.h"
#include "suppliedfiles.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace kamet::board;

namespace {

void prepareFolder(const QString& P, const QString& port, bool autoStart) {
    copyTree(QStringLiteral(KAMET_DATA_DIR "/"), P + QStringLiteral("system/"));
    kamet::IniStorage ini;
    ini.load(P + QStringLiteral("system/kamet.ini"));
    ini.writeString(QStringLiteral("COM\\Port"), port);
    ini.writeString(QStringLiteral("COM\\AutoStart"),
                    autoStart ? QStringLiteral("True") : QStringLiteral("False"));
    ini.writeString(QStringLiteral("ECU\\type"), QStringLiteral("По умолчанию"));
    ini.writeString(QStringLiteral("Scheme\\FileName"), QStringLiteral("scheme800x600.ipa"));
    QVERIFY(ini.save());
}

Tf_Kamet::Options optionsFor(const QString& P, const kamet::RunOptions& run) {
    Tf_Kamet::Options o;
    o.programDir = P;
    o.children = DefaultChildWindows();
    RegisterTestWindows(o.children);
    o.run = run;
    return o;
}

TIOGauge* tachometer(Tf_panel* panel) {
    for (TIOPanel* q : panel->io_viewer->Panels())
        if (q->IOTypePanel() == tio_CAS_Pos && q->Gauge()) return q->Gauge();
    return nullptr;
}

// Five seconds of a drive, a row every 100 ms: the engine speed climbs 1000 rpm a second from
// 1000, the speed 10 km/h a second.
QString writeDrive(const QTemporaryDir& dir) {
    QString text = QStringLiteral("Таймер;Тахометр;Скорость;Батарея\r\n");
    for (int i = 0; i <= 50; ++i)
        text += QStringLiteral("%1;%2;%3;13,%4\r\n")
                    .arg(kamet::FormatLogTimer(uint32_t(i * 100)))
                    .arg(1000 + i * 100)
                    .arg(i)
                    .arg(i % 10);
    const QString path = dir.filePath(QStringLiteral("drive.csv"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(kamet::toCp1251(text));
    return path;
}

} // namespace

class TestReplayWindow : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        m_messages.clear();
        SetMessageHandler([this](const MessageRequest& m) { m_messages << m.text; });
    }
    void cleanupTestCase() { SetMessageHandler({}); }

    void startsInReplayAndShowsTheDrive() {
        QTemporaryDir dir;
        const QString P = dir.path() + QLatin1Char('/');
        prepareFolder(P, QStringLiteral("COM3"), false);
        kamet::RunOptions run;
        run.replay = writeDrive(dir);
        Tf_Kamet w(optionsFor(P, run));
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(w.engine().replaying(), 10000);
        auto* panel = dynamic_cast<Tf_panel*>(w.f_panel());
        QVERIFY(panel);
        if (!panel->ChartShown()) w.actions().act_plot_view->trigger();
        QCOMPARE(w.windowState(), WindowState::Replay);
        QCOMPARE(w.controls().pc_main->currentWidget(), w.controls().tab_monitor);
        QVERIFY(w.replayBar()->isVisible());
        QVERIFY(!w.actions().actStart->isEnabled());
        QVERIFY(!testPort(w.engine()).IsOpen());
        QVERIFY(panel->io_viewer->IOActive());

        // Played at ten times the pace, the tachometer climbs with the log.
        ReplayBar& bar = *w.replayBar();
        bar.speedBox()->setCurrentIndex(int(ReplayBar::speeds().indexOf(10)));
        QCOMPARE(w.engine().replay()->speed(), 10.0);
        TIOGauge* tacho = tachometer(panel);
        QVERIFY(tacho);
        QTRY_VERIFY_WITH_TIMEOUT(tacho->position() > 1000, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.engine().replay()->playing(), 10000); // to the end
        QCOMPARE(testSession(w.engine()).ecu.Item(tio_CAS_Pos)->IntValue, 6000);
        QCOMPARE(bar.positionLabel()->text(), QStringLiteral("00:00:05 / 00:00:05"));
        // The chart took the rows as it takes frames: the engine speed's channel holds the
        // log's values in order.
        bool charted = false;
        for (int ch = 0; ch < BoardChart::Channels; ++ch) {
            if (panel->Channels[size_t(ch)].Kind != tio_CAS_Pos) continue;
            const QList<QPointF>& pts = panel->plot->points(ch);
            QVERIFY(pts.size() >= 2);
            for (int i = 1; i < pts.size(); ++i)
                QVERIFY(pts[i].y() >= pts[i - 1].y());
            QCOMPARE(pts.last().y(), 6000.0);
            charted = true;
        }
        QVERIFY2(charted, "no chart channel shows the engine speed");

        // Scrubbing to 2.35 s lands on the row of 2.3 s.
        bar.slider()->setValue(2350);
        QCOMPARE(w.engine().replay()->currentRow(), 23);
        QCOMPARE(testSession(w.engine()).ecu.Item(tio_CAS_Pos)->IntValue, 3300);
        QCOMPARE(testSession(w.engine()).ecu.Item(tio_Vehicle_speed)->ValueText,
                 QStringLiteral("23"));
        QCOMPARE(bar.positionLabel()->text(), QStringLiteral("00:00:02 / 00:00:05"));
        QTRY_COMPARE_WITH_TIMEOUT(tacho->position(), 3300.0, 5000);

        // Play and pause from the bar.
        bar.playButton()->click();
        QVERIFY(w.engine().replay()->playing());
        QCOMPARE(bar.playButton()->text(), QStringLiteral("Пауза"));
        bar.playButton()->click();
        QVERIFY(!w.engine().replay()->playing());

        // Leaving: no port was open before, so none is now; the board stops.
        bar.leaveButton()->click();
        QTRY_VERIFY(!w.engine().replaying());
        QCOMPARE(w.windowState(), WindowState::NoPort);
        QVERIFY(!w.replayBar()->isVisible());
        QVERIFY(!panel->io_viewer->IOActive());
        QVERIFY(m_messages.isEmpty());
        w.close();
    }

    void damagedLogChangesNothingThenLeavingReconnects() {
        QTemporaryDir dir;
        const QString P = dir.path() + QLatin1Char('/');
        prepareFolder(P, QStringLiteral("DEMO"), true);
        Tf_Kamet w(optionsFor(P, {}));
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(w.windowState() == WindowState::Ready, 20000);

        const QString bad = dir.filePath(QStringLiteral("bad.csv"));
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kamet::toCp1251(QStringLiteral("Таймер;Тахометр\r\n00:00:00:000;быстро\r\n")));
        f.close();
        QVERIFY(!w.OpenReplay(bad));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().contains(QStringLiteral("«быстро»")),
                 qPrintable(m_messages.first()));
        QCOMPARE(w.windowState(), WindowState::Ready);
        QVERIFY(testPort(w.engine()).IsOpen());
        QVERIFY(!w.replayBar()->isVisible());

        // A good one closes the port; leaving opens it again and the ECU is ready once more.
        QVERIFY(w.OpenReplay(writeDrive(dir)));
        QVERIFY(!testPort(w.engine()).IsOpen());
        QCOMPARE(w.windowState(), WindowState::Replay);
        w.LeaveReplay();
        QTRY_VERIFY_WITH_TIMEOUT(w.windowState() == WindowState::Ready, 20000);
        QVERIFY(w.actions().actStart->isEnabled());
        w.close();
    }

  private:
    QStringList m_messages;
};

QTEST_MAIN(TestReplayWindow)
#include "tst_replaywindow.moc"
