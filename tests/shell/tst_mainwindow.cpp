// The main window against the DEMO adapter: start-up with and without automatic connect,
// identification and the action states it leaves, Start/Stop, the refusal of too many
// parameters, a profile switch on an open link, test mode, the Диагностика tab, and the settings
// file written at exit. Screenshots of every tab land in the test's working folder.

#include "link/engine_testaccess.h"
#include "shell/mainwindow.h"
#include "shell/mainwindow_children.h"

#include "link/ecuport.h"
#include "link/engine.h"
#include "model/ecu.h"
#include "protocol/identify.h"
#include "protocol/session.h"
#include "protocol/streamstart.h"
#include "shell/statusbar.h"
#include "shell/statuslog.h"
#include "shell/waitwindow.h"
#include "storage/cp1251.h"
#include "storage/inistorage.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFontDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QSerialPort>
#include <QShortcut>
#include <QStringListModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <stdexcept>

namespace {

constexpr int kIdentifyMs = 20000;
const QString kReady = QStringLiteral("Kamet готов к работе");

// Board that wants a given number of parameters streamed and counts what it is asked to do.
class FakeBoard final : public QuietBoardWindow {
  public:
    FakeBoard(KametSession& s, QWidget* parent) : m_s(s), m_w(std::make_unique<QWidget>(parent)) {}
    QWidget* widget() override { return m_w.get(); }
    int Theme() const override { return theme; }
    void SetTheme(int t) override { theme = t; }
    void StartDisplay() override {
        ++starts;
        displaying = true;
    }
    void StopDisplay() override {
        ++stops;
        displaying = false;
    }
    void RemoveAllPanels() override { ++clears; }
    // A board with a fault of its own: the calls after a profile switch and an identification.
    void BuildKindMenu() override {
        if (failing) throw std::runtime_error("kind menu broken");
    }
    void RefreshAfterConnect() override {
        if (failing) throw std::runtime_error("refresh broken");
    }
    void MarkNeeds() override {
        int marked = 0;
        TECU& ecu = m_s.ecu;
        for (int i = 0; i < ecu.Count() && marked < wanted; ++i) {
            TECUItem* item = ecu.ItemAt(i);
            if (ecu.InProfile(item) && item->Supported && item->RegisterCount > 0) {
                ecu.SetSelected(item, true);
                marked += item->RegisterCount;
            }
        }
        markedRegisters = marked;
    }
    int markedRegisters = 0;
    int wanted = 2; // registers
    int theme = 1;
    int starts = 0, stops = 0, clears = 0;
    bool displaying = false;
    bool failing = false;

  private:
    KametSession& m_s;
    std::unique_ptr<QWidget> m_w; // dies with the window, as the main window expects
};

class FakeLook final : public ILookWindow {
  public:
    explicit FakeLook(QWidget* parent) : m_w(std::make_unique<QWidget>(parent)) {}
    QWidget* widget() override { return m_w.get(); }
    QString CurrentScheme() const override { return scheme; }
    void SetCurrentScheme(const QString& name) override { scheme = name; }
    int NavTheme() const override { return 0; }
    void SetNavTheme(int) override {}
    void SelectScheme(const QString& name) override { selected << name; }
    QString scheme;
    QStringList selected;

  private:
    std::unique_ptr<QWidget> m_w; // dies with the window, as the main window expects
};

class FakeDiagnostic final : public IDiagnosticWindow {
  public:
    explicit FakeDiagnostic(QWidget* parent) : m_w(std::make_unique<QWidget>(parent)) {}
    QWidget* widget() override { return m_w.get(); }
    void Refresh() override { ++refreshes; }
    int refreshes = 0;

  private:
    std::unique_ptr<QWidget> m_w; // dies with the window, as the main window expects
};

struct Harness {
    QTemporaryDir dir;
    std::unique_ptr<Tf_Kamet> w;
    FakeBoard* board = nullptr;
    FakeLook* look = nullptr;
    FakeDiagnostic* diag = nullptr;
    QStringList messages;

    QString P() const { return dir.path() + QLatin1Char('/'); }
    QString iniFile() const { return P() + QStringLiteral("system/kamet.ini"); }

    // Settings as a user left them; no call: a fresh machine without kamet.ini.
    void writeIni(const QString& port, bool autoStart,
                  const QString& type = QStringLiteral("По умолчанию")) {
        QDir().mkpath(P() + QStringLiteral("system"));
        kamet::IniStorage ini;
        ini.load(iniFile());
        ini.writeString(QStringLiteral("COM\\Port"), port);
        ini.writeString(QStringLiteral("COM\\AutoStart"),
                        autoStart ? QStringLiteral("True") : QStringLiteral("False"));
        ini.writeString(QStringLiteral("ECU\\type"), type);
        QVERIFY(ini.save());
    }

    void create() {
        SetMessageHandler(
            [this](const MessageRequest& r) { messages << r.caption + QLatin1Char('|') + r.text; });
        Tf_Kamet::Options o;
        o.programDir = P();
        o.children.board = [this](KametSession& s, QWidget* parent) {
            auto b = std::make_unique<FakeBoard>(s, parent);
            board = b.get();
            return std::unique_ptr<IBoardWindow>(std::move(b));
        };
        o.children.look = [this](KametSession&, QWidget* parent) {
            auto l = std::make_unique<FakeLook>(parent);
            look = l.get();
            return std::unique_ptr<ILookWindow>(std::move(l));
        };
        o.children.diagnostic = [this](KametSession&, QWidget* parent) {
            auto d = std::make_unique<FakeDiagnostic>(parent);
            diag = d.get();
            return std::unique_ptr<IDiagnosticWindow>(std::move(d));
        };
        w = std::make_unique<Tf_Kamet>(o);
        w->show();
    }

    QString log() const {
        auto* rich = w->findChild<kamet::RichEditLog*>(QStringLiteral("RichEditLog"));
        return rich ? rich->toPlainText() : QString();
    }

    bool startupDone() const { return testSession(w->engine()).proto.StartupDone; }

    // The window on DEMO with automatic connect, identified and ready.
    bool readyOnDemo() {
        writeIni(QStringLiteral("DEMO"), true);
        create();
        return QTest::qWaitFor([this] { return log().contains(kReady); }, kIdentifyMs);
    }

