// Value conversion: each register's formula, text format and change detection, both bit layouts
// of the engine groups, the A/T groups and the fuel consumption.
#include "fakes.h"
#include "protocol/decode.h"

#include <QTest>

namespace {
// One frame with the given registers through the real receive path. The frame processor's
// judgement of values is off: these tests are about what any byte decodes to.
void feed(KametSession& s, const QList<int>& regs, const QList<int>& data) {
    // Passing the session's own profile keeps any SetProfile made before the call, since
    // streamLayout writes Profile directly. The registers land in FrameMap from position 1 in the
    // order given, and FrameLength becomes their count.
    streamLayout(s, regs, s.ecu.Profile);
    s.frames.ValueChecks = false;
    // frame() gives 0xFF, the data count, then the data. The extra 0xFF from nextStart confirms
    // that frame so it is decoded at once. That trailing byte stays in the ring as the start of a
    // frame that never comes.
    s.ring.append(frame(data) + nextStart());
}
} // namespace

// Qt Test suite: each slot with a _data twin runs once per row that the twin adds, and init runs
// before every test function.
class TstDecode : public QObject {
    Q_OBJECT
  private slots:
    // The C locale makes '.' the decimal separator for every row. localeSeparator changes the
    // default, and the next init puts it back.
    void init() { QLocale::setDefault(QLocale::c()); }
    void engine_data();
    void engine();
    void at_data();
    void at();
    void localeSeparator();
    void formatFixed_data();
    void formatFixed();
    void engineBits_data();
    void engineBits();
    void atBits();
    void unchangedByteChangesNothing();
    void resetAllThenSameByte();
    void fuel_data();
    void fuel();
    void fuelOverflowLeavesValues();
    void lowByteMissingAtFrameEnd();
};

