// The shell pieces inside the main window and the seams between the engine and the windows.

#include "shell/mainwindow_parts.h"
#include "shell/mainwindow.h"

#include "link/engine.h"
#include "protocol/streamstart.h"
#include "report/exchangereport.h"
#include "shell/about.h"
#include "shell/bugreport.h"
#include "shell/errordialog.h"
#include "shell/icons.h"
#include "shell/options.h"
#include "shell/settings_inspector.h"
#include "shell/statusbar.h"
#include "shell/statuslog.h"
#include "shell/waitwindow.h"
#include "storage/folders.h"
#include "storage/inistorage.h"
#include "storage/memfiles.h"
#include "storage/remarks.h"
#include "storage/safefile.h"
#include "storage/settings.h"
#include "storage/xmlstorage.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDialog>
#include <QIntValidator>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStringListModel>
#include <QStyle>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolBar>
#include <QVBoxLayout>

using namespace kamet;

namespace {} // namespace

struct ShellParts::Impl {
    Tf_Kamet& w;
    RichEditLog* log = nullptr;
    SettingsInspector* inspector = nullptr;
    KametStatusBar* bar = nullptr;
    TagStatusPanel* ledHost = nullptr;
    WaitUi* ownWait = nullptr;
    IWaitUi* wait = nullptr;
    WorkingFolders folders;
    IniStorage ini;
    GridMemFile grid;
    KametSettings settings;
    bool settingsRead = false;
    QStringList lastingLines;
    ExchangeReport report;
    std::unique_ptr<Tf_bugreport> bugHolder;

    explicit Impl(Tf_Kamet& window) : w(window) {}
};

ShellParts::ShellParts(Tf_Kamet& window) : d(std::make_unique<Impl>(window)) {}
// Disconnecting every connection from the inspector to the window removes the rowEditing lambda
// connected in build, which captures this and would otherwise outlive the Impl that it reads.
ShellParts::~ShellParts() {
    // The inspector outlives these parts by a moment (Qt frees it with the window); it must not
    // call back into a half-destroyed window.
    if (d->inspector) QObject::disconnect(d->inspector, nullptr, &d->w, nullptr);
}

void ShellParts::build() {
    Tf_Kamet& w = d->w;
    // Статус tab: status log | 4-pixel splitter | inspector
    auto* split = new QSplitter(Qt::Horizontal, w.controls().tab_state);
    split->setObjectName(QStringLiteral("splitterStatus"));
    split->setHandleWidth(4);
    split->setChildrenCollapsible(false);
    d->log = new RichEditLog(split);
    d->log->setObjectName(QStringLiteral("RichEditLog"));
    d->inspector = new SettingsInspector(split);
    d->inspector->setObjectName(QStringLiteral("dxInspector1"));
    split->addWidget(d->log);
    split->addWidget(d->inspector);
    // With stretch factors 0 and 1, only the inspector grows or shrinks when the tab is resized,
    // and the log keeps the 353 pixels it is given below.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({353, 400});
    w.controls().tab_state->layout()->addWidget(split);

    // Only edits of the EcuType row reach the window; the edited value is ignored here, and edits
    // of any other row are dropped.
    QObject::connect(d->inspector, &SettingsInspector::rowEditing, &w,
                     [this](const QString& row, const QString&) {
                         if (row == QLatin1String(rows::EcuType)) d->w.onTypeRowEdited();
                     });

    d->bar = new KametStatusBar(&w);
    d->bar->setObjectName(QStringLiteral("sb"));
    w.setStatusBar(d->bar);
    // The tooltip is set only when the status bar actually has a LED; setLedVisible and
    // setLedActive below apply the same guard.
    if (d->bar->led()) d->bar->led()->setToolTip(QStringLiteral("Индикатор активного теста"));

    // A wait UI supplied through the window's options takes precedence; otherwise a WaitUi
    // parented to the window is created and kept in ownWait, and Qt frees it with the window.
    if (w.m_options.wait) {
        d->wait = w.m_options.wait;
    } else {
        d->ownWait = new WaitUi(&w);
        d->wait = d->ownWait;
    }
    // The cast succeeds for the window's own WaitUi and also for a supplied one of that type, so
    // both get centering and the cancel hook; any other IWaitUi gets neither.
    if (auto* ui = dynamic_cast<WaitUi*>(d->wait)) {
        ui->setCenterOn(&w);
        // Cancel in the search's wait window does what "Отключить порт" does.
        ui->onCancel = [&w] {
            // Cancel is honoured only when the row for the current window state allows
            // disconnecting; otherwise the click does nothing.
            if (windowStateRow(w.windowState()).disconnect) w.actions().actDisConnect->trigger();
        };
    }

    // HandleException for every exception that reaches the application.
    if (auto* app = qobject_cast<KametApplication*>(qApp)) {
        // The reporter gets the window as its owner and asks the engine whether shutdown is
        // underway; uninstallHandlers reverses both settings.
        app->reporter().setOwner(&w);
        app->reporter().setShutdownQuery([&w] { return w.engine().shuttingDown(); });
    }
}