    ~Harness() {
        w.reset();
        SetMessageHandler({});
    }
};

void grabTab(Tf_Kamet& w, QWidget* tab, const QString& name) {
    w.controls().pc_main->setCurrentWidget(tab);
    QCoreApplication::processEvents();
    const QString folder = QDir::currentPath() + QStringLiteral("/tst_mainwindow_png");
    QDir().mkpath(folder);
    QVERIFY(w.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    void startupWithoutAutoConnect();
    void freshMachineConnectsToDemo();
    void startStopKeys();
    void unopenablePortShowsMessage_data();
    void unopenablePortShowsMessage();
    void silentPortSearchCountsAndCancels();
    void identifiesKametSimOverPty_data();
    void identifiesKametSimOverPty();
    void startStopAndRefusal();
    void profileSwitchWhileConnected();
    void profileChangeWhileBusyIsAppliedLater();
    void setReadyActiveTestPerProfile_data();
    void setReadyActiveTestPerProfile();
    void diagnosticTabAndSetReadyFalse();
    void testModeClearsBoardAndRestoresScheme();
    void closingWritesSettings();
    void actionsAndMenus();
    void actionTexts_data();
    void actionTexts();
    void toolbarLayout_data();
    void toolbarLayout();
    void stopDuringStreamStart_data();
    void stopDuringStreamStart();
    void linkGoneWhileStreaming_data();
    void linkGoneWhileStreaming();
    void closeInsideAnExchange_data();
    void closeInsideAnExchange();
    void startWhileReplyTickStops();
    void startInsideFaultRead();
    void altAReachesActiveTest();
    void addButtonsShowCaptionAndImage();
    void fontDialogOffersEightToFourteen();
    void firstLook();
    void windowStates_data();
    void windowStates();
    void exchangeHoldsBackOtherExchanges();
    void streamSignalsWhoeverAsks();
    void failingChildWindowIsReportedOnce();
};

void TestMainWindow::startupWithoutAutoConnect() {
    Harness h;
    h.writeIni(QStringLiteral("DEMO"), false);
    h.create();
    QVERIFY(h.w->shown());
    QCOMPARE(h.w->controls().TimerStartProgramm->interval(), 100);
    QTRY_VERIFY(h.startupDone());
    QVERIFY(h.log().contains(QStringLiteral("Порт не подключен")));
    QVERIFY(!h.w->controls().TimerStartProgramm->isActive());
    QVERIFY(!testPort(h.w->engine()).IsOpen());
    QVERIFY(h.w->actions().actConnect->isEnabled());
    QVERIFY(!h.w->actions().actDisConnect->isEnabled());
    QVERIFY(!h.w->actions().actStart->isEnabled());
    QVERIFY(!h.w->actions().actStop->isEnabled());
    // Nothing is opened later either.
    QTest::qWait(700);
    QVERIFY(!testPort(h.w->engine()).IsOpen());
    QVERIFY(h.messages.isEmpty());
}

void TestMainWindow::unopenablePortShowsMessage_data() {
    QTest::addColumn<bool>("busy");
    QTest::newRow("missing device") << false;
    QTest::newRow("device held by another program") << true;
}

// A port that cannot be opened ends in the warning box and a window ready for another try: no
// hang, no half-open link.
void TestMainWindow::unopenablePortShowsMessage() {
    QFETCH(bool, busy);
    int master = -1, slave = -1;
    char name[256] = {};
    QString path = QStringLiteral("/tmp/no-such-kamet-device");
    QSerialPort holder;
    if (busy) {
        QVERIFY(openpty(&master, &slave, name, nullptr, nullptr) == 0);
        path = QString::fromLocal8Bit(name);
        holder.setPortName(path);
        QVERIFY(holder.open(QIODevice::ReadWrite));
    }

    Harness h;
    h.writeIni(path, true);
    h.create();
    QTRY_VERIFY(h.startupDone());
    QTRY_COMPARE_WITH_TIMEOUT(h.messages.size(), 1, 5000);
    QVERIFY2(h.messages.front().startsWith(
                 QStringLiteral("Ошибка подключения|Ошибка при попытке подключения к порту \"%1\"")
                     .arg(path)),
             qPrintable(h.messages.front()));
    QVERIFY(!testPort(h.w->engine()).IsOpen());
    QVERIFY(h.w->actions().actConnect->isEnabled());
    QVERIFY(!h.w->actions().actDisConnect->isEnabled());
    QVERIFY(!h.w->actions().actStart->isEnabled());
    QCOMPARE(testSession(h.w->engine()).ecu.State, uint8_t(sst_Idle));
    QCOMPARE(testSession(h.w->engine()).proto.BusyCounter, 0);

    // Connect by hand says the same once more, and nothing else happens meanwhile.
    h.w->actions().actConnect->trigger();
    QTRY_COMPARE(h.messages.size(), 2);
    QVERIFY2(h.log().contains(QStringLiteral("Открываю порт ") + path), qPrintable(h.log()));
    QVERIFY(!testPort(h.w->engine()).IsOpen());
    QVERIFY(h.w->actions().actConnect->isEnabled());
    QTest::qWait(300);
    QCOMPARE(h.messages.size(), 2);
    if (busy) {
        QVERIFY(holder.isOpen()); // the other program keeps its port
        holder.close();
        ::close(slave);
        ::close(master);
    }
}

// A port that opens but where no adapter answers (a pty nobody serves): the wait window says
// which port, which attempt and what to check, and its Cancel closes the port as "Отключить
// порт" does.
void TestMainWindow::silentPortSearchCountsAndCancels() {
    int master = -1, slave = -1;
    char name[256] = {};
    QVERIFY(openpty(&master, &slave, name, nullptr, nullptr) == 0);
    const QString path = QString::fromLocal8Bit(name);
    Harness h;
    h.writeIni(path, true);
    h.create();
    auto waitWindow = [] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* i = qobject_cast<kamet::Tf_Info*>(t); i && i->isVisible()) return i;
        return static_cast<kamet::Tf_Info*>(nullptr);
    };
    QTRY_VERIFY_WITH_TIMEOUT(waitWindow() && waitWindow()->searching(), 5000);
    kamet::Tf_Info* info = waitWindow();
    QCOMPARE(info->info(), kamet::SearchWaitText(path, 1));
    QVERIFY(info->laHint->isVisible());
    QVERIFY(info->laHint->text().contains(QStringLiteral("кабель")));
    QVERIFY(info->laHint->text().contains(QStringLiteral("порт")));
    QVERIFY(info->laHint->text().contains(QStringLiteral("зажигание")));
    QVERIFY(info->btnCancel->isVisible());
    // Everything lies inside the window.
    for (QWidget* c : {static_cast<QWidget*>(info->laInfo), static_cast<QWidget*>(info->laHint),
                       static_cast<QWidget*>(info->btnCancel)})
        QVERIFY(info->rect().contains(QRect(c->mapTo(info, QPoint(0, 0)), c->size())));
    testSearch(h.w->engine()).SearchTick();
    QCOMPARE(info->info(), kamet::SearchWaitText(path, 2));
    const QString folder = QDir::currentPath() + QStringLiteral("/tst_mainwindow_png");
    QDir().mkpath(folder);
    QVERIFY(info->grab().save(folder + QStringLiteral("/wait_search.png")));

    QVERIFY(testPort(h.w->engine()).IsOpen());
    QTest::mouseClick(info->btnCancel, Qt::LeftButton);
    QTRY_VERIFY(!testPort(h.w->engine()).IsOpen());
    QTRY_VERIFY(!waitWindow());
    QVERIFY(h.w->actions().actConnect->isEnabled());
    QVERIFY(!h.w->actions().actDisConnect->isEnabled());
    QCOMPARE(testSession(h.w->engine()).ecu.State, uint8_t(sst_Idle));
    QVERIFY(!testSearch(h.w->engine()).SearchTimer().isActive());
    ::close(slave);
    ::close(master);
}

void TestMainWindow::freshMachineConnectsToDemo() {
    // No kamet.ini at all: the monitor comes up on the simulated adapter and connects.
    Harness h;
    h.create();
    QTRY_VERIFY(h.startupDone());
    QCOMPARE(h.w->RowText(QStringLiteral("dxi_port")), QStringLiteral("DEMO"));
    QCOMPARE(h.w->controls().TimerStartProgramm->interval(), 500);
    QVERIFY(h.w->controls().TimerStartProgramm->isActive());
    QVERIFY(!h.log().contains(QStringLiteral("Порт не подключен")));
    QTRY_VERIFY_WITH_TIMEOUT(h.log().contains(kReady), kIdentifyMs);

    // SetReady(true) on an open link.
    QVERIFY(h.w->actions().actStart->isEnabled());
    QVERIFY(!h.w->actions().actStop->isEnabled());
    QVERIFY(h.w->actions().actViewErrorList->isEnabled());
    QVERIFY(h.w->actions().actActiveTest->isEnabled());
    h.w->actions().act_bug_init->trigger();
    QVERIFY(h.w->actions().actECUreglist->isEnabled());
    QVERIFY(h.w->actions().actErrorListRefresh->isEnabled());
    QVERIFY(!h.w->actions().actConnect->isEnabled());
    QVERIFY(h.w->actions().actDisConnect->isEnabled());
    QVERIFY(!h.w->actions().actLogSaveAs->isEnabled()); // empty log
    QCOMPARE(testSession(h.w->engine()).ecu.State, uint8_t(sst_Ready));

    grabTab(*h.w, h.w->controls().tab_state, QStringLiteral("tab_state"));
    grabTab(*h.w, h.w->controls().tab_monitor, QStringLiteral("tab_monitor"));
    grabTab(*h.w, h.w->controls().tab_log, QStringLiteral("tab_log"));
    grabTab(*h.w, h.w->controls().tab_get_error, QStringLiteral("tab_get_error"));

    // Disconnect clears the log and leaves nothing to start.
    h.w->actions().actDisConnect->trigger();
    QVERIFY(!testPort(h.w->engine()).IsOpen());
    QVERIFY(!h.w->actions().actStart->isEnabled());
    QVERIFY(h.w->actions().actConnect->isEnabled());
    QVERIFY(!h.w->actions().actDisConnect->isEnabled());
    QVERIFY(!h.log().contains(kReady));
    QCOMPARE(testSession(h.w->engine()).proto.StreamCapacity, 0);

    // Connect writes the port line and identifies again.
    h.w->actions().actConnect->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(h.log().contains(kReady), kIdentifyMs);
}

