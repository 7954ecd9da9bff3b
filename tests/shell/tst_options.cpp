// The colour options window against a real colour theme file: editing a named theme turns it
// into the user's, OK keeps the result in colors.ini, Отменить brings back the opening theme on
// the board, the close button keeps the preview, and the window opened from the main window.
// The real board window previews every edit on its gauges, board and chart, and shows both
// extreme pointers only while the window is open. Screenshots land in the test's working folder.

#include "shell/mainwindow_children.h"
#include "shell/options.h"

#include "board/boardchart.h"
#include "board/f_panel.h"
#include "board/gauge.h"
#include "protocol/session.h"

#include "shell/mainwindow.h"
#include "storage/pnlcolor.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

namespace {

using Colours = std::array<uint32_t, TPnlColor::kColourCount>;

// A board with a real colour theme that records what it was asked to show.
class ThemeBoard final : public QuietBoardWindow {
  public:
    // Opens the colour file in the given folder and snapshots its colours into shown, so every
    // test starts with shown equal to the theme currently stored in colors.ini.
    ThemeBoard(const QString& folder, QWidget* parent) : m_w(new QWidget(parent)) {
        colors.Open(folder);
        shown = colors.Colours();
    }
    // Like the real board, the board object owns its widget; the guard covers a parent window
    // that has already deleted it.
    ~ThemeBoard() override { delete m_w; }
    // The widget is parented to the given window, so the main-window test gets a board widget that
    // lives inside that window.
    QWidget* widget() override { return m_w; }
    int Theme() const override { return colors.Theme; }
    // Writes the theme number straight back to the file, so a later TPnlColor opened on the same
    // folder sees the new current theme.
    void SetTheme(int t) override {
        colors.Theme = t;
        colors.SaveThemeNumber();
    }
    // Loading a whole theme refreshes shown but does not bump applications; only per-element
    // previews through ApplyThemeColours are counted.
    void ApplyTheme(int n) override {
        colors.Load(n);
        shown = colors.Colours();
    }
    TPnlColor* Colors() override { return &colors; }
    // Counts each preview request, so a test can prove that a click which changes no colour never
    // reached the board.
    void ApplyThemeColours() override {
        shown = colors.Colours();
        ++applications;
    }
    // Counted rather than acted on, so tests can see when the window asks for the extreme
    // pointers.
    void ShowMaxMinPointersAtLimits() override { ++pointerCalls; }

    // The theme the options window edits through Colors(); tests read it to see what the window
    // wrote before anything is saved.
    TPnlColor colors;
    // Last colour set the board was told to display, taken from colors at each Apply call.
    Colours shown{};
    int applications = 0;
    int pointerCalls = 0;

