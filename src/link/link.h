#pragma once
// What the port front end needs from a link: open, close, write, the line controls of a serial
// adapter, and notifications. Received bytes go straight into the session's receive ring.

#include "protocol/commands.h"

#include <QString>
#include <functional>

// A port name as it may be shown to the user: control characters written as escapes (a name
// with a line break must not split a message or a log line in two) and cut to a length a
// message box lays out at once. The name itself is used unchanged to open the port.
QString PortNameForDisplay(const QString& name);

// Why an open failed, so the message can say what the user can do about it.
enum class OpenFailure { None, Missing, Busy, Permission, NotSerial, Unsupported, Settings, Other };

class TECULink : public IFrameWriter {
  public:
    ~TECULink() override = default;

    // Opens the link; raises the after-open notification on success. On failure the link stays
    // closed, nothing is raised, and failure()/failureDetail() say why.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // Serial adapters only: modem lines and the break that resets the adapter.
    virtual void PrepareLines() {}
    virtual void BreakPulse() {}
    // Moves bytes the link holds but has not handed to the ring yet (a serial port suppresses its
    // notification while one is being handled) into the ring. The waits call it on every round.
    virtual void Drain() {}

    OpenFailure failure() const { return m_failure; }
    // One Russian sentence for the user, empty when there is nothing to add.
    QString failureDetail() const { return m_failureDetail; }

    std::function<void()> afterOpen;
    std::function<void()> afterClose;
    // The device went away under an open link (cable pulled, adapter unplugged, pty closed).
    std::function<void()> lost;

  protected:
    void setFailure(OpenFailure f, const QString& detail = QString()) {
        m_failure = f;
        m_failureDetail = detail;
    }

  private:
    OpenFailure m_failure = OpenFailure::None;
    QString m_failureDetail;
};
