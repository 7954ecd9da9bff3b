// The exchange report in the main window: the two actions and what they show, the status bar's
// byte count, the archive and the message after a stop, the error dialogs (nothing lost), the
// silent packing at shut-down, and a recording of a demo session that kamet-cli reads back.

#include "link/engine_testaccess.h"
#include "shell/apptitle.h"
#include "shell/bugreport.h"
#include "shell/mainwindow.h"
#include "shell/mainwindow_children.h"
#include "shell/statusbar.h"

#include "model/ecu.h"
#include "protocol/session.h"
#include "storage/inistorage.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A board that wants two registers streamed.
class FakeBoard final : public QuietBoardWindow {
  public:
    // Only the widget is owned here; the board object itself is made by the factory that
    // Harness::create gives to Tf_Kamet::Options, once for each window.
    FakeBoard(KametSession& s, QWidget* parent) : m_s(s), m_w(std::make_unique<QWidget>(parent)) {}
    QWidget* widget() override { return m_w.get(); }
    int Theme() const override { return 1; }
    void SetTheme(int) override {}
    // Selects the same two registers in the session's ECU model on every call; nothing is cleared
    // first, so repeated calls leave exactly those two selected.
    void MarkNeeds() override {
        for (TTypeIOPanel k : {tio_CAS_Pos, tio_Coolant_temp})
            m_s.ecu.SetSelected(m_s.ecu.Item(k), true);
    }

  private:
    KametSession& m_s;
    std::unique_ptr<QWidget> m_w; // dies with the board, as the main window expects
};

// A program folder in a temporary directory, with a settings file that picks the demo port. It
// also collects what the window would show: each message as "caption|text" and each bug-report
// error as it comes. dir is declared first, so it is destroyed last, after the window, whose
// shutdown may still write the archive into it.
struct Harness {
    QTemporaryDir dir;
    std::unique_ptr<Tf_Kamet> w;
    QStringList messages;
    QList<BugReportError> errors;

    // raw() and zip() name the files the window makes in this program folder: the recording as it
    // grows, and the archive packed when it stops.
    QString P() const { return dir.path() + QLatin1Char('/'); }
    QString raw() const { return P() + QStringLiteral("bugreport"); }
    QString zip() const { return P() + QStringLiteral("bugreport.zip"); }

    // The settings are saved before any window exists, because the window reads them when it is
    // built. Port DEMO with AutoStart False keeps the window from connecting by itself; only
    // demoSessionRecorded connects, through actConnect.
    Harness() {
        QDir().mkpath(P() + QStringLiteral("system"));
        kamet::IniStorage ini;
        ini.load(P() + QStringLiteral("system/kamet.ini"));
        ini.writeString(QStringLiteral("COM\\Port"), QStringLiteral("DEMO"));
        ini.writeString(QStringLiteral("COM\\AutoStart"), QStringLiteral("False"));
        ini.save();
        // Messages are joined as caption, a bar, then text, so one string comparison checks both
        // parts.
        SetMessageHandler(
            [this](const MessageRequest& r) { messages << r.caption + QLatin1Char('|') + r.text; });
        SetBugReportErrorHandler([this](const BugReportError& e) { errors << e; });
    }
    // Kept apart from the constructor so a test can first take the report's file names with
    // folders, as the two failure tests do. A failed QVERIFY here returns from create only.
    void create() {
        Tf_Kamet::Options o;
        o.programDir = P();
        o.children.board = [](KametSession& s, QWidget* parent) {
            return std::unique_ptr<IBoardWindow>(std::make_unique<FakeBoard>(s, parent));
        };
        w = std::make_unique<Tf_Kamet>(o);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    // Returns "<no bar>" when the status bar named "sb" is missing, so a comparison fails with a
    // readable value instead of matching an empty panel.
    QString panel() const {
        auto* bar = w->findChild<kamet::KametStatusBar*>(QStringLiteral("sb"));
        return bar ? bar->panelText(kamet::KametStatusBar::PanelReport)
                   : QStringLiteral("<no bar>");
    }
    // The window goes first, so anything it reports while closing still lands in messages and
    // errors. The handlers are cleared afterwards because their lambdas capture this, which would
    // dangle once the Harness is gone.
    ~Harness() {
        w.reset();
        SetMessageHandler({});
        SetBugReportErrorHandler({});
    }
};

// Reads the entry with the external unzip tool (-p writes it to standard output), so the archive
// is checked the way another program reads it. A timeout or a nonzero exit yields a marker text
// that no expected content equals.
QByteArray unzipEntry(const QString& zip, const QString& entry) {
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, entry});
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return QByteArray("<unzip failed>");
    return p.readAllStandardOutput();
}