// Pair registers take two bytes, high then low, and engine() maps the second to reg + 1. The rpm
// rows fit 12.5 rpm per count: 0x0FA0 = 4000 gives 50000, and 9 gives 112.5 shown as 112. The
// 8-count row (100 rpm) is expected as 0.
void TstDecode::engine_data() {
    QTest::addColumn<int>("reg");
    QTest::addColumn<QList<int>>("data");
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("rpm 50000") << 0x00 << QList<int>{0x0F, 0xA0} << int(tio_CAS_Pos) << 50000.0
                               << "50000";
    QTest::newRow("rpm 100 shows 0")
        << 0x00 << QList<int>{0x00, 0x08} << int(tio_CAS_Pos) << 0.0 << "0";
    QTest::newRow("rpm 112 truncated")
        << 0x00 << QList<int>{0x00, 0x09} << int(tio_CAS_Pos) << 112.0 << "112";
    // 0x0102 = 258 counts, times 5, gives 1290. The right-bank row gives 255 × 5 = 1275.
    QTest::newRow("maf") << 0x04 << QList<int>{0x01, 0x02} << int(tio_MAF_voltage) << 1290.0
                         << "1290";
    QTest::newRow("maf right") << 0x06 << QList<int>{0x00, 0xFF} << int(tio_MAF_RH_voltage)
                               << 1275.0 << "1275";
    // Coolant is byte − 50 (140 → 90, 1 → −49), but a zero byte stays 0 rather than −50. The
    // intake rows below follow the same rule.
    QTest::newRow("coolant 0") << 0x08 << QList<int>{0} << int(tio_Coolant_temp) << 0.0 << "0";
    QTest::newRow("coolant 1") << 0x08 << QList<int>{1} << int(tio_Coolant_temp) << -49.0 << "-49";
    QTest::newRow("coolant 140") << 0x08 << QList<int>{140} << int(tio_Coolant_temp) << 90.0
                                 << "90";
    // O2 is 10 per count (0x7F → 1270, 0x10 → 160), while 0x85 is expected to read 0.
    QTest::newRow("o2 0x85 is 0") << 0x09 << QList<int>{0x85} << int(tio_LH_O2_Sensor_Voltage)
                                  << 0.0 << "0";
    QTest::newRow("o2 0x7F") << 0x09 << QList<int>{0x7F} << int(tio_LH_O2_Sensor_Voltage) << 1270.0
                             << "1270";
    QTest::newRow("o2 right") << 0x0A << QList<int>{0x10} << int(tio_RH_O2_Sensor_Voltage) << 160.0
                              << "160";
    QTest::newRow("speed") << 0x0B << QList<int>{45} << int(tio_Vehicle_speed) << 90.0 << "90";
    // Battery is 0.08 V per count with one decimal: 150 → 12.0, and 1 → 0.08 shown as "0.1".
    QTest::newRow("battery 150") << 0x0C << QList<int>{150} << int(tio_Battery_Voltage) << 12.0
                                 << "12.0";
    QTest::newRow("battery 1") << 0x0C << QList<int>{1} << int(tio_Battery_Voltage) << 0.08
                               << "0.1";
    QTest::newRow("throttle") << 0x0D << QList<int>{25} << int(tio_Throttle_Pos_Sensor) << 500.0
                              << "500";
    QTest::newRow("fuel temp") << 0x0F << QList<int>{70} << int(tio_Fuel_Temp_Sen) << 20.0 << "20";
    QTest::newRow("intake 0") << 0x11 << QList<int>{0} << int(tio_Intake_Air_temp) << 0.0 << "0";
    QTest::newRow("intake 30") << 0x11 << QList<int>{30} << int(tio_Intake_Air_temp) << -20.0
                               << "-20";
    QTest::newRow("egr temp") << 0x12 << QList<int>{40} << int(tio_Exhaust_Gas_Temp) << 800.0
                              << "800";
    // Injection time is the 16-bit pair / 100 with one decimal. 250 → 2.5, 35 → 0.35 shown as
    // "0.4", and 0x0100 = 256 → 2.56 shown as "2.6".
    QTest::newRow("injection 2.5")
        << 0x14 << QList<int>{0x00, 250} << int(tio_Injection_Time_LH) << 2.5 << "2.5";
    QTest::newRow("injection 0.35 rounds up")
        << 0x14 << QList<int>{0x00, 35} << int(tio_Injection_Time_LH) << 0.35 << "0.4";
    QTest::newRow("injection right")
        << 0x22 << QList<int>{0x01, 0x00} << int(tio_Injection_Time_RH) << 2.56 << "2.6";
    // Ignition is 110 − byte (100 → 10, 120 → −10), except that 0 stays 0.
    QTest::newRow("ignition 0") << 0x16 << QList<int>{0} << int(tio_Ignition_Timing) << 0.0 << "0";
    QTest::newRow("ignition 100") << 0x16 << QList<int>{100} << int(tio_Ignition_Timing) << 10.0
                                  << "10";
    QTest::newRow("ignition 120") << 0x16 << QList<int>{120} << int(tio_Ignition_Timing) << -10.0
                                  << "-10";
    // Both 0x17 and 0x18 feed the same AAC item at half a unit per count. Only the 0x17 row prints
    // "20.5", while the 0x18 row prints "20.0" with a fixed decimal.
    QTest::newRow("aac 0x17") << 0x17 << QList<int>{41} << int(tio_AAC_Valve) << 20.5 << "20.5";
    QTest::newRow("aac 0x18") << 0x18 << QList<int>{40} << int(tio_AAC_Valve) << 20.0 << "20.0";
    // Alpha is byte × 100 / 128, rounded half to even. 48 gives 37.5 → 38, 16 gives 12.5 → 12, and
    // 255 gives 199.2 → 199.
    QTest::newRow("alpha 128") << 0x1A << QList<int>{128} << int(tio_AF_Alpfa_LH) << 100.0 << "100";
    QTest::newRow("alpha 64") << 0x1B << QList<int>{64} << int(tio_AF_Alpfa_RH) << 50.0 << "50";
    QTest::newRow("alpha half to even up")
        << 0x1C << QList<int>{48} << int(tio_AF_Alpfa_LH_Selflearn) << 38.0 << "38";
    QTest::newRow("alpha half to even down")
        << 0x1D << QList<int>{16} << int(tio_AF_Alpfa_RH_Selflearn) << 12.0 << "12";
    QTest::newRow("alpha 255") << 0x1A << QList<int>{255} << int(tio_AF_Alpfa_LH) << 199.0 << "199";
}

