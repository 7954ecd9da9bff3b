#pragma once
// What the protocol engine reports to and feeds. The engine object implements the events and
// publishes them as signals; tests fake them. Every pointer in Seams may be null: a missing
// listener is simply not called.

#include <QByteArray>
#include <QString>
#include <cstdint>

// Status log: the first character of text is a style character; plainPrefix is the number of
// characters after it shown in the plain style.
class IStatusSink {
  public:
    virtual ~IStatusSink() = default;
    virtual void AddStatusLine(const QString& text, int plainPrefix = 0) = 0;
    virtual void ClearStatus() = 0;
};

// The always-on-top wait window.
class IWaitUi {
  public:
    virtual ~IWaitUi() = default;
    virtual void ShowWait(const QString& text) = 0;
    virtual void CloseWait() = 0;
};

// How a link ended without the user asking.
enum class LinkLoss {
    DeviceGone,       // the device vanished under an open port
    AtOverUsbRefused, // the adapter's firmware cannot serve the A/T ECU over USB
};

// What the sequences report while they run. The engine turns each call into a typed signal;
// protocol tests record the calls directly. Nothing here is a window: the engine never learns
// who listens.
class IEngineEvents : public IStatusSink, public IWaitUi {
  public:
    virtual void ReadyChanged(bool /*ready*/) {}
    // The adapter answered with its identity and command table (session.ecu / session.proto).
    virtual void AdapterIdentified() {}
    // The ECU answered and the supported parameters are known (session.ecu).
    virtual void EcuIdentified() {}
    virtual void LinkLost(LinkLoss /*reason*/) {}
    virtual void PortOpened(const QString& /*name*/) {}
    virtual void PortClosed() {}
    virtual void FrameDecoded() {}
    // The ECU was told to stream / the stream ended (stop acknowledged or given up, link closed),
    // whoever asked for it. Each is reported once per run.
    virtual void StreamStarted() {}
    virtual void StreamStopped() {}
};

// The exchange report recorder. Codes: 100/101 received bytes, the command code for a sent frame.
class IExchangeRecorder {
  public:
    virtual ~IExchangeRecorder() = default;
    virtual bool Recording() const = 0;
    virtual void ReportWrite(int code, const QByteArray& bytes) = 0;
    virtual void ReportLinkState(uint8_t txMask, uint8_t rxMask) = 0;
};

// The search for the adapter and the reply timer that starts its identification: the receive
// ring arms the timer, the port front end starts the search when a port opens and stops both
// when it closes.
class IReplyTimer {
  public:
    virtual ~IReplyTimer() = default;
    // Start the one-shot reply timer unless it already runs.
    virtual void ArmReplyTimer() = 0;
    virtual void StartSearch() {}
    virtual void StopTimers() {}
};

class IStreamConsumers; // stream start: MarkNeeds / PrepareLog / EnforceRegisterLimit

struct Seams {
    IEngineEvents* events = nullptr;
    IExchangeRecorder* recorder = nullptr;
    IReplyTimer* replyTimer = nullptr;
    IStreamConsumers* stream = nullptr;
};