// -Z1 lists one name per line. The exit status is not checked: a failed run gives an empty list,
// which fails the comparison that follows.
QStringList unzipNames(const QString& zip) {
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Its four bytes match the panel's "4" and the raw file's size after a bare start.
const QByteArray kStartMasks("\x96\x92\x00\x00", 4); // record 150: masks 0, 0

} // namespace

class TestBugReport : public QObject {
    Q_OBJECT
  private slots:
    void switchOnStartStop();
    void shortcutWorksWhileHidden();
    void startFailureShowsDialog();
    void packFailureKeepsRawFile();
    void shutdownPacksSilently();
    void shutdownWithoutRecordingWritesNothing();
    void demoSessionRecorded();
};

// Before act_bug_init there is no holder and the recording action is hidden. Init shows
// actBugReport and actECUreglist and hides itself.
void TestBugReport::switchOnStartStop() {
    Harness h;
    h.create();
    Tf_Kamet& w = *h.w;
    QVERIFY(!f_bugreport);
    QVERIFY(!w.actions().actBugReport->isVisible());
    QCOMPARE(w.actions().actBugReport->toolTip(), QStringLiteral("Старт"));
    QCOMPARE(w.actions().actBugReport->statusTip(),
             QStringLiteral("Вывод в файл информации обмена"));

    w.actions().act_bug_init->trigger();
    QVERIFY(f_bugreport); // the holder exists from now on
    QVERIFY(w.actions().actBugReport->isVisible());
    QVERIFY(w.actions().actECUreglist->isVisible());
    QVERIFY(!w.actions().act_bug_init->isVisible());

    w.actions().actBugReport->trigger();
    QVERIFY(w.actions().actBugReport->isChecked());
    QCOMPARE(w.actions().actBugReport->text(), QStringLiteral("Стоп"));
    // The panel shows the recording's byte count as text; after the stop it goes back to empty.
    QCOMPARE(h.panel(), QStringLiteral("4")); // the mask record written at the start
    QCOMPARE(QFile(h.raw()).size(), 4);
    QVERIFY(h.errors.isEmpty());

    w.actions().actBugReport->trigger();
    QVERIFY(!w.actions().actBugReport->isChecked());
    QCOMPARE(w.actions().actBugReport->text(), QStringLiteral("Старт"));
    QCOMPARE(h.panel(), QString());
    // One message for each successful stop. Its caption is the application title, and its text
    // holds the archive path with native separators.
    QCOMPARE(h.messages, QStringList{kamet::ApplicationTitle() + QStringLiteral("|Создан файл:\n") +
                                     QDir::toNativeSeparators(h.zip())});
    // The raw file is removed once it has been packed, so only the archive remains.
    QVERIFY(!QFile::exists(h.raw()));
    QCOMPARE(unzipNames(h.zip()), QStringList{QStringLiteral("bugreport")});
    QCOMPARE(unzipEntry(h.zip(), QStringLiteral("bugreport")), kStartMasks);

    // A second recording replaces the entry.
    w.actions().actBugReport->trigger();
    // Worked count: the new recording writes its own start record (4 bytes), and ResetReceiveState
    // adds another (4), so the panel reads 8. The entry then holds those 8 bytes and nothing of
    // the first recording.
    testSession(w.engine()).ring.ResetReceiveState(); // one more mask record
    QCOMPARE(h.panel(), QStringLiteral("8"));
    w.actions().actBugReport->trigger();
    QCOMPARE(h.messages.size(), 2);
    QCOMPARE(unzipNames(h.zip()), QStringList{QStringLiteral("bugreport")});
    QCOMPARE(unzipEntry(h.zip(), QStringLiteral("bugreport")), kStartMasks + kStartMasks);
}