void TstDecode::engine() {
    QFETCH(int, reg);
    QFETCH(QList<int>, data);
    QFETCH(int, kind);
    QFETCH(double, value);
    QFETCH(QString, text);
    // Every engine row must decode identically under the default and KA24E profiles. The profiles
    // differ only in the bit groups that engineBits covers.
    for (uint8_t profile : {uint8_t(ProfileDefault), uint8_t(ProfileKA24E)}) {
        KametSession s;
        s.ecu.SetProfile(profile);
        QList<int> regs{reg};
        // A two-byte row needs the low-byte register right after the high one in the layout.
        if (data.size() == 2) regs << reg + 1;
        feed(s, regs, data);
        const TECUItem* it = s.ecu.Item(TTypeIOPanel(kind));
        // Items with ValueType 1 keep their number in RealValue, and the others keep it in
        // IntValue.
        if (it->ValueType == 1)
            QCOMPARE(it->RealValue, value);
        else
            QCOMPARE(double(it->IntValue), value);
        QCOMPARE(it->ValueText, text);
        QCOMPARE(s.ring.count(), 1); // the next frame's start waits
    }
}

// A/T registers are single bytes. Worked rows: 101 × 0.02 = 2.02, 5 × 0.02 = "0.10", 100 × 32 =
// 3200, and throttle byte × 100 / 255 (128 → 50.2, 255 → 100.0). Gear is byte + 1. Lever bytes
// 0x80 to 0x83 and 0x87 get letters, and any other lever byte leaves the text empty.
void TstDecode::at_data() {
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("speed a/t") << 0 << 55 << int(tio_AT_S1S) << 55.0 << "55";
    QTest::newRow("speed mtr") << 1 << 56 << int(tio_AT_S2S) << 56.0 << "56";
    QTest::newRow("throttle sensor") << 2 << 101 << int(tio_AT_THS) << 2.02 << "2.02";
    QTest::newRow("fluid temp") << 3 << 5 << int(tio_AT_ATS) << 0.1 << "0.10";
    QTest::newRow("battery") << 4 << 150 << int(tio_AT_BAT) << 12.0 << "12.0";
    QTest::newRow("engine speed") << 6 << 100 << int(tio_AT_RPM) << 3200.0 << "3200";
    QTest::newRow("gear 0 is 1") << 12 << 0 << int(tio_AT_GEA) << 1.0 << "1";
    QTest::newRow("lever 0 as first byte") << 13 << 0x00 << int(tio_AT_LVR) << 0.0 << "";
    QTest::newRow("lever D") << 13 << 0x80 << int(tio_AT_LVR) << 128.0 << "D";
    QTest::newRow("lever 2") << 13 << 0x81 << int(tio_AT_LVR) << 129.0 << "2";
    QTest::newRow("lever 1") << 13 << 0x82 << int(tio_AT_LVR) << 130.0 << "1";
    QTest::newRow("lever N-P") << 13 << 0x83 << int(tio_AT_LVR) << 131.0 << "N-P";
    QTest::newRow("lever unknown") << 13 << 0x84 << int(tio_AT_LVR) << 132.0 << "";
    QTest::newRow("lever R") << 13 << 0x87 << int(tio_AT_LVR) << 135.0 << "R";
    QTest::newRow("vehicle speed") << 14 << 77 << int(tio_AT_SPD) << 77.0 << "77";
    QTest::newRow("throttle 255") << 15 << 255 << int(tio_AT_THR) << 100.0 << "100.0";
    QTest::newRow("throttle 128") << 15 << 128 << int(tio_AT_THR) << 50.2 << "50.2";
    // Line pressure 1 → 0.39 shows "0.4", and TCC 51 → 51 × 100 / 255 = 20.0.
    QTest::newRow("line press") << 16 << 1 << int(tio_AT_PRS) << 0.39 << "0.4";
    QTest::newRow("tcc") << 17 << 51 << int(tio_AT_TCS) << 20.0 << "20.0";
}

