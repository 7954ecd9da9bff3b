/*
 * Plays a saved data log back through a replay-only engine and prints it. Warnings about skipped
 * fields and short rows go to err, a header of the log's captions follows, then a frame consumer
 * in the data-log slot prints one tab-separated line per replayed row. An event loop runs until
 * the replay source reports finished or a polled interrupt quits it.
 */
#include "app/cli/clireplay.h"

#include "app/cli/climonitor.h"
#include "link/engine.h"
#include "link/replaysource.h"
#include "protocol/session.h"

#include <QEventLoop>
#include <QStringList>
#include <QTimer>

namespace {

// Prints every row the frame processor hands over, in the data log's slot as `stream` does.
class RowPrinter final : public IFrameConsumer {
  public:
    RowPrinter(QTextStream& out, std::vector<const TECUItem*> columns)
        : m_out(out), m_columns(std::move(columns)) {}
    // Builds the line from each column's current ValueText, in header order, so one call prints
    // the values the replayed row has just set.
    void AfterFrame(uint32_t) override {
        QString line;
        for (size_t i = 0; i < m_columns.size(); ++i) {
            if (i) line += QLatin1Char('\t');
            line += m_columns[i]->ValueText;
        }
        m_out << line << '\n';
    }

  private:
    QTextStream& m_out;
    std::vector<const TECUItem*> m_columns;
};

} // namespace

int RunReplay(const QString& file, double speed, QTextStream& out, QTextStream& err) {
    KametEngine engine;
    QString error;
    if (!engine.openReplay(file, &error)) {
        err << "Протокол " << file << " не воспроизводится: " << error << '\n';
        err.flush();
        return ExitFailed;
    }
    ReplaySource& replay = *engine.replay();
    const kamet::ReplayLog& log = replay.log();
    if (!log.skipped.isEmpty())
        err << "Пропущены поля, которых нет у ЭБУ этого протокола: "
            << log.skipped.join(QStringLiteral(", ")) << '\n';
    if (log.shortRows > 0)
        err << "Строк с недостающими значениями: " << log.shortRows
            << " (там показано предыдущее значение)\n";
    err.flush();

    const TECU& ecu = engine.catalogue();
    std::vector<const TECUItem*> columns;
    QStringList head;
    for (const kamet::LogColumn& c : log.table.columns()) {
        // A column with tag 0 gets neither a caption nor a cell, so the header and every row keep
        // the same number of fields.
        if (c.tag == 0) continue;
        columns.push_back(ecu.Item(TTypeIOPanel(c.tag)));
        head << c.name;
    }
    out << head.join(QLatin1Char('\t')) << '\n';
    out.flush();

    RowPrinter printer(out, std::move(columns));
    engine.addFrameConsumer(FrameSlot::DataLog, &printer);
    replay.setSpeed(speed);

    QEventLoop loop;
    QObject::connect(&replay, &ReplaySource::finished, &loop, &QEventLoop::quit);
    QTimer watch; // Ctrl-C ends the replay; rows reach a pipe within a quarter second
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (CliMonitor::InterruptSignal()) loop.quit();
        out.flush();
    });
    watch.start(250);
    replay.play();
    // The loop is entered only while the source still plays; a finished signal sent during play()
    // would otherwise leave exec() waiting for a quit that never comes.
    if (replay.playing()) loop.exec();
    watch.stop();
    engine.removeFrameConsumer(&printer);
    out.flush();
    if (CliMonitor::InterruptSignal()) {
        err << "Прервано\n";
        err.flush();
    }
    // An interrupted replay still exits with ExitOk; only a log that cannot be opened fails.
    return ExitOk;
}
