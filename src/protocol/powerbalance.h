#pragma once
// The automatic cylinder power balance: for each cylinder in turn, the average engine speed over
// a 7-second phase with every cylinder firing, then over a 7-second phase with that cylinder cut;
// the difference shows how much the cylinder contributes. The phases run on the session's clock,
// polled by a 50 ms timer, so tests can drive them with a manual clock.

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <vector>

class KametSession;
class IActiveTestCommands;

// What the procedure asks of the test window and the main window.
class IPowerBalanceHost {
  public:
    virtual ~IPowerBalanceHost() = default;
    virtual void StartMonitoring() {} // the main window's Start, when it is enabled
    virtual void PowerBalanceStarted() {}
    // The procedure ended (by Stop, by its own end, or for lack of data): every test page idle,
    // the choice and the tabs usable again, the button's caption back to "Старт".
    virtual void PowerBalanceFinished() {}
    virtual void ResetAllTests() {}
    virtual void CylinderSwitchesChanged() {}
    virtual void RowsChanged() {}
    // Row index has both of its averages and the difference.
    virtual void RowFinished(int /*index*/) {}
};

struct PowerBalanceRow {
    QString step; // "1", "2", ...
    int val1 = 0; // average speed, no cylinder cut
    int val2 = 0; // average speed, cylinder cut
    int val3 = 0; // val1 - val2
};

class PowerBalance : public QObject {
  public:
    static constexpr uint32_t PhaseMs = 7000;
    static constexpr uint32_t RetryMs = 50;
    // How long a phase may overrun while the ECU sends nothing before the run is given up.
    static constexpr uint32_t NoDataGraceMs = 3000;
    static constexpr uint8_t ValveOpening = 200;

    // commands: the cylinder cuts and the test's end go through them, so a step that falls due
    // while another exchange holds the link waits for it instead of nesting inside it.
    PowerBalance(KametSession& session, IActiveTestCommands& commands, IPowerBalanceHost* host);

    // State as the window shows it.
    std::vector<PowerBalanceRow> Rows;
    int Cylinders = 6;    // the "Цилиндров" choice: 4 or 6
    bool Running = false; // the choice is disabled while the procedure runs
    bool AutoRunning = false;
    bool InTimer = false;
    int Phase = 0;
    int SampleCount = 0;
    int64_t SampleSum = 0;
    // Why the last run ended early; empty when it ran to its end or was stopped by the user.
    QString FailureText;

    // The "Старт"/"Стоп" button.
    void StartStop();
    void Stop();
    // Ends the run where it stands, without a byte of its own: whoever calls it (СТОП, a page
    // change, a refusal, a closed port) stops the ECU. The choice, the button and the switches
    // go back to idle and no step follows. why, when given, becomes FailureText.
    void Abort(const QString& why = QString());
    void PowerBalanceSample();
    // The timer's work when its interval is over (public for tests).
    void Tick();
    // Called every 50 ms: runs Tick when the interval is over on the session clock.
    void Poll();
    bool TimerActive() const { return m_timerActive; }

    static int RoundedAverage(int64_t sum, int count);

  private:
    void startTimer(uint32_t ms);
    void stopTimer();
    // Ends the run without a word to the ECU: timer, flags and cylinder switches.
    void endRun();
    void step();
    void finish();
    void giveUp();

    KametSession& m_s;
    IActiveTestCommands& m_commands;
    IPowerBalanceHost* m_host;
    QTimer m_poll;
    bool m_timerActive = false;
    uint32_t m_due = 0;
    uint32_t m_phaseDue = 0; // when the current 7-second phase was due to end
    uint32_t m_stops = 0;    // the session's stop count while this run has been going
    // Holds the idle valve and cuts the switched cylinders; false when the run ended meanwhile.
    bool cut();
};
