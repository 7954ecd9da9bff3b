#include "shell/icons.h"

#include "shell/mainwindow.h"

#include <QAction>
#include <QFile>
#include <QToolBar>
#include <QToolButton>

QIcon KametIcon(const QString& name) {
    const QString path = QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

void ApplyActionIcons(Tf_Kamet& w) {
    const std::pair<QAction*, const char*> icons[] = {
        {w.actExit, "exit"},
        {w.actFont, "font"},
        {w.actAbout, "about"},
        {w.actConnect, "connect"},
        {w.actDisConnect, "disconnect"},
        {w.actStart, "start"},
        {w.actStop, "stop"},
        {w.actMaxMinReset, "maxmin"},
        {w.act_plot_view, "chart"},
        {w.actActiveTest, "activetest"},
        {w.actPanelSave, "save"},
        {w.actManagement, "management"},
        {w.actLogSaveAs, "saveas"},
        {w.actLogSave, "saveas"},
        {w.actLogOpen, "open"},
        {w.actErrorListRefresh, "refresh"},
        {w.actErrorListClear, "clear"},
        {w.actViewStatus, "status"},
        {w.actViewMonitor, "monitor"},
        {w.actViewLog, "log"},
        {w.actViewErrorList, "diagnostic"},
        {w.actECUreglist, "reglist"},
        {w.act_bug_init, "report"},
        {w.actBugReport, "report"},
        {w.act_ecuDef, "ecu"},
        {w.act_ecuKA24, "ecu"},
        {w.act_ecuAT, "ecu"},
        {w.actColorPanel, "theme"},
    };
    for (const auto& [action, name] : icons)
        if (action) action->setIcon(KametIcon(QString::fromLatin1(name)));
    for (QAction* a : w.actColor)
        if (a) a->setIcon(KametIcon(QStringLiteral("theme")));

    // Toolbar buttons of these actions show the picture beside the caption.
    for (QToolBar* bar : w.findChildren<QToolBar*>()) {
        bar->setIconSize(QSize(16, 16));
        for (const auto& [action, name] : icons) {
            Q_UNUSED(name);
            if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(action)))
                b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
    }
}
