#pragma once
// A second opinion on an engine stream frame whose length and following frame start came in
// right. On a line with both noise and drops, a byte gained and a byte lost in the same frame keep
// its length and the next frame's start where they belong, but every byte between the two lands
// one register off: an rpm pair whose high byte is a temperature shows 777600 rpm. Such a frame
// gives itself away by a value no engine sends, or by a jump no engine makes in the 25 ms between
// two frames.
//
// Only a few quantities are judged, those whose scale reaches far past what a car does (rpm,
// air flow, injection time, speed, temperatures, throttle). The A/T profile is not judged.

#include <array>
#include <cstddef>
#include <cstdint>

class FramePlausibility {
  public:
    // The frame layout changed or the stream started again: no earlier frame to compare with.
    void Reset();

    // The frame's data bytes (position 1 first), the layout (register per position, 0xFF for
    // none) and the time it was taken. True when the frame may be decoded; the frame then becomes
    // the one the next is compared with. A frame that disagrees with the last accepted one but
    // agrees with the frame right before it (itself refused) is accepted: two frames in a row
    // outvote one that may have been wrong, so a real jump costs one frame, not the stream.
    template <typename ByteAt>
    bool Accept(ByteAt byteAt, int length, const std::array<uint8_t, 257>& map, uint32_t now) {
        Values v;
        for (int pos = 1; pos <= length && pos <= 256; ++pos) {
            const uint8_t reg = map[std::size_t(pos)];
            const bool pair =
                reg == 0x00 || reg == 0x04 || reg == 0x06 || reg == 0x14 || reg == 0x22;
            if (pair && pos < length) {
                take(v, reg, byteAt(pos), byteAt(pos + 1));
                ++pos;
            } else {
                take(v, reg, byteAt(pos), 0);
            }
        }
        return judge(v, now);
    }

    // Engine limits, in the decoded units.
    static constexpr int MaxRpm = 8000;
    static constexpr int MaxMafMv = 5000;
    static constexpr int MaxInjection100us = 10000; // 100 ms in hundredths of a millisecond
    static constexpr int MaxSpeed = 300;            // km/h
    static constexpr int MaxTemperature = 150;      // degrees C
    static constexpr int MaxThrottleMv = 5000;

  private:
    struct Values {
        int rpm = -1; // -1: not in the frame
        int speed = -1;
        int coolant = -1;
        bool inRange = true;
    };
    static void take(Values& v, uint8_t reg, uint8_t b, uint8_t low);
    bool judge(const Values& v, uint32_t now);
    static bool close(const Values& a, const Values& b, uint32_t ms);

    Values m_last;
    uint32_t m_lastTick = 0;
    bool m_haveLast = false;
    Values m_refused; // the frame right before, refused for a jump
    uint32_t m_refusedTick = 0;
    bool m_haveRefused = false;
};
