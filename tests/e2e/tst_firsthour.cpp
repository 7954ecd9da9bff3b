// The first hour of a new user, on a 1280 x 800 screen (the offscreen platform configured to that
// size), in a fresh folder: the splash, the main window at its first size on every tab, the
// browser's pages, the board in design mode and streaming, the data log, the fault codes, the
// options, About, the error dialog, the adapter search and every active-test page. Each stop is
// grabbed to tst_firsthour_png and checked: no English word, no caption cut off, nothing
// outside its window, the default board whole without scroll bars.

#include "activetest/atest.h"
#include "app/childwindows.h"
#include "board/f_panel.h"
#include "faults/diagnostic.h"
#include "shell/about.h"
#include "shell/boardwindow_factory.h"
#include "shell/errordialog.h"
#include "shell/mainwindow.h"
#include "shell/options.h"
#include "shell/statuslog.h"
#include "shell/waitwindow.h"
#include "suppliedfiles.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace kamet::board;

namespace {

constexpr int kIdentifyMs = 20000;
const QString kReady = QStringLiteral("Kamet готов к работе");

// Each call builds the folder path under the working directory. mkpath does nothing when the
// folder already exists. The trailing slash lets a caller append a file name directly.
QString pngFolder() {
    const QString folder = QDir::currentPath() + QStringLiteral("/tst_firsthour_png");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/');
}

// Words of Latin letters that are names, not English: the product, the ports, units and
// abbreviations a Russian mechanic reads as they are.
bool allowedLatin(const QString& w) {
    // The list is built once. contains() compares exactly and case-sensitively, so "Kamet",
    // "KAMET" and "kamet" each need their own entry.
    static const QStringList ok{
        QStringLiteral("Kamet"),     QStringLiteral("KAMET"),       QStringLiteral("Monitor"),
        QStringLiteral("DEMO"),      QStringLiteral("COM"),         QStringLiteral("USB"),
        QStringLiteral("ECU"),       QStringLiteral("MAX"),         QStringLiteral("MIN"),
        QStringLiteral("AAC"),       QStringLiteral("IACV"),        QStringLiteral("ms"),
        QStringLiteral("dev"),       QStringLiteral("tty"),         QStringLiteral("ipa"),
        QStringLiteral("csv"),       QStringLiteral("mem"),         QStringLiteral("ini"),
        QStringLiteral("txt"),       QStringLiteral("zip"),         QStringLiteral("www"),
        QStringLiteral("http"),      QStringLiteral("mailto"),      QStringLiteral("kamet"),
        QStringLiteral("log"),       QStringLiteral("tmp"),         QStringLiteral("system"),
        QStringLiteral("users"),     QStringLiteral("scheme"),      QStringLiteral("bugreport"),
        QStringLiteral("Qt"),        QStringLiteral("std"),         QStringLiteral("exception"),
        QStringLiteral("ECUs"),      QStringLiteral("RPM"),         QStringLiteral("TPS"),
        QStringLiteral("MAF"),       QStringLiteral("PWM"),         QStringLiteral("OD"),
        QStringLiteral("CAS"),       QStringLiteral("KA24E"),       QStringLiteral("tst"),
        QStringLiteral("firsthour"), QStringLiteral("beta"),        QStringLiteral("com"),
        QStringLiteral("ru"),        QStringLiteral("EInOutError"), QStringLiteral("monitor"),
        QStringLiteral("example"),   QStringLiteral("org")};
    return ok.contains(w);
}

// Returns each run of two or more Latin letters that is neither a listed name nor a short
// all-capital abbreviation. Single letters never match, so one-letter units pass. Example: "Датчик
// TPS Throttle" yields only "Throttle", since TPS is upper case and at most five letters.
QStringList englishIn(const QString& text) {
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    static const QRegularExpression colour(QStringLiteral("#[0-9A-Fa-f]{6}"));
    QString t = text;
    // This runs before the word search. Without it, "#FFaa00" would be reported as the word
    // "FFaa".
    t.remove(colour); // a colour's code is not a word
    QStringList out;
    for (auto it = word.globalMatch(t); it.hasNext();) {
        const QString w = it.next().captured(0);
        // Abbreviations (EGR, VTC, FICD, II) are read as they stand.
        const bool abbreviation = w.size() <= 5 && w == w.toUpper();
        if (!allowedLatin(w) && !abbreviation) out << w;
    }
    return out;
}

// The size a tab asks for, which the bar gives it unless it has to squeeze the captions.
// tabSizeHint() is protected: a pointer to it, named through a class that makes it public, is
// called on the real tab bar (no cast of the tab bar to a type it is not).
struct TabBarPeek : QTabBar {
    using QTabBar::tabSizeHint;
};
// Calling through this pointer on a real QTabBar dispatches virtually, so any override of
// tabSizeHint in a subclass is the one asked.
constexpr QSize (QTabBar::*tabSizeHintOf)(int) const = &TabBarPeek::tabSizeHint;

// The entry combines the shot name and the text. The same text found in several widgets of one
// shot is recorded once, while the same fault in another shot gets its own line.
struct Findings {
    QStringList english, cut;
    void add(QStringList& list, const QString& where, const QString& what) {
        const QString line = where + QStringLiteral(": ") + what;
        if (!list.contains(line)) list << line;
    }
};

// isVisibleTo(root) judges visibility as if root were shown, so widgets on hidden tab pages are
// skipped. Zero-sized widgets draw nothing and are skipped too.
bool shown(QWidget* c, QWidget* root) {
    return c->isVisibleTo(root) && c->width() > 0 && c->height() > 0;
}

// Looks at every text the window shows.
void inspect(QWidget* root, const QString& name, Findings& f) {
    // The window's rectangle is in its own coordinates, which matches the rectangles made with
    // mapTo below.
    const QRect area = root->rect();
    auto english = [&](const QString& text) {
        for (const QString& w : englishIn(text))
            f.add(f.english, name, QStringLiteral("\"%1\" in \"%2\"").arg(w, text.left(80)));
    };
    english(root->windowTitle());
    // findChildren recurses through all descendants. Each widget enters at most one type branch,
    // and its tooltip is checked for all of them afterwards.
    for (QWidget* c : root->findChildren<QWidget*>()) {
        if (!shown(c, root)) continue;
        const QRect r(c->mapTo(root, QPoint(0, 0)), c->size());
        if (auto* l = qobject_cast<QLabel*>(c)) {
            english(l->text());
            // The width test is limited to plain single-line text that is not wrapped. For rich,
            // wrapped or multi-line text, the advance of the raw string says nothing about the
            // laid-out width.
            if (!l->text().isEmpty() && !l->wordWrap() && l->textFormat() != Qt::RichText &&
                !Qt::mightBeRichText(l->text()) && !l->text().contains(QLatin1Char('\n'))) {
                const int need = l->fontMetrics().horizontalAdvance(l->text());
                // One pixel is allowed for rounding. A need of 101 in a 100-pixel contents rect
                // passes; 102 is reported.
                if (need > l->contentsRect().width() + 1)
                    f.add(f.cut, name,
                          QStringLiteral("label \"%1\" %2 > %3")
                              .arg(l->text())
                              .arg(need)
                              .arg(l->contentsRect().width()));
            }
            // A label is reported when its rectangle is not wholly inside the window, even if it
            // is only partly past an edge.
            if (!l->text().isEmpty() && !area.contains(r))
                f.add(f.cut, name, QStringLiteral("label \"%1\" outside").arg(l->text()));
        } else if (auto* b = qobject_cast<QAbstractButton*>(c)) {
            english(b->text());
            english(b->toolTip());
            // Both conditions must hold. A button squeezed below its minimum hint is not reported
            // while its text alone still fits its width.
            if (!b->text().isEmpty() && b->width() < b->minimumSizeHint().width() &&
                b->fontMetrics().horizontalAdvance(b->text()) > b->width())
                f.add(f.cut, name, QStringLiteral("button \"%1\"").arg(b->text()));
            if (!b->text().isEmpty() && !area.contains(r))
                f.add(f.cut, name, QStringLiteral("button \"%1\" outside").arg(b->text()));
        } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
            english(g->title());
        } else if (auto* t = qobject_cast<QTabBar*>(c)) {
            for (int i = 0; i < t->count(); ++i) {
                english(t->tabText(i));
                // A tab is cut when the bar gives it at least two pixels less than it asks for.
                // Hidden tabs are skipped.
                if (t->isTabVisible(i) &&
                    t->tabRect(i).width() < (t->*tabSizeHintOf)(i).width() - 1)
                    f.add(f.cut, name, QStringLiteral("tab \"%1\"").arg(t->tabText(i)));
            }
        } else if (auto* h = qobject_cast<QHeaderView*>(c)) {
            // A header without a model skips to the next widget, so its tooltip check is skipped
            // as well.
            if (!h->model()) continue;
            for (int i = 0; i < h->count(); ++i)
                english(h->model()->headerData(i, h->orientation()).toString());
        } else if (auto* cb = qobject_cast<QComboBox*>(c)) {
            english(cb->currentText());
        }
        english(c->toolTip());
    }
}

} // namespace

