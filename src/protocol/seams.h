#pragma once
// The windows and tools the protocol engine reaches. The GUI implements them, kamet-cli
// implements them without widgets, tests fake them. Every pointer in Seams may be null:
// a missing window is simply not called.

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

// What the engine asks of the main window.
class IMainWindow {
public:
    virtual ~IMainWindow() = default;
    virtual void SetReady(bool ready) = 0;
    virtual void ApplySupport() = 0;
    virtual void OnDisconnected() = 0;
    virtual void Stop() = 0; // the Stop action
    // Port panel of the status bar and the port controls (opened: name shown, Connect disabled).
    virtual void PortOpened(const QString& /*name*/) {}
    virtual void PortClosed() {}
};

// The exchange report recorder. Codes: 100/101 received bytes, the command code for a sent frame.
class IExchangeRecorder {
public:
    virtual ~IExchangeRecorder() = default;
    virtual bool Recording() const = 0;
    virtual void ReportWrite(int code, const QByteArray& bytes) = 0;
    virtual void ReportLinkState(uint8_t txMask, uint8_t rxMask) = 0;
};

// The port front end's side the receive ring talks to.
class IReplyTimer {
public:
    virtual ~IReplyTimer() = default;
    // Start the one-shot reply timer unless it already runs.
    virtual void ArmReplyTimer() = 0;
};

class IFrameConsumers; // frames.h
class IStreamConsumers; // stream start: MarkNeeds / PrepareLog / EnforceRegisterLimit

struct Seams {
    IStatusSink* status = nullptr;
    IWaitUi* wait = nullptr;
    IMainWindow* main = nullptr;
    IExchangeRecorder* recorder = nullptr;
    IReplyTimer* replyTimer = nullptr;
    IFrameConsumers* frames = nullptr;
    IStreamConsumers* stream = nullptr;
};