void ShellParts::wireEngine(KametEngine& engine) {
    // The same ExchangeReport object serves as the engine's exchange recorder and as the recorder
    // behind the bug report holder created later, so they share one state.
    engine.setExchangeRecorder(&d->report);
    d->report.SetMaskSource(&engine.protocolState());
    d->report.onPanelText = [this](const QString& text) {
        // The bar is checked because this lambda can fire before build has created the status bar.
        if (d->bar) d->bar->setPanelText(KametStatusBar::PanelReport, text);
    };
}

void ShellParts::uninstallHandlers() {
    if (auto* app = qobject_cast<KametApplication*>(qApp)) {
        app->reporter().setOwner(nullptr);
        // Once the window is gone, the reporter has no owner, and its shutdown query always
        // answers true.
        app->reporter().setShutdownQuery([] { return true; });
    }
}

// ---------------------------------------------------------------------------------------------
// Folders and settings

void ShellParts::createFolders(const QString& programDir) {
    Tf_Kamet& w = d->w;
    // An empty programDir selects the application's own folder resolution; any other value roots
    // every folder at that directory.
    d->folders = programDir.isEmpty() ? WorkingFolders::resolveForApplication()
                                      : WorkingFolders::forProgramDir(programDir);
    d->folders.createAll();
    // A save killed halfway leaves its temporary file beside the settings file.
    for (const QString& f :
         {d->folders.iniFile(), d->folders.gridFile(), d->folders.DockFile, d->folders.logIniFile(),
          d->folders.colorsFile(), d->folders.errorCodeFile()})
        removeStaleTemporaries(f, 60);
    // The window and the inspector get the resolved folders before the settings are loaded, so
    // paths shown in the inspector refer to the same folder set.
    w.m_dirs = d->folders;
    d->inspector->setProgramDir(d->folders.P);

    d->grid.open(d->folders.gridFile());
    d->settings = loadSettings(d->ini, d->folders.iniFile(), d->folders.P);
    // Setting settingsRead only after loadSettings returns is what lets writeSettings run; until
    // then, writeSettings leaves the files untouched.
    d->settingsRead = true;
}

void ShellParts::readFont(QFont& font, int& charset) {
    // An empty font name or a size of zero or less leaves that part of the caller's font
    // unchanged.
    if (!d->settings.fontName.isEmpty()) font.setFamily(d->settings.fontName);
    if (d->settings.fontSize > 0) font.setPointSize(d->settings.fontSize);
    // Only the low byte is kept, so the charset is always in the range 0 to 255; for example,
    // 0x1CC becomes 0xCC.
    charset = d->settings.fontCharSet & 0xFF;
}

void ShellParts::storeFont(const QFont& font, int charset) {
    d->settings.fontName = font.family();
    // pointSize() returns -1 for a font set in pixels, and in that case the previously stored size
    // is kept.
    d->settings.fontSize = font.pointSize() > 0 ? font.pointSize() : d->settings.fontSize;
    d->settings.fontCharSet = charset & 0xFF;
    d->settings.writeFont(d->ini);
}

