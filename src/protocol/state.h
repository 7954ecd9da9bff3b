#pragma once
// Process-wide protocol flags, one object per session.

#include <array>
#include <cstdint>

struct ProtocolState {
    // Nesting counter of exclusive operations; while not 0 no stream frame is processed.
    int32_t BusyCounter = 0;
    bool Shutdown = false;
    bool StartupDone = false;
    bool Sending = false;
    bool TestInFlight = false;
    bool IdentifyGuard = false;
    bool ReplyTickGuard = false;

    uint8_t TxMask = 0;
    uint8_t RxMask = 0;
    std::array<uint8_t, 14> CommandTable{};
    int32_t StreamCapacity = 0;
    std::array<bool, 18> AtAvailable{};
    int32_t SearchAttempts = 0;
    // The ECU was told to stream and has not been told to stop since (nor has the link closed).
    bool StreamOn = false;
    // Every way of ending what runs (СТОП, a test's cancel, leaving a page, closing the test
    // window or the port, shutdown) counts here. A sequence that waits between its requests (a
    // stream start, an idle-valve hold before a cylinder cut, a test and its stream restart)
    // notes the count when it begins and sends nothing more once it has changed: a stop served
    // inside one of its waits ends it there.
    uint32_t StopRequests = 0;
    // The stop byte went out and its acknowledgement (0xCF) has not been read yet: a 0xCF that
    // heads the answer to the next request is that late acknowledgement, not the answer.
    bool StopAckOwed = false;

    // Consumers that threw; the first failure is reported once in the status log.
    uint64_t ConsumerFailures = 0;
    bool ConsumerFailureReported = false;
};

// Raises the busy counter for its lifetime.
class BusyScope {
  public:
    explicit BusyScope(ProtocolState& s) : m_s(s) { ++m_s.BusyCounter; }
    ~BusyScope() { --m_s.BusyCounter; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    ProtocolState& m_s;
};
