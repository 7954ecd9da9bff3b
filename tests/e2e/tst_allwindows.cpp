// The monitor with every real child window, as the program builds it, connected to the DEMO
// adapter and walked through as a user would: Монитор (start, gauges move, stop), Протокол (rows
// recorded), Диагностика (codes listed), test mode (a test page runs, a cylinder cut starts a
// fresh chart) and the colour options window. A PNG of every stop lands in the test's working
// folder (tst_allwindows_png); run with QT_SCALE_FACTOR=2 for the high-density set.

#include "activetest/atest.h"
#include "activetest/testswitch.h"
#include "app/childwindows.h"
#include "board/boardchart.h"
#include "board/f_panel.h"
#include "board/gauge.h"
#include "faults/diagnostic.h"
#include "link/engine_testaccess.h"
#include "protocol/session.h"
#include "shell/boardwindow_factory.h"
#include "shell/mainwindow.h"
#include "shell/options.h"
#include "shell/statuslog.h"
#include "storage/inistorage.h"
#include "storage/settings.h"
#include "suppliedfiles.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace kamet::board;

namespace {

constexpr int kIdentifyMs = 20000;
const QString kReady = QStringLiteral("Kamet готов к работе");
constexpr int kCylinderPage = 5; // "Тест цилиндров"

QString pngFolder() {
    QString folder = QDir::currentPath() + QStringLiteral("/tst_allwindows_png");
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    if (!scale.isEmpty() && scale != "1")
        folder += QStringLiteral("_x") + QString::fromLatin1(scale);
    QDir().mkpath(folder);
    return folder + QLatin1Char('/');
}

void grab(QWidget& w, const QString& name) {
    QCoreApplication::processEvents();
    QVERIFY(w.grab().save(pngFolder() + name + QStringLiteral(".png")));
}

// Every widget that shows text lies wholly inside the window that holds it.
void verifyNothingCutOff(QWidget* root) {
    for (QWidget* c : root->findChildren<QWidget*>()) {
        if (!c->isVisibleTo(root) || c->width() <= 0) continue;
        auto* b = qobject_cast<QAbstractButton*>(c);
        if (!b || b->text().isEmpty()) continue;
        const QRect r(c->mapTo(root, QPoint(0, 0)), c->size());
        QVERIFY2(root->rect().contains(r), qPrintable(b->text()));
        QVERIFY2(b->width() >= b->minimumSizeHint().width() ||
                     b->fontMetrics().horizontalAdvance(b->text()) <= b->width(),
                 qPrintable(b->text()));
    }
}

} // namespace

class TestAllWindows : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void walkThroughEveryWindow();
};