void TestMainWindow::identifiesKametSimOverPty_data() {
    QTest::addColumn<QString>("simProfile");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("usb");
    QTest::newRow("engine") << QStringLiteral("default") << QStringLiteral("По умолчанию") << false;
    QTest::newRow("A/T") << QStringLiteral("at") << QStringLiteral("A/T ECU") << false;
    // kamet-sim as the USB device, through the kamet202 library (its socket comes from CTest:
    // the library looks when it is loaded). One row only: closing the window stops the library
    // for the rest of the process.
    QTest::newRow("engine on USB")
        << QStringLiteral("default") << QStringLiteral("По умолчанию") << true;
}

void TestMainWindow::identifiesKametSimOverPty() {
#ifndef KAMET_SIM_PATH
    QSKIP("kamet-sim is not built");
#else
    QFETCH(QString, simProfile);
    QFETCH(QString, type);
    QFETCH(bool, usb);
    Harness h;
    const QString socket = qEnvironmentVariable("KAMET202_DEVICE");
    if (usb && socket.isEmpty()) QSKIP("KAMET202_DEVICE is not set for this run");
    const QString link = usb ? socket : h.P() + QStringLiteral("kamet-tty");
    QProcess sim;
    sim.start(QStringLiteral(KAMET_SIM_PATH),
              {QStringLiteral("--profile"), simProfile,
               usb ? QStringLiteral("--usb") : QStringLiteral("--link"), link});
    QVERIFY2(sim.waitForStarted(5000), qPrintable(sim.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(link), 5000);

    // The real serial link on a pseudo-terminal (or the USB library and its device), masks and
    // all, opened at start-up.
    const QString port = usb ? QStringLiteral("USB") : link;
    h.writeIni(port, true, type);
    h.create();
    QCOMPARE(h.w->RowText(QStringLiteral("dxi_port")), port);
    QTRY_VERIFY_WITH_TIMEOUT(h.log().contains(kReady), kIdentifyMs);
    QVERIFY(h.w->actions().actStart->isEnabled());
    QVERIFY(h.w->actions().actDisConnect->isEnabled());
    QCOMPARE(h.w->actions().actActiveTest->isEnabled(), simProfile != QStringLiteral("at"));
    QVERIFY(h.log().contains(QStringLiteral("KM200417")));

    h.w.reset();
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
#endif
}

void TestMainWindow::startStopAndRefusal() {
    Harness h;
    QVERIFY(h.readyOnDemo());
    Tf_Kamet& w = *h.w;
    const int capacity = testSession(w.engine()).proto.StreamCapacity;
    QVERIFY(capacity > 0);

    // Too many parameters: the refusal, and nothing starts.
    h.board->wanted = capacity + 1;
    w.actions().actStart->trigger();
    QCOMPARE(h.messages.size(), 1);
    QCOMPARE(h.messages.first(), QStringLiteral("Kamet monitor|") + TooManyParamsText());
    QVERIFY(w.actions().actStart->isEnabled());
    QVERIFY(!w.actions().actStop->isEnabled());
    QVERIFY(w.actions().act_ecuAT->isEnabled());
    QCOMPARE(h.board->starts, 0);
    QVERIFY(testSession(w.engine()).ecu.State != sst_Streaming);

    // A run that fits.
    h.board->wanted = 2;
    w.controls().pc_main->setCurrentWidget(w.controls().tab_state);
    w.actions().actStart->trigger();
    QCOMPARE(h.messages.size(), 1);
    QVERIFY(!w.actions().actStart->isEnabled());
    QVERIFY(w.actions().actStop->isEnabled());
    QVERIFY(!w.actions().actViewErrorList->isEnabled());
    QVERIFY(!w.actions().actManagement->isEnabled());
    QVERIFY(!w.actions().actLogOpen->isEnabled());
    QVERIFY(!w.actions().actErrorListRefresh->isEnabled());
    for (QAction* a : {w.actions().act_ecuDef, w.actions().act_ecuKA24, w.actions().act_ecuAT})
        QVERIFY(!a->isEnabled());
    QVERIFY(w.StreamRowsReadOnly());
    QCOMPARE(w.controls().pc_main->currentWidget(), w.controls().tab_monitor);
    QCOMPARE(h.board->starts, 1);
    QCOMPARE(testSession(w.engine()).ecu.State, uint8_t(sst_Streaming));
    QCOMPARE(testSession(w.engine()).frames.FrameLength, h.board->markedRegisters);
    grabTab(w, w.controls().tab_monitor, QStringLiteral("tab_monitor_streaming"));

    w.actions().actStop->trigger();
    QVERIFY(w.actions().actStart->isEnabled());
    QVERIFY(!w.actions().actStop->isEnabled());
    QVERIFY(w.actions().actViewErrorList->isEnabled());
    QVERIFY(w.actions().actManagement->isEnabled());
    QVERIFY(w.actions().actLogOpen->isEnabled());
    QVERIFY(w.actions().actErrorListRefresh->isEnabled());
    QVERIFY(!w.actions().actLogSaveAs->isEnabled()); // the log is still empty
    for (QAction* a : {w.actions().act_ecuDef, w.actions().act_ecuKA24, w.actions().act_ecuAT})
        QVERIFY(a->isEnabled());
    QVERIFY(!w.StreamRowsReadOnly());
    QCOMPARE(testSession(w.engine()).ecu.State, uint8_t(sst_Idle));
    QCOMPARE(testSession(w.engine()).frames.FrameLength, 0);
    QCOMPARE(testSession(w.engine()).proto.BusyCounter, 0);
}

void TestMainWindow::profileSwitchWhileConnected() {
    Harness h;
    QVERIFY(h.readyOnDemo());
    Tf_Kamet& w = *h.w;
    QCOMPARE(w.actions().reg[15]->text(), GetCaption(tio_Exhaust_Gas_Temp));

    w.actions().act_ecuAT->trigger();
    QCOMPARE(testSession(w.engine()).ecu.Profile, uint8_t(ProfileAT));
    QCOMPARE(w.RowText(QStringLiteral("dxi_ecu_type")), QStringLiteral("A/T ECU"));
    QVERIFY(w.actions().act_ecuAT->isChecked());
    QCOMPARE(w.controls().pc_main->currentWidget(), w.controls().tab_state);
    for (int i = 15; i < 25; ++i)
        QVERIFY2(!w.actions().reg[i]->isVisible(), qPrintable(w.actions().reg[i]->objectName()));
    QCOMPARE(w.actions().reg[0]->text(), GetCaption(tio_AT_RPM));
    QCOMPARE(w.actions().reg[14]->text(), GetCaption(tio_AT__0xA));
    QVERIFY(!w.actions().actActiveTest->isEnabled());
    QVERIFY(h.log().contains(QStringLiteral("Открываю порт DEMO")));
    QVERIFY(testPort(w.engine()).IsOpen()); // re-opened

    QTRY_VERIFY_WITH_TIMEOUT(h.log().contains(kReady), kIdentifyMs);
    QVERIFY(w.actions().actStart->isEnabled());
    QVERIFY(!w.actions().actActiveTest->isEnabled()); // the A/T ECU has no active tests

    // Back to the engine: the buttons come back.
    w.actions().act_ecuKA24->trigger();
    QCOMPARE(testSession(w.engine()).ecu.Profile, uint8_t(ProfileKA24E));
    QTRY_VERIFY_WITH_TIMEOUT(h.log().contains(kReady), kIdentifyMs);
    QVERIFY(w.actions().actActiveTest->isEnabled());
    QCOMPARE(w.actions().reg[0]->text(), GetCaption(tio_CAS_Pos));
}

void TestMainWindow::profileChangeWhileBusyIsAppliedLater() {
    Harness h;
    h.writeIni(QStringLiteral("DEMO"), false);
    h.create();
    QTRY_VERIFY(h.startupDone());
    Tf_Kamet& w = *h.w;
    testSession(w.engine()).proto.BusyCounter = 1; // an exchange is running
    w.actions().act_ecuKA24->trigger();
    QCOMPARE(testSession(w.engine()).ecu.Profile, uint8_t(ProfileDefault));
    QVERIFY(w.actions().act_ecuDef->isChecked()); // the menu shows what is in force
    testSession(w.engine()).proto.BusyCounter = 0;
    QTRY_COMPARE(testSession(w.engine()).ecu.Profile, uint8_t(ProfileKA24E));
    QVERIFY(w.actions().act_ecuKA24->isChecked());
    QVERIFY(!w.profileChangePending());
}

void TestMainWindow::setReadyActiveTestPerProfile_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("activeTest");
    QTest::newRow("default ready") << QStringLiteral("По умолчанию") << true << true;
    QTest::newRow("KA24E ready") << QStringLiteral("КА24Е") << true << true;
    QTest::newRow("A/T ready") << QStringLiteral("A/T ECU") << true << false;
    QTest::newRow("default not ready") << QStringLiteral("По умолчанию") << false << false;
}

