/*
 * Loads the program's SVG icons from the Qt resource folder :/icons/ and applies them to the main
 * window's actions and toolbars. One table pairs each action with an icon name. It drives both the
 * icon assignment and which toolbar buttons show their caption beside the picture.
 */
#include "shell/icons.h"

#include "shell/mainwindow.h"

#include <QAction>
#include <QFile>
#include <QToolBar>
#include <QToolButton>

QIcon KametIcon(const QString& name) {
    // Example: "start" becomes ":/icons/start.svg".
    const QString path = QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
    // The existence check makes an unknown name return a null QIcon, not one built from a missing
    // file.
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

QIcon ProgramIcon() {
    return KametIcon(QStringLiteral("kamet"));
}

void ApplyActionIcons(Tf_Kamet& w) {
    // Several actions share one name, such as the three ECU actions and "report".
    const std::pair<QAction*, const char*> icons[] = {
        {w.actions().actExit, "exit"},
        {w.actions().actFont, "font"},
        {w.actions().actAbout, "about"},
        {w.actions().actConnect, "connect"},
        {w.actions().actDisConnect, "disconnect"},
        {w.actions().actStart, "start"},
        {w.actions().actStop, "stop"},
        {w.actions().actMaxMinReset, "maxmin"},
        {w.actions().act_plot_view, "chart"},
        {w.actions().actActiveTest, "activetest"},
        {w.actions().actPanelSave, "save"},
        {w.actions().actManagement, "management"},
        {w.actions().actLogSaveAs, "saveas"},
        {w.actions().actLogSave, "saveas"},
        {w.actions().actLogOpen, "open"},
        {w.actions().actLogReplay, "start"},
        {w.actions().actErrorListRefresh, "refresh"},
        {w.actions().actErrorListClear, "clear"},
        {w.actions().actViewStatus, "status"},
        {w.actions().actViewMonitor, "monitor"},
        {w.actions().actViewLog, "log"},
        {w.actions().actViewErrorList, "diagnostic"},
        {w.actions().actECUreglist, "reglist"},
        {w.actions().act_bug_init, "report"},
        {w.actions().actBugReport, "report"},
        {w.actions().act_ecuDef, "ecu"},
        {w.actions().act_ecuKA24, "ecu"},
        {w.actions().act_ecuAT, "ecu"},
        {w.actions().actColorPanel, "theme"},
    };
    // Null action pointers are skipped.
    for (const auto& [action, name] : icons)
        if (action) action->setIcon(KametIcon(QString::fromLatin1(name)));
    // The colour actions get the theme icon but are not in the table, so their toolbar buttons
    // keep their default style.
    for (QAction* a : w.actions().actColor)
        if (a) a->setIcon(KametIcon(QStringLiteral("theme")));

    // Toolbar buttons of these actions show the picture beside the caption.
    for (QToolBar* bar : w.findChildren<QToolBar*>()) {
        // Icons are 16 by 16 on every toolbar.
        bar->setIconSize(QSize(16, 16));
        for (const auto& [action, name] : icons) {
            Q_UNUSED(name);
            // widgetForAction gives null for an action not on this bar, and qobject_cast of null
            // is null, so such actions are skipped.
            if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(action)))
                b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
    }
}
