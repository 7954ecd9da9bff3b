#pragma once
// The "DEMO" port: the adapter and ECU model in-process, so the monitor can be tried without a
// car. A timer hands the model's answers to the receive ring in pieces, the way a USB serial
// adapter would.

#include "link/link.h"
#include "sim/simdevice.h"

#include <QObject>
#include <QTimer>
#include <memory>

class KametSession;

class TDemoLink final : public QObject, public TECULink {
    Q_OBJECT
  public:
    explicit TDemoLink(KametSession& session);
    ~TDemoLink() override;

    // The model for the next Open; without one the model follows the session's ECU profile.
    void SetConfig(const SimConfig& config) {
        m_config = config;
        m_hasConfig = true;
    }
    SimDevice* Device() const { return m_dev.get(); }
    // The longest piece of a continuous run of bytes handed over at once: longer than a stream
    // frame, so a running stream comes a frame (and the next one's start) at a time, and far
    // shorter than the shortest quiet line the exchanges wait for (100 ms).
    static constexpr uint32_t ChunkMs = 32;

    bool Open() override;
    void Close() override;
    bool IsOpen() const override { return m_dev != nullptr; }
    int WriteBytes(const uint8_t* data, int n) override;
    void Drain() override { pump(); }

  private:
    void pump();
    void schedule();

    KametSession& m_s;
    SimConfig m_config;
    bool m_hasConfig = false;
    std::unique_ptr<SimDevice> m_dev;
    QTimer m_timer;
};
