// kamet200: the windowed monitor.

#include "app/childwindows.h"
#include "shell/apptitle.h"
#include "shell/boardwindow_factory.h"
#include "shell/errordialog.h"
#include "shell/mainwindow.h"
#include "shell/shutdownsignals.h"
#include "shell/waitwindow.h"

#include <QSessionManager>

int main(int argc, char** argv) {
    kamet::KametApplication app(argc, argv);
    // Installed before anything else, so a signal that comes during start-up is not fatal: it is
    // acted on as soon as the event loop runs.
    kamet::ShutdownSignals terminations;

    // The splash is the wait window; the first start-up tick closes it.
    kamet::WaitUi wait;
    wait.showSplash();

    kamet::SetApplicationTitle(QStringLiteral("Kamet monitor"));

    Tf_Kamet::Options options;
    options.wait = &wait;
    options.children = DefaultChildWindows();
    RegisterTestWindows(options.children);
    // The window is freed here, after the event loop has returned, and not on close: the user
    // may close it from inside an exchange's wait (identification, stream start, СТОП), and a
    // window deleted from that nested wait would pull the port out from under the exchange.
    // Closing sets the shutdown flag, so those waits end at once and the loop returns promptly.
    Tf_Kamet window(options);
    window.show();

    // `kill`, Ctrl+C in the terminal, a closed terminal and the end of the desktop session all
    // close the window as Alt+X does: the stream stops, settings and the log are saved.
    QObject::connect(&terminations, &kamet::ShutdownSignals::requested, &window, &QWidget::close);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.close(); });
    return app.exec();
}