void TstDecode::at() {
    QFETCH(int, reg);
    QFETCH(int, byte);
    QFETCH(int, kind);
    QFETCH(double, value);
    QFETCH(QString, text);
    KametSession s;
    s.ecu.SetProfile(ProfileAT);
    feed(s, {reg}, {byte});
    const TECUItem* it = s.ecu.Item(TTypeIOPanel(kind));
    if (it->ValueType == 1)
        QCOMPARE(it->RealValue, value);
    else
        QCOMPARE(double(it->IntValue), value);
    QCOMPARE(it->ValueText, text);
}

void TstDecode::localeSeparator() {
    // The locale is set before the session and its items exist. The expected texts use the comma
    // decimal separator of that locale.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    KametSession s;
    // Battery 150 and AAC 41 each format with one decimal, so only the separator differs from the
    // C-locale rows.
    feed(s, {0x0C, 0x17}, {150, 41});
    QCOMPARE(s.ecu.Item(tio_Battery_Voltage)->ValueText, QStringLiteral("12,0"));
    QCOMPARE(s.ecu.Item(tio_AAC_Valve)->ValueText, QStringLiteral("20,5"));
    // Integers carry no group separator. A new layout: the ring starts afresh.
    s.ring.ResetRing();
    feed(s, {0x00, 0x01}, {0x0F, 0xA0});
    QCOMPARE(s.ecu.Item(tio_CAS_Pos)->ValueText, QStringLiteral("50000"));
}

// The expected texts round halves away from zero in the decimal text (0.05 → 0.1, −1.25 → −1.3),
// even for values with no exact binary form. A negative that rounds to zero prints without a sign.
void TstDecode::formatFixed_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << 1 << "0.0";
    QTest::newRow("below one") << 0.04 << 1 << "0.0";
    QTest::newRow("tie up") << 0.05 << 1 << "0.1";
    QTest::newRow("binary tie") << 0.35 << 1 << "0.4";
    QTest::newRow("two decimals") << 5.1 << 2 << "5.10";
    QTest::newRow("negative") << -1.25 << 1 << "-1.3";
    QTest::newRow("negative rounds to zero") << -0.01 << 1 << "0.0";
    QTest::newRow("large") << 655.35 << 1 << "655.4";
}

void TstDecode::formatFixed() {
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(FormatFixed(value, decimals), text);
}

