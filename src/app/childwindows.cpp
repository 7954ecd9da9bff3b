// The real fault-code and active-test windows, handed to the main window through its factory.

#include "app/childwindows.h"

#include "activetest/atest.h"
#include "faults/diagnostic.h"
#include "link/engine.h"
#include "shell/mainwindow.h"

#include <QAction>

// Each callback below captures the parent as the main window and reads it only when called, so a
// window's host follows the main window's current state rather than a copy taken here.
void RegisterTestWindows(ChildWindowFactory& factory) {
    factory.diagnostic = [](KametSession&, QWidget* parent) -> std::unique_ptr<IDiagnosticWindow> {
        auto* w = qobject_cast<Tf_Kamet*>(parent);
        DiagnosticHost host;
        host.remarkFile = w->folders().errorCodeFile();
        host.testModeOn = [w] { return w->testMode(); };
        // The active-test window may not exist yet; without it there is no test to stop.
        host.stopActiveTest = [w] {
            if (w->f_atest()) w->f_atest()->StopActiveTest();
        };
        // A run counts as going exactly when the main window's state table enables Stop, the same
        // test stopEnabled uses below.
        host.runGoing = [w] { return windowStateRow(w->windowState()).stop; };
        host.runStop = [w] { w->Stop(); };
        // The window's read or clear is the main window's "exchange in progress", which also
        // keeps every other exchange back.
        host.exchangeChanged = [w](bool busy) { w->SetChildExchange(busy); };
        // The leading character 8 is the status log's style character, not part of the shown text.
        host.statusWarn = [w](const QString& text) { w->AddStatusLine(QString(QChar(8)) + text); };
        host.saveDir = w->GetLogDir();
        return std::make_unique<Tf_Diagnostic>(w->engine(), std::move(host), parent);
    };
    factory.activeTest = [](KametSession&, QWidget* parent) -> std::unique_ptr<IActiveTestWindow> {
        auto* w = qobject_cast<Tf_Kamet*>(parent);
        ActiveTestWindowHost host;
        // The scheme directory is the system folder plus "scheme_test/", with its trailing slash,
        // so page scheme names can be appended directly.
        host.schemeDir = w->folders().SystemDir + QStringLiteral("scheme_test/");
        host.startEnabled = [w] { return windowStateRow(w->windowState()).start; };
        host.start = [w] { w->Start(); };
        host.stopAll = [w] { w->StopAll(); };
        host.stopEnabled = [w] { return windowStateRow(w->windowState()).stop; };
        host.stop = [w] { w->Stop(); };
        // The panel calls are skipped when no panel window exists, so the active-test window can
        // call them at any time.
        host.loadScheme = [w](const QString& path) {
            if (w->f_panel()) w->f_panel()->LoadSchemeFile(path);
        };
        host.maxMinReset = [w] {
            if (w->f_panel()) w->f_panel()->MaxMinReset();
        };
        host.chartToPowerBalanceScale = [w] {
            if (w->f_panel()) w->f_panel()->ChartToPowerBalanceScale();
        };
        host.setLed = [w](bool lit) { w->SetTestLed(lit); };
        host.message = [w](int icon, const QString& caption, const QString& text) {
            ShowKametMessage({w, icon, caption, text});
        };
        // The host is moved in, and the engine is handed over by reference, shared with the main
        // window.
        return std::make_unique<Tf_atest>(w->engine(), std::move(host), parent);
    };
}
