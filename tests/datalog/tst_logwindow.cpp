// The data log window: recording through the frame processor, the grid attached on demand, the
// file actions and the shutdown save.

#include "datalog/core/logcsv.h"
#include "datalog/core/logkeep.h"
#include "datalog/logwindow.h"
#include "protocol/fakes.h"
#include "storage/cp1251.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>
#include <unistd.h>

using namespace kamet;

namespace {

// Tests the data log window through a Rig that holds one session on a manual clock, a host made of
// lambdas standing in for the settings rows, the log folder and the warning box, and the window
// itself. Each test starts a run as the main window does, pushes frames into the session's ring
// while advancing the clock, and then checks the row count, the grid model, the enabled actions
// and the bytes written into the temporary folder. The clock advance between frames, set against
// the interval row, decides how many rows a run keeps. readAll returns an empty array for a file
// that cannot be opened, so a missing file compares as empty instead of stopping the test.
QByteArray readAll(const QString& f) {
    QFile file(f);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Members are built in declaration order, so the clock exists before the session takes its
// address. They are destroyed in reverse, so the window goes first, before the session, clock and
// folder it uses.
struct Rig {
    QTemporaryDir dir;
    ManualTick clock{10000};
    KametSession s{&clock};
    // Settings rows the host reads on every call through rowText, so a test that changes the
    // interval or separators before start() changes what the run uses.
    QMap<QString, QString> rows{{"dxi_log_enabled", "True"},
                                {"dxi_log_interval", "100"},
                                {"dxInspectorSeparatorCol", ";"},
                                {"dxInspectorSeparatorDecimal", ","}};
    QStringList warnings;
    bool fieldsFail = false; // the log-field tree throws when asked
    std::unique_ptr<Tf_log> w;

    // Every host lambda captures this, so they stay valid only while this Rig lives; the window,
    // declared last, is destroyed before anything they touch.
    Rig() {
        LogWindowHost h;
        // Both the enabled check and the enable action work on the same row, so a click on the
        // window's button shows up in rows.
        h.isLogEnabled = [this] { return rows.value("dxi_log_enabled") == "True"; };
        h.enableLogging = [this] { rows["dxi_log_enabled"] = "True"; };
        // The folder ends with a slash and the name is fixed, so logFile() names the same file the
        // window writes and reports on its info line.
        h.logDir = [this] { return dir.path() + QLatin1Char('/'); };
        h.logName = [] { return QStringLiteral("kamet_log.csv"); };
        h.rowText = [this](const QString& r) { return rows.value(r); };
        // Throws while fieldsFail is set, so PrepareLog meets a failing field tree; otherwise the
        // leading 0 is followed by the profile's field order.
        h.logFieldKinds = [this] {
            if (fieldsFail) throw std::runtime_error("fields broken");
            std::vector<int> v{0};
            for (TTypeIOPanel k : LogFieldOrder(s.ecu.Profile))
                v.push_back(k);
            return v;
        };
        // Each warning is kept as "caption: text", so tests can count warnings and match their
        // start.
        h.warn = [this](const QString& c, const QString& t) { warnings << c + ": " + t; };
        w = std::make_unique<Tf_log>(s, std::move(h));
        // Only these two items are supported and chosen, which gives the three-column definition
        // that recordsThroughFrameProcessor checks.
        for (TTypeIOPanel k : {tio_CAS_Pos, tio_Coolant_temp}) {
            s.ecu.SetSupported(s.ecu.Item(k), true);
            s.ecu.Item(k)->LogChosen = true;
        }
    }
    QString logFile() const { return dir.filePath(QStringLiteral("kamet_log.csv")); }
    // Start as the main window does: columns, clock, stream layout.
    void start() {
        w->PrepareLog();
        w->StartLogClock();
        streamLayout(s, {0x00, 0x01, 0x08});
    }
    LiveStream live;
    // Each frame is appended at the current time and only then is the clock moved on by gap ms.
    // The first frame of a run is therefore stamped at the run's start, and with the 25 ms default
    // the second is stamped 00:00:00:025. The second byte steps by one per frame so values change
    // a little; it restarts at 0x20 on each call.
    void frames(int n, int gap = 25) {
        for (int i = 0; i < n; ++i) {
            s.ring.append(live({{0x00, 0x20 + i, 0x70}}));
            clock.advance(uint32_t(gap));
        }
    }
};

} // namespace

// Each slot builds its own Rig; the only state shared across slots is the static file dialog hook,
// which saveAsThroughDialog clears again.
class TstLogWindow : public QObject {
    Q_OBJECT
  private slots:
    // Each row names how the state is reached, the LogState expected, and the object names of the
    // actions expected to be enabled; all lists the five file actions.
    void logStates_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("enabled"); // the others disabled
        const QStringList all{"actSaveLog", "actLogSaveAs", "actReadLog", "actDeleteUp",
                              "actDeleteDown"};
        QTest::newRow("fresh") << "fresh" << int(LogState::Empty) << QStringList{"actReadLog"};
        QTest::newRow("run finished") << "finished" << int(LogState::Rows) << all;
        QTest::newRow("run recording") << "recording" << int(LogState::Recording) << QStringList{};
        QTest::newRow("files held, no run")
            << "held" << int(LogState::Held) << QStringList{"actReadLog"};
        // A lost link ends the run without finishing the log: once the main window frees the
        // files, the log can be saved and another one opened.
        QTest::newRow("run ended by a lost link") << "lost" << int(LogState::Rows) << all;
        QTest::newRow("saved log opened") << "opened" << int(LogState::Rows) << all;
        QTest::newRow("empty log opened")
            << "opened empty" << int(LogState::Empty) << QStringList{"actReadLog"};
    }
    // Each state reached the way the main window and the user get there: which actions the
    // window offers, and that they are the table's row for that state.
    void logStates() {
        QFETCH(QString, how);
        QFETCH(int, state);
        QFETCH(QStringList, enabled);
        Rig r;
        // When held is true, the file actions are disabled before the run starts, as the main
        // window does while it holds the files; three frames are then recorded.
        const auto run = [&r](bool held) {
            if (held) r.w->SetFileActionsEnabled(false);
            r.start();
            r.frames(3);
        };
        if (how == "finished") {
            run(true);
            r.w->SetFileActionsEnabled(true);
            r.w->FinishLog();
        } else if (how == "recording") {
            run(true);
        } else if (how == "held") {
            r.w->SetFileActionsEnabled(false);
        } else if (how == "lost") {
            run(true);
            r.w->SetFileActionsEnabled(true);
        } else if (how == "opened") {
            // Files are not held, so FinishLog saves under the settings name and ReadLogFrom reads
            // those three rows back.
            run(false);
            r.w->FinishLog(); // saved under its name
            r.w->ReadLogFrom(r.logFile());
            QCOMPARE(r.w->RowCount(), 3);
        } else if (how == "opened empty") {
            const QString file = r.dir.filePath(QStringLiteral("empty.csv"));
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Only a header line, in the cp1251 encoding the window writes, so the opened log has
            // no rows.
            f.write(toCp1251(QStringLiteral("Таймер;Тахометр\r\n")));
            f.close();
            r.w->ReadLogFrom(file);
        }
        QCOMPARE(int(r.w->state()), state);
        const LogStateRow& row = logStateRow(r.w->state());
        // Each action is checked twice: against the data row's list and against logStateRow, so
        // the window and the state table must agree.
        const std::pair<QAction*, bool> actions[] = {{r.w->actSaveLog, row.save},
                                                     {r.w->actLogSaveAs, row.saveAs},
                                                     {r.w->actReadLog, row.read},
                                                     {r.w->actDeleteUp, row.deleteUp},
                                                     {r.w->actDeleteDown, row.deleteDown}};
        for (const auto& [a, inRow] : actions) {
            QVERIFY2(a->isEnabled() == enabled.contains(a->objectName()),
                     qPrintable(a->objectName()));
            QCOMPARE(a->isEnabled(), inRow);
        }
    }

