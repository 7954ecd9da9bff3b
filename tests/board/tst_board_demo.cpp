// The whole monitor streaming from the DEMO adapter onto the supplied default board: values
// reach the gauges, the chart fills, the theme actions repaint. Screenshots of the board in
// design and monitoring mode, in two themes, land in the test's working folder
// (tst_board_demo_png); run with QT_SCALE_FACTOR=2 for the high-density set.

#include "board/boardchart.h"
#include "board/f_panel.h"
#include "board/gauge.h"
#include "link/engine_testaccess.h"
#include "protocol/session.h"
#include "shell/boardwindow_factory.h"
#include "shell/mainwindow.h"
#include "shell/statuslog.h"
#include "storage/inistorage.h"
#include "suppliedfiles.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace kamet::board;

namespace {

constexpr int kIdentifyMs = 20000;
const QString kReady = QStringLiteral("Kamet готов к работе");

QString pngFolder() {
    QString folder = QDir::currentPath() + QStringLiteral("/tst_board_demo_png");
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    if (!scale.isEmpty() && scale != "1")
        folder += QStringLiteral("_x") + QString::fromLatin1(scale);
    QDir().mkpath(folder);
    return folder + QLatin1Char('/');
}

struct Harness {
    QTemporaryDir dir;
    std::unique_ptr<Tf_Kamet> w;
    QStringList messages;

    QString P() const { return dir.path() + QLatin1Char('/'); }

    void create(bool autoStart, bool logEveryFrame = false) {
        copyTree(QStringLiteral(KAMET_DATA_DIR "/"), P() + QStringLiteral("system/"));
        kamet::IniStorage ini;
        ini.load(P() + QStringLiteral("system/kamet.ini"));
        ini.writeString(QStringLiteral("COM\\Port"), QStringLiteral("DEMO"));
        ini.writeString(QStringLiteral("COM\\AutoStart"),
                        autoStart ? QStringLiteral("True") : QStringLiteral("False"));
        if (logEveryFrame) {
            ini.writeString(QStringLiteral("Log\\Enabled"), QStringLiteral("True"));
            ini.writeString(QStringLiteral("Log\\Interval"), QStringLiteral("100"));
        }
        QVERIFY(ini.save());
        SetMessageHandler([this](const MessageRequest& r) { messages << r.text; });
        Tf_Kamet::Options o;
        o.programDir = P();
        o.children = DefaultChildWindows();
        w = std::make_unique<Tf_Kamet>(o);
        w->resize(800, 600);
        w->show();
    }
    Tf_panel* panel() const { return dynamic_cast<Tf_panel*>(w->f_panel()); }
    QString log() const {
        auto* rich = w->findChild<kamet::RichEditLog*>(QStringLiteral("RichEditLog"));
        return rich ? rich->toPlainText() : QString();
    }
    ~Harness() {
        w.reset();
        SetMessageHandler({});
    }
};

void grab(Tf_Kamet& w, const QString& name) {
    QCoreApplication::processEvents();
    QVERIFY(w.grab().save(pngFolder() + name + QStringLiteral(".png")));
}

} // namespace

class TestBoardDemo : public QObject {
    Q_OBJECT
  private slots:
    void defaultBoardStreamsFromDemo();
    void unitsLegendAndPausedChart();
};