void TestMainWindow::setReadyActiveTestPerProfile() {
    QFETCH(QString, type);
    QFETCH(bool, ready);
    QFETCH(bool, activeTest);
    Harness h;
    h.writeIni(QStringLiteral("DEMO"), false, type);
    h.create();
    QTRY_VERIFY(h.startupDone());
    h.w->actions().act_bug_init->trigger(); // the register list action is hidden until then
    h.w->SetReady(ready);
    QCOMPARE(h.w->actions().actActiveTest->isEnabled(), activeTest);
    QCOMPARE(h.w->actions().actStart->isEnabled(), ready);
    QCOMPARE(h.w->actions().actECUreglist->isEnabled(), ready);
    QVERIFY(!h.w->actions().actStop->isEnabled());
    QCOMPARE(h.w->actions().reg[20]->isVisible(), type != QStringLiteral("A/T ECU"));
}

void TestMainWindow::diagnosticTabAndSetReadyFalse() {
    Harness h;
    h.writeIni(QStringLiteral("DEMO"), false);
    h.create();
    QTRY_VERIFY(h.startupDone());
    Tf_Kamet& w = *h.w;

    // Not ready: the window is made, nothing is read.
    w.actions().actViewErrorList->setEnabled(true);
    w.actions().actViewErrorList->trigger();
    QCOMPARE(w.controls().pc_main->currentWidget(), w.controls().tab_get_error);
    QVERIFY(h.diag);
    QCOMPARE(h.diag->refreshes, 0);

    // Ready: showing the tab reads the codes.
    w.controls().pc_main->setCurrentWidget(w.controls().tab_state);
    w.SetReady(true);
    w.actions().actViewErrorList->trigger();
    QCOMPARE(h.diag->refreshes, 1);

    // The link going away while the tab is shown falls back to Статус.
    w.SetReady(false);
    QCOMPARE(w.controls().pc_main->currentWidget(), w.controls().tab_state);
}

void TestMainWindow::testModeClearsBoardAndRestoresScheme() {
    Harness h;
    h.writeIni(QStringLiteral("DEMO"), false);
    h.create();
    QTRY_VERIFY(h.startupDone());
    Tf_Kamet& w = *h.w;
    h.look->scheme = QStringLiteral("mine.ipa");
    w.SetReady(true);
    w.actions().actViewMonitor->trigger();

    w.actions().actActiveTest->trigger();
    QVERIFY(w.actions().actActiveTest->isChecked());
    QVERIFY(w.controls().pa_atest->isVisible());
    QVERIFY(w.f_atest());
    QCOMPARE(h.board->clears, 1);
    QCOMPARE(w.schemeBeforeTest(), QStringLiteral("mine.ipa"));
    QCOMPARE(testSession(w.engine()).proto.BusyCounter, 0);
    grabTab(w, w.controls().tab_monitor, QStringLiteral("tab_monitor_testmode"));

    w.actions().actActiveTest->trigger();
    QVERIFY(!w.actions().actActiveTest->isChecked());
    QVERIFY(!w.controls().pa_atest->isVisible());
    QCOMPARE(h.look->selected, QStringList{QStringLiteral("mine.ipa")});
    QVERIFY(w.schemeBeforeTest().isEmpty());
    QCOMPARE(testSession(w.engine()).proto.BusyCounter, 0);
}

void TestMainWindow::closingWritesSettings() {
    Harness h;
    h.writeIni(QStringLiteral("DEMO"), false);
    h.create();
    QTRY_VERIFY(h.startupDone());
    h.w->actions().act_ecuKA24->trigger();
    h.w->SetRowText(QStringLiteral("dxi_port"), QStringLiteral("COM3"));
    QFile::remove(h.iniFile());
    h.w->actions().actExit->trigger();
    QVERIFY(testSession(h.w->engine()).proto.Shutdown);
    QCOMPARE(testSession(h.w->engine()).proto.BusyCounter, 1000);

    QVERIFY(QFile::exists(h.iniFile()));
    kamet::IniStorage ini(h.iniFile());
    QCOMPARE(ini.readString(QStringLiteral("COM\\Port")), QStringLiteral("COM3"));
    QCOMPARE(ini.readString(QStringLiteral("COM\\AutoStart")), QStringLiteral("False"));
    QCOMPARE(ini.readString(QStringLiteral("ECU\\type")), QStringLiteral("КА24Е"));
    QCOMPARE(ini.readString(QStringLiteral("Log\\Interval")), QStringLiteral("1000"));
    QVERIFY(QFile::exists(h.P() + QStringLiteral("system/dock.mem")));
    QVERIFY(QFile::exists(h.P() + QStringLiteral("system/grid.mem")));
    // Code page 1251 on disk.
    QFile f(h.iniFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains(QByteArray("type=\xCA\xC0"
                                            "24"
                                            "\xC5")));
}

void TestMainWindow::actionsAndMenus() {
    Harness h;
    h.writeIni(QStringLiteral("DEMO"), false);
    h.create();
    Tf_Kamet& w = *h.w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Kamet monitor"));
    QCOMPARE(w.minimumSize(), QSize(640, 460));
    QStringList tabs;
    for (int i = 0; i < w.controls().pc_main->count(); ++i)
        tabs << w.controls().pc_main->tabText(i);
    QCOMPARE(tabs, (QStringList{QStringLiteral("Статус"), QStringLiteral("Монитор"),
                                QStringLiteral("Протокол"), QStringLiteral("Диагностика")}));
    // The browser docks at the left or right edge only, can be closed, never floats.
    QCOMPARE(w.controls().lookDock->allowedAreas(),
             Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    QVERIFY(w.controls().lookDock->features().testFlag(QDockWidget::DockWidgetClosable));
    QVERIFY(!w.controls().lookDock->features().testFlag(QDockWidget::DockWidgetFloatable));
    QCOMPARE(w.actions().actExit->shortcut(), QKeySequence(Qt::ALT | Qt::Key_X));
    QCOMPARE(w.actions().actBugReport->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F1));
    QVERIFY(!w.actions().actBugReport->isVisible());
    QVERIFY(!w.actions().actECUreglist->isVisible());
    QVERIFY(w.actions().actColor[1]->isChecked());
    QVERIFY(w.actions().actManagement->isChecked());
    QCOMPARE(w.actions().act_plot_view->iconText(), QStringLiteral("График"));

    w.actions().actColor[7]->trigger();
    QCOMPARE(h.board->theme, 7);
    QVERIFY(w.actions().actColor[7]->isChecked());
    QCOMPARE(w.controls().pc_main->currentWidget(), w.controls().tab_monitor);

    QVERIFY(w.actions().act_bug_init->isVisible());
    w.actions().act_bug_init->trigger();
    QVERIFY(w.actions().actBugReport->isVisible());
    QVERIFY(w.actions().actECUreglist->isVisible());
    QVERIFY(!w.actions().act_bug_init->isVisible());
}