    void recordsThroughFrameProcessor() {
        Rig r;
        r.start();
        // The info line shows the file that FinishLog will write.
        QCOMPARE(r.w->infoLine()->text(), r.logFile());
        QCOMPARE(r.w->recorder().table().columnDefinition(),
                 QStringLiteral("Таймер:$12;Тахометр:%;Вода t:%"));
        QVERIFY(!r.w->actSaveLog->isEnabled());
        QVERIFY(!r.w->GridAttached());
        r.frames(4);
        QCOMPARE(r.w->RowCount(), 4);
        QVERIFY(!r.w->grid()->model()); // no grid work while another tab shows

        // Attaching builds the model from the rows recorded so far, here four.
        r.w->AttachGrid();
        QAbstractItemModel* m = r.w->grid()->model();
        QVERIFY(m);
        QCOMPARE(m->rowCount(), 4);
        QCOMPARE(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Тахометр"));
        r.frames(2);
        QCOMPARE(m->rowCount(), 6); // rows appear while the tab shows
        QCOMPARE(m->index(1, 0).data().toString(), QStringLiteral("00:00:00:025"));
        // Zero flags in the editable mask mean the grid cannot change recorded values.
        QCOMPARE(m->flags(m->index(0, 0)) & Qt::ItemIsEditable, Qt::ItemFlags());

        r.w->FinishLog();
        QVERIFY(r.w->actSaveLog->isEnabled());
        QVERIFY(r.w->actDeleteDown->isEnabled());
        const QByteArray saved = readAll(r.logFile());
        // Seven lines: the header plus six rows.
        QCOMPARE(saved.count("\r\n"), 7);
        QVERIFY(saved.startsWith(toCp1251(QStringLiteral("Таймер;Тахометр;Вода t\r\n"))));
        // Stopped: frames add nothing, and a second finish writes nothing.
        r.frames(2);
        QCOMPARE(r.w->RowCount(), 6);
        // With the file removed, its absence after the second FinishLog shows that a stopped run
        // writes nothing again.
        QFile::remove(r.logFile());
        r.w->FinishLog();
        QVERIFY(!QFile::exists(r.logFile()));
        // The program opens the log it wrote.
        QFile f(r.logFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(saved);
        f.close();
        r.w->ReadLogFrom(r.logFile());
        QCOMPARE(r.w->RowCount(), 6);
        QCOMPARE(r.w->grid()->model()->rowCount(), 6);
    }

    void cadenceAt1000() {
        Rig r;
        r.rows["dxi_log_interval"] = "1000";
        r.start();
        // Frames arrive from 0 to 2475 ms; at a 1000 ms interval rows fall at 0, 1000 and 2000 ms,
        // giving three rows, the last stamped 00:00:02:000.
        r.frames(100, 25); // 2.5 s of frames
        QCOMPARE(r.w->RowCount(), 3);
        r.w->AttachGrid();
        QCOMPARE(r.w->grid()->model()->index(2, 0).data().toString(),
                 QStringLiteral("00:00:02:000"));
    }

    void secondRunLogsAtOnce() {
        Rig r;
        r.rows["dxi_log_interval"] = "1000";
        r.start();
        // Ten frames cover 0 to 225 ms, all inside the first interval, so only one row is kept,
        // and the clock ends 250 ms after the start.
        r.frames(10, 25);
        QCOMPARE(r.w->RowCount(), 1);
        r.w->FinishLog();
        // A new run 250 ms later: its first frame is due at once, not 1000 ms after the last row.
        r.start();
        // A NextDue of 0 means the new run's first frame is due at once.
        QCOMPARE(r.w->logFeed().NextDue(), 0u);
        r.frames(1);
        QCOMPARE(r.w->RowCount(), 1);
        // The one frame was stamped before frames() advanced the clock by 25 ms, so the next row
        // is due 1000 ms after now minus 25.
        QCOMPARE(r.w->logFeed().NextDue(), r.clock.now() - 25 + 1000);
    }

    void closedWindowIsNotFed() {
        Rig r;
        r.start();
        // Only compared after the window is gone, never dereferenced.
        const LogFeed* feed = &r.w->logFeed();
        QVERIFY(r.s.frames.HasConsumer(feed));
        r.w.reset();
        QVERIFY(!r.s.frames.HasConsumer(feed));
        r.frames(3);                   // decoded with nobody left to log them
        QCOMPARE(r.s.ring.count(), 1); // only the next frame's start is left
        // A zero count shows that removing the window left no consumer behind to fail.
        QCOMPARE(r.s.proto.ConsumerFailures, uint64_t(0));
    }

    // A run whose log cannot be prepared records nothing; the failure is counted as a failing
    // window's is, and the next run records again.
    void failedPrepareIsCounted() {
        Rig r;
        // The throw happens in PrepareLog during start(), and is counted once in ConsumerFailures.
        r.fieldsFail = true;
        r.start();
        QCOMPARE(r.s.proto.ConsumerFailures, uint64_t(1));
        r.frames(3);
        QCOMPARE(r.w->RowCount(), 0);
        r.w->FinishLog();
        r.fieldsFail = false;
        // With the tree working again the next run records both frames, and the failure count
        // stays at one.
        r.start();
        r.frames(2);
        QCOMPARE(r.w->RowCount(), 2);
        QCOMPARE(r.s.proto.ConsumerFailures, uint64_t(1));
    }

    void loggingOffRecordsNothing() {
        Rig r;
        // The host now reports logging as off, so the run keeps no rows however many frames
        // arrive.
        r.rows["dxi_log_enabled"] = "False";
        r.start();
        r.frames(5);
        QCOMPARE(r.w->RowCount(), 0);
    }

    // Five rows are recorded; each case gives the current row before the action, then the row
    // count and current row expected in both the window and the grid.
    void deleteThroughGrid_data() {
        QTest::addColumn<bool>("up");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("currentAfter");
        QTest::newRow("up, first row") << true << 0 << 5 << 0;
        QTest::newRow("up, second row") << true << 1 << 5 << 1;
        QTest::newRow("up, fourth row") << true << 3 << 2 << 0;
        QTest::newRow("down, second row") << false << 1 << 5 << 1;
        QTest::newRow("down, third row") << false << 2 << 3 << 2;
    }
    void deleteThroughGrid() {
        QFETCH(bool, up);
        QFETCH(int, current);
        QFETCH(int, rows);
        QFETCH(int, currentAfter);
        Rig r;
        r.start();
        r.frames(5);
        r.w->FinishLog();
        r.w->AttachGrid();
        r.w->grid()->setCurrentIndex(r.w->grid()->model()->index(current, 0));
        (up ? r.w->actDeleteUp : r.w->actDeleteDown)->trigger();
        QCOMPARE(r.w->RowCount(), rows);
        QCOMPARE(r.w->grid()->model()->rowCount(), rows);
        QCOMPARE(r.w->grid()->currentIndex().row(), currentAfter);
    }

    void refusedFileLeavesWindowUsable() {
        Rig r;
        r.start();
        r.frames(3);
        r.w->FinishLog();
        r.w->AttachGrid();
        const QString bad = r.dir.filePath(QStringLiteral("bad.csv"));
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The length is given because the bytes start with a NUL; a length-less QByteArray would
        // stop at it.
        f.write(QByteArray("\x00\xff garbage\r\n", 12));
        f.close();
        r.w->ReadLogFrom(bad);
        QCOMPARE(r.w->RowCount(), 0);
        QCOMPARE(r.w->grid()->model()->rowCount(), 0);
        // A refused file leaves the log name alone, so the next run still records to the settings
        // name.
        QCOMPARE(r.w->recorder().LogFileName, r.logFile()); // unchanged
        r.start();
        r.frames(2);
        QCOMPARE(r.w->RowCount(), 2);
    }

    void saveAsThroughDialog() {
        Rig r;
        r.start();
        r.frames(3);
        r.w->FinishLog();
        const QString chosen = r.dir.filePath(QStringLiteral("trip.txt"));
        // The hook answers only a save request whose folder is the log folder and whose proposed
        // name is the current log; anything else gets an empty answer, which makes the test fail.
        Tf_log::SetFileDialog([&](QWidget*, bool save, const QString& dir, const QString& prop) {
            if (!save || dir != r.dir.path() || prop != r.logFile()) return QString();
            return chosen;
        });
        r.w->actLogSaveAs->trigger();
        // The hook is static, so it is cleared before the checks to keep it from reaching other
        // tests.
        Tf_log::SetFileDialog({});
        QCOMPARE(r.w->infoLine()->text(),
                 QStringLiteral("Протокол сохранен: ") +
                     QDir::toNativeSeparators(chosen + QStringLiteral(".csv")));
        // Four lines: the header plus three rows.
        QCOMPARE(readAll(chosen + QStringLiteral(".csv")).count("\r\n"), 4);
    }

    void shutdownWritesWholeLogWithOtherSeparators() {
        Rig r;
        r.rows["dxInspectorSeparatorCol"] = ",";
        r.rows["dxInspectorSeparatorDecimal"] = ".";
        r.start();
        r.frames(50);
        // Even while the session is shutting down and busy, the finish must write every row.
        r.s.proto.Shutdown = true;
        r.s.proto.BusyCounter = 1000;
        r.w->FinishLog();
        const QByteArray saved = readAll(r.logFile());
        // Fifty-one lines: the header plus fifty rows, with the comma column separator in the
        // header.
        QCOMPARE(saved.count("\r\n"), 51);
        QVERIFY(saved.startsWith(toCp1251(QStringLiteral("Таймер,Тахометр,Вода t\r\n"))));
    }

    void failedSaveIsReportedAndRetried() {
        Rig r;
        r.start();
        r.frames(2);
        // A path inside folders that do not exist, so the save fails.
        r.w->recorder().LogFileName = r.dir.filePath(QStringLiteral("no/such/folder/x.csv"));
        r.w->FinishLog();
        QCOMPARE(r.warnings.size(), 1);
        QVERIFY(r.warnings.first().startsWith(QStringLiteral("Протокол не сохранен")));
        // The failed save leaves LogSaved false, so the rows can still be saved another way.
        QVERIFY(!r.w->recorder().LogSaved);
        // The name gets .csv appended; three lines are the header and both rows.
        r.w->LogSaveAsTo(r.dir.filePath(QStringLiteral("second")));
        QCOMPARE(readAll(r.dir.filePath(QStringLiteral("second.csv"))).count("\r\n"), 3);
    }

    void closeRefusedWhileRunning() {
        Rig r;
        r.w->show();
        // The close is refused while the session is not shutting down, and the window stays
        // visible.
        QVERIFY(!r.w->close());
        QVERIFY(r.w->isVisible());
        r.s.proto.Shutdown = true;
        QVERIFY(r.w->close());
    }

    // Every recording keeps the log it would replace beside it, under that log's own date and
    // time; the name from the settings always holds the newest log, and the info line says
    // where the log went.
    void noLogIsLost() {
        Rig r;
        QFile old(r.logFile());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier drive\r\n");
        old.close();
        const QDateTime stamp(QDate(2026, 12, 13), QTime(10, 42, 7));
        // The earlier log's modification time is what its kept name is built from.
        QVERIFY(old.open(QIODevice::ReadWrite));
        QVERIFY(old.setFileTime(stamp, QFileDevice::FileModificationTime));
        old.close();
        const QString kept = r.dir.filePath(QStringLiteral("kamet_log 2026-12-13 10-42-07.csv"));
        QCOMPARE(KeptLogName(r.logFile(), stamp), kept);

        r.start();
        r.frames(3);
        r.w->FinishLog();
        QCOMPARE(readAll(kept), QByteArray("an earlier drive\r\n"));
        // The settings name now holds the new run: the header plus three rows.
        QCOMPARE(readAll(r.logFile()).count("\r\n"), 4);
        QVERIFY(r.w->infoLine()->text().contains(QDir::toNativeSeparators(r.logFile())));
        QVERIFY(r.w->infoLine()->text().contains(QFileInfo(kept).fileName()));
        r.w->resize(900, 200);
        r.w->AttachGrid();
        // Screenshots go to a folder relative to the working directory, not the temporary one.
        QDir().mkpath(QStringLiteral("tst_logwindow_png"));
        QVERIFY(r.w->grab().save(QStringLiteral("tst_logwindow_png/saved.png")));

        // A second run keeps the first one too; a taken name gets a number, nothing is replaced.
        {
            // The newest log is given the same time, so its kept name collides with the first one
            // and must take the " (2)" suffix.
            QFile f(r.logFile());
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        r.start();
        r.frames(5);
        r.w->FinishLog();
        const QString second =
            r.dir.filePath(QStringLiteral("kamet_log 2026-12-13 10-42-07 (2).csv"));
        // The kept copy is the first run's log: the header plus three rows.
        QCOMPARE(readAll(second).count("\r\n"), 4);
        QCOMPARE(readAll(kept), QByteArray("an earlier drive\r\n"));
        // Six lines: the header plus this run's five rows.
        QCOMPARE(readAll(r.logFile()).count("\r\n"), 6);
        // Saving the same recording again moves nothing.
        r.w->recorder().LogSaved = false;
        r.w->SaveLog();
        // Three files remain: the two kept logs and the current one.
        QCOMPARE(QDir(r.dir.path()).entryList(QDir::Files).size(), 3);
    }

    // A log that cannot be written leaves the earlier log under its name.
    void failedSaveKeepsEarlierLogInPlace() {
        // Permissions do not stop root, so the unwritable folder cannot be set up.
        if (::geteuid() == 0) QSKIP("root writes into any folder");
        Rig r;
        const QString folder = r.dir.filePath(QStringLiteral("logs/"));
        QVERIFY(QDir().mkpath(folder));
        QFile old(folder + QStringLiteral("kamet_log.csv"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier\r\n");
        old.close();
        r.start();
        r.frames(2);
        r.w->recorder().LogFileName = folder + QStringLiteral("kamet_log.csv");
        // The folder accepts no new file: the kept copy could not be made either.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        r.w->FinishLog();
        // Write permission is restored before any check, since a failed check returns at once and
        // would leave a folder the temporary directory cannot remove.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        QCOMPARE(r.warnings.size(), 1);
        QCOMPARE(readAll(folder + QStringLiteral("kamet_log.csv")), QByteArray("earlier\r\n"));
        // Still one file: no kept copy and no partial log beside the earlier one.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
    }

    // The grid shows the newest rows while recording, unless the user scrolled up.
    void gridFollowsNewRows() {
        Rig r;
        r.w->resize(400, 200);
        r.w->show();
        // The grid needs a shown and exposed window to lay out rows and give the scroll bar a
        // range.
        QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
        r.start();
        r.w->AttachGrid();
        r.frames(40);
        QScrollBar* bar = r.w->grid()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(0); // the user reads the first rows
        r.frames(10);
        QCOMPARE(bar->value(), 0);
        bar->setValue(bar->maximum()); // and comes back down
        r.frames(10);
        QCOMPARE(bar->value(), bar->maximum());
        // Sixty rows: forty, then ten, then ten more.
        QCOMPARE(r.w->RowCount(), 60);
    }

    // With logging off the tab offers one click that turns it on.
    void oneClickTurnsLoggingOn() {
        Rig r;
        r.rows["dxi_log_enabled"] = "False";
        r.w->show();
        r.w->resize(640, 200);
        // The text the main window shows when logging is off; with it set, the enable button is
        // visible.
        r.w->SetInfoLine(QStringLiteral("Протокол отключен"));
        QVERIFY(r.w->enableButton()->isVisible());
        QDir().mkpath(QStringLiteral("tst_logwindow_png"));
        QVERIFY(r.w->grab().save(QStringLiteral("tst_logwindow_png/logging_off.png")));
        QTest::mouseClick(r.w->enableButton(), Qt::LeftButton);
        // The click goes through the host's enableLogging, which sets the settings row.
        QCOMPARE(r.rows.value("dxi_log_enabled"), QStringLiteral("True"));
        QVERIFY(!r.w->enableButton()->isVisible());
        QVERIFY(r.w->infoLine()->text().contains(QStringLiteral("Старт")));
        r.start();
        r.frames(3);
        QCOMPARE(r.w->RowCount(), 3);
    }

    void popupMenuOrder() {
        Rig r;
        QStringList texts;
        for (QAction* a : r.w->popupMenu()->actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        // A separator is listed as "-" so the full order, separator included, is compared at once.
        QCOMPARE(texts, (QStringList{"Сохранить протокол", "Сохранить как...", "-",
                                     "Удалить предыдущие", "Удалить последующие"}));
    }
};

QTEST_MAIN(TstLogWindow)
#include "tst_logwindow.moc"