// Rows named default pass 0 and rows named ka24e pass 1; engineBits casts that to the profile. The
// same byte lights different bit kinds per profile: 0x02 (bit 1) turns on tio_0x13_1 by default
// but tio_0x13_0 under KA24E.
void TstDecode::engineBits_data() {
    QTest::addColumn<int>("profile");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("byte");
    QTest::addColumn<QList<int>>("on");  // bit kinds expected on
    QTest::addColumn<QList<int>>("off"); // bit kinds expected off

    QTest::newRow("13 default 0x02")
        << 0 << 0x13 << 0x02 << QList<int>{tio_0x13_1} << QList<int>{tio_0x13_0};
    QTest::newRow("13 ka24e 0x02")
        << 1 << 0x13 << 0x02 << QList<int>{tio_0x13_0} << QList<int>{tio_0x13_1};
    QTest::newRow("13 default 0x1C")
        << 0 << 0x13 << 0x1C << QList<int>{tio_0x13_2, tio_0x13_3, tio_0x13_4}
        << QList<int>{tio_0x13_0, tio_0x13_1};
    QTest::newRow("13 ka24e 0x1C (bits 2,3,4)")
        << 1 << 0x13 << 0x1C << QList<int>{tio_0x13_4, tio_0x13_2, tio_0x13_3}
        << QList<int>{tio_0x13_0, tio_0x13_1};
    // With 0xFF, tio_0x1E_2 is still expected off under the default profile, because that profile
    // never writes it.
    QTest::newRow("1E default all")
        << 0 << 0x1E << 0xFF
        << QList<int>{tio_0x1E_0, tio_0x1E_1, tio_0x1E_5, tio_0x1E_6, tio_0x1E_7}
        << QList<int>{tio_0x1E_2}; // not a default-profile bit: left as it was
    QTest::newRow("1E ka24e all") << 1 << 0x1E << 0xFF
                                  << QList<int>{tio_0x1E_0, tio_0x1E_2, tio_0x1E_6, tio_0x1E_7}
                                  << QList<int>{tio_0x1E_1, tio_0x1E_5};
    QTest::newRow("1F default all")
        << 0 << 0x1F << 0xFF << QList<int>{tio_0x1F_0, tio_0x1F_3, tio_0x1F_5, tio_0x1F_6}
        << QList<int>{};
    QTest::newRow("1F ka24e all") << 1 << 0x1F << 0xFF << QList<int>{tio_0x1F_6, tio_0x1F_0}
                                  << QList<int>{tio_0x1F_3, tio_0x1F_5};
    // Under KA24E, 0x01 leaves tio_0x1F_0 off while 0xFF turns it on, so that kind does not follow
    // bit 0 in that profile.
    QTest::newRow("1F ka24e bit 0 alone")
        << 1 << 0x1F << 0x01 << QList<int>{} << QList<int>{tio_0x1F_0};
    QTest::newRow("21 default") << 0 << 0x21 << 0x40 << QList<int>{tio_0x21_6}
                                << QList<int>{tio_0x21_7};
    QTest::newRow("21 ka24e") << 1 << 0x21 << 0xC0 << QList<int>{tio_0x21_7}
                              << QList<int>{tio_0x21_6};
}

void TstDecode::engineBits() {
    QFETCH(int, profile);
    QFETCH(int, reg);
    QFETCH(int, byte);
    QFETCH(QList<int>, on);
    QFETCH(QList<int>, off);
    KametSession s;
    s.ecu.SetProfile(uint8_t(profile));
    feed(s, {reg}, {byte});
    // The group item keeps the raw byte in IntValue, and the individual bit kinds carry the
    // decoded flags.
    const TECUItem* group = s.ecu.FindByRegister(uint8_t(reg));
    QCOMPARE(group->IntValue, byte);
    QCOMPARE(group->ValueText, QStringLiteral("0")); // a group's text is not touched
    for (int k : on)
        QVERIFY2(s.ecu.Item(TTypeIOPanel(k))->BitValue, qPrintable(GetCaption(k)));
    for (int k : off)
        QVERIFY2(!s.ecu.Item(TTypeIOPanel(k))->BitValue, qPrintable(GetCaption(k)));
}

