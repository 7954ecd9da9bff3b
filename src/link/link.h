#pragma once
// A link carries bytes between the program and a Kamet adapter: it opens, closes, writes, and
// hands whatever the line delivers to its receiver, in order of arrival. It knows nothing of
// what the bytes mean.

#include <QString>
#include <cstdint>

// A port name as it may be shown to the user: control characters written as escapes (a name
// with a line break must not split a message or a log line in two) and cut to a length a
// message box lays out at once. The name itself is used unchanged to open the port.
QString PortNameForDisplay(const QString& name);

// Why an open failed, so the message can say what the user can do about it.
enum class OpenFailure { None, Missing, Busy, Permission, NotSerial, Unsupported, Settings, Other };

// The side a link reports to.
class ILinkReceiver {
  public:
    virtual ~ILinkReceiver() = default;
    virtual void linkOpened() = 0;
    virtual void linkClosed() = 0;
    // n bytes came off the line.
    virtual void bytesReceived(const uint8_t* data, int n) = 0;
    // The device went away under an open link (cable pulled, adapter unplugged, pty closed).
    virtual void lost() = 0;

    // The program is going away: a link stops reading and reports no close.
    virtual bool closing() const = 0;
    // A command is being written right now.
    virtual bool writing() const = 0;
    // Bytes handed over earlier are being handled, and their handling serves events: a link
    // driven by its own timer keeps out then and delivers only when a wait inside asks (Drain).
    virtual bool handlingBytes() const = 0;
    // The line was just driven (the break of an adapter reset): its quiet counts from now.
    virtual void lineDriven() = 0;
    // The program's millisecond clock, for a link that models time itself.
    virtual uint32_t now() const = 0;
};

class TECULink {
  public:
    virtual ~TECULink() = default;

    // Opens the link; tells the receiver on success. On failure the link stays closed, nothing is
    // told, and failure()/failureDetail() say why.
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Writes up to n bytes (at most 256 at once); the count written, or -1 when the link refused.
    virtual int write(const uint8_t* data, int n) = 0;
    // Serial adapters only: modem lines and the break that resets the adapter.
    virtual void PrepareLines() {}
    virtual void BreakPulse() {}
    // Hands over bytes the link holds but has not delivered yet (a serial port suppresses its
    // notification while one is being handled). The waits call it on every round.
    virtual void Drain() {}

    void setReceiver(ILinkReceiver* receiver) { m_receiver = receiver; }
    ILinkReceiver* receiver() const { return m_receiver; }

    OpenFailure failure() const { return m_failure; }
    // One Russian sentence for the user, empty when there is nothing to add.
    QString failureDetail() const { return m_failureDetail; }

  protected:
    void setFailure(OpenFailure f, const QString& detail = QString()) {
        m_failure = f;
        m_failureDetail = detail;
    }

  private:
    ILinkReceiver* m_receiver = nullptr;
    OpenFailure m_failure = OpenFailure::None;
    QString m_failureDetail;
};
