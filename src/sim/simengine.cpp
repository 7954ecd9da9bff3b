/*
 * Models the engine and automatic-transmission values the simulated ECU reports. SimEngine holds
 * coolant, rpm, rpm noise, battery voltage and two oscillator phases, and advanceTo() moves them
 * forward in seconds. startTest() stores active tests in m_tests; until stopTests() clears them,
 * they bias or override targetRpm(), snapshot() and the register bytes. snapshot() turns the state
 * into engineering units, and registerByte() and atByte() encode those as raw bytes, one register
 * at a time. Noise draws come from a generator held by reference, so it must outlive the engine.
 */
#include "simengine.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Ceiling that warm-up stops at.
constexpr double kWarmC = 88.0;

// Rounds to nearest, then clamps: 300.4 gives 255, -3 gives 0.
uint8_t clampByte(double v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

uint16_t clampWord(double v) {
    return uint16_t(std::clamp(std::lround(v), 0L, 65535L));
}

uint8_t bitIf(bool on, int bit) {
    return on ? uint8_t(1u << bit) : 0;
}

// Every active test the ECU knows. Anything else is refused.
bool knownTest(uint8_t id) {
    // Identifier 0x8B is known but never stored; see startTest().
    switch (id) {
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x84:
    case 0x85:
    case 0x87:
    case 0x88:
    case 0x89:
    case 0x8A:
    case 0x8B:
    case 0x8C:
    case 0x8D:
    case 0x8F:
    case 0x90:
    case 0x93:
    case 0x94:
        return true;
    default:
        return false;
    }
}

} // namespace

SimEngine::SimEngine(const SimConfig& config, std::mt19937& rng) : m_cfg(config), m_rng(rng) {
    // KA24E runs four cylinders, every other profile six; only the first m_cylinders cut bits
    // count.
    m_cylinders = config.profile == SimProfile::KA24E ? 4 : 6;
    m_coolant = config.coolantStartC;
    // Starts at the target so the engine does not ramp up from zero.
    m_rpm = targetRpm();
}

int SimEngine::cylinderDrop(int cylinder) {
    // Rpm lost when that cylinder is cut; indexes outside 1..6 lose nothing.
    static constexpr int drops[6] = {125, 85, 165, 60, 145, 105};
    return cylinder >= 1 && cylinder <= 6 ? drops[cylinder - 1] : 0;
}

double SimEngine::reportedCoolant() const {
    auto it = m_tests.find(0x80);
    // Test 0x80 replaces only the reported coolant (value 130 reads 80 C). m_coolant keeps warming
    // underneath and still drives the O2 swing and registers 0x0F and 0x0A.
    if (it != m_tests.end()) return double(it->second) - 50.0;
    return m_coolant;
}

double SimEngine::targetRpm() const {
    const double cool = reportedCoolant();
    // Fast idle while cold: idle 800 at 30 C gives 800 + 40*5 = 1000 rpm.
    double rpm = m_cfg.idleRpm + std::max(0.0, 70.0 - cool) * 5.0; // fast idle while cold

    bool valveHeld = false;
    for (uint8_t id : {uint8_t(0x84), uint8_t(0x85)}) {
        auto it = m_tests.find(id);
        if (it == m_tests.end()) continue;
        valveHeld = true;
        // Each valve percentage point above the cold-adjusted nominal adds 12 rpm. At 30 C the
        // nominal is 42, so value 100 (50 %) adds 96 rpm.
        const double nominal = 30.0 + std::max(0.0, 70.0 - cool) * 0.3;
        rpm += (it->second / 2.0 - nominal) * 12.0;
    }
    // Signed timing offset, 12 rpm per degree.
    if (auto it = m_tests.find(0x82); it != m_tests.end()) rpm += int8_t(it->second) * 12.0;
    if (auto it = m_tests.find(0x81); it != m_tests.end())
        rpm -= std::abs(int(it->second) - 100) * 4.0;
    if (auto it = m_tests.find(0x8C); it != m_tests.end() && it->second == 0)
        rpm -= 60.0; // idle control switched off: the engine sags a little

    if (auto it = m_tests.find(0x88); it != m_tests.end()) {
        double drop = 0;
        // Bit k-1 cuts cylinder k. Mask 0x05 cuts 1 and 3 for 290 rpm, or 116 rpm while the idle
        // control compensates.
        for (int k = 1; k <= m_cylinders; ++k)
            if (it->second & (1u << (k - 1))) drop += cylinderDrop(k);
        // The idle control fights a weak cylinder unless the valve is held; that is why the power
        // balance holds it first.
        rpm -= valveHeld ? drop : drop * 0.4;
    }
    return std::max(0.0, rpm);
}

