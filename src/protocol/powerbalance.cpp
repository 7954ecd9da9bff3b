#include "protocol/powerbalance.h"

#include "protocol/activetest.h"
#include "protocol/session.h"

#include <cmath>

PowerBalance::PowerBalance(KametSession& session, IActiveTestCommands& commands,
                           IPowerBalanceHost* host)
    : m_s(session), m_commands(commands), m_host(host) {
    m_poll.setInterval(50);
    connect(&m_poll, &QTimer::timeout, this, &PowerBalance::Poll);
}

int PowerBalance::RoundedAverage(int64_t sum, int count) {
    // Nearest whole number, a half to the even neighbour (the default rounding mode).
    return count > 0 ? int(std::nearbyint(double(sum) / double(count))) : 0;
}

void PowerBalance::startTimer(uint32_t ms) {
    m_due = m_s.clock.now() + ms;
    m_timerActive = true;
    if (!m_poll.isActive()) m_poll.start();
}

void PowerBalance::stopTimer() {
    m_timerActive = false;
    m_poll.stop();
}

void PowerBalance::Poll() {
    // A stop of any kind ends the run at once, not only when the phase is over.
    if (Running && !InTimer && m_s.proto.StopRequests != m_stops) {
        Abort();
        return;
    }
    if (m_timerActive && tickAtOrAfter(m_s.clock.now(), m_due)) Tick();
}

void PowerBalance::StartStop() {
    stopTimer();
    InTimer = false;
    AutoRunning = false;
    SampleCount = 0;
    SampleSum = 0;
    if (Running) {
        Stop();
        return;
    }
    Running = true;
    m_stops = m_s.proto.StopRequests;
    FailureText.clear();
    Rows.clear();
    if (m_host) {
        m_host->RowsChanged();
        m_host->PowerBalanceStarted();
    }
    AutoRunning = !m_s.proto.Shutdown;
    if (m_host) m_host->StartMonitoring();
    if (AutoRunning) startTimer(RetryMs);
}

void PowerBalance::endRun() {
    stopTimer();
    AutoRunning = false;
    Running = false;
    m_commands.Runner().CylinderSwitches = 0;
    if (m_host) m_host->CylinderSwitchesChanged();
}

void PowerBalance::Stop() {
    // Not running from here on: the stop below waits for its acknowledgement, and nothing served
    // meanwhile may take the run for a live one.
    endRun();
    if (m_host) m_host->ResetAllTests();
    m_commands.EndActiveTest();
    Running = false;
    if (m_host) m_host->PowerBalanceFinished();
}

void PowerBalance::Abort(const QString& why) {
    if (!why.isEmpty()) FailureText = why;
    if (!Running) {
        if (!why.isEmpty() && m_host) m_host->PowerBalanceFinished();
        return;
    }
    endRun();
    if (m_host) m_host->PowerBalanceFinished();
}

bool PowerBalance::cut() {
    const ActiveTestRunner::Result r = m_commands.CutCylinders(ValveOpening);
    if (r == ActiveTestRunner::Result::Refused) {
        // The refusal has ended every test; the run says why it ended.
        QString why = TestRefusedText();
        why.replace(QLatin1String("\r\n"), QLatin1String(" "));
        Abort(why);
        return false;
    }
    if (!Running || r == ActiveTestRunner::Result::Stopped || m_s.proto.StopRequests != m_stops) {
        // Stopped while the cut was on its way (СТОП, a page change, a closed port).
        Abort();
        return false;
    }
    m_stops = m_s.proto.StopRequests;
    return true;
}

void PowerBalance::PowerBalanceSample() {
    if (Rows.empty()) return;
    const TECUItem* rpm = m_s.ecu.Item(tio_CAS_Pos);
    const int speed = rpm ? rpm->IntValue : 0;
    ++SampleCount;
    SampleSum += speed;
    if (Phase == 0)
        Rows.back().val1 = speed;
    else
        Rows.back().val2 = speed;
    if (m_host) m_host->RowsChanged();
}

void PowerBalance::step() {
    SampleCount = 0;
    SampleSum = 0;
    Phase = 0;
    PowerBalanceRow row;
    row.step = QString::number(Rows.size() + 1);
    Rows.push_back(row);
    if (m_host) m_host->RowsChanged();
    m_commands.Runner().CylinderSwitches = 0;
    if (m_host) m_host->CylinderSwitchesChanged();
    if (!cut()) return;
    startTimer(PhaseMs);
    m_phaseDue = m_due;
    AutoRunning = !m_s.proto.Shutdown && Running;
}

void PowerBalance::finish() {
    Stop();
}

void PowerBalance::giveUp() {
    // Without a single engine-speed sample the phase has no average. Rather than halt with the
    // row half filled, drop that row, keep the finished ones and say why the run ended.
    if (!Rows.empty()) Rows.pop_back();
    if (m_host) m_host->RowsChanged();
    FailureText = QStringLiteral("Нет данных от ЭБУ: тест цилиндров остановлен");
    Stop();
}

void PowerBalance::Tick() {
    ProtocolState& proto = m_s.proto;
    if (proto.Shutdown || InTimer || !Running) return;
    if (proto.StopRequests != m_stops) {
        // Something ended the tests since the last step (a stop of any kind, a closed port):
        // the run ends with them, and sends nothing more.
        Abort();
        return;
    }
    if (proto.TestInFlight) {
        // The test command went out but no frame has followed. Wait for one, but not for ever.
        if (!Rows.empty() && m_phaseDue != 0 &&
            tickAtOrAfter(m_s.clock.now(), m_phaseDue + NoDataGraceMs)) {
            InTimer = true;
            giveUp();
            InTimer = false;
            SampleCount = 0;
        }
        return;
    }
    if (m_commands.LinkBusy()) {
        // Another exchange (a stream start, a stop, a fault read) is waiting on the link; the
        // step follows it rather than sending from inside its wait.
        startTimer(RetryMs);
        return;
    }
    m_s.ecu.State = sst_Idle;
    stopTimer();
    if (m_s.ring.receiving() || m_s.frames.ProcessingGuard) {
        startTimer(RetryMs);
        return;
    }
    AutoRunning = false;
    InTimer = true;
    if (Rows.empty()) {
        step();
    } else if (SampleCount == 0) {
        giveUp();
    } else if (Phase == 0) {
        PowerBalanceRow& row = Rows.back();
        row.val1 = RoundedAverage(SampleSum, SampleCount);
        SampleSum = 0;
        m_commands.Runner().CylinderSwitches = 0;
        const int n = int(Rows.size());
        if (n >= 1 && n <= 6) {
            m_commands.Runner().CylinderSwitches = uint8_t(1u << (n - 1));
            if (m_host) {
                m_host->CylinderSwitchesChanged();
                m_host->RowsChanged();
            }
            Phase = 1;
            if (!cut()) {
                InTimer = false;
                SampleCount = 0;
                return;
            }
            startTimer(PhaseMs);
            m_phaseDue = m_due;
            AutoRunning = !proto.Shutdown && Running;
        } else {
            finish();
        }
    } else {
        PowerBalanceRow& row = Rows.back();
        row.val2 = RoundedAverage(SampleSum, SampleCount);
        row.val3 = row.val1 - row.val2;
        SampleSum = 0;
        if (m_host) {
            m_host->RowsChanged();
            m_host->RowFinished(int(Rows.size()) - 1);
        }
        const int n = int(Rows.size());
        if (n >= 6 || (Cylinders == 4 && n >= 4))
            finish();
        else
            step();
    }
    InTimer = false;
    SampleCount = 0;
}
