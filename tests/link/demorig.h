/*
 * Connects a session, a recorder, counting consumers, the port front end and a search sequence to
 * the demo adapter set up from a SimConfig. Consumers registers as the session's data-log frame
 * consumer, selects the wanted items when asked, and counts frames and limit warnings. identify
 * opens the port and waits up to ten seconds for the ready state.
 */
#pragma once
// The port front end wired to the in-process demo adapter, with consumers that count frames and
// refusals: the rig both demo test programs drive.

#include "scriptport.h"

#include "link/demolink.h"
#include "link/ecuport.h"
#include "protocol/identify.h"
#include "protocol/streamstart.h"
#include "sim/simdevice.h"

#include <QTest>

namespace {

class Consumers final : public IStreamConsumers, public IFrameConsumer {
  public:
    explicit Consumers(KametSession& s) : m_s(s), m_reg(s.frames, FrameSlot::DataLog, this) {}
    std::vector<TTypeIOPanel> wanted;
    int frames = 0;
    int warnings = 0;
    void MarkNeeds() override {
        for (TTypeIOPanel k : wanted)
            m_s.ecu.SetSelected(m_s.ecu.Item(k), true);
    }
    void PrepareLog() override {}
    void EnforceRegisterLimit() override {}
    void ShowLimitWarning(const QString&, const QString&) override { ++warnings; }
    void AfterFrame(uint32_t) override { ++frames; }

  private:
    KametSession& m_s;
    FrameConsumerRegistration m_reg;
};

struct Rig {
    KametSession s;
    Recorder rec;
    // Members build in declaration order: cons, port and search all take s, and search also takes
    // port, so they must stay below it.
    Consumers cons{s};
    TECUPort port{s};
    SearchSequence search{s, port};
    QStringList failures;
    explicit Rig(const SimConfig& cfg) {
        rec.attach(s);
        s.seams.stream = &cons;
        s.ecu.SetProfile(uint8_t(cfg.profile));
        port.SetDemoConfig(cfg);
        // Failed opens are collected as text rather than shown.
        port.onOpenFailure = [this](const QString&, const QString& text) { failures << text; };
    }
    bool identify() {
        port.Open(QStringLiteral("demo"));
        return QTest::qWaitFor([this] { return s.ecu.State == sst_Ready; }, 10000);
    }
    int stopBytesSent() const {
        int n = 0;
        for (size_t i = 0; i < rec.records.size(); ++i)
            n += rec.records[i] == cmdPassThrough && rec.payloads[i].size() == 1 &&
                 uint8_t(rec.payloads[i][0]) == uint8_t(0x30 ^ s.proto.TxMask);
        return n;
    }
};

[[maybe_unused]] SimConfig config(SimProfile profile) {
    SimConfig c;
    c.profile = profile;
    return c;
}

} // namespace

Q_DECLARE_METATYPE(SimProfile)
