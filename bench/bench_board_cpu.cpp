// CPU of the whole monitor streaming from the DEMO adapter: the main window with the real board
// window, the default scheme and five chart channels, first with the Монитор tab shown, then
// with the Статус tab in front (board and chart hidden), each for the given number of seconds
// (default 60). Prints the CPU time of the process as a percentage of one core for each phase.
// Run with QT_QPA_PLATFORM=offscreen; the program folder is a fresh temporary copy of data/system.
#include "board/f_panel.h"
#include "protocol/session.h"
#include "shell/boardwindow_factory.h"
#include "shell/mainwindow.h"
#include "storage/inistorage.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void waitFor(const std::function<bool()>& cond, int ms) {
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The program's own event loop for a while: it sleeps between events as kamet200 does.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;

    QTemporaryDir dir;
    const QString P = dir.path() + QLatin1Char('/');
    QDirIterator it(QStringLiteral(KAMET_DATA_DIR), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString dst = P + QStringLiteral("system/") +
                            QDir(QStringLiteral(KAMET_DATA_DIR)).relativeFilePath(src);
        QDir().mkpath(QFileInfo(dst).absolutePath());
        QFile::copy(src, dst);
    }
    kamet::IniStorage ini;
    ini.load(P + QStringLiteral("system/kamet.ini"));
    ini.writeString(QStringLiteral("COM\\Port"), QStringLiteral("DEMO"));
    ini.writeString(QStringLiteral("COM\\AutoStart"), QStringLiteral("True"));
    ini.save();

    Tf_Kamet::Options o;
    o.programDir = P;
    o.children = DefaultChildWindows();
    Tf_Kamet w(o);
    w.resize(800, 600);
    w.show();
    waitFor([&] { return w.actions().actStart->isEnabled(); }, 30000);
    if (!w.actions().actStart->isEnabled()) {
        std::fprintf(stderr, "DEMO did not become ready\n");
        return 1;
    }
    auto* panel = dynamic_cast<kamet::board::Tf_panel*>(w.f_panel());
    auto phase = [&](const char* name) {
        const double c0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        runFor(seconds * 1000);
        const double cpu = cpuSeconds() - c0;
        const double wall = t.elapsed() / 1000.0;
        std::printf("%-28s CPU %.2f s over %.1f s = %.2f %% of one core (chart samples %u)\n", name,
                    cpu, wall, 100.0 * cpu / wall, panel ? panel->chartFeed().Sample() : 0u);
        std::fflush(stdout);
    };
    if (qEnvironmentVariableIsSet("KAMET_BENCH_IDLE")) phase("ready, not streaming");
    // Five channels on the chart, shown.
    const TTypeIOPanel kinds[5] = {tio_CAS_Pos, tio_Vehicle_speed, tio_Coolant_temp,
                                   tio_Ignition_Timing, tio_Throttle_Pos_Sensor};
    for (int k = 0; k < 5; ++k)
        panel->SelectChannelKind(k, kinds[k]);
    if (!panel->ChartShown()) panel->SetChartShown(true);
    w.actions().actViewMonitor->trigger();
    w.actions().actStart->trigger();
    waitFor([&] { return panel->io_viewer->IOActive(); }, 10000);
    std::printf("panels %d, bound channels %d\n", int(panel->io_viewer->Panels().size()),
                panel->BoundCount);
    runFor(2000); // settle

    phase("board + chart shown");
    panel->SetChartShown(false);
    runFor(1000);
    phase("board shown, chart hidden");
    panel->SetChartShown(true);
    w.actions().actViewStatus->trigger();
    runFor(1000);
    phase("board hidden (Статус tab)");
    w.actions().actStop->trigger();
    return 0;
}
