#pragma once
// Stream frame layout and the frame processor (the main loop of a monitoring run).

#include <array>
#include <cstdint>

class KametSession;

class FrameProcessor {
public:
    explicit FrameProcessor(KametSession& session) : m_s(session) {}

    std::array<uint8_t, 257> FrameMap{}; // positions 1..256, 0xFF for none
    int32_t FrameLength = 0;
    bool ProcessingGuard = false;

    void ResetFrameLayout();
    void ProcessFrames();

private:
    KametSession& m_s;
};