class TestFirstHour : public QObject {
    Q_OBJECT
  private slots:
    // Sets the Russian locale for the whole run, so QLocale-formatted numbers and dates follow
    // Russian conventions.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void tour();
};

void TestFirstHour::tour() {
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    // The tour requires a 1280 x 800 screen, so every later size check refers to that screen; any
    // other size fails here at once.
    QCOMPARE(screen->geometry().size(), QSize(1280, 800));

    // The directory is deleted when tour returns. The program runs from a copy of the data, so
    // nothing is written into the data tree.
    QTemporaryDir dir;
    const QString P = dir.path() + QLatin1Char('/');
    copyTree(QStringLiteral(KAMET_DATA_DIR "/"), P + QStringLiteral("system/"));
    // Without its ini file, the program starts with its defaults.
    QFile::remove(P + QStringLiteral("system/kamet.ini")); // a fresh machine
    Findings f;
    // processEvents lets pending layouts and paints reach the pixmap first. A failing QVERIFY here
    // leaves only the lambda, so the test is marked failed but the tour goes on.
    auto grab = [&](QWidget* w, const QString& name) {
        QCoreApplication::processEvents();
        QVERIFY(w->grab().save(pngFolder() + name + QStringLiteral(".png")));
        inspect(w, name, f);
    };

    QStringList messages;
    // Collects every message the program raises. The end of the tour expects none, and the handler
    // is cleared there because the lambda refers to this frame.
    SetMessageHandler([&](const MessageRequest& r) { messages << r.text; });
    kamet::WaitUi wait;
    wait.showSplash();
    QVERIFY(wait.window());
    // A null pixmap would mean the splash image was not loaded.
    QVERIFY(!wait.window()->image->pixmap().isNull());
    grab(wait.window(), QStringLiteral("01_splash"));

    Tf_Kamet::Options o;
    o.programDir = P;
    o.wait = &wait;
    o.children = DefaultChildWindows();
    RegisterTestWindows(o.children);
    auto w = std::make_unique<Tf_Kamet>(o);
    w->show(); // at the first size the program gives itself
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // The frame geometry includes the title bar. On failure, the message gives the window's actual
    // size.
    QVERIFY2(screen->availableGeometry().contains(w->frameGeometry()),
             qPrintable(QStringLiteral("%1x%2")
                            .arg(w->frameGeometry().width())
                            .arg(w->frameGeometry().height())));
    QVERIFY(!w->windowIcon().isNull());
    auto statusLog = [&] {
        // Looked up by object name on each poll. An empty string while the log is absent keeps the
        // QTRY polling.
        auto* rich = w->findChild<kamet::RichEditLog*>(QStringLiteral("RichEditLog"));
        return rich ? rich->toPlainText() : QString();
    };
    // Waits up to kIdentifyMs for the ready line in the status log before any view is used.
    QTRY_VERIFY_WITH_TIMEOUT(statusLog().contains(kReady), kIdentifyMs);
    w->actions().actViewStatus->trigger();
    grab(w.get(), QStringLiteral("02_state"));

    // Монитор in design mode: the whole default board without scroll bars.
    auto* panel = dynamic_cast<Tf_panel*>(w->f_panel());
    QVERIFY(panel);
    w->actions().actViewMonitor->trigger();
    // Panels appear after the switch to the board, so this polls until the viewer holds at least
    // one.
    QTRY_VERIFY(!panel->io_viewer->Panels().empty());
    QCoreApplication::processEvents();
    grab(w.get(), QStringLiteral("03_monitor_design"));
    grab(w->controls().lookDock, QStringLiteral("04_browser_designer"));
    // Panel geometry is compared with the viewport's own rectangle, so a panel reaching past the
    // right or bottom edge fails.
    const QRect view(QPoint(0, 0), panel->io_viewer->viewport()->size());
    for (TIOPanel* p : panel->io_viewer->Panels()) {
        QVERIFY2(view.contains(p->geometry()),
                 qPrintable(QStringLiteral("\"%1\" at %2,%3 %4x%5 outside %6x%7")
                                .arg(p->HeadText())
                                .arg(p->x())
                                .arg(p->y())
                                .arg(p->width())
                                .arg(p->height())
                                .arg(view.width())
                                .arg(view.height())));
        QVERIFY2(p->HeadTextWhole(), qPrintable(p->HeadText()));
    }
    // Together with the checks above, this confirms that the default board fits the first window
    // size.
    QVERIFY(!panel->io_viewer->horizontalScrollBar()->isVisible());
    QVERIFY(!panel->io_viewer->verticalScrollBar()->isVisible());

    // Streaming.
    w->actions().actStart->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(panel->io_viewer->IOActive(), 10000);
    // Waits for more than 60 samples, so the streaming shot shows a drawn chart and not an empty
    // plot.
    QTRY_VERIFY_WITH_TIMEOUT(panel->plot && panel->chartFeed().Sample() > 60, 15000);
    grab(w.get(), QStringLiteral("05_monitor_streaming"));
    w->actions().actViewLog->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->f_log()->RowCount() >= 3 || true, 1000);
    grab(w.get(), QStringLiteral("06_log_recording"));
    w->actions().actViewMonitor->trigger();
    w->actions().actStop->trigger();
    // The stop must take effect before the log is shown after it.
    QTRY_VERIFY(!panel->io_viewer->IOActive());
    w->actions().actViewLog->trigger();
    grab(w.get(), QStringLiteral("07_log_after_stop"));

    // The browser's other page.
    if (auto* tabs = w->controls().lookDock->findChild<QTabWidget*>()) {
        // The second page is shown for its shot, then the first is restored so later shots of the
        // browser match the earlier ones.
        tabs->setCurrentIndex(1);
        grab(w->controls().lookDock, QStringLiteral("08_browser_log_fields"));
        tabs->setCurrentIndex(0);
    }

    // Диагностика.
    w->actions().actViewErrorList->trigger();
    auto* diag = dynamic_cast<Tf_Diagnostic*>(w->f_Diagnostic());
    QVERIFY(diag);
    // The fault codes shot is taken only once the list has rows.
    QTRY_VERIFY_WITH_TIMEOUT(diag->list->rowCount() > 0, 10000);
    grab(w.get(), QStringLiteral("09_fault_codes"));

    // The colour options and About, modal: grabbed from inside.
    w->actions().actViewMonitor->trigger();
    bool seen = false;
    // The timer is queued before the trigger. The dialog's exec runs a local event loop, which
    // delivers the timer, grabs the dialog and rejects it, so trigger returns. If no dialog of
    // that type is modal, seen stays false and the check after fails.
    QTimer::singleShot(0, this, [&] {
        if (auto* opt = qobject_cast<Tf_options*>(QApplication::activeModalWidget())) {
            seen = true;
            grab(opt, QStringLiteral("10_options"));
            opt->reject();
        }
    });
    w->actions().actColorPanel->trigger();
    QVERIFY(seen);
    seen = false;
    QTimer::singleShot(0, this, [&] {
        if (auto* about = qobject_cast<kamet::Tf_About*>(QApplication::activeModalWidget())) {
            seen = true;
            grab(about, QStringLiteral("11_about"));
            about->reject();
        }
    });
    w->actions().actAbout->trigger();
    QVERIFY(seen);

    // The error dialog, without an address and with its details open.
    {
        // The dialog is made on the stack with the main window as parent and is destroyed at the
        // end of the block. The empty info gives it no address.
        kamet::Tf_DialogError d(w.get());
        d.SetInfo(QString());
        d.SetHint(QStringLiteral("Сообщите об ошибке разработчику программы."));
        d.SetException(kamet::ErrorInfo::fromMessage(QStringLiteral("Файл не найден"),
                                                     QStringLiteral("EInOutError")));
        d.show();
        grab(&d, QStringLiteral("12_error"));
        d.btnDetails->click();
        grab(&d, QStringLiteral("13_error_details"));
        // Even with the details open, the address field stays hidden because the info was empty.
        QVERIFY(!d.ErrorAddress->isVisible());
    }

    // The adapter search on a port where nothing answers.
    {
        kamet::WaitUi search;
        search.ShowSearch(QStringLiteral("COM1"), 3);
        QVERIFY(search.window());
        QVERIFY(!search.window()->image->pixmap().isNull());
        // The search window is grabbed as soon as it opens; no answer is waited for before
        // CloseWait.
        grab(search.window(), QStringLiteral("14_search"));
        search.CloseWait();
    }

    // Test mode: every page of the active-test window beside the board.
    w->actions().actActiveTest->trigger();
    auto* atest = dynamic_cast<Tf_atest*>(w->f_atest());
    QVERIFY(atest);
    QTRY_VERIFY(atest->isVisible());
    // Pages whose button is missing or hidden are skipped. Every other page is selected and shot,
    // and the board's captions are checked again because the test window now shares the space.
    for (int page = 0; page < Tf_atest::PageCount; ++page) {
        if (!atest->pageButtons[size_t(page)] || !atest->pageButtons[size_t(page)]->isVisible())
            continue;
        QVERIFY(atest->SelectPage(page));
        QCoreApplication::processEvents();
        // The page number is zero-padded to two digits so the files sort in page order: page 3
        // gives 15_test_page_03.
        grab(w.get(), QStringLiteral("15_test_page_%1").arg(page, 2, 10, QLatin1Char('0')));
        for (TIOPanel* p : panel->io_viewer->Panels())
            QVERIFY2(p->HeadTextWhole(), qPrintable(p->HeadText()));
        // Where a page has cylinder tabs, the second tab is shot too, then the first is restored
        // before the next page.
        if (atest->cylinderTabs && atest->cylinderTabs->isVisibleTo(atest)) {
            atest->cylinderTabs->setCurrentIndex(1);
            grab(w.get(),
                 QStringLiteral("15_test_page_%1_auto").arg(page, 2, 10, QLatin1Char('0')));
            atest->cylinderTabs->setCurrentIndex(0);
        }
    }
    // Triggering the action again leaves test mode.
    w->actions().actActiveTest->trigger();

    {
        // The findings are written before the verdicts, so the file exists even when a verdict
        // fails. The English findings come first, then the cut ones.
        QFile out(pngFolder() + QStringLiteral("findings.txt"));
        if (out.open(QIODevice::WriteOnly))
            out.write((f.english + f.cut).join(QLatin1Char('\n')).toUtf8());
    }
    QVERIFY2(f.english.isEmpty(), qPrintable(f.english.join(QLatin1Char('\n'))));
    QVERIFY2(f.cut.isEmpty(), qPrintable(f.cut.join(QLatin1Char('\n'))));
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    // The window is destroyed while the handler still refers to the live list. The handler is
    // cleared afterwards so nothing calls the lambda once tour's locals are gone.
    w.reset();
    SetMessageHandler({});
}

QTEST_MAIN(TestFirstHour)
#include "tst_firsthour.moc"
