// kamet200: the windowed monitor.

#include "app/childwindows.h"
#include "shell/errordialog.h"
#include "shell/apptitle.h"
#include "shell/mainwindow.h"
#include "shell/waitwindow.h"

int main(int argc, char** argv)
{
    kamet::KametApplication app(argc, argv);

    // The splash is the wait window; the first start-up tick closes it.
    kamet::WaitUi wait;
    wait.showSplash();

    kamet::SetApplicationTitle(QStringLiteral("Kamet monitor"));

    Tf_Kamet::Options options;
    options.wait = &wait;
    RegisterTestWindows(options.children);
    // The window is freed here, after the event loop has returned, and not on close: the user
    // may close it from inside an exchange's wait (identification, stream start, СТОП), and a
    // window deleted from that nested wait would pull the port out from under the exchange.
    // Closing sets the shutdown flag, so those waits end at once and the loop returns promptly.
    Tf_Kamet window(options);
    window.show();
    return app.exec();
}