void ShellParts::readSettings() {
    Tf_Kamet& w = d->w;
    // The look window is optional; without it, the scheme and navigation theme are neither applied
    // here nor read back in writeSettings.
    if (w.f_look()) {
        w.f_look()->SetCurrentScheme(d->settings.schemeFileName);
        w.f_look()->SetNavTheme(d->settings.lookStyleColor);
    }
    d->inspector->loadFrom(d->settings);
    // The interval correction also covers a value that reached the row some other way.
    d->inspector->setText(
        QString::fromLatin1(rows::LogInterval),
        correctLogInterval(d->inspector->text(QString::fromLatin1(rows::LogInterval))));
}

void ShellParts::writeSettings() {
    // Without a completed createFolders, the settings in memory are defaults, and saving them
    // would overwrite the user's files.
    if (!d->settingsRead) return;
    Tf_Kamet& w = d->w;
    if (w.f_look()) {
        d->settings.lookStyleColor = w.f_look()->NavTheme();
        const QString scheme = w.f_look()->SchemeSetting();
        // The scheme is written only when a non-empty scheme differs from the stored one, so an
        // empty answer never clears the saved scheme.
        if (!scheme.isEmpty() && scheme != d->settings.schemeFileName) {
            d->settings.schemeFileName = scheme;
            d->settings.writeScheme(d->ini);
        }
    }
    d->inspector->storeTo(d->settings);
    // Failures from the ini and grid saves are reported independently; a failed ini save does not
    // prevent the grid save.
    d->settings.writeAtShutdown(d->ini);
    // The window is closing, so the terminal is the one place left to say that settings are lost.
    if (!d->ini.save())
        qWarning("%s", qPrintable(QStringLiteral("Настройки не сохранены: %1: %2")
                                      .arg(QDir::toNativeSeparators(d->ini.fileName()),
                                           d->ini.lastError())));
    if (!d->grid.save())
        qWarning("%s", qPrintable(QStringLiteral("Файл не сохранен: %1: %2")
                                      .arg(QDir::toNativeSeparators(d->grid.fileName()),
                                           d->grid.lastError())));
}

QStringList ShellParts::settingsWarning() const {
    QStringList unread, unsaved;
    // Each file on a small red line of its own under a bold red heading; the heading names
    // the folder, the lines only the file.
    auto add = [](QStringList& list, const QString& file, const QString& why) {
        // Each line is the leading marker, a tab and the file's bare name, then a colon and the
        // reason; a later dedupe step relies on this exact shape.
        const QString line = QString(QChar(12)) + QStringLiteral("\t") +
                             QFileInfo(file).fileName() + QStringLiteral(": ") + why;
        // An empty reason means the file has no problem, so nothing is added; an identical line
        // for the same file and reason is added only once.
        if (!why.isEmpty() && !list.contains(line)) list << line;
    };
    add(unread, d->ini.fileName(), d->ini.loadError());
    add(unread, d->grid.fileName(), d->grid.problem());
    add(unread, d->folders.DockFile, DockLayout::problemWith(d->folders.DockFile));
    // Files the other windows read: one that cannot be read is left alone (or kept as .bak when
    // the user saves over it), and this is the one place that says so.
    {
        // These stores are loaded here only to learn whether they can be read; the objects are
        // discarded when the block ends.
        IniStorage colors;
        colors.load(d->folders.colorsFile());
        add(unread, d->folders.colorsFile(), colors.loadError());
        XmlAppStorage logIni(QStringLiteral("log"));
        if (!logIni.loadFile(d->folders.logIniFile())) {
            // A regular file that fails to load is reported as damaged or too large, while other
            // path kinds get the refusal text for that kind.
            const PathKind kind = pathKind(d->folders.logIniFile());
            add(unread, d->folders.logIniFile(),
                kind == PathKind::Regular ? QStringLiteral("файл поврежден или слишком велик")
                                          : pathKindRefusal(kind));
        }
        RemarkTable remarks;
        remarks.Load(d->folders.errorCodeFile());
        add(unread, d->folders.errorCodeFile(), remarks.LoadProblem());
    }
    // A truncated load takes precedence over an unreadable one, and the unreadable case is listed
    // only when no save obstacle already explains it.
    if (d->ini.truncatedOnLoad())
        add(unsaved, d->ini.fileName(),
            QStringLiteral("файл больше %1 МБ").arg(IniStorage::MaxFileSize / (1024 * 1024)));
    else if (d->ini.unreadableOnLoad() && settingsFileObstacle(d->ini.fileName()).isEmpty())
        add(unsaved, d->ini.fileName(), d->ini.loadError());
    for (const QString& f :
         {d->ini.fileName(), d->grid.fileName(), d->folders.DockFile, d->folders.colorsFile(),
          d->folders.logIniFile(), d->folders.errorCodeFile()}) {
        // Files that could not be saved come from settingsFileObstacle; an empty path is skipped.
        if (!f.isEmpty()) add(unsaved, f, settingsFileObstacle(f));
    }
    // A file that can be neither read nor saved (a FIFO, a folder) is named once, as unsaved.
    for (const QString& line : std::as_const(unsaved)) {
        // The name is everything before the first colon, marker and tab included, so it matches
        // the unread line for the same file; for example, an unsaved entry for "settings.ini"
        // removes the unread entry for "settings.ini".
        const QString name = line.section(QLatin1Char(':'), 0, 0);
        unread.erase(std::remove_if(unread.begin(), unread.end(),
                                    [&](const QString& u) { return u.startsWith(name + ':'); }),
                     unread.end());
    }
    QStringList out;
    if (!unread.isEmpty())
        out << QString(QChar(8)) +
                   QStringLiteral("Файлы настроек не прочитаны, оставлены как есть:")
            << unread;
    if (!unsaved.isEmpty())
        out << QString(QChar(8)) + QStringLiteral("Настройки не будут сохранены при выходе:")
            << unsaved;
    // The folder line is added only when at least one warning exists, so the result is empty
    // exactly when every file can be read and saved.
    if (!out.isEmpty())
        out << QString(QChar(12)) + QStringLiteral("\tпапка ") +
                   QDir::toNativeSeparators(d->folders.SystemDir);
    return out;
}