void TstDecode::atBits() {
    KametSession s;
    FakeConsumers c;
    // Attaching before the feed lets the frame reach the A/T switch sink, so the first decode
    // counts as one bump.
    c.attach(s);
    s.ecu.SetProfile(ProfileAT);
    feed(s, {8, 9, 10}, {0x82, 0x0C, 0x50});
    // true because feed already left the next frame's 0xFF in the ring; sending another would
    // start an empty frame.
    LiveStream live(true);
    QVERIFY(s.ecu.Item(tio_AT_R_s)->BitValue);
    QVERIFY(s.ecu.Item(tio_AT_KDs)->BitValue);
    QVERIFY(!s.ecu.Item(tio_AT_ODs)->BitValue);
    QVERIFY(!s.ecu.Item(tio_AT_WOs)->BitValue);
    QVERIFY(s.ecu.Item(tio_AT_OVR)->BitValue && s.ecu.Item(tio_AT_HOs)->BitValue);
    QVERIFY(!s.ecu.Item(tio_AT_SHA)->BitValue);
    QVERIFY(s.ecu.Item(tio_AT_1_s)->BitValue && s.ecu.Item(tio_AT_D_s)->BitValue);
    QVERIFY(!s.ecu.Item(tio_AT_2_s)->BitValue && !s.ecu.Item(tio_AT_N_s)->BitValue);
    QCOMPARE(c.atSwitchBumps, 1);
    // Register 0x08 unchanged: the position LEDs need no redraw.
    s.ring.append(live({{0x82, 0x00, 0x00}}));
    QCOMPARE(c.atSwitchBumps, 1);
    // 0x82 → 0x80 clears the bit behind R_s and triggers the second bump.
    s.ring.append(live({{0x80, 0x00, 0x00}}));
    QCOMPARE(c.atSwitchBumps, 2);
    QVERIFY(!s.ecu.Item(tio_AT_R_s)->BitValue);
}

void TstDecode::unchangedByteChangesNothing() {
    KametSession s;
    feed(s, {0x0C, 0x00, 0x01, 0x13}, {150, 0x0F, 0xA0, 0x02});
    LiveStream live(true);
    TECUItem* bat = s.ecu.Item(tio_Battery_Voltage);
    TECUItem* rpm = s.ecu.Item(tio_CAS_Pos);
    // The markers and the hand-cleared bit show whether a repeated frame re-decodes anything. A
    // decode would overwrite them with the values derived from the unchanged bytes.
    bat->ValueText = QStringLiteral("marker");
    rpm->ValueText = QStringLiteral("marker");
    s.ecu.Item(tio_0x13_1)->BitValue = false;
    s.ring.append(live({{150, 0x0F, 0xA0, 0x02}}));
    QCOMPARE(bat->ValueText, QStringLiteral("marker"));
    QCOMPARE(rpm->ValueText, QStringLiteral("marker"));
    QVERIFY(!s.ecu.Item(tio_0x13_1)->BitValue);
    // Either byte of a pair counts as a change.
    s.ring.append(live({{150, 0x0F, 0xA1, 0x02}}));
    // Only the low byte moved: 0x0FA1 = 4001 counts × 12.5 = 50012.5, shown as "50012".
    QCOMPARE(rpm->ValueText, QStringLiteral("50012"));
    // Only the high byte moved here, and both raw fields still hold the frame's pair.
    s.ring.append(live({{150, 0x0E, 0xA1, 0x02}}));
    QCOMPARE(rpm->Raw1, uint8_t(0x0E));
    QCOMPARE(rpm->Raw2, uint8_t(0xA1));
}

void TstDecode::resetAllThenSameByte() {
    KametSession s;
    feed(s, {0x08}, {140});
    LiveStream live(true);
    TECUItem* it = s.ecu.Item(tio_Coolant_temp);
    QCOMPARE(it->IntValue, 90);
    // ResetAll clears IntValue, but the same byte arriving again is not treated as a change. The
    // value stays 0 and the old "90" text remains until the byte differs (141 → 91).
    s.ecu.ResetAll();
    s.ring.append(live({{140}}));
    QCOMPARE(it->IntValue, 0);
    QCOMPARE(it->ValueText, QStringLiteral("90"));
    s.ring.append(live({{141}}));
    QCOMPARE(it->IntValue, 91);
}

// The speed byte counts 2 km/h, so 25 is 50 km/h. A per-100 item that is not selected keeps its
// untouched "0" text.
void TstDecode::fuel_data() {
    QTest::addColumn<int>("speedByte");
    QTest::addColumn<bool>("per100Selected");
    QTest::addColumn<QString>("per100Text");
    QTest::newRow("50 km/h") << 25 << true << "5.0";
    QTest::newRow("standing") << 0 << true << "0.0";
    QTest::newRow("per 100 not selected") << 25 << false << "0";
}

