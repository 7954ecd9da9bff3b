#include "protocol/frameplausible.h"

#include <cstdlib>

namespace {

int temperature(uint8_t b) {
    return b == 0 ? 0 : int(b) - 50;
}

} // namespace

void FramePlausibility::Reset() {
    m_haveLast = false;
    m_haveRefused = false;
}

void FramePlausibility::take(Values& v, uint8_t reg, uint8_t b, uint8_t low) {
    const int raw = int(b) * 256 + low;
    switch (reg) {
    case 0x00:
        v.rpm = raw * 25 / 2;
        if (v.rpm > MaxRpm) v.inRange = false;
        break;
    case 0x04:
    case 0x06:
        if (raw * 5 > MaxMafMv) v.inRange = false;
        break;
    case 0x14:
    case 0x22:
        if (raw > MaxInjection100us) v.inRange = false;
        break;
    case 0x08:
        v.coolant = temperature(b);
        if (v.coolant > MaxTemperature) v.inRange = false;
        break;
    case 0x0F:
    case 0x11:
        if (temperature(b) > MaxTemperature) v.inRange = false;
        break;
    case 0x0B:
        v.speed = b * 2;
        if (v.speed > MaxSpeed) v.inRange = false;
        break;
    case 0x0D:
        if (b * 20 > MaxThrottleMv) v.inRange = false;
        break;
    default:
        break;
    }
}

bool FramePlausibility::close(const Values& a, const Values& b, uint32_t ms) {
    // What a running engine and car can do in the time between: an engine revs up by at most
    // about 15000 rpm a second, a car brakes by at most about 40 km/h a second, coolant warms by
    // a fraction of a degree a second; each with room for the sensor's own steps.
    const long t = long(ms);
    if (a.rpm >= 0 && b.rpm >= 0 && std::labs(long(a.rpm) - b.rpm) > 1000 + 20 * t) return false;
    if (a.speed >= 0 && b.speed >= 0 && std::labs(long(a.speed) - b.speed) > 10 + t / 10)
        return false;
    if (a.coolant >= 0 && b.coolant >= 0 && std::labs(long(a.coolant) - b.coolant) > 10 + t / 100)
        return false;
    return true;
}

bool FramePlausibility::judge(const Values& v, uint32_t now) {
    if (!v.inRange) return false;
    const bool accept = !m_haveLast || close(v, m_last, now - m_lastTick) ||
                        (m_haveRefused && close(v, m_refused, now - m_refusedTick));
    if (accept) {
        m_last = v;
        m_lastTick = now;
        m_haveLast = true;
        m_haveRefused = false;
    } else {
        m_refused = v;
        m_refusedTick = now;
        m_haveRefused = true;
    }
    return accept;
}