bool geometryFitsScreens(const QByteArray& geometry) {
    // Restored first on a window that is never shown, so a damaged or foreign geometry (a
    // 32767 x 32767 window, say) costs nothing: a shown window of that size would allocate
    // gigabytes of backing store and be saved back for the next start.
    QWidget probe;
    if (!probe.restoreGeometry(geometry)) return false;
    // The normal geometry is used when it is valid, so a window saved maximized is judged by its
    // restored size rather than its maximized size.
    const QRect r = probe.normalGeometry().isValid() ? probe.normalGeometry() : probe.geometry();
    if (r.width() <= 0 || r.height() <= 0) return false;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect avail = screen->availableVirtualGeometry();
        // The rectangle must fit within an available area in both width and height and also
        // overlap it; for example, a 1200×800 window at (100,100) passes against a 1920×1040 area.
        if (r.width() <= avail.width() && r.height() <= avail.height() && avail.intersects(r))
            return true;
    }
    return false;
}

void ShellParts::loadDockLayout() {
    DockLayout layout;
    if (!layout.load(d->folders.DockFile)) return;
    // A geometry that fails the check is skipped, but the saved dock and toolbar state is still
    // restored.
    if (!layout.geometry.isEmpty() && geometryFitsScreens(layout.geometry))
        d->w.restoreGeometry(layout.geometry);
    if (!layout.state.isEmpty()) d->w.restoreState(layout.state);
}

void ShellParts::saveDockLayout() {
    DockLayout layout;
    layout.state = d->w.saveState();
    layout.geometry = d->w.saveGeometry();
    QString why;
    // Only a failed save is reported, to the terminal, with the reason filled in by
    // DockLayout::save.
    if (!layout.save(d->folders.DockFile, &why))
        qWarning("%s", qPrintable(QStringLiteral("Расположение окон не сохранено: %1: %2")
                                      .arg(QDir::toNativeSeparators(d->folders.DockFile), why)));
}

QString ShellParts::getLogDir() {
    return d->inspector->GetLogDir();
}
QString ShellParts::getLogName() {
    return d->inspector->GetLogName();
}

// ---------------------------------------------------------------------------------------------
// Rows

