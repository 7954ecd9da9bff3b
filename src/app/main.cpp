// kamet200: the windowed monitor.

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
    auto* window = new Tf_Kamet(options);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return app.exec();
}