void TestBugReport::shortcutWorksWhileHidden() {
    Harness h;
    h.create();
    Tf_Kamet& w = *h.w;
    QVERIFY(!w.actions().actBugReport->isVisible());
    // Ctrl+Shift+F1 starts a recording even while the action is hidden. It is polled because the
    // key passes through the window's event handling.
    QTest::keyClick(&w, Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(w.actions().actBugReport->isChecked());
    QCOMPARE(w.actions().actBugReport->text(), QStringLiteral("Стоп"));
    QVERIFY(w.actions().actBugReport->isVisible()); // made visible by creating the holder
    QVERIFY(QFile::exists(h.raw()));
    // Visible now: the action's own shortcut stops the recording.
    QTest::keyClick(&w, Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(!w.actions().actBugReport->isChecked());
    QCOMPARE(w.actions().actBugReport->text(), QStringLiteral("Старт"));
    QVERIFY(QFile::exists(h.zip()));
}

void TestBugReport::startFailureShowsDialog() {
    Harness h;
    QVERIFY(QDir().mkpath(h.raw())); // the raw file's name is taken by a folder
    h.create();
    Tf_Kamet& w = *h.w;
    w.actions().act_bug_init->trigger();
    w.actions().actBugReport->trigger();
    // The start fails because the raw file cannot be created; exactly one error is reported and no
    // message.
    QCOMPARE(h.errors.size(), 1);
    const BugReportError& e = h.errors.first();
    QCOMPARE(e.caption, QStringLiteral("Ошибка системы BUGreport"));
    // The text names the archive path, even though the raw file is what could not be created.
    QCOMPARE(e.text, QStringLiteral("Ошибка создания файла \"") +
                         QDir::toNativeSeparators(h.zip()) + QLatin1Char('"'));
    QCOMPARE(e.hint, QStringLiteral("Сообщите об ошибке разработчику программы."));
    QVERIFY(!e.details.isEmpty());
    QVERIFY(!w.actions().actBugReport->isChecked());
    QCOMPARE(w.actions().actBugReport->text(), QStringLiteral("Старт"));
    // The engine's recorder seam confirms that nothing is recording after the failed start.
    QVERIFY(!testSession(w.engine()).seams.recorder->Recording());
    // The next click tries again rather than "stopping" a recording that never ran.
    w.actions().actBugReport->trigger();
    // A second failed start adds a second error; h.messages stays empty because no stop ever
    // packed anything.
    QCOMPARE(h.errors.size(), 2);
    QVERIFY(h.messages.isEmpty());
}

void TestBugReport::packFailureKeepsRawFile() {
    Harness h;
    QVERIFY(QDir().mkpath(h.zip())); // the archive's name is taken by a folder
    h.create();
    Tf_Kamet& w = *h.w;
    w.actions().act_bug_init->trigger();
    w.actions().actBugReport->trigger();
    QVERIFY(w.actions().actBugReport->isChecked());
    // The start succeeded, so it is the stop that fails, while packing.
    w.actions().actBugReport->trigger();
    QCOMPARE(h.errors.size(), 1);
    const BugReportError& e = h.errors.first();
    QCOMPARE(e.caption, QStringLiteral("Ошибка системы BUGreport"));
    QCOMPARE(e.text, QStringLiteral("Ошибка записи в файл \"") + QDir::toNativeSeparators(h.zip()) +
                         QLatin1Char('"'));
    // The details say where the records are.
    QVERIFY2(e.details.contains(QDir::toNativeSeparators(h.raw())), qPrintable(e.details));
    QVERIFY(h.messages.isEmpty());
    QFile raw(h.raw());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // Nothing is lost: the raw file still holds the start record byte for byte.
    QCOMPARE(raw.readAll(), kStartMasks);
    QVERIFY(!w.actions().actBugReport->isChecked());
    QCOMPARE(w.actions().actBugReport->text(), QStringLiteral("Старт"));
    // The action and the panel return to their idle state even though the packing failed.
    QCOMPARE(h.panel(), QString());
}

void TestBugReport::shutdownPacksSilently() {
    Harness h;
    h.create();
    h.w->actions().act_bug_init->trigger();
    h.w->actions().actBugReport->trigger();
    QVERIFY(QFile::exists(h.raw()));
    // Closing the window while it records packs the archive with no dialog and no message, and
    // removes the raw file.
    h.w->close();
    h.w.reset();
    QVERIFY(h.messages.isEmpty());
    QVERIFY(h.errors.isEmpty());
    QVERIFY(!QFile::exists(h.raw()));
    QCOMPARE(unzipEntry(h.zip(), QStringLiteral("bugreport")), kStartMasks);
}

void TestBugReport::shutdownWithoutRecordingWritesNothing() {
    Harness h;
    h.create();
    h.w->actions().act_bug_init->trigger();
    // A holder that never started leaves neither file behind.
    h.w.reset();
    QVERIFY(!QFile::exists(h.raw()));
    QVERIFY(!QFile::exists(h.zip()));
    QVERIFY(h.messages.isEmpty());
}

void TestBugReport::demoSessionRecorded() {
    Harness h;
    h.create();
    Tf_Kamet& w = *h.w;
    w.actions().act_bug_init->trigger();
    w.actions().actBugReport->trigger();
    // Connects through the DEMO port from the settings; reaching sst_Ready may take up to 20
    // seconds.
    w.actions().actConnect->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(testSession(w.engine()).ecu.State == sst_Ready, 20000);
    w.actions().actStart->trigger();
    // Checked at once, not polled: actStart must switch the state to streaming before it returns.
    QCOMPARE(testSession(w.engine()).ecu.State, uint8_t(sst_Streaming));
    // The panel's text is the byte count; toLongLong gives 0 for an empty or non-numeric text.
    const qint64 atStart = h.panel().toLongLong();
    // A few seconds of stream: the byte count in the status bar keeps growing.
    QTRY_VERIFY_WITH_TIMEOUT(h.panel().toLongLong() > atStart + 2000, 20000);
    w.actions().actStop->trigger();
    QVERIFY(testSession(w.engine()).ecu.State != sst_Streaming);
    w.actions().actBugReport->trigger();
    // Exactly one message, from the stop.
    QCOMPARE(h.messages.size(), 1);
    QVERIFY(h.errors.isEmpty());

    QProcess cli;
    // KAMET_CLI is the tool's path given at build time. It prints one tab-separated line per
    // record, with the record code in the first field.
    cli.start(QStringLiteral(KAMET_CLI), {QStringLiteral("report"), h.zip()});
    QVERIFY(cli.waitForFinished(20000));
    QCOMPARE(cli.exitCode(), 0);
    const QStringList lines =
        QString::fromUtf8(cli.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(lines.size() > 100);
    // The first line is the start record, with both masks zero.
    QCOMPARE(lines.first(), QStringLiteral("150\t4\t00 00\tмаски: приём 00, передача 00"));
    QStringList codes;
    for (const QString& l : lines)
        codes << l.section(QLatin1Char('\t'), 0, 0);
    // Port opened (masks cleared), search, connect with the adapter's masks, the stream start
    // (command 3 with the start byte alone) and its frames, then the stop.
    const qsizetype connect = codes.indexOf(QStringLiteral("200"));
    // connect is the first line with code 200; the record two lines after it carries the adapter's
    // masks, nonzero here.
    QVERIFY(connect > 0);
    const qsizetype search = codes.indexOf(QStringLiteral("1"));
    QVERIFY(search > 0 && search < connect); // the search tick's identification request
    QVERIFY(lines.at(connect + 2).startsWith(QStringLiteral("150\t4\tC3 5A\t")));
    // At least one code-2 record follows the connect.
    QVERIFY(codes.indexOf(QStringLiteral("2"), connect) > connect);
    const QString lastStop =
        QStringLiteral("3\t3\t6A\tпередано: команда 3, байты для ЭБУ; без маски: 30");
    // lastIndexOf makes sure a stop command of this exact form comes after the connect, even if an
    // earlier one matches too.
    QVERIFY(lines.lastIndexOf(lastStop) > connect);
    // Counts FF bytes in the unmasked column of the code-100 lines; more than 50 means the stream
    // frames reached the recording.
    int syncs = 0;
    for (const QString& l : lines)
        if (l.startsWith(QStringLiteral("100\t")))
            syncs += l.section(QStringLiteral("без маски: "), 1)
                         .split(QLatin1Char(' '))
                         .count(QStringLiteral("FF"));
    QVERIFY2(syncs > 50, qPrintable(QString::number(syncs)));
}

// QTEST_MAIN, because the main window needs a full QApplication.
QTEST_MAIN(TestBugReport)
#include "tst_bugreport.moc"
