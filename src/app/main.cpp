// kamet200: the windowed monitor.

#include "app/childwindows.h"
#include "shell/apptitle.h"
#include "shell/boardwindow_factory.h"
#include "shell/commandline.h"
#include "shell/errordialog.h"
#include "shell/mainwindow.h"
#include "shell/shutdownsignals.h"
#include "shell/translations.h"
#include "shell/waitwindow.h"
#include "storage/folders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QSessionManager>
#include <QTextStream>
#include <QTimer>

#include <memory>

namespace {

// --help, --version and a usage error answer on the terminal before any window (or display
// connection) exists.
int answerWithoutWindow(const kamet::CommandLine& cl, int argc, char** argv) {
    QCoreApplication core(argc, argv);
    if (cl.action == kamet::CommandLine::Action::Help) {
        QTextStream(stdout) << kamet::CommandLineHelp(
            kamet::WorkingFolders::programDirForApplication());
        return 0;
    }
    if (cl.action == kamet::CommandLine::Action::Version) {
        QTextStream(stdout) << kamet::CommandLineVersion();
        return 0;
    }
    QTextStream(stderr) << "kamet200: " << cl.error << "\n"
                        << "Список ключей: kamet200 --help\n";
    return kamet::UsageExitCode;
}

// KAMET200_SCREENSHOT=FILE.png: once the board has streamed (or replayed a log) for a few seconds
// (KAMET200_SCREENSHOT_AFTER_MS, 5000 by default), the window grabs itself into FILE.png and
// closes as Alt+X would. scripts/screenshot makes the README's picture this way, so the picture
// is the program's own and can be made again whenever the board changes.
void grabWhenStreaming(Tf_Kamet& window, const QString& file) {
    // KAMET200_SCREENSHOT_SIZE=WxH: the window's size for the picture.
    const QStringList size =
        qEnvironmentVariable("KAMET200_SCREENSHOT_SIZE").split(QLatin1Char('x'));
    if (size.size() == 2 && size[0].toInt() > 0 && size[1].toInt() > 0)
        window.resize(size[0].toInt(), size[1].toInt());
    bool ok = false;
    int after = qEnvironmentVariableIntValue("KAMET200_SCREENSHOT_AFTER_MS", &ok);
    if (!ok || after < 0) after = 5000;
    auto total = std::make_shared<QElapsedTimer>();
    auto streaming = std::make_shared<QElapsedTimer>();
    total->start();
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window,
                     [&window, file, after, total, streaming, poll] {
                         if (window.windowState() != WindowState::Streaming &&
                             window.windowState() != WindowState::Replay) {
                             streaming->invalidate();
                             if (total->elapsed() > 60000 + after) {
                                 poll->stop();
                                 QTextStream(stderr)
                                     << "kamet200: за минуту мониторинг не начался, снимка нет\n";
                                 QCoreApplication::exit(1);
                             }
                             return;
                         }
                         if (!streaming->isValid()) streaming->start();
                         if (streaming->elapsed() < after) return;
                         poll->stop();
                         if (!window.grab().save(file)) {
                             QTextStream(stderr) << "kamet200: снимок не записан: " << file << "\n";
                             QCoreApplication::exit(1);
                             return;
                         }
                         window.close();
                     });
    poll->start(250);
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const kamet::CommandLine commandLine = kamet::ParseCommandLine(arguments);
    if (commandLine.action != kamet::CommandLine::Action::Run)
        return answerWithoutWindow(commandLine, argc, argv);

    kamet::KametApplication app(argc, argv);
    // Qt's dialogs and standard buttons in Russian, like every other text of the program, and
    // dates, month names and decimal commas in the Russian form the program is made for,
    // whatever language the system is set to.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    kamet::InstallRussianQtTranslations(app);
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
    options.run = commandLine.run;
    // The window is freed here, after the event loop has returned, and not on close: the user
    // may close it from inside an exchange's wait (identification, stream start, СТОП), and a
    // window deleted from that nested wait would pull the port out from under the exchange.
    // Closing sets the shutdown flag, so those waits end at once and the loop returns promptly.
    Tf_Kamet window(options);
    window.show();
    if (const QString shot = qEnvironmentVariable("KAMET200_SCREENSHOT"); !shot.isEmpty())
        grabWhenStreaming(window, shot);

    // `kill`, Ctrl+C in the terminal, a closed terminal and the end of the desktop session all
    // close the window as Alt+X does: the stream stops, settings and the log are saved.
    QObject::connect(&terminations, &kamet::ShutdownSignals::requested, &window, &QWidget::close);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.close(); });
    return app.exec();
}
