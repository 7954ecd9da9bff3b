#pragma once
// A plausible engine (and automatic transmission) behind the simulated ECU: idle speed with noise,
// coolant warming up, charging voltage, a swinging O2 sensor, injection and timing following the
// speed, and the effect of every active test. It knows nothing of bytes on the wire except the
// raw register values the ECU reports.

#include "simdevice.h"

#include <cstdint>
#include <map>
#include <random>

class SimEngine {
  public:
    SimEngine(const SimConfig& config, std::mt19937& rng);

    // Move the engine on to time t (seconds since power-up). Monotonic calls only.
    void advanceTo(double t);

    // Raw byte of an engine register as the ECU reports it (profile bit layouts applied).
    uint8_t registerByte(uint8_t reg) const;
    // Raw byte of the A/T block at position r (0-based).
    uint8_t atByte(int r) const;

    // Active tests. start() returns false for an identifier the ECU does not know.
    bool startTest(uint8_t identifier, uint8_t value);
    void stopTests(); // the stop byte ends every running test
    int cylinders() const { return m_cylinders; }

    SimEngineSnapshot snapshot() const;

    // rpm lost when one cylinder is cut; a different amount per cylinder so a power balance shows
    // which one is weak.
    static int cylinderDrop(int cylinder);

  private:
    double targetRpm() const;
    double reportedCoolant() const;

    const SimConfig& m_cfg;
    std::mt19937& m_rng;
    int m_cylinders = 6;
    double m_t = 0;
    double m_rpm = 0;
    double m_coolant = 20;
    double m_battery = 14.1;
    double m_o2Phase = 0;
    double m_noiseRpm = 0;
    double m_selfLearnL = 100, m_selfLearnR = 100;
    double m_alphaPhase = 0;

    // Running active tests: identifier -> value byte.
    std::map<uint8_t, uint8_t> m_tests;
};