void TestBoardDemo::defaultBoardStreamsFromDemo() {
    Harness h;
    h.create(true);
    QTRY_VERIFY_WITH_TIMEOUT(testSession(h.w->engine()).proto.StartupDone, 5000);
    Tf_panel* p = h.panel();
    QVERIFY(p);
    // The start-up default of the engine profile is on the board.
    QTRY_VERIFY(!p->io_viewer->Panels().empty());
    QVERIFY(p->SchemePath().endsWith(QStringLiteral("scheme800x600.ipa")));
    h.w->actions().actViewMonitor->trigger();
    grab(*h.w, QStringLiteral("design_standard"));

    QTRY_VERIFY_WITH_TIMEOUT(h.log().contains(kReady), kIdentifyMs);
    QVERIFY(h.w->actions().actStart->isEnabled());
    h.w->actions().actStart->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(p->io_viewer->IOActive(), 10000);
    QCOMPARE(testSession(h.w->engine()).ecu.State, uint8_t(sst_Streaming));

    // The tachometer follows the engine: its gauge leaves 0 and shows the item's text.
    TIOPanel* tacho = nullptr;
    for (TIOPanel* q : p->io_viewer->Panels())
        if (q->IOTypePanel() == tio_CAS_Pos) tacho = q;
    QVERIFY(tacho && tacho->Gauge());
    QTRY_VERIFY_WITH_TIMEOUT(tacho->Gauge()->position() > 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(tacho->Gauge()->valueText(),
                              testSession(h.w->engine()).ecu.Item(tio_CAS_Pos)->ValueText, 5000);
    // The chart gets points on its bound channels.
    QVERIFY(p->BoundCount > 0);
    QTRY_VERIFY_WITH_TIMEOUT(p->plot->seriesPointCount(0) > 5, 10000);
    // The chart takes points on every tab but repaints only while the monitor tab shows.
    h.w->actions().actViewLog->trigger();
    QCoreApplication::processEvents();
    const int flushes = p->plot->flushCount();
    const uint32_t sample = p->chartFeed().Sample();
    QTRY_VERIFY_WITH_TIMEOUT(p->chartFeed().Sample() > sample + 20, 10000);
    QCOMPARE(p->plot->flushCount(), flushes);
    h.w->actions().actViewMonitor->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(p->plot->flushCount() > flushes, 5000);
    // Enough of a curve for the picture to show one.
    QTRY_VERIFY_WITH_TIMEOUT(p->plot->seriesPointCount(0) > 40, 10000);
    grab(*h.w, QStringLiteral("monitor_standard"));

    h.w->SelectTheme(7);
    QCOMPARE(p->Theme(), 7);
    // A few more frames drawn in the new colours.
    const int shown = p->plot->seriesPointCount(0);
    QTRY_VERIFY_WITH_TIMEOUT(p->plot->seriesPointCount(0) > shown + 5, 10000);
    grab(*h.w, QStringLiteral("monitor_night"));

    // A panel added while streaming, of a parameter the stream does not carry: the stream
    // restarts for the board as it now is, and the new panel gets its values.
    TECUItem* aac = testSession(h.w->engine()).ecu.Item(tio_AAC_Valve);
    QVERIFY(aac->Supported);
    QVERIFY(!aac->Selected);
    p->AddPanelAtCentre(tio_AAC_Valve);
    TIOPanel* added = p->io_viewer->Panels().back();
    QCOMPARE(int(added->IOTypePanel()), int(tio_AAC_Valve));
    QTRY_VERIFY_WITH_TIMEOUT(aac->Selected, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        testSession(h.w->engine()).ecu.State == sst_Streaming && p->io_viewer->IOActive(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(aac->Decoded, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(added->Gauge()->valueText(), aac->ValueText, 5000);
    QVERIFY(p->Modified());
    // One already streamed adds without a restart.
    const uint32_t frames = p->chartFeed().Sample();
    p->AddPanelAtCentre(tio_CAS_Pos);
    QCoreApplication::processEvents();
    QCOMPARE(testSession(h.w->engine()).ecu.State, uint8_t(sst_Streaming));
    QVERIFY(p->chartFeed().Sample() >= frames); // a restart would have started the count again
    QTRY_VERIFY_WITH_TIMEOUT(p->chartFeed().Sample() > frames + 5, 5000);
    p->io_viewer->RemovePanel(p->io_viewer->Panels().back());
    p->io_viewer->RemovePanel(added);

    h.w->actions().actStop->trigger();
    QTRY_VERIFY(!p->io_viewer->IOActive());
    grab(*h.w, QStringLiteral("design_night"));
    h.w->SelectTheme(1);
    QVERIFY(h.messages.isEmpty());
}

// At the smallest screen the window is made for: every measured value names its unit (gauges
// after the value, read-outs in their caption bar, the chart's legend), the mouse reads the
// chart, and a paused chart stands still while the log goes on taking rows.
void TestBoardDemo::unitsLegendAndPausedChart() {
    Harness h;
    h.create(true, true);
    h.w->resize(1280, 800);
    QTRY_VERIFY_WITH_TIMEOUT(testSession(h.w->engine()).proto.StartupDone, 5000);
    Tf_panel* p = h.panel();
    QVERIFY(p);
    QTRY_VERIFY(!p->io_viewer->Panels().empty());
    h.w->actions().actViewMonitor->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(h.log().contains(kReady), kIdentifyMs);
    h.w->actions().actStart->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(p->io_viewer->IOActive(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(p->plot->seriesPointCount(0) > 60, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(h.w->f_log()->RowCount() > 20, 10000);

    int gauges = 0, readouts = 0;
    for (TIOPanel* q : p->io_viewer->Panels()) {
        if (!q->Item || q->Item->Unit().isEmpty()) continue;
        if (q->Gauge()) {
            ++gauges;
            QTRY_COMPARE_WITH_TIMEOUT(q->Gauge()->shownText(),
                                      q->Item->ValueText + QLatin1Char(' ') + q->Item->Unit(),
                                      5000);
        } else if (q->ValueLabel()) {
            ++readouts;
            QVERIFY2(q->HeadText().endsWith(QStringLiteral(", ") + q->Item->Unit()),
                     qPrintable(q->HeadText()));
        }
    }
    QVERIFY(gauges > 0);
    QCoreApplication::processEvents();
    p->plot->grab();
    QStringList texts;
    for (const auto& d : p->plot->drawnTexts())
        texts << d.text;
    for (int k = 0; k < 5; ++k) {
        if (p->Channels[k].Kind == tio_None) continue;
        const QString unit = UnitOf(p->Channels[k].Kind);
        const QString entry = GetCaption(p->Channels[k].Kind) +
                              (unit.isEmpty() ? QString() : QStringLiteral(", ") + unit);
        QVERIFY2(texts.contains(entry), qPrintable(texts.join('|')));
    }
    // The mouse over the newest samples reads each line there.
    const QRect pr = p->plot->plotRect();
    const int newest = qRound(p->plot->pixelOf(p->plot->shownPoints(0).last().x())) - 2;
    QTest::mouseMove(p->plot, QPoint(newest, pr.center().y()));
    const BoardChart::Readout r = p->plot->cursorReadout();
    QVERIFY(r.valid);
    QCOMPARE(r.lines.size(), 1 + p->BoundCount);
    // Past the live end (while the first span still fills) there is a time but no value.
    if (newest < pr.right() - 20) {
        QTest::mouseMove(p->plot, QPoint(pr.right() - 1, pr.center().y()));
        QCOMPARE(p->plot->cursorReadout().lines.size(), 1);
    }
    QTest::mouseMove(p->plot, QPoint(newest, pr.center().y()));
    grab(*h.w, QStringLiteral("monitor_1280x800_readout"));
    QVERIFY(p->plot->grab().save(pngFolder() + QStringLiteral("chart_1280x800_readout.png")));
    QTest::mouseMove(h.w.get(), QPoint(5, 5));

    // Paused: the picture stands still, frames and log rows go on.
    p->btn_plot_pause->click();
    QVERIFY(p->plot->paused());
    QCoreApplication::processEvents();
    const QList<QPointF> frozen = p->plot->shownPoints(0);
    const QImage still = p->plot->grab().toImage();
    const int rows = h.w->f_log()->RowCount();
    const uint32_t sample = p->chartFeed().Sample();
    QTRY_VERIFY_WITH_TIMEOUT(h.w->f_log()->RowCount() > rows + 30, 10000);
    QVERIFY(p->chartFeed().Sample() > sample + 30);
    QCOMPARE(p->plot->shownPoints(0), frozen);
    QCOMPARE(p->plot->grab().toImage(), still);
    grab(*h.w, QStringLiteral("monitor_1280x800_paused"));
    // Going on: the live end at once.
    p->btn_plot_pause->click();
    QVERIFY(!p->plot->paused());
    QVERIFY(p->plot->shownPoints(0).last().x() > frozen.last().x());
    QCOMPARE(p->plot->shownPoints(0).last(), p->plot->points(0).last());
    QTest::qWait(1500);
    grab(*h.w, QStringLiteral("monitor_1280x800"));
    h.w->actions().actStop->trigger();
    QTRY_VERIFY(!p->io_viewer->IOActive());
    QVERIFY(h.messages.isEmpty());
}

QTEST_MAIN(TestBoardDemo)
#include "tst_board_demo.moc"
