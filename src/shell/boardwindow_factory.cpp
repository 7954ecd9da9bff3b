/*
 * Makes the board panel for a parent window. When the parent is the main window, it hands the
 * panel that window's folders and a set of callbacks into it. Each callback holds a guarded
 * pointer, so after the main window is destroyed they answer false, empty or do nothing instead of
 * reaching it.
 */
#include "shell/boardwindow_factory.h"

#include "board/f_panel.h"
#include "protocol/session.h"
#include "shell/childwindows.h"
#include "shell/mainwindow.h"

#include <QAction>
#include <QMessageBox>
#include <QTabWidget>

// When the parent is not the main window, host stays default-constructed, so the panel gets no
// folders and none of the callbacks below.
std::function<std::unique_ptr<IBoardWindow>(KametSession&, QWidget*)> BoardWindowFactory() {
    return [](KametSession& session, QWidget* parent) -> std::unique_ptr<IBoardWindow> {
        auto* w = qobject_cast<Tf_Kamet*>(parent);
        kamet::board::BoardHost host;
        if (w) {
            QPointer<Tf_Kamet> main(w);
            host.systemDir = w->folders().SystemDir;
            host.userSchemeDir = w->folders().UserSchemeDir;
            host.userSchemeAtDir = w->folders().UserSchemeAtDir;
            host.rowText = [main](const QString& row) {
                return main ? main->RowText(row) : QString();
            };
            host.monitoringRunning = [main] {
                return main && windowStateRow(main->windowState()).stop;
            };
            host.stop = [main] {
                if (main) main->Stop();
            };
            // The session is captured by reference, so the panel must not outlive it. Restart
            // counts as successful only if the session's controller state is streaming right after
            // Start returns.
            host.restart = [main, &session] {
                if (!main) return false;
                main->Start();
                return session.ecu.State == sst_Streaming;
            };
            host.showMonitorTab = [main] {
                if (main) main->actions().actViewMonitor->trigger();
            };
            host.monitorTabShown = [main] {
                return main && main->controls().pc_main &&
                       main->controls().pc_main->currentWidget() == main->controls().tab_monitor;
            };
            host.plotViewChanged = [main](bool shown) {
                if (main) main->SetChartShown(shown);
            };
            // With no main window, tracking reads as on, unlike the other queries, which answer
            // false or empty.
            host.tracking = [main] { return !main || main->ViewTracking(); };
            host.setTracking = [main](bool on) {
                if (main) main->SetViewTracking(on);
            };
            host.activeTestOn = [main] { return main && main->f_atest() && main->testMode(); };
            host.message = [main](const QString& caption, const QString& text) {
                ShowKametMessage({main, int(QMessageBox::Warning), caption, text});
            };
        }
        return std::make_unique<kamet::board::Tf_panel>(session, std::move(host), parent);
    };
}

// The log and look windows come from the plain makers; only the board needs the closure built
// above.
ChildWindowFactory DefaultChildWindows() {
    ChildWindowFactory f;
    f.board = BoardWindowFactory();
    f.log = MakeLogWindow;
    f.look = MakeLookWindow;
    return f;
}
