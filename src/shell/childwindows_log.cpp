// The data log window, wired to the main window's settings rows and the browser's log fields.

#include "datalog/logwindow.h"
#include "shell/childwindows.h"
#include "shell/lookwindow.h"
#include "shell/mainwindow.h"
#include "shell/shutdownsignals.h"

#include <QMessageBox>
#include <QPointer>

// Each callback holds a guarded pointer to the main window. It answers disabled, empty or does
// nothing when the parent is not the main window or has been destroyed. A missing look window
// likewise yields no log fields.
std::unique_ptr<ILogWindow> MakeLogWindow(KametSession& session, QWidget* parent) {
    QPointer<Tf_Kamet> w = qobject_cast<Tf_Kamet*>(parent);
    LogWindowHost host;
    host.isLogEnabled = [w] { return w && w->IsLogEnabled(); };
    host.logDir = [w] { return w ? w->GetLogDir() : QString(); };
    host.logName = [w] { return w ? w->GetLogName() : QString(); };
    host.rowText = [w](const QString& row) { return w ? w->RowText(row) : QString(); };
    host.logFieldKinds = [w] {
        return w && w->f_look() ? w->f_look()->LogFieldKinds() : std::vector<int>{};
    };
    host.warn = [w](const QString& caption, const QString& text) {
        ShowKametMessage({w, int(QMessageBox::Warning), caption, text});
    };
    host.enableLogging = [w] {
        if (w) w->SetRowText(QStringLiteral("dxi_log_enabled"), QStringLiteral("True"));
    };
    // Reads the shutdown signal state directly, so it works even without a main window.
    host.interrupted = [] { return kamet::ShutdownSignals::Pending(); };
    return std::make_unique<Tf_log>(session, std::move(host), parent);
}

// The board is fetched on every call, so the look window follows whatever panel the main window
// holds at that moment. The folders, by contrast, are copied once here.
std::unique_ptr<ILookWindow> MakeLookWindow(KametSession& session, QWidget* parent) {
    QPointer<Tf_Kamet> w = qobject_cast<Tf_Kamet*>(parent);
    LookWindowHost host;
    host.board = [w]() -> IBoardScheme* { return w ? w->f_panel() : nullptr; };
    if (w) host.folders = w->folders();
    host.showMonitor = [w] {
        if (w && w->actions().actViewMonitor) w->actions().actViewMonitor->trigger();
    };
    return std::make_unique<Tf_look>(session, std::move(host), parent);
}