void SimEngine::advanceTo(double t) {
    double dt = t - m_t;
    if (dt <= 0) return;
    // The step taken below is capped at 5 s, so the rpm lag and phases never jump further.
    if (dt > 5.0) { // a long gap: settle instead of integrating a huge step
        m_coolant = std::min(kWarmC, m_coolant + m_cfg.warmupCPerSec * dt);
        dt = 5.0;
    }
    m_t = t;

    if (m_coolant < kWarmC) m_coolant = std::min(kWarmC, m_coolant + m_cfg.warmupCPerSec * dt);

    std::normal_distribution<double> gauss(0.0, 1.0);
    // First-order lag with a 0.35 s time constant: after 0.35 s about 63 % of the gap is closed.
    m_rpm += (targetRpm() - m_rpm) * (1.0 - std::exp(-dt / 0.35));
    // Decaying noise, 0.7 per step. The draws happen even with rpmNoise 0, so the random sequence
    // stays the same whatever the noise setting.
    m_noiseRpm = 0.7 * m_noiseRpm + m_cfg.rpmNoise * gauss(m_rng);
    m_battery = 14.1 + 0.03 * gauss(m_rng);
    // O2 swings with a 1.3 s period; the alpha correction below uses 2.6 s.
    m_o2Phase = std::fmod(m_o2Phase + dt * 2 * kPi / 1.3, 2 * kPi);
    m_alphaPhase = std::fmod(m_alphaPhase + dt * 2 * kPi / 2.6, 2 * kPi);
}

bool SimEngine::startTest(uint8_t identifier, uint8_t value) {
    // Unknown identifiers leave the test set untouched.
    if (!knownTest(identifier)) return false;
    if (identifier == 0x8B) { // self-learn reset is a one-shot
        // Resets both self-learn values to 100 % and is not kept as a running test.
        m_selfLearnL = m_selfLearnR = 100;
        return true;
    }
    // Restarting a test overwrites its value.
    m_tests[identifier] = value;
    return true;
}

void SimEngine::stopTests() {
    m_tests.clear();
}

SimEngineSnapshot SimEngine::snapshot() const {
    SimEngineSnapshot s;
    // Noise is added only to the reported speed, never to the target the lag follows.
    s.rpm = std::max(0.0, m_rpm + m_noiseRpm);
    s.coolantC = reportedCoolant();
    s.batteryV = m_battery;

    // Uses the real coolant, so an 0x80 override does not stop the swing.
    const bool warm = m_coolant > 45.0;
    double o2 = warm ? 450.0 + 420.0 * std::sin(m_o2Phase) : 60.0;
    if (auto it = m_tests.find(0x81); it != m_tests.end()) {
        // Values 96..104 leave the normal swing in place.
        if (it->second > 104)
            o2 = 850.0; // rich
        else if (it->second < 96)
            o2 = 90.0; // lean
    }
    s.o2mV = std::clamp(o2, 0.0, 990.0);

    const double cool = reportedCoolant();
    double inj =
        (2.3 + std::max(0.0, 70.0 - cool) * 0.01) * std::pow(std::max(s.rpm, 300.0) / 800.0, 0.2);
    if (auto it = m_tests.find(0x81); it != m_tests.end()) inj = inj * it->second / 100.0;
    s.injectionMs = inj;

    // 15 degrees at 800 rpm, plus one degree per 150 rpm. Test 0x82 is added after the clamp, so
    // it can leave 5..45.
    double timing = std::clamp(15.0 + (s.rpm - 800.0) / 150.0, 5.0, 45.0);
    if (auto it = m_tests.find(0x82); it != m_tests.end()) timing += int8_t(it->second);
    s.timingDeg = timing;

    double aac = 30.0 + std::max(0.0, 70.0 - cool) * 0.3;
    for (uint8_t id : {uint8_t(0x84), uint8_t(0x85)})
        if (auto it = m_tests.find(id); it != m_tests.end()) aac = it->second / 2.0;
    s.aacPercent = std::clamp(aac, 0.0, 100.0);

    if (auto it = m_tests.find(0x88); it != m_tests.end()) s.cutMask = it->second;
    return s;
}

