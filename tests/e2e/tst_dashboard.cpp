// The dashboard command line as the program applies it, with every real child window on DEMO:
// --port and --start bring the board up streaming on the Монитор tab, --profile and --scheme
// choose what it shows, --fullscreen fills the screen, and none of it reaches kamet.ini.

#include "app/childwindows.h"
#include "board/f_panel.h"
#include "board/gauge.h"
#include "link/engine_testaccess.h"
#include "protocol/session.h"
#include "shell/boardwindow_factory.h"
#include "shell/mainwindow.h"
#include "storage/inistorage.h"
#include "suppliedfiles.h"

#include <QAction>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace kamet::board;

namespace {

// A program folder with the supplied files and settings that say: a real port, no automatic
// connect, the default ECU, the supplied board.
void prepareFolder(const QString& P) {
    copyTree(QStringLiteral(KAMET_DATA_DIR "/"), P + QStringLiteral("system/"));
    kamet::IniStorage ini;
    ini.load(P + QStringLiteral("system/kamet.ini"));
    ini.writeString(QStringLiteral("COM\\Port"), QStringLiteral("COM3"));
    ini.writeString(QStringLiteral("COM\\AutoStart"), QStringLiteral("False"));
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

} // namespace

class TestDashboard : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        SetMessageHandler([](const MessageRequest&) {});
    }
    void cleanupTestCase() { SetMessageHandler({}); }
    void startsStreamingOnItsOwn();
    void schemeAndFullScreenForThisRunOnly();
};

void TestDashboard::startsStreamingOnItsOwn() {
    QTemporaryDir dir;
    const QString P = dir.path() + QLatin1Char('/');
    prepareFolder(P);
    kamet::RunOptions run;
    run.port = QStringLiteral("DEMO");
    run.profileRow = QStringLiteral("КА24Е");
    run.start = true;
    QElapsedTimer clock;
    clock.start();
    {
        Tf_Kamet w(optionsFor(P, run));
        w.show();
        auto* panel = dynamic_cast<Tf_panel*>(w.f_panel());
        QVERIFY(panel);
        QTRY_VERIFY_WITH_TIMEOUT(panel->io_viewer->IOActive(), 30000);
        QCOMPARE(w.controls().pc_main->currentWidget(), w.controls().tab_monitor);
        QCOMPARE(w.windowState(), WindowState::Streaming);
        QCOMPARE(int(testSession(w.engine()).ecu.Profile), int(ProfileKA24E));
        TIOGauge* tacho = tachometer(panel);
        QVERIFY(tacho);
        QTRY_VERIFY_WITH_TIMEOUT(tacho->position() > 0, 10000);
        qInfo("streaming, tachometer moving, %lld ms after the window was made",
              static_cast<long long>(clock.elapsed()));
        // Only once: after СТОП the board stays stopped.
        w.actions().actStop->trigger();
        QTRY_VERIFY(!panel->io_viewer->IOActive());
        QTest::qWait(500);
        QVERIFY(!panel->io_viewer->IOActive());
        w.close();
    }
    kamet::IniStorage ini;
    ini.load(P + QStringLiteral("system/kamet.ini"));
    QCOMPARE(ini.readString(QStringLiteral("COM\\Port")), QStringLiteral("COM3"));
    QCOMPARE(ini.readString(QStringLiteral("ECU\\type")), QStringLiteral("По умолчанию"));
    QCOMPARE(ini.readString(QStringLiteral("COM\\AutoStart")), QStringLiteral("False"));
}

void TestDashboard::schemeAndFullScreenForThisRunOnly() {
    QTemporaryDir dir;
    const QString P = dir.path() + QLatin1Char('/');
    prepareFolder(P);
    // A scheme from outside the program's folders.
    const QString scheme = dir.filePath(QStringLiteral("elsewhere/my board.ipa"));
    QVERIFY(QDir().mkpath(QFileInfo(scheme).absolutePath()));
    QVERIFY(QFile::copy(P + QStringLiteral("system/scheme_def/scheme_compact.ipa"), scheme));
    kamet::RunOptions run;
    run.scheme = scheme;
    run.fullscreen = true;
    {
        Tf_Kamet w(optionsFor(P, run));
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(testSession(w.engine()).proto.StartupDone, 10000);
        QVERIFY(w.isFullScreen());
        auto* panel = dynamic_cast<Tf_panel*>(w.f_panel());
        QVERIFY(panel);
        QCOMPARE(panel->SchemePath(), scheme);
        // Neither a port nor a start was asked for, and the settings connect by hand.
        QTest::qWait(800);
        QCOMPARE(w.windowState(), WindowState::NoPort);
        w.close();
    }
    kamet::IniStorage ini;
    ini.load(P + QStringLiteral("system/kamet.ini"));
    QCOMPARE(ini.readString(QStringLiteral("Scheme\\FileName")),
             QStringLiteral("scheme800x600.ipa"));
    // The window's place and size of a full-screen run are not kept.
    QVERIFY(!QFileInfo::exists(P + QStringLiteral("system/dock.mem")));
}

QTEST_MAIN(TestDashboard)
#include "tst_dashboard.moc"