QString ShellParts::rowText(const QString& row) const {
    return d->inspector->text(row);
}
void ShellParts::setRowText(const QString& row, const QString& text) {
    d->inspector->setText(row, text);
}
void ShellParts::setRowReadOnly(const QString& row, bool readOnly) {
    d->inspector->setReadOnly(row, readOnly);
}
void ShellParts::postPendingEdit() {
    d->inspector->postEdit();
}
QString ShellParts::typeEditorText() const {
    return d->inspector->editorText(QString::fromLatin1(rows::EcuType));
}

// ---------------------------------------------------------------------------------------------
// Status log, status bar, wait window

void ShellParts::addStatusLine(const QString& text, int plainPrefix) {
    if (!d->log) return;
    d->log->AddStatusLine(text, plainPrefix);
    // A line of the clearing kind (every connect sends one) empties the log.
    if (d->log->document()->isEmpty()) restoreLastingLines();
}

void ShellParts::restoreLastingLines() {
    // Lasting lines are added with a plain prefix of 0, the same way addLastingStatusLine adds
    // them the first time.
    for (const QString& line : std::as_const(d->lastingLines))
        d->log->AddStatusLine(line, 0);
}

void ShellParts::clearStatus() {
    if (!d->log) return;
    d->log->ClearStatus();
    restoreLastingLines();
}

void ShellParts::addLastingStatusLine(const QString& text) {
    // The line is stored before it is shown, so a clearing that happens while adding it still
    // restores it.
    d->lastingLines << text;
    addStatusLine(text, 0);
}

void ShellParts::setPortPanel(const QString& text) {
    if (d->bar) d->bar->setPanelText(KametStatusBar::PanelPort, text);
}

void ShellParts::setLedVisible(bool visible) {
    if (d->bar && d->bar->led()) d->bar->led()->setVisible(visible);
}

void ShellParts::setLedActive(bool active) {
    if (d->bar && d->bar->led()) d->bar->led()->setActive(active);
}

void ShellParts::showWait(const QString& text) {
    if (d->wait) d->wait->ShowWait(text);
}

void ShellParts::showSearch(const QString& port, int attempt) {
    if (auto* ui = dynamic_cast<WaitUi*>(d->wait))
        ui->ShowSearch(port, attempt);
    else if (d->wait)
        d->wait->ShowWait(SearchWaitText(port, attempt));
}

void ShellParts::closeWait() {
    if (d->wait) d->wait->CloseWait();
}

// ---------------------------------------------------------------------------------------------
// Actions' look

void ShellParts::syncProfileActions(int profile) {
    Tf_Kamet& w = d->w;
    // Profile 1 selects KA24 and profile 2 selects AT; any other value, including 0 or a negative
    // number, selects the default action.
    QAction* a = profile == 1   ? w.actions().act_ecuKA24
                 : profile == 2 ? w.actions().act_ecuAT
                                : w.actions().act_ecuDef;
    a->setChecked(true);
}

bool ShellParts::tracking() const {
    return d->settings.tracking;
}

void ShellParts::setTracking(bool on) {
    // An unchanged value returns early, so the ini file is written only on a real change;
    // setFitBoard behaves the same way.
    if (d->settings.tracking == on) return;
    d->settings.tracking = on;
    d->settings.writeTracking(d->ini);
}

bool ShellParts::fitBoard() const {
    return d->settings.fitBoard;
}

void ShellParts::setFitBoard(bool on) {
    if (d->settings.fitBoard == on) return;
    d->settings.fitBoard = on;
    d->settings.writeFitBoard(d->ini);
}

QIcon ShellParts::addButtonIcon(int kind) const {
    switch (kind) {
    case tio_0x13:
    case tio_0x1E:
    case tio_0x21:
    case tio_AT__0x8:
    case tio_AT__0x9:
    case tio_AT__0xA:
        return KametIcon(QStringLiteral("leds")); // bit groups
    case tio_calc_FuelHour:
    case tio_calc_Fuel100:
        return KametIcon(QStringLiteral("fuel")); // calculated fuel
    default:
        // Any other kind gets a null QIcon, which means the button has no icon.
        return {};
    }
}