uint8_t SimEngine::registerByte(uint8_t reg) const {
    // A fresh snapshot is taken per register.
    const SimEngineSnapshot s = snapshot();
    const bool ka = m_cfg.profile == SimProfile::KA24E;
    auto test = [this](uint8_t id) -> int {
        auto it = m_tests.find(id);
        return it == m_tests.end() ? -1 : it->second;
    };
    const bool fan1 = test(0x93) == 1 || s.coolantC > 95.0;
    const bool fan2 = test(0x94) == 1 || s.coolantC > 100.0;
    // test() gives -1 when absent, so the pump reads on unless explicitly set to 0.
    const bool pump = test(0x89) != 0; // on unless switched off
    const bool vtc = test(0x8F) == 1;
    const bool egr = test(0x8D) == 1;
    const bool ficd = test(0x87) == 1;
    const bool preg = test(0x8A) == 1;
    const bool richL = s.o2mV > 450.0;
    const bool richR = 450.0 + 420.0 * std::sin(m_o2Phase + 1.0) > 450.0 && s.o2mV > 80.0;

    // 12.5 rpm per count, sent high byte then low: 1000 rpm is 80, bytes 0x00 0x50.
    const uint16_t rpmRaw = clampWord(s.rpm / 12.5);
    const double mafMv = 1350.0 * std::pow(std::max(s.rpm, 1.0) / 800.0, 0.7);
    const uint16_t mafRaw = clampWord(mafMv / 5.0);
    const uint16_t mafRawR = clampWord(mafMv * 1.02 / 5.0);
    const uint16_t injRaw = clampWord(s.injectionMs * 100.0);
    const uint16_t injRawR = clampWord(s.injectionMs * 1.01 * 100.0);
    const double alphaL = 100.0 + (m_coolant > 45.0 ? 6.0 * std::sin(m_alphaPhase) : 0.0);
    const double alphaR = 100.0 + (m_coolant > 45.0 ? 6.0 * std::sin(m_alphaPhase + 1.0) : 0.0);

    switch (reg) {
    case 0x00:
        return uint8_t(rpmRaw >> 8);
    case 0x01:
        return uint8_t(rpmRaw);
    case 0x04:
        return uint8_t(mafRaw >> 8);
    case 0x05:
        return uint8_t(mafRaw);
    case 0x06:
        return uint8_t(mafRawR >> 8);
    case 0x07:
        return uint8_t(mafRawR);
    case 0x08:
        // Offset by 50 and kept at 1 or above: 30 C encodes as 80.
        return clampByte(std::max(1.0, s.coolantC + 50.0));
    case 0x09:
        // 10 mV per count, capped at 0x7F: 870 mV gives 87.
        return uint8_t(std::min(0x7F, int(std::lround(s.o2mV / 10.0))));
    case 0x0A: {
        const double o2r = m_coolant > 45.0 ? 450.0 + 420.0 * std::sin(m_o2Phase + 1.0) : 60.0;
        return uint8_t(std::min(0x7F, int(std::lround(o2r / 10.0))));
    }
    case 0x0B:
        return 0; // standing still
    case 0x0C:
        return clampByte(s.batteryV * 12.5);
    case 0x0D:
        return 23; // throttle closed, ~0.46 V
    case 0x0F:
        return clampByte(25.0 + (m_coolant - 20.0) * 0.2 + 50.0);
    case 0x11:
        return 75; // 25 C intake air
    case 0x12:
        return 31; // ~0.62 V from the EGR temperature sensor
    case 0x13: {
        const bool throttle = true, starter = false, neutral = true, ps = false, ac = false;
        // KA24E uses a different bit layout for the same switches.
        if (ka)
            return bitIf(throttle, 1) | bitIf(starter, 0) | bitIf(neutral, 3) | bitIf(ps, 4) |
                   bitIf(ac, 2);
        return bitIf(throttle, 0) | bitIf(starter, 1) | bitIf(neutral, 2) | bitIf(ps, 3) |
               bitIf(ac, 4);
    }
    case 0x14:
        return uint8_t(injRaw >> 8);
    case 0x15:
        return uint8_t(injRaw);
    case 0x16:
        // Encoded as 110 minus degrees: 15 degrees gives 95.
        return clampByte(std::max(1.0, 110.0 - s.timingDeg));
    case 0x17:
    case 0x18:
        // Both registers carry the valve position at 0.5 % per count.
        return clampByte(s.aacPercent * 2.0);
    case 0x1A:
        // 1.28 counts per percent: 100 % encodes as 128.
        return clampByte(alphaL * 1.28);
    case 0x1B:
        return clampByte(alphaR * 1.28);
    case 0x1C:
        return clampByte(m_selfLearnL * 1.28);
    case 0x1D:
        return clampByte(m_selfLearnR * 1.28);
    case 0x1E:
        if (ka) return bitIf(fan1, 0) | bitIf(false, 2) | bitIf(pump, 6) | bitIf(false, 7);
        return bitIf(fan1, 0) | bitIf(fan2, 1) | bitIf(vtc, 5) | bitIf(pump, 6) | bitIf(false, 7);
    case 0x1F:
        if (ka) return bitIf(egr, 1) | bitIf(preg, 6);
        return bitIf(egr, 0) | bitIf(ficd, 3) | bitIf(false, 5) | bitIf(preg, 6);
    case 0x21:
        if (ka) return bitIf(richL, 7);
        return bitIf(richL, 7) | bitIf(richR, 6);
    case 0x22:
        return uint8_t(injRawR >> 8);
    case 0x23:
        return uint8_t(injRawR);
    default:
        return 0;
    }
}

