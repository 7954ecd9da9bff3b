#pragma once
// The "DEMO" port: the adapter and ECU model in-process, so the monitor can be tried without a
// car. A timer hands the model's answers over in pieces, the way a USB serial adapter would.

#include "link/link.h"

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>

// The model lives in the simulator library, which only this link's sources see.
class SimDevice;
struct SimConfig;
enum class SimProfile : uint8_t;

class TDemoLink final : public QObject, public TECULink {
    Q_OBJECT
  public:
    TDemoLink();
    ~TDemoLink() override;

    // The model for the next open; without one the model is the default one of the profile
    // given to SetProfile.
    void SetConfig(const SimConfig& config);
    void SetProfile(SimProfile profile);
    SimDevice* Device() const { return m_dev.get(); }
    // The longest piece of a continuous run of bytes handed over at once: longer than a stream
    // frame, so a running stream comes a frame (and the next one's start) at a time, and far
    // shorter than the shortest quiet line the exchanges wait for (100 ms).
    static constexpr uint32_t ChunkMs = 32;

    bool open() override;
    void close() override;
    bool isOpen() const override { return m_dev != nullptr; }
    int write(const uint8_t* data, int n) override;
    void Drain() override { pump(); }

  private:
    void pump();
    void schedule();

    uint32_t now() const;

    std::unique_ptr<SimConfig> m_config;
    uint8_t m_profile = 0;
    std::unique_ptr<SimDevice> m_dev;
    QTimer m_timer;
};