void TestAllWindows::walkThroughEveryWindow() {
    QTemporaryDir dir;
    const QString P = dir.path() + QLatin1Char('/');
    copyTree(QStringLiteral(KAMET_DATA_DIR "/"), P + QStringLiteral("system/"));
    {
        kamet::IniStorage ini;
        ini.load(P + QStringLiteral("system/kamet.ini"));
        ini.writeString(QStringLiteral("COM\\Port"), QStringLiteral("DEMO"));
        ini.writeString(QStringLiteral("COM\\AutoStart"), QStringLiteral("True"));
        QVERIFY(ini.save());
    }
    QStringList messages;
    SetMessageHandler([&](const MessageRequest& r) { messages << r.text; });
    Tf_Kamet::Options o;
    o.programDir = P;
    o.children = DefaultChildWindows();
    RegisterTestWindows(o.children);
    auto w = std::make_unique<Tf_Kamet>(o);
    w->resize(800, 600);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    auto statusLog = [&] {
        auto* rich = w->findChild<kamet::RichEditLog*>(QStringLiteral("RichEditLog"));
        return rich ? rich->toPlainText() : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(statusLog().contains(kReady), kIdentifyMs);
    grab(*w, QStringLiteral("tab_state"));

    // Монитор: start, the tachometer moves and the chart fills; stop.
    auto* panel = dynamic_cast<Tf_panel*>(w->f_panel());
    QVERIFY(panel);
    w->SetRowText(QString::fromLatin1(kamet::rows::LogEnabled), QStringLiteral("True"));
    w->actions().actViewMonitor->trigger();
    QCOMPARE(w->controls().pc_main->currentWidget(), w->controls().tab_monitor);
    QTRY_VERIFY(!panel->io_viewer->Panels().empty());
    w->actions().actStart->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(panel->io_viewer->IOActive(), 10000);
    TIOGauge* tacho = nullptr;
    for (TIOPanel* q : panel->io_viewer->Panels())
        if (q->IOTypePanel() == tio_CAS_Pos) tacho = q->Gauge();
    QVERIFY(tacho);
    QTRY_VERIFY_WITH_TIMEOUT(tacho->position() > 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(panel->plot->seriesPointCount(0) > 20, 10000);
    grab(*w, QStringLiteral("tab_monitor_running"));
    grab(*panel->plot, QStringLiteral("chart_running"));

    // Протокол: rows were recorded while the stream ran.
    QVERIFY(w->f_log());
    QTRY_VERIFY_WITH_TIMEOUT(w->f_log()->RowCount() >= 3, 10000);
    w->actions().actViewLog->trigger();
    QCOMPARE(w->controls().pc_main->currentWidget(), w->controls().tab_log);
    grab(*w, QStringLiteral("tab_log"));
    w->actions().actViewMonitor->trigger();
    w->actions().actStop->trigger();
    QTRY_VERIFY(!panel->io_viewer->IOActive());
    QVERIFY(w->actions().actStart->isEnabled());
    const int rows = w->f_log()->RowCount();
    QVERIFY(rows >= 3);

    // Диагностика: the demo ECU's codes are listed.
    w->actions().actViewErrorList->trigger();
    QCOMPARE(w->controls().pc_main->currentWidget(), w->controls().tab_get_error);
    auto* diag = dynamic_cast<Tf_Diagnostic*>(w->f_Diagnostic());
    QVERIFY(diag);
    QTRY_VERIFY_WITH_TIMEOUT(diag->list->rowCount() > 0, 10000);
    grab(*w, QStringLiteral("tab_get_error"));

    // Test mode: the active-test window docks beside the board and its first page is ready.
    w->actions().actViewMonitor->trigger();
    w->actions().actActiveTest->trigger();
    QVERIFY(w->controls().pa_atest->isVisible());
    auto* atest = dynamic_cast<Tf_atest*>(w->f_atest());
    QVERIFY(atest);
    QTRY_VERIFY(atest->isVisible());
    QCOMPARE(atest->CurrentPage(), 0);
    // The whole window fits its panel: nothing of it is cut off on the right.
    QVERIFY2(
        atest->width() >= atest->minimumSizeHint().width(),
        qPrintable(
            QStringLiteral("%1 < %2").arg(atest->width()).arg(atest->minimumSizeHint().width())));
    verifyNothingCutOff(atest);
    QTRY_VERIFY(panel->SchemePath().endsWith(QStringLiteral("at_fuel_injection_main_signals.ipa")));
    auto& injection = atest->valuePages[0];
    injection.testButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel->io_viewer->IOActive(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(atest->headerColour(), uint32_t(Tf_atest::RunningHeader), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!testSession(w->engine()).proto.TestInFlight, 5000);
    grab(*w, QStringLiteral("test_mode_injection"));

    // The cylinder page: cutting a cylinder starts the chart afresh on the idle-speed scale.
    QVERIFY(atest->SelectPage(kCylinderPage));
    QTRY_VERIFY(panel->SchemePath().endsWith(QStringLiteral("at_power_balance.ipa")));
    // The test schemes keep no chart; the user plots the engine speed.
    panel->SelectChannelKind(0, tio_CAS_Pos);
    if (!panel->ChartShown()) panel->act_plot_view->trigger();
    auto& cylinders = atest->switchPages[kCylinderPage];
    cylinders.testButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel->io_viewer->IOActive(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(panel->plot->pointCount(0) > 20, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!testSession(w->engine()).proto.TestInFlight, 5000);
    cylinders.switches[0]->button()->click();
    QVERIFY(panel->plot->pointCount(0) < 5);
    QTRY_VERIFY_WITH_TIMEOUT(testSession(w->engine()).ecu.State == sst_Streaming, 5000);
    grab(*w, QStringLiteral("test_mode_cylinders"));
    cylinders.cancelButton->click();
    w->actions().actActiveTest->trigger();
    QVERIFY(!w->controls().pa_atest->isVisible());

    // The colour options window over the real board: both pointers shown while it is open.
    w->actions().actViewMonitor->trigger();
    const int theme = panel->Theme();
    bool seen = false;
    QTimer::singleShot(0, this, [&] {
        auto* opt = qobject_cast<Tf_options*>(QApplication::activeModalWidget());
        QVERIFY(opt);
        seen = true;
        for (TIOPanel* q : panel->io_viewer->Panels())
            if (q->Gauge()) QCOMPARE(q->Gauge()->shownMaxMin()->first, q->Gauge()->scaleMax());
        opt->ComboBox1->setCurrentIndex(7);
        emit opt->ComboBox1->activated(7);
        grab(*w, QStringLiteral("options_behind_night"));
        grab(*panel->plot, QStringLiteral("chart_night"));
        grab(*opt, QStringLiteral("options_window"));
        opt->Button1->click();
    });
    w->actions().actColorPanel->trigger();
    QVERIFY(seen);
    QCOMPARE(panel->Theme(), theme);
    grab(*w, QStringLiteral("tab_monitor_design"));
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    w.reset();
    SetMessageHandler({});
}

QTEST_MAIN(TestAllWindows)
#include "tst_allwindows.moc"