// Block register index 0..17 of the A/T stream; unlisted indexes read 0.
uint8_t SimEngine::atByte(int r) const {
    const SimEngineSnapshot s = snapshot();
    switch (r) {
    case 0:
        return 0; // vehicle speed, output shaft sensor
    case 1:
        return 0; // vehicle speed, meter
    case 2:
        return 25; // throttle sensor 0.50 V
    case 3:
        // Sensor voltage falls as the fluid warms: 30 C gives 1.682 V, which encodes as 84.
        return clampByte((1.8 - (m_coolant - 20.0) * 0.0118) / 0.02); // fluid sensor volts
    case 4:
        // 0.08 V per count: 14.1 V gives 176.
        return clampByte(s.batteryV / 0.08);
    case 6:
        // 32 rpm per count.
        return clampByte(s.rpm / 32.0);
    case 8:
        return bitIf(true, 0) | bitIf(true, 6); // OD switch on, closed throttle
    case 9:
        return bitIf(true, 0) | bitIf(true, 1); // shift solenoids A and B (first gear)
    case 10:
        return bitIf(true, 7); // N-position switch
    case 12:
        return 0; // gear 1
    case 13:
        return 0x83; // selector in N-P
    case 14:
        return 0;
    case 15:
        return 0; // throttle 0 %
    case 16:
        return 74; // line pressure duty ~29 %
    case 17:
        return 10; // lock-up duty ~4 %
    default:
        return 0;
    }
}