void TestMainWindow::actionTexts_data() {
    // Caption, the hint a bar button shows (empty: not pinned) and the shortcut, which must be
    // exactly the listed one: a stray key steals a combination from the focused widget.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("shortcut");
    auto row = [](const char* name, const QString& caption, const QString& hint = {},
                  const char* shortcut = "") {
        QTest::newRow(name) << QString::fromLatin1(name) << caption << hint
                            << QString::fromLatin1(shortcut);
    };
    row("actExit", QStringLiteral("Выход"), QStringLiteral("Завершить работу программы"), "Alt+X");
    row("actFont", QStringLiteral("Шрифт..."));
    row("actAbout", QStringLiteral("О программе..."));
    row("actConnect", QStringLiteral("Подключить порт"), QStringLiteral("Подключить порт"));
    row("actDisConnect", QStringLiteral("Отключить порт"), QStringLiteral("Отключить порт"));
    row("actStart", QStringLiteral("Старт"), QStringLiteral("Старт: начать мониторинг (F5)"), "F5");
    row("actStop", QStringLiteral("СТОП"),
        QStringLiteral("СТОП: остановить мониторинг и сохранить протокол (F6)"), "F6");
    row("actMaxMinReset", QStringLiteral("Сброс указателей MAX-MIN"),
        QStringLiteral("Сброс указателей MAX-MIN"));
    row("act_plot_view", QStringLiteral("Показать график"), QStringLiteral("График"), "Alt+G");
    row("actActiveTest", QStringLiteral("Активные тесты"), QStringLiteral("Активные тесты"),
        "Alt+A");
    row("actPanelSave", QStringLiteral("Сохранить панель"), QStringLiteral("Сохранить панель"));
    row("actManagement", QStringLiteral("Управление"), QStringLiteral("Управление"), "Alt+O");
    row("actLogSaveAs", QStringLiteral("Сохранить как..."));
    row("actLogSave", QStringLiteral("Сохранить как..."));
    row("actLogOpen", QStringLiteral("Открыть протокол"));
    row("actErrorListRefresh", QStringLiteral("Обновить"));
    row("actErrorListClear", QStringLiteral("Сбросить"));
    row("actViewStatus", QStringLiteral("Статус и настройки"));
    row("actViewMonitor", QStringLiteral("Монитор"));
    row("actViewLog", QStringLiteral("Протокол"), {}, "Alt+L");
    row("actViewErrorList", QStringLiteral("Диагностика"), QStringLiteral("Диагностика"));
    row("actECUreglist", QStringLiteral("Список доступных параметров"));
    row("act_bug_init", QStringLiteral("Включить систему отчета об ошибках"));
    row("actBugReport", QStringLiteral("Старт"), QStringLiteral("Старт"), "Ctrl+Shift+F1");
    row("act_ecuDef", QStringLiteral("ECU по умолчанию"));
    row("act_ecuKA24", QStringLiteral("ECU KA24"));
    row("act_ecuAT", QStringLiteral("ECU A/T"));
    row("actColor1", QStringLiteral("Пользователя"));
    row("actColor2", QStringLiteral("Стандарт"));
    row("actColor3", QStringLiteral("Серый"), QStringLiteral("Серый"));
    row("actColor4", QStringLiteral("Белый"));
    row("actColor5", QStringLiteral("Черный"));
    row("actColor6", QStringLiteral("Зеленый"));
    row("actColor7", QStringLiteral("Коричневый"));
    row("actColor8", QStringLiteral("Ночь"));
    row("actColorPanel", QStringLiteral("Дополнительно..."), QStringLiteral("Дополнительно"));
}

void TestMainWindow::actionTexts() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    QFETCH(QString, shortcut);
    Harness h;
    h.writeIni(QStringLiteral("DEMO"), false);
    h.create();
    auto* a = h.w->findChild<QAction*>(name);
    QVERIFY2(a, qPrintable(name));
    QCOMPARE(a->text(), caption);
    if (!hint.isEmpty()) QCOMPARE(a->toolTip(), hint);
    QCOMPARE(a->shortcut(), QKeySequence(shortcut, QKeySequence::PortableText));
}

// Every key of the window does one thing: no two actions or shortcuts share a key, and F5 and F6
// start and stop monitoring from whatever tab has the focus.
void TestMainWindow::startStopKeys() {
    Harness h;
    QVERIFY(h.readyOnDemo());
    QMap<QString, QString> owner;
    for (QAction* a : h.w->findChildren<QAction*>())
        for (const QKeySequence& k : a->shortcuts()) {
            const QString key = k.toString(QKeySequence::PortableText);
            QVERIFY2(!owner.contains(key), qPrintable(key + QLatin1Char(' ') + owner.value(key) +
                                                      QLatin1Char(' ') + a->objectName()));
            owner.insert(key, a->objectName());
        }
    for (QShortcut* s : h.w->findChildren<QShortcut*>()) {
        const QString key = s->key().toString(QKeySequence::PortableText);
        // The report's own shortcut stands in for its action while that is hidden.
        if (owner.value(key) != QLatin1String("actBugReport"))
            QVERIFY2(!owner.contains(key), qPrintable(key));
    }
    h.w->actions().actViewStatus->trigger();
    h.w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.w.get()));
    QTest::keyClick(h.w.get(), Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(h.w->windowState(), WindowState::Streaming, 10000);
    QTest::keyClick(h.w.get(), Qt::Key_F6);
    QTRY_COMPARE_WITH_TIMEOUT(h.w->windowState(), WindowState::Ready, 10000);
}

void TestMainWindow::toolbarLayout_data() {
    // What each tab's bar shows, "-" for a group line; hidden items take their line with them.
    QTest::addColumn<QString>("bar");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("reportOn");
    QTest::addColumn<QStringList>("shown");
    const QString engine = QStringLiteral("По умолчанию");
    const QString at = QStringLiteral("A/T ECU");
    auto regs = [](int from, int to) {
        QStringList l;
        for (int i = from; i <= to; ++i)
            l << QStringLiteral("reg%1").arg(i);
        return l;
    };
    const QStringList toolsHead{"actStart",       "actStop",      "-", "actActiveTest", "-",
                                "actMaxMinReset", "act_plot_view"};
    QTest::newRow("Статус, report off")
        << "tbStatus" << engine << false
        << QStringList{"actConnect", "actDisConnect", "-", "actStart", "actStop"};
    QTest::newRow("Статус, report on")
        << "tbStatus" << engine << true
        << QStringList{"actConnect", "actDisConnect", "-", "actStart",     "actStop",
                       "-",          "actBugReport",  "-", "actECUreglist"};
    QTest::newRow("Инструменты, engine")
        << "tbTools" << engine << true
        << toolsHead + regs(1, 21) + QStringList{"-", "reg22",         "-",     "reg23",
                                                 "-", "reg24",         "reg25", "actPanelSave",
                                                 "-", "actManagement", "-",     "actBugReport"};
    QTest::newRow("Инструменты, A/T, report off")
        << "tbTools" << at << false
        << toolsHead + regs(1, 15) + QStringList{"actPanelSave", "-", "actManagement"};
    QTest::newRow("Протокол") << "tbLog" << engine << true
                              << QStringList{"actStart", "actStop",      "-", "actLogSaveAs",
                                             "-",        "actLogReplay", "-", "actManagement",
                                             "-",        "actBugReport"};
    QTest::newRow("Диагностика") << "tbDiag" << engine << true
                                 << QStringList{
                                        "actStop",           "-", "actErrorListRefresh", "-",
                                        "actErrorListClear", "-", "actBugReport"};
}

void TestMainWindow::toolbarLayout() {
    QFETCH(QString, bar);
    QFETCH(QString, type);
    QFETCH(bool, reportOn);
    QFETCH(QStringList, shown);
    Harness h;
    h.writeIni(QStringLiteral("DEMO"), false, type);
    h.create();
    QTRY_VERIFY(h.startupDone());
    if (reportOn) h.w->actions().act_bug_init->trigger();
    auto* tb = h.w->findChild<QToolBar*>(bar);
    QVERIFY(tb);
    QStringList actual;
    for (QAction* a : tb->actions()) {
        if (a->isVisible()) actual << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    }
    QCOMPARE(actual, shown);
}