void TstDecode::fuel() {
    QFETCH(int, speedByte);
    QFETCH(bool, per100Selected);
    QFETCH(QString, per100Text);
    KametSession s;
    s.ecu.Item(tio_calc_FuelHour)->Selected = true;
    s.ecu.Item(tio_calc_Fuel100)->Selected = per100Selected;
    // 2000 rpm, 2.5 ms injection, capacity 1000.
    feed(s, {0x00, 0x01, 0x14, 0x15, 0x0B}, {0x00, 0xA0, 0x00, 250, speedByte});
    LiveStream live(true);
    QCOMPARE(s.ecu.Item(tio_CAS_Pos)->IntValue, 2000);
    QCOMPARE(s.ecu.Item(tio_calc_FuelHour)->RealValue, 2.5);
    QCOMPARE(s.ecu.Item(tio_calc_FuelHour)->ValueText, QStringLiteral("2.5"));
    QCOMPARE(s.ecu.Item(tio_calc_Fuel100)->ValueText, per100Text);
    if (per100Selected) QCOMPARE(s.ecu.Item(tio_calc_Fuel100)->RealValue, speedByte ? 5.0 : 0.0);

    // Recomputed every frame: a new capacity shows without any byte changing.
    s.ecu.InjectorCapacity = 2000;
    s.ring.append(live({{0x00, 0xA0, 0x00, 250, speedByte}}));
    QCOMPARE(s.ecu.Item(tio_calc_FuelHour)->ValueText, QStringLiteral("5.0"));
}

void TstDecode::fuelOverflowLeavesValues() {
    KametSession s;
    FakeConsumers c;
    logEveryFrame(s, c);
    s.ecu.Item(tio_calc_FuelHour)->Selected = true;
    // 0xFFFF rpm (65535 × 12.5 = 819187.5 → 819187) with this capacity is the overflowing case.
    // The fuel item is expected to keep its initial 0 and "0".
    s.ecu.InjectorCapacity = 1'000'000;
    feed(s, {0x00, 0x01, 0x14, 0x15}, {0xFF, 0xFF, 0x00, 250});
    QCOMPARE(s.ecu.Item(tio_CAS_Pos)->IntValue, 819187);
    QCOMPARE(s.ecu.Item(tio_calc_FuelHour)->RealValue, 0.0);
    QCOMPARE(s.ecu.Item(tio_calc_FuelHour)->ValueText, QStringLiteral("0"));
    QCOMPARE(c.logRows, 1); // the frame's consumers still run
}

void TstDecode::lowByteMissingAtFrameEnd() {
    // A layout that ends on the first register of a pair takes the low byte from what follows.
    // A decoded frame is always followed by a byte (the one that confirmed it), so the empty
    // ring is reached only by a direct call: nothing to take, nothing decoded.
    KametSession s;
    // Vehicle speed sits at frame position 1 and the rpm high byte at position 2, with no low byte
    // after it. The ring is left empty.
    streamLayout(s, {0x0B, 0x00});
    QCOMPARE(s.ring.count(), 0);
    // Positions count from 1, matching FrameMap. Byte 5 at the speed position decodes to 10 km/h.
    int pos = 1;
    DecodeEngineByte(s, pos, 5);
    pos = 2;
    // 0x10 is an rpm high byte with no low byte in the ring, so rpm stays 0 and nothing is
    // consumed.
    DecodeEngineByte(s, pos, 0x10);
    QCOMPARE(s.ecu.Item(tio_Vehicle_speed)->IntValue, 10);
    QCOMPARE(s.ecu.Item(tio_CAS_Pos)->IntValue, 0);
    QCOMPARE(s.ring.count(), 0);
}

// Runs the suite under a QCoreApplication with no GUI. The moc include is needed because the
// Q_OBJECT class lives in this .cpp.
QTEST_GUILESS_MAIN(TstDecode)
#include "tst_decode.moc"
