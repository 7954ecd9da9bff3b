#pragma once
// kamet-cli's front end to the engine: the status messages go to a text stream, the outcome of
// a run comes from the engine's signals, frames become tab-separated lines.

#include "app/cli/clilog.h"
#include "link/engine.h"
#include "protocol/frames.h"
#include "protocol/seams.h"
#include "protocol/session.h"
#include "protocol/streamstart.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>
#include <memory>
#include <vector>

// Exit codes.
enum CliExit { ExitOk = 0, ExitFailed = 1, ExitTooMany = 2, ExitPort = 3, ExitUsage = 64 };

struct CliOptions {
    QString port;
    uint8_t profile = ProfileDefault;
    int timeoutSec = 20;
    QString command;       // identify, list, stream
    QStringList params;    // stream: enumerator names; empty: everything that fits
    double seconds = -1;   // stream: run this long
    long long frames = -1; // stream: or this many frames
    CliLogOptions log;     // stream: the CSV data log
    // The injectors' total capacity (cc) for the fuel figures: --injector, else the monitor's
    // own setting.
    int injectorCapacity = 1000;
};

class CliMonitor final : public IFrameConsumer {
  public:
    CliMonitor(const CliOptions& options, QTextStream& out, QTextStream& err);
    ~CliMonitor() override;

    int Run();
    // SIGINT, SIGTERM and SIGHUP end a run the orderly way (stream: stop byte, port closed,
    // exit 0; tests: see clitests.cpp); a second signal exits at once with 128 + its number.
    static void CatchInterrupts();
    // The number of the signal that asked the run to end; 0 while none came.
    static int InterruptSignal();

    KametEngine& Engine() { return m_engine; }
    // Opens the port and waits for the adapter and the ECU to be ready (the identify command).
    int Connect() { return identify(); }
    // Stops listening to the status log and closes the port.
    void Release() {
        m_statusOut = nullptr;
        m_engine.closePort();
    }

    // A stream start asks what is streamed: the stream command's columns.
    void MarkNeeds();
    // IFrameConsumer, in the data-log slot: every decoded frame is one printed line.
    void AfterFrame(uint32_t) override { AppendLogRow(); }
    void AppendLogRow();

  private:
    // What the engine reports.
    void onStatus(const StatusMessage& m);
    void onLinkLost();
    void onLinkClosed();

    int identify();
    int stream();
    bool chooseColumns();
    void progress(bool final);
    void fail(const QString& message);

    CliOptions m_o;
    QTextStream& m_out;
    QTextStream& m_err;
    KametEngine m_engine;
    // The catalogue, the ring and the frame layout the printer reads.
    KametSession& m_s;
    QEventLoop m_loop;

    QTextStream* m_statusOut = nullptr; // null: status lines are dropped
    QString m_lastError;
    bool m_ready = false;    // the engine reported the ECU identified and ready
    bool m_ecuAsked = false; // the adapter was identified, so the ECU was asked next
    bool m_closed = false;
    bool m_openFailed = false;
    bool m_streaming = false;
    bool m_stopWanted = false;
    std::vector<TECUItem*> m_columns;
    long long m_frameCount = 0;
    QElapsedTimer m_runClock;
    qint64 m_lastFrameMs = 0;
    qint64 m_lastProgressMs = -1000;
    bool m_progressShown = false;
    bool m_tty = false;
    long long m_resyncs = 0;
    int m_prevEnd = 0; // ring position right after the previous frame's bytes, 0: none yet
    std::unique_ptr<CliLog> m_log;
};