void TestMainWindow::stopDuringStreamStart_data() {
    // СТОП pressed while Start is still asking the ECU for its registers: at once (inside the
    // stop that precedes the request list) and a little later (between register requests).
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("registers");
    QTest::newRow("at once, 2 registers") << 0 << 2;
    QTest::newRow("at once, 12 registers") << 0 << 12;
    QTest::newRow("20 ms, 2 registers") << 20 << 2;
    QTest::newRow("20 ms, 12 registers") << 20 << 12;
    QTest::newRow("60 ms, 12 registers") << 60 << 12;
}

// However the two overlap, the end is the stopped state the window shows: no ECU stream left
// running behind it, the board in design mode, Start available again.
void TestMainWindow::stopDuringStreamStart() {
    QFETCH(int, delay);
    QFETCH(int, registers);
    Harness h;
    QVERIFY(h.readyOnDemo());
    Tf_Kamet& w = *h.w;
    KametSession& s = testSession(w.engine());
    h.board->wanted = std::min(registers, s.proto.StreamCapacity);

    bool stopped = false;
    QTimer::singleShot(delay, &w, [&] {
        stopped = true;
        w.actions().actStop->trigger();
    });
    w.actions().actStart->trigger();
    QTRY_VERIFY(stopped);
    QTRY_COMPARE_WITH_TIMEOUT(s.proto.BusyCounter, 0, 3000);
    QTest::qWait(600); // a stream left running would be delivering frames by now

    QCOMPARE(s.ecu.State, uint8_t(sst_Idle));
    QCOMPARE(s.frames.FrameLength, 0);
    QVERIFY(!h.board->displaying);
    QVERIFY(w.actions().actStart->isEnabled());
    QVERIFY(!w.actions().actStop->isEnabled());
    QVERIFY(w.actions().act_ecuAT->isEnabled());
    const uint32_t lastRx = s.ring.lastRxTick();
    QTest::qWait(300);
    QCOMPARE(s.ring.lastRxTick(), lastRx); // the line is quiet

    // And the next run starts normally.
    w.actions().actStart->trigger();
    QCOMPARE(s.ecu.State, uint8_t(sst_Streaming));
    QVERIFY(h.board->displaying);
    w.actions().actStop->trigger();
}

void TestMainWindow::linkGoneWhileStreaming_data() {
    QTest::addColumn<bool>("killSim");
    QTest::newRow("Disconnect pressed") << false;
    QTest::newRow("kamet-sim killed, the pty vanishes") << true;
}

// The run ends with the link: everything that Start locked is free again (profile menu,
// "Управление", the rows), nothing is left to stop, and the port can be opened anew.
void TestMainWindow::linkGoneWhileStreaming() {
#ifndef KAMET_SIM_PATH
    QSKIP("kamet-sim is not built");
#else
    QFETCH(bool, killSim);
    Harness h;
    QProcess sim;
    QString port = QStringLiteral("DEMO");
    if (killSim) {
        port = h.P() + QStringLiteral("kamet-tty");
        sim.start(QStringLiteral(KAMET_SIM_PATH), {QStringLiteral("--link"), port});
        QVERIFY2(sim.waitForStarted(5000), qPrintable(sim.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(port), 5000);
    }
    h.writeIni(port, true);
    h.create();
    QTRY_VERIFY_WITH_TIMEOUT(h.log().contains(kReady), kIdentifyMs);
    Tf_Kamet& w = *h.w;
    h.board->wanted = 4;
    w.actions().actStart->trigger();
    QTRY_VERIFY(testSession(w.engine()).ring.lastRxTick() != 0 && h.board->displaying);
    QVERIFY(!w.actions().actManagement->isEnabled());

    if (killSim) {
        sim.kill();
        QVERIFY(sim.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!testPort(w.engine()).IsOpen(), 5000);
        QVERIFY(h.log().contains(QStringLiteral("Связь с адаптером потеряна")));
    } else {
        w.actions().actDisConnect->trigger();
        QVERIFY(!testPort(w.engine()).IsOpen());
    }
    QCOMPARE(testSession(w.engine()).ecu.State, uint8_t(sst_Idle));
    QCOMPARE(testSession(w.engine()).proto.BusyCounter, 0);
    QVERIFY(!h.board->displaying);
    QVERIFY(!w.actions().actStart->isEnabled());
    QVERIFY(!w.actions().actStop->isEnabled());
    QVERIFY(w.actions().actConnect->isEnabled());
    QVERIFY(!w.actions().actDisConnect->isEnabled());
    QVERIFY(!w.StreamRowsReadOnly());
    for (QAction* a : {w.actions().act_ecuDef, w.actions().act_ecuKA24, w.actions().act_ecuAT})
        QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
    QVERIFY(w.actions().actManagement->isEnabled());

    // The menu's profile choice works straight away.
    w.actions().act_ecuKA24->trigger();
    QCOMPARE(testSession(w.engine()).ecu.Profile, uint8_t(ProfileKA24E));
    if (killSim) {
        sim.start(
            QStringLiteral(KAMET_SIM_PATH),
            {QStringLiteral("--link"), port, QStringLiteral("--profile"), QStringLiteral("ka24e")});
        QVERIFY2(sim.waitForStarted(5000), qPrintable(sim.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(port), 5000);
    }
    w.actions().actConnect->trigger();
    // (After a lost link the old status log is still there; readiness is what counts.)
    QTRY_VERIFY_WITH_TIMEOUT(w.actions().actStart->isEnabled(), kIdentifyMs);
    QCOMPARE(testSession(w.engine()).ecu.State, uint8_t(sst_Ready));
    h.w.reset();
    if (killSim) {
        sim.terminate();
        QVERIFY(sim.waitForFinished(5000));
    }
#endif
}

void TestMainWindow::closeInsideAnExchange_data() {
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<int>("delay");
    QTest::newRow("identifying, adapter answer") << false << 0;
    QTest::newRow("identifying, register probes") << false << 300;
    QTest::newRow("identifying, capacity") << false << 1500;
    QTest::newRow("СТОП waiting for the acknowledgement") << true << 0;
}

// The user closes the window while an exchange waits for the ECU (the program frees the window
// only once its event loop has returned): the close and the exchange under it end promptly, and
// the window is destroyed cleanly afterwards.
void TestMainWindow::closeInsideAnExchange() {
    QFETCH(bool, streaming);
    QFETCH(int, delay);
    Harness h;
    h.writeIni(QStringLiteral("DEMO"), streaming);
    h.create();
    Tf_Kamet& w = *h.w;
    KametSession& s = testSession(w.engine());
    if (streaming) {
        QTRY_VERIFY_WITH_TIMEOUT(h.log().contains(kReady), kIdentifyMs);
        w.actions().actStart->trigger();
        QTest::qWait(300);
    } else {
        QTRY_VERIFY(h.startupDone());
        w.actions().actConnect->trigger();
    }
    bool closed = false;
    QTimer::singleShot(delay, &w, [&] {
        w.close();
        closed = true;
    });
    if (streaming) w.actions().actStop->trigger(); // the close comes in while СТОП waits for 0xCF
    QTRY_VERIFY(closed);
    QTRY_VERIFY_WITH_TIMEOUT(!s.proto.IdentifyGuard && !s.proto.ReplyTickGuard, 3000);
    QVERIFY(s.proto.Shutdown);
    QVERIFY(!w.isVisible());
    h.w.reset();
}

QTEST_MAIN(TestMainWindow)
// Start pressed while the reply tick's stop (state ready) waits for its acknowledgement: the start
// must not interleave with the stop, or the stop restores "ready" over a stream the window shows.
void TestMainWindow::startWhileReplyTickStops() {
    Harness h;
    QVERIFY(h.readyOnDemo());
    Tf_Kamet& w = *h.w;
    KametSession& s = testSession(w.engine());
    QCOMPARE(s.ecu.State, uint8_t(sst_Ready));

    int busyAtClick = -1;
    QTimer::singleShot(0, &w, [&] {
        busyAtClick = s.proto.BusyCounter;
        w.actions().actStart->trigger();
    });
    s.ring.RestartQuiet(); // the line looks busy: the stop is sent and awaited
    testSearch(w.engine()).ReplyTick();
    QTRY_VERIFY(busyAtClick >= 0);
    QVERIFY(busyAtClick > 0); // the click came inside the stop's wait
    QTRY_COMPARE(s.proto.BusyCounter, 0);

    // The window and the link agree: ready, not streaming.
    QCOMPARE(s.ecu.State, uint8_t(sst_Ready));
    QVERIFY(!w.actions().actStop->isEnabled());
    QVERIFY(w.actions().actStart->isEnabled());
    QVERIFY(!h.board->displaying);

    // A start once the stop is over runs.
    w.actions().actStart->trigger();
    QCOMPARE(s.ecu.State, uint8_t(sst_Streaming));
    QVERIFY(w.actions().actStop->isEnabled());
    w.actions().actStop->trigger();
}

// Start pressed while a fault-code read waits for the ECU's reply: the read owns the link, so the
// start is refused rather than run inside the read (which would end by stopping the ECU under a
// window that shows streaming).
void TestMainWindow::startInsideFaultRead() {
    Harness h;
    QVERIFY(h.readyOnDemo());
    Tf_Kamet& w = *h.w;
    KametSession& s = testSession(w.engine());
    KametEngine& engine = w.engine();

    bool clicked = false;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The reply wait: the read holds the link, no stop is waiting inside it.
        if (clicked || !engine.exchangeBusy() || s.proto.BusyCounter != 0) return;
        poll.stop();
        clicked = true;
        w.actions().actStart->trigger();
    });
    poll.start();
    engine.readFaultCodes({});
    poll.stop();
    QVERIFY(clicked);
    QCOMPARE(s.ecu.State, uint8_t(sst_Ready));
    QVERIFY(!w.actions().actStop->isEnabled());
    QVERIFY(w.actions().actStart->isEnabled());
    QVERIFY(!h.board->displaying);

    w.actions().actStart->trigger();
    QCOMPARE(s.ecu.State, uint8_t(sst_Streaming));
    w.actions().actStop->trigger();
}

