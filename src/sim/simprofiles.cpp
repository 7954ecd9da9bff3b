#include "simprofiles.h"

#include <QStringList>

std::array<uint8_t, 32> SimConfig::defaultCommandTable() {
    // wake lead, engine wake, register, active test, start, stop, part number, fault read,
    // fault clear, (unused), A/T wake, A/T block, (unused), (unused); then padding.
    std::array<uint8_t, 32> t{};
    const uint8_t entries[14] = {0xFF, 0xEF, 0x5A, 0x0A, 0xF0, 0x30, 0xD0,
                                 0xD1, 0xC1, 0x00, 0xDA, 0x5B, 0x00, 0x00};
    for (int i = 0; i < 14; ++i)
        t[i] = entries[i];
    return t;
}

std::array<uint8_t, 32> SimConfig::altCommandTable() {
    // Every entry but the stop byte differs from the default table, and no two collide.
    std::array<uint8_t, 32> t{};
    const uint8_t entries[14] = {0xAE, 0x71, 0x6C, 0x1B, 0xE4, 0x30, 0xC7,
                                 0xB8, 0xA9, 0x42, 0x63, 0x4D, 0x11, 0x22};
    for (int i = 0; i < 14; ++i)
        t[i] = entries[i];
    for (int i = 14; i < 32; ++i)
        t[i] = uint8_t(0xA0 + i);
    return t;
}

std::array<uint8_t, 32> SimConfig::wrongCommandTable() {
    std::array<uint8_t, 32> t = defaultCommandTable();
    t[5] = 0x31;
    return t;
}

std::vector<uint8_t> SimDevice::profileRegisters(SimProfile profile) {
    switch (profile) {
    case SimProfile::Default:
        // A V6 with both banks instrumented.
        return {0x00, 0x01, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                0x0C, 0x0D, 0x0F, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x21, 0x22, 0x23};
    case SimProfile::KA24E:
        // Four cylinders, one bank, the idle-air valve on 0x18 instead of 0x17.
        return {0x00, 0x01, 0x04, 0x05, 0x08, 0x09, 0x0B, 0x0C, 0x0D, 0x11,
                0x13, 0x14, 0x15, 0x16, 0x18, 0x1A, 0x1C, 0x1E, 0x1F, 0x21};
    case SimProfile::AT:
        return {0, 1, 2, 3, 4, 6, 8, 9, 10, 12, 13, 14, 15, 16, 17};
    }
    return {};
}

namespace simprofile {

std::vector<uint8_t> supportedRegisters(const SimConfig& config) {
    return config.supportedRegisters ? *config.supportedRegisters
                                     : SimDevice::profileRegisters(config.profile);
}

std::vector<SimFaultCode> faultCodes(const SimConfig& config) {
    if (config.faultCodes) return *config.faultCodes;
    switch (config.profile) {
    case SimProfile::Default:
        return {{0x13, 3}, {0x34, 12}};
    case SimProfile::KA24E:
        return {{0x21, 5}};
    case SimProfile::AT:
        return {{0x12, 2}};
    }
    return {};
}

std::vector<uint8_t> refusedTests(const SimConfig& config) {
    if (config.refusedTests) return *config.refusedTests;
    switch (config.profile) {
    case SimProfile::Default:
        return {0x90};
    case SimProfile::KA24E:
        return {0x84, 0x87, 0x8F, 0x90, 0x94};
    case SimProfile::AT: {
        std::vector<uint8_t> all;
        for (int id = 0x80; id <= 0x9F; ++id)
            all.push_back(uint8_t(id));
        return all;
    }
    }
    return {};
}

QString partNumberText(const SimConfig& config) {
    if (!config.partNumber.isEmpty()) return config.partNumber;
    switch (config.profile) {
    case SimProfile::Default:
        return QStringLiteral("23710-4M803");
    case SimProfile::KA24E:
        return QStringLiteral("23710-9E004");
    case SimProfile::AT:
        return QStringLiteral("3A-4W502");
    }
    return {};
}

QByteArray partNumberData(const SimConfig& config) {
    const QString text = partNumberText(config);
    if (config.profile == SimProfile::AT) {
        // "HH-rest": the code byte in hex, then the characters.
        const int dash = text.indexOf(QLatin1Char('-'));
        bool ok = false;
        const uint code = dash > 0 ? text.left(dash).toUInt(&ok, 16) : 0;
        QByteArray data;
        data.append(char(ok ? uint8_t(code) : 0x3A));
        data.append((dash >= 0 ? text.mid(dash + 1) : text).toLatin1().left(250));
        return data;
    }
    // Engine: 22 bytes of which the monitor shows the last five as "23710-" + those five.
    QString tail = text.mid(text.lastIndexOf(QLatin1Char('-')) + 1).left(5);
    while (tail.size() < 5)
        tail.append(QLatin1Char(' '));
    QByteArray data(17, '\0');
    // Leading bytes carry the ECU's internal codes; plausible, never looked at.
    const char head[] = {0x41, 0x12, 0x00, 0x00, 0x33, 0x7C, 0x01, 0x05, 0x00,
                         0x00, 0x00, 0x10, 0x08, 0x00, 0x20, 0x00, 0x00};
    for (int i = 0; i < 17; ++i)
        data[i] = head[i];
    data.append(tail.toLatin1());
    return data;
}

} // namespace simprofile