  private:
    // A QPointer becomes null once its widget is destroyed, which is what makes the delete in the
    // destructor harmless after the parent is gone.
    QPointer<QWidget> m_w;
};

// Each test gets its own QTemporaryDir, which is removed with the Folder, so colour files never
// leak between tests.
struct Folder {
    QTemporaryDir dir;
    // The trailing slash lets the result be passed where a folder path is expected, as Open and
    // systemDir take it.
    QString path() const { return dir.path() + QLatin1Char('/'); }
    QString ini() const { return path() + QStringLiteral("colors.ini"); }
    // The supplied themes, with the given current theme.
    void seed(int theme) {
        // QFile::copy refuses to overwrite an existing file, so any old copy is removed first.
        QFile::remove(ini());
        QVERIFY(QFile::copy(QStringLiteral(KAMET_DATA_DIR "/colors.ini"), ini()));
        // The copied data file may keep read-only permissions; the window and SaveThemeNumber must
        // be able to write it.
        QFile::setPermissions(ini(), QFile::ReadOwner | QFile::WriteOwner);
        // A separate TPnlColor stores the chosen current theme, so a board opened afterwards
        // starts on that theme.
        TPnlColor c;
        c.Open(path());
        c.Theme = theme;
        QVERIFY(c.SaveThemeNumber());
    }
    // Reads a named theme from disk through a fresh object, giving the expected colours
    // independent of any board state under test.
    Colours theme(int n) const {
        TPnlColor c;
        c.Open(path());
        c.Load(n);
        return c.Colours();
    }
    // Raw file contents, or empty when the file cannot be opened; comparing these before and after
    // proves a path wrote nothing.
    QByteArray bytes() const {
        QFile f(ini());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Returns the slot of a key in TPnlColor::Keys(), which is also its slot in a Colours array, or -1
// when the key is not present.
int keyIndex(const char* key) {
    for (int i = 0; i < TPnlColor::kColourCount; ++i)
        if (qstrcmp(TPnlColor::Keys()[size_t(i)], key) == 0) return i;
    return -1;
}

// Matches on the button's "swatch" property, not its look; returns nullptr when the panel offers
// no button of that exact colour.
QToolButton* swatch(Tf_options& o, const QColor& c) {
    for (QToolButton* b : o.clr_panel->swatches())
        if (b->property("swatch").value<QColor>() == c) return b;
    return nullptr;
}

// The swatch of a named colour in ColorListBox1, by the colour's own name.
QListWidgetItem* namedSwatch(Tf_options& o, const QString& name) {
    // Matching goes by the ColourNameRole data because the item text is empty, as layoutAndOpening
    // checks.
    for (int i = 0; i < o.ColorListBox1->count(); ++i)
        if (o.ColorListBox1->item(i)->data(Tf_options::ColourNameRole).toString() == name)
            return o.ColorListBox1->item(i);
    return nullptr;
}

// Images go to a tst_options_png folder under the current directory; mkpath succeeds when the
// folder already exists.
void saveShot(QWidget& w, const QString& name) {
    const QString folder = QDir::currentPath() + QStringLiteral("/tst_options_png");
    QDir().mkpath(folder);
    QVERIFY(w.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

} // namespace

class TestOptions : public QObject {
    Q_OBJECT
  private slots:
    void layoutAndOpening();
    void editingNamedThemeMakesItTheUsers();
    void choosingThemeAndOk();
    void cancelRestoresOpeningTheme();
    void closeButtonKeepsPreview();
    void namedColourEqualToCurrentChangesNothing();
    void otherColoursAndAuto();
    void openedFromMainWindow();
    void realBoardPreview();
};

// Seeding theme 2 is what makes the combo open on index 2.
void TestOptions::layoutAndOpening() {
    Folder f;
    f.seed(2);
    ThemeBoard board(f.path(), nullptr);
    Tf_options o(board);
    QCOMPARE(o.windowTitle(), QStringLiteral("Оформление"));
    QCOMPARE(o.width(), 555);
    QCOMPARE(o.minimumHeight(), 227);
    QCOMPARE(o.ComboBox1->count(), 8);
    QCOMPARE(o.ComboBox1->itemText(0), QStringLiteral("Пользователя"));
    QCOMPARE(o.ComboBox1->itemText(7), QStringLiteral("Ночь"));
    QCOMPARE(o.ComboBox1->currentIndex(), 2);
    QCOMPARE(o.ListBox1->count(), 19);
    QCOMPARE(o.ListBox1->item(6)->text(), QStringLiteral("Стрелка Max"));
    QCOMPARE(o.ListBox1->item(18)->text(), QStringLiteral("График. Линия 5"));
    QCOMPARE(o.Button2->text(), QStringLiteral("OK"));
    QCOMPARE(o.Button1->text(), QStringLiteral("Отменить"));
    QVERIFY(o.ColorListBox1->count() > 100);
    // The pointer request comes with showing the window, not with constructing it.
    QCOMPARE(board.pointerCalls, 0);
    o.show();
    QVERIFY(QTest::qWaitForWindowExposed(&o));
    // Both pointers stand out while the window is open; element 0's colour is in the panel.
    QCOMPARE(board.pointerCalls, 1);
    QCOMPARE(o.ListBox1->currentRow(), 0);
    QCOMPARE(o.clr_panel->color(), o.elementColor(0));
    QCOMPARE(board.applications, 0); // looking changes nothing
    // Moving to another element only reloads the panel; applications staying 0 shows nothing was
    // previewed.
    o.ListBox1->setCurrentRow(11);
    QCOMPARE(o.clr_panel->color(), o.elementColor(11));
    QCOMPARE(board.applications, 0);
    saveShot(o, QStringLiteral("options_grey"));
    // The named colours are swatches: no English name to cut, a Russian hint or the colour's code.
    static const QRegularExpression hint(QStringLiteral("^([а-яё -]+ \\()?#[0-9A-F]{6}\\)?$"));
    for (int i = 0; i < o.ColorListBox1->count(); ++i) {
        QListWidgetItem* item = o.ColorListBox1->item(i);
        QVERIFY(item->text().isEmpty());
        QVERIFY2(hint.match(item->toolTip()).hasMatch(), qPrintable(item->toolTip()));
    }
    QCOMPARE(namedSwatch(o, QStringLiteral("red"))->toolTip(), QStringLiteral("красный (#FF0000)"));
    QCOMPARE(namedSwatch(o, QStringLiteral("antiquewhite"))->toolTip(), QStringLiteral("#FAEBD7"));
}

// One swatch click on a named theme must switch both the combo and the board to theme 0, keep
// every other colour of the grey theme, and save only on OK.
void TestOptions::editingNamedThemeMakesItTheUsers() {
    Folder f;
    f.seed(2); // "Серый"
    const Colours grey = f.theme(2);
    ThemeBoard board(f.path(), nullptr);
    Tf_options o(board);
    o.show();
    o.ListBox1->setCurrentRow(5); // "Стрелка"
    QToolButton* red = swatch(o, QColor(255, 0, 0));
    QVERIFY(red);
    red->click();
    QCOMPARE(o.ComboBox1->currentIndex(), 0);
    QCOMPARE(board.colors.Theme, 0);
    Colours expected = grey;
    // The expected set is the grey theme with just the Pointer slot replaced by pure red.
    expected[size_t(keyIndex("Pointer"))] = TPnlColor::Rgb(255, 0, 0);
    QCOMPARE(board.colors.Colours(), expected);
    QCOMPARE(board.shown, expected); // previewed on the board and the chart
    QVERIFY(red->isChecked());

    o.Button2->click();
    QCOMPARE(o.result(), int(QDialog::Accepted));
    // A fresh TPnlColor reads the file back, so the checks see what OK persisted rather than what
    // the board holds in memory.
    TPnlColor saved;
    saved.Open(f.path());
    QCOMPARE(saved.Theme, 0);
    QCOMPARE(saved.Colours(), expected);
    QCOMPARE(f.theme(2), grey); // the named theme itself is untouched
}

void TestOptions::choosingThemeAndOk() {
    Folder f;
    f.seed(1);
    // Theme 7 is read from disk before any change, giving an independent reference for both the
    // preview and the saved result.
    const Colours night = f.theme(7);
    ThemeBoard board(f.path(), nullptr);
    Tf_options o(board);
    o.show();
    o.ListBox1->setCurrentRow(4);
    // QComboBox::setCurrentIndex does not emit activated, so the test emits it itself to run the
    // window's theme-change handler.
    o.ComboBox1->setCurrentIndex(7);
    emit o.ComboBox1->activated(7); // as a user's choice in the list
    QCOMPARE(board.shown, night);
    // Picking a theme moves the element selection back to the first row.
    QCOMPARE(o.ListBox1->currentRow(), 0);
    o.Button2->click();
    TPnlColor saved;
    saved.Open(f.path());
    QCOMPARE(saved.Theme, 7);
    QCOMPARE(saved.Colours(), night);
    QCOMPARE(f.theme(7), night);
}

// Mixes every kind of change before cancelling: a panel swatch, a named colour, a whole theme from
// the combo and another swatch after it.
void TestOptions::cancelRestoresOpeningTheme() {
    Folder f;
    f.seed(3);
    const Colours opening = f.theme(3);
    const QByteArray file = f.bytes();
    ThemeBoard board(f.path(), nullptr);
    Tf_options o(board);
    o.show();
    o.ListBox1->setCurrentRow(0);
    swatch(o, QColor(0, 0, 128))->click();
    o.ListBox1->setCurrentRow(14); // "График. Линия 1"
    // Selecting the row does not emit itemClicked, so the click signal is emitted by hand.
    o.ColorListBox1->setCurrentRow(3);
    emit o.ColorListBox1->itemClicked(o.ColorListBox1->item(3));
    emit o.ComboBox1->activated(5);
    o.ListBox1->setCurrentRow(10);
    swatch(o, QColor(255, 255, 0))->click();
    QVERIFY(board.shown != opening);

    // Cancel must restore both the theme number and the colours on the board and leave the file
    // byte for byte as seeded.
    o.Button1->click();
    QCOMPARE(o.result(), int(QDialog::Rejected));
    QCOMPARE(board.colors.Theme, 3);
    QCOMPARE(board.colors.Colours(), opening);
    QCOMPARE(board.shown, opening);
    QCOMPARE(f.bytes(), file); // nothing written
}

void TestOptions::closeButtonKeepsPreview() {
    Folder f;
    f.seed(1);
    const QByteArray file = f.bytes();
    ThemeBoard board(f.path(), nullptr);
    Tf_options o(board);
    o.show();
    QVERIFY(QTest::qWaitForWindowExposed(&o));
    o.ListBox1->setCurrentRow(2);
    swatch(o, QColor(0, 128, 0))->click();
    const Colours previewed = board.shown;
    // Closing the window still leaves a Rejected result, yet unlike Cancel the previewed colours
    // stay on the board and nothing is written.
    o.close();
    QCOMPARE(o.result(), int(QDialog::Rejected));
    QCOMPARE(board.shown, previewed);
    QCOMPARE(board.colors.Colours(), previewed);
    QCOMPARE(f.bytes(), file);
}

void TestOptions::namedColourEqualToCurrentChangesNothing() {
    Folder f;
    f.seed(1);
    ThemeBoard board(f.path(), nullptr);
    Tf_options o(board);
    o.show();
    o.ListBox1->setCurrentRow(6); // "Стрелка Max": red (255) in the standard theme
    QCOMPARE(o.elementColor(6), QColor(255, 0, 0));
    QListWidgetItem* red = namedSwatch(o, QStringLiteral("red"));
    QVERIFY(red);
    // The same colour as the element already has is not a pick: no preview, and theme 1 stays
    // selected.
    emit o.ColorListBox1->itemClicked(red);
    QCOMPARE(board.applications, 0);
    QCOMPARE(o.ComboBox1->currentIndex(), 1);
    QCOMPARE(board.colors.Theme, 1);
    // A different named colour is a pick.
    QListWidgetItem* navy = namedSwatch(o, QStringLiteral("navy"));
    emit o.ColorListBox1->itemClicked(navy);
    QCOMPARE(board.applications, 1);
    QCOMPARE(o.elementColor(6), QColor(0, 0, 128));
    QCOMPARE(o.ComboBox1->currentIndex(), 0);
}

void TestOptions::otherColoursAndAuto() {
    Folder f;
    f.seed(1);
    ThemeBoard board(f.path(), nullptr);
    Tf_options o(board);
    o.show();
    o.ListBox1->setCurrentRow(9); // "Шрифт"
    QColor offered;
    // Replacing pickOther avoids a modal colour dialog; the lambda records the colour offered to
    // the dialog and answers 1,2,3.
    o.clr_panel->pickOther = [&](const QColor& initial, QWidget*) {
        offered = initial;
        return QColor(1, 2, 3);
    };
    o.clr_panel->otherButton()->click();
    QCOMPARE(offered, o.clr_panel->autoColor()); // black in both the theme and the defaults
    QCOMPARE(o.elementColor(9), QColor(1, 2, 3));
    // "Авто" brings back the element's standard colour.
    o.clr_panel->autoButton()->click();
    QCOMPARE(o.elementColor(9), QColor(0, 0, 0));
    // A cancelled colour dialog changes nothing.
    const int before = board.applications;
    // An invalid QColor stands for a cancelled dialog.
    o.clr_panel->pickOther = [](const QColor&, QWidget*) { return QColor(); };
    o.clr_panel->otherButton()->click();
    QCOMPARE(board.applications, before);
}

void TestOptions::openedFromMainWindow() {
    Folder f;
    f.seed(6);
    QTemporaryDir programDir;
    ThemeBoard* board = nullptr;
    // The board factory injects a ThemeBoard parented to the main window, and board keeps a raw
    // pointer to it for checks after the window closes.
    Tf_Kamet::Options opts;
    opts.programDir = programDir.path() + QLatin1Char('/');
    opts.children.board = [&](KametSession&, QWidget* parent) {
        auto b = std::make_unique<ThemeBoard>(f.path(), parent);
        board = b.get();
        return std::unique_ptr<IBoardWindow>(std::move(b));
    };
    // A no-op handler keeps message requests from blocking the test; it is reset at the end.
    SetMessageHandler([](const MessageRequest&) {});
    Tf_Kamet w(opts);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(board);
    // Seeding theme 6 shows up as the sixth colour action being checked.
    QVERIFY(w.actions().actColor[6]->isChecked());
    const Colours night = f.theme(7);
    bool seen = false;
    // The zero-length timer fires once an event loop runs, which here is inside the modal options
    // window opened by the trigger below; seen proves the lambda actually ran.
    QTimer::singleShot(0, [&] {
        auto* o = qobject_cast<Tf_options*>(QApplication::activeModalWidget());
        QVERIFY(o);
        seen = true;
        // The options window opens over the monitor tab of the main window.
        QCOMPARE(w.controls().pc_main->currentWidget(), w.controls().tab_monitor);
        o->ComboBox1->setCurrentIndex(7);
        emit o->ComboBox1->activated(7);
        saveShot(w, QStringLiteral("main_window_behind"));
        saveShot(*o, QStringLiteral("options_night"));
        o->Button2->click();
    });
    w.actions().actColorPanel->trigger();
    QVERIFY(seen);
    // After OK, the menu's theme actions follow the theme chosen in the window.
    QVERIFY(w.actions().actColor[7]->isChecked());
    QCOMPARE(board->shown, night);
    TPnlColor saved;
    saved.Open(f.path());
    QCOMPARE(saved.Theme, 7);
    SetMessageHandler({});
}

void TestOptions::realBoardPreview() {
    using namespace kamet::board;
    Folder f;
    f.seed(1);
    const Colours opening = f.theme(1);
    ManualTick clock{5000};
    KametSession s{&clock};
    BoardHost host;
    host.systemDir = f.path();
    // A real board reading colors.ini from the seeded folder, with two gauges and the chart shown
    // so every kind of element has somewhere to be drawn.
    Tf_panel board(s, host);
    board.resize(800, 600);
    board.show();
    board.AddPanelAtCentre(tio_CAS_Pos);
    board.AddPanelAtCentre(tio_Coolant_temp);
    board.SetChartShown(true);
    QVERIFY(QTest::qWaitForWindowExposed(&board));
    // The options window edits the viewer's own TPnlColor, so board and window share one colour
    // set.
    QCOMPARE(board.Colors(), &board.io_viewer->Colors);
    std::vector<TIOGauge*> gauges;
    for (TIOPanel* p : board.io_viewer->Panels())
        if (p->Gauge()) gauges.push_back(p->Gauge());
    QCOMPARE(gauges.size(), size_t(2));
    // The board in design mode has its extreme pointers off.
    for (auto* g : gauges)
        QVERIFY(!g->shownMaxMin());

    Tf_options o(board);
    o.show();
    QVERIFY(QTest::qWaitForWindowExposed(&o));
    // While the window is open, each gauge shows its max pointer at scaleMax and its min pointer
    // at scaleMin.
    for (auto* g : gauges)
        QCOMPARE(g->shownMaxMin(), std::optional(std::pair{g->scaleMax(), g->scaleMin()}));

    // Each pick shows at once where that element is drawn.
    struct Pick {
        int element;
        QColor colour;
        std::function<QColor()> shown;
    };
    // The chart pixel at 3,3 is checked against the chart background colour after cancelling, so
    // it serves as the sample for element 10.
    const QPoint chartCorner(3, 3);
    // Each entry pairs an element row and a swatch colour with a probe that reads back the colour
    // where the board actually draws that element.
    const std::vector<Pick> picks{
        {0, QColor(0, 0, 128), [&] { return board.io_viewer->grab().toImage().pixelColor(2, 2); }},
        {6, QColor(0, 128, 0), [&] { return gauges[0]->colours().pointerMax; }},
        {7, QColor(255, 255, 0), [&] { return gauges[1]->colours().pointerMin; }},
        {10, QColor(128, 0, 0),
         [&] { return board.plot->grab().toImage().pixelColor(chartCorner); }},
        {16, QColor(255, 0, 0), [&] { return board.Shape[2]->palette().color(QPalette::Window); }},
        {18, QColor(0, 0, 128), [&] { return board.plot->colours().lines[4]; }},
    };
    for (const Pick& p : picks) {
        o.ListBox1->setCurrentRow(p.element);
        QToolButton* b = swatch(o, p.colour);
        // The failure message names the element whose swatch is missing.
        QVERIFY2(b, qPrintable(o.ListBox1->item(p.element)->text()));
        b->click();
        QCOMPARE(o.elementColor(p.element), p.colour);
        QCOMPARE(p.shown(), p.colour);
    }
    // Any one pick is enough to move the real board to theme 0.
    QCOMPARE(board.Theme(), 0);
    saveShot(board, QStringLiteral("real_board_preview"));

    o.Button1->click();
    // After Cancel the colours equal the opening theme from disk, and the chart lines, chart
    // background and max pointer are redrawn from those restored values.
    QCOMPARE(board.io_viewer->Colors.Colours(), opening);
    QCOMPARE(board.plot->colours().lines[4], QColorOf(board.io_viewer->Colors.cgrLine5));
    QCOMPARE(board.plot->grab().toImage().pixelColor(chartCorner),
             QColorOf(board.io_viewer->Colors.cgrBackGround));
    QCOMPARE(gauges[0]->colours().pointerMax, QColorOf(board.io_viewer->Colors.PointerMax));
    // Closed: the pointers are back as the board has them.
    for (auto* g : gauges)
        QVERIFY(!g->shownMaxMin());
}

QTEST_MAIN(TestOptions)
#include "tst_options.moc"