void TestMainWindow::altAReachesActiveTest() {
    Harness h;
    h.writeIni(QStringLiteral("DEMO"), false);
    h.create();
    Tf_Kamet& w = *h.w;
    w.SetReady(true);
    w.controls().pc_main->setCurrentWidget(w.controls().tab_monitor);
    QVERIFY(w.actions().actActiveTest->isEnabled());
    QVERIFY(!w.actions().actActiveTest->isChecked());
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_A, Qt::AltModifier);
    QTRY_VERIFY(w.actions().actActiveTest->isChecked());
    QVERIFY(w.controls().pa_atest->isVisible());
}

// The add buttons carry the parameter's long caption and, for the kinds that have one, its image.
void TestMainWindow::addButtonsShowCaptionAndImage() {
    Harness h;
    h.writeIni(QStringLiteral("DEMO"), false);
    h.create();
    QTRY_VERIFY(h.startupDone()); // the buttons are bound with the profile at start-up
    Tf_Kamet& w = *h.w;
    auto* bar = w.controls().tab_monitor->findChild<QToolBar*>(QStringLiteral("tbTools"));
    QVERIFY(bar);
    for (int i = 0; i < 25; ++i) {
        QAction* a = w.actions().reg[i];
        const auto kind = TTypeIOPanel(a->data().toInt());
        QVERIFY(kind != tio_None);
        QCOMPARE(a->iconText(), GetCaption(kind));
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
        QVERIFY2(button, qPrintable(a->objectName()));
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        const bool image = kind == tio_0x13 || kind == tio_0x1E || kind == tio_0x21 ||
                           kind == tio_calc_FuelHour || kind == tio_calc_Fuel100;
        QCOMPARE(!a->icon().isNull(), image);
    }
}

void TestMainWindow::fontDialogOffersEightToFourteen() {
    Harness h;
    h.writeIni(QStringLiteral("DEMO"), false);
    h.create();
    Tf_Kamet& w = *h.w;
    QStringList sizes;
    QTimer::singleShot(0, &w, [&] {
        auto* dialog = w.findChild<QFontDialog*>();
        QVERIFY(dialog);
        for (QListView* view : dialog->findChildren<QListView*>()) {
            auto* model = qobject_cast<QStringListModel*>(view->model());
            if (model && !model->stringList().isEmpty() && model->stringList().first().toInt() > 0)
                sizes = model->stringList();
        }
        dialog->reject();
    });
    w.actions().actFont->trigger();
    QCOMPARE(sizes, (QStringList{"8", "9", "10", "11", "12", "14"}));
}

// What a new user sees first on a 1280x800 screen: the board has room for the default 800x600
// scheme, the settings names show whole, a device path shows whole in the port panel.
void TestMainWindow::firstLook() {
    Harness h;
    h.writeIni(QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
               false);
    h.create();
    Tf_Kamet& w = *h.w;
    QVERIFY(w.width() <= 1280 && w.frameGeometry().height() <= 800);
    w.controls().pc_main->setCurrentWidget(w.controls().tab_monitor);
    QCoreApplication::processEvents();
    QVERIFY2(w.controls().paIA->width() >= 800 && w.controls().paIA->height() >= 600,
             qPrintable(QStringLiteral("%1x%2")
                            .arg(w.controls().paIA->width())
                            .arg(w.controls().paIA->height())));

    w.controls().pc_main->setCurrentWidget(w.controls().tab_state);
    QCoreApplication::processEvents();
    QAbstractItemView* tree = w.findChild<QTreeView*>();
    QVERIFY(tree);
    auto* header = w.findChild<QTreeView*>()->header();
    QVERIFY2(
        header->sectionSize(0) >= tree->sizeHintForColumn(0),
        qPrintable(
            QStringLiteral("%1 < %2").arg(header->sectionSize(0)).arg(tree->sizeHintForColumn(0))));

    const QString path = w.RowText(QStringLiteral("dxi_port"));
    w.PortOpened(path);
    auto* bar = w.findChild<kamet::KametStatusBar*>();
    QVERIFY(bar);
    QFrame* panel = bar->panel(kamet::KametStatusBar::PanelPort);
    auto* label = panel->findChild<QLabel*>();
    QCOMPARE(label->text(), path);
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(path));
}

// How each window state is reached for real, through the actions and the DEMO link.
enum class Reach { NoPort, Searching, Ready, Streaming, TestMode, Exchange, Replay };

void TestMainWindow::windowStates_data() {
    QTest::addColumn<int>("reach");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("enabled"); // of the key actions below; the others disabled
    QTest::addColumn<bool>("rowsLocked");
    const QStringList alwaysFree{QStringLiteral("act_ecuDef"), QStringLiteral("actManagement"),
                                 QStringLiteral("actLogOpen")};
    const QString replay = QStringLiteral("actLogReplay");
    QTest::newRow("no port") << int(Reach::NoPort) << int(WindowState::NoPort)
                             << (QStringList{QStringLiteral("actConnect"), replay} + alwaysFree)
                             << false;
    QTest::newRow("searching") << int(Reach::Searching) << int(WindowState::Searching)
                               << (QStringList{QStringLiteral("actDisConnect"), replay} +
                                   alwaysFree)
                               << false;
    const QStringList ready =
        QStringList{QStringLiteral("actDisConnect"),    QStringLiteral("actStart"),
                    QStringLiteral("actViewErrorList"), QStringLiteral("actErrorListRefresh"),
                    QStringLiteral("actActiveTest"),    QStringLiteral("actECUreglist")} +
        alwaysFree;
    QTest::newRow("ready") << int(Reach::Ready) << int(WindowState::Ready)
                           << ready + QStringList{replay} << false;
    QTest::newRow("streaming") << int(Reach::Streaming) << int(WindowState::Streaming)
                               << QStringList{QStringLiteral("actDisConnect"),
                                              QStringLiteral("actStop"),
                                              QStringLiteral("actActiveTest"),
                                              QStringLiteral("actECUreglist")}
                               << true;
    QTest::newRow("test mode") << int(Reach::TestMode) << int(WindowState::TestMode) << ready
                               << false;
    QTest::newRow("exchange") << int(Reach::Exchange) << int(WindowState::Exchange)
                              << QStringList{QStringLiteral("actDisConnect"),
                                             QStringLiteral("actViewErrorList"),
                                             QStringLiteral("actECUreglist"),
                                             QStringLiteral("actManagement"),
                                             QStringLiteral("actLogOpen")}
                              << false;
    // Nothing of the ECU's while a saved log plays; opening the port is the way back.
    QTest::newRow("replay") << int(Reach::Replay) << int(WindowState::Replay)
                            << QStringList{QStringLiteral("actConnect"),
                                           QStringLiteral("actManagement"),
                                           QStringLiteral("actLogOpen"), replay}
                            << false;
}