void ShellParts::applyBarFont(const QFont& font) {
    Tf_Kamet& w = d->w;
    w.menuBar()->setFont(font);
    // Every toolbar that is a child of the window gets the font, including toolbars docked
    // anywhere on it.
    for (QToolBar* tb : w.findChildren<QToolBar*>())
        tb->setFont(font);
}

void ShellParts::addApplyButton(QFontDialog& dialog, std::function<void()> apply) {
    auto* box = dialog.findChild<QDialogButtonBox*>();
    // When the dialog has no button box, no Apply button is added and apply is never called.
    if (!box) return;
    QPushButton* b = box->addButton(QDialogButtonBox::Apply);
    b->setText(QStringLiteral("Применить"));
    // The apply callback is copied into the lambda, so it stays valid for as long as the dialog
    // exists.
    QObject::connect(b, &QPushButton::clicked, &dialog, [apply] { apply(); });
}

void ShellParts::limitFontSizes(QFontDialog& dialog, int smallest, int largest) {
    // The dialog refills its size list for every family; filter it each time it changes.
    auto filter = [&dialog, smallest, largest] {
        for (QListView* view : dialog.findChildren<QListView*>()) {
            auto* model = qobject_cast<QStringListModel*>(view->model());
            if (!model) continue;
            const QStringList all = model->stringList();
            QStringList kept;
            // A list counts as a size list only if it is non-empty and every entry parses as an
            // integer; lists of families or styles stop at their first entry that is not a number.
            bool sizes = !all.isEmpty();
            for (const QString& s : all) {
                bool ok = false;
                const int size = s.toInt(&ok);
                if (!ok) {
                    sizes = false;
                    break;
                }
                // With smallest 8 and largest 12, the list {6, 8, 10, 14} becomes {8, 10}.
                if (size >= smallest && size <= largest) kept << s;
            }
            // The model is reset only when something was removed, which avoids resetting it again
            // on every family change.
            if (sizes && kept != all) model->setStringList(kept);
        }
        for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
            if (auto* v = qobject_cast<const QIntValidator*>(edit->validator()))
                const_cast<QIntValidator*>(v)->setRange(smallest, largest);
    };
    // The filter runs once for the family the dialog opens with, and then again after every font
    // change.
    filter();
    QObject::connect(&dialog, &QFontDialog::currentFontChanged, &dialog, filter);
}

// ---------------------------------------------------------------------------------------------
// Dialogs and holders of other issues

void ShellParts::showAbout() {
    Tf_About about(&d->w);
    about.exec();
}

bool ShellParts::showColourOptions() {
    IBoardWindow* board = d->w.f_panel();
    // A board without a colour theme has nothing to edit.
    if (!board || !board->Colors()) return false;
    // The options dialog edits the board's colours and also receives the engine's consumer
    // session.
    Tf_options options(*board, &d->w, &d->w.m_engine->consumerSession());
    return options.exec() == QDialog::Accepted;
}

// ---------------------------------------------------------------------------------------------
// Exchange report

void ShellParts::initExchangeReport(const QString& rawPath) {
    d->report.ReportInit(rawPath);
}

bool ShellParts::bugReportHolderExists() const {
    return d->bugHolder != nullptr;
}

bool ShellParts::createBugReportHolder() {
    try {
        // A constructor that throws leaves bugHolder and f_bugreport unchanged, so
        // bugReportHolderExists stays false and creation can be tried again.
        d->bugHolder = std::make_unique<Tf_bugreport>(d->report, &d->w);
        f_bugreport = d->bugHolder.get();
        return true;
    } catch (const std::exception& e) {
        ShowBugReportError(&d->w, {Tf_bugreport::kCaption,
                                   QStringLiteral("Ошибка при инициализации системы BUGreport..."),
                                   ExceptionReporter::kHint, QString::fromLocal8Bit(e.what())});
        return false;
    }
}

bool ShellParts::startExchangeReport() {
    // Without a holder, there is nothing to start, so the answer is false.
    return d->bugHolder && d->bugHolder->Start();
}

void ShellParts::stopExchangeReport(bool quiet) {
    if (d->bugHolder)
        d->bugHolder->Stop(quiet);
    else
        d->report.ReportStop(); // nothing can be open without the holder; resets the panel
}