// For each state the window can be in, reached the way a user gets there: which of the key
// actions it offers.
void TestMainWindow::windowStates() {
    QFETCH(int, reach);
    QFETCH(int, state);
    QFETCH(QStringList, enabled);
    QFETCH(bool, rowsLocked);
    const auto how = Reach(reach);
    Harness h;
    const bool connected = how != Reach::NoPort && how != Reach::Searching;
    h.writeIni(QStringLiteral("DEMO"), connected);
    h.create();
    Tf_Kamet& w = *h.w;
    const MainActions& a = w.actions();
    a.act_bug_init->trigger(); // the register list action is hidden until then
    if (connected) {
        QTRY_VERIFY_WITH_TIMEOUT(h.log().contains(kReady), kIdentifyMs);
    } else {
        QTRY_VERIFY(h.startupDone());
    }
    switch (how) {
    case Reach::Searching:
        a.actConnect->trigger(); // identification runs on the link's timers, later
        break;
    case Reach::Streaming:
        h.board->wanted = 2;
        a.actStart->trigger();
        break;
    case Reach::TestMode:
        a.actActiveTest->trigger();
        break;
    case Reach::Exchange:
        w.SetChildExchange(true); // what the fault-code window says while it reads
        break;
    case Reach::Replay: {
        const QString log = h.dir.filePath(QStringLiteral("trip.csv"));
        QFile f(log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kamet::toCp1251(
            QStringLiteral("Таймер;Тахометр\r\n00:00:00:000;800\r\n00:00:01:000;900\r\n")));
        f.close();
        QVERIFY(w.OpenReplay(log));
        QVERIFY(!w.engine().portIsOpen());
        break;
    }
    default:
        break;
    }
    QCOMPARE(int(w.windowState()), state);
    const QList<QAction*> key{a.actConnect,        a.actDisConnect,    a.actStart,
                              a.actStop,           a.actViewErrorList, a.actErrorListRefresh,
                              a.actErrorListClear, a.actActiveTest,    a.actECUreglist,
                              a.act_ecuDef,        a.act_ecuKA24,      a.act_ecuAT,
                              a.actManagement,     a.actLogOpen,       a.actLogReplay};
    QStringList got;
    for (QAction* action : key)
        if (action->isEnabled()) got << action->objectName();
    // The refresh and clear, and the three profiles, go together.
    QStringList want = enabled;
    if (want.contains(QStringLiteral("actErrorListRefresh")))
        want << QStringLiteral("actErrorListClear");
    if (want.contains(QStringLiteral("act_ecuDef")))
        want << QStringLiteral("act_ecuKA24") << QStringLiteral("act_ecuAT");
    got.sort();
    want.sort();
    QCOMPARE(got, want);
    QCOMPARE(w.StreamRowsReadOnly(), rowsLocked);
    if (how == Reach::Streaming) a.actStop->trigger();
}

// While a fault-code read holds the link nothing else may start an exchange: neither a run, nor
// test mode, nor a profile switch; when it ends the window is ready again.
void TestMainWindow::exchangeHoldsBackOtherExchanges() {
    Harness h;
    QVERIFY(h.readyOnDemo());
    Tf_Kamet& w = *h.w;
    const MainActions& a = w.actions();
    KametSession& s = testSession(w.engine());
    h.board->wanted = 2;

    w.SetChildExchange(true);
    a.actStart->trigger();
    a.actActiveTest->trigger();
    a.act_ecuKA24->trigger();
    QCOMPARE(s.ecu.State, uint8_t(sst_Ready));
    QCOMPARE(h.board->starts, 0);
    QVERIFY(!a.actActiveTest->isChecked());
    QVERIFY(!w.f_atest());
    QCOMPARE(s.ecu.Profile, uint8_t(ProfileDefault));
    // A direct call (another window's Start) is refused as well.
    w.Start();
    QCOMPARE(h.board->starts, 0);

    w.SetChildExchange(false);
    QCOMPARE(w.windowState(), WindowState::Ready);
    a.actStart->trigger();
    QCOMPARE(s.ecu.State, uint8_t(sst_Streaming));
    QCOMPARE(w.windowState(), WindowState::Streaming);
    a.actStop->trigger();
    QCOMPARE(w.windowState(), WindowState::Ready);
}

// The engine says when the ECU starts and stops streaming, once each, whoever sent the command:
// the window's Start and Stop, a start sent past the window (as the active-test runner does),
// and a link closed under a stream. The window shows a stream it did not start as a run it can
// stop.
void TestMainWindow::streamSignalsWhoeverAsks() {
    Harness h;
    QVERIFY(h.readyOnDemo());
    Tf_Kamet& w = *h.w;
    const MainActions& a = w.actions();
    KametSession& s = testSession(w.engine());
    QSignalSpy started(&w.engine(), &KametEngine::streamStarted);
    QSignalSpy stopped(&w.engine(), &KametEngine::streamStopped);
    h.board->wanted = 2;

    a.actStart->trigger();
    QCOMPARE(started.size(), 1);
    QCOMPARE(stopped.size(), 0);
    a.actStop->trigger();
    QCOMPARE(started.size(), 1);
    QCOMPARE(stopped.size(), 1);

    // Past the window: the ECU streams, and the window offers СТОП for it.
    QVERIFY(BuildFrameLayout(s));
    StartStream(s, testPort(w.engine()), false, 1000);
    QCOMPARE(s.ecu.State, uint8_t(sst_Streaming));
    QCOMPARE(started.size(), 2);
    QCOMPARE(w.windowState(), WindowState::Streaming);
    QVERIFY(a.actStop->isEnabled());
    QVERIFY(!a.actStart->isEnabled());
    a.actStop->trigger();
    QCOMPARE(stopped.size(), 2);
    QCOMPARE(s.ecu.State, uint8_t(sst_Idle));
    QCOMPARE(w.windowState(), WindowState::Ready);

    // The link closed under a running stream ends it too.
    a.actStart->trigger();
    QCOMPARE(started.size(), 3);
    a.actDisConnect->trigger();
    QCOMPARE(stopped.size(), 3);
    QCOMPARE(w.windowState(), WindowState::NoPort);
    QVERIFY(!s.proto.StreamOn);
}

// A child window that throws does not stop the identification that calls it: the failure is
// counted, said once in the status log, and the link becomes ready regardless.
void TestMainWindow::failingChildWindowIsReportedOnce() {
    Harness h;
    QVERIFY(h.readyOnDemo());
    Tf_Kamet& w = *h.w;
    h.board->failing = true;
    w.actions().actDisConnect->trigger();
    w.actions().actConnect->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(h.log().contains(kReady), kIdentifyMs);
    QVERIFY(w.actions().actStart->isEnabled());
    QCOMPARE(testSession(w.engine()).proto.ConsumerFailures, uint64_t(1));
    const QString said = QStringLiteral("Сбой окна при обработке данных: refresh broken");
    QCOMPARE(h.log().count(said), 1);

    // The profile switch goes through although the board's kind menu fails on it.
    w.actions().act_ecuKA24->trigger();
    QCOMPARE(testSession(w.engine()).proto.ConsumerFailures, uint64_t(2));
    QCOMPARE(testSession(w.engine()).ecu.Profile, uint8_t(ProfileKA24E));
    QVERIFY(testPort(w.engine()).IsOpen()); // re-opened for the new profile
}

#include "tst_mainwindow.moc"
