// The parameter catalogue: layout, captions, profile membership and bit-group delegation.
#include "model/ecu.h"

#include <QTest>
#include <set>

// Each case builds its own TECU, so no selection, support or profile carries over between cases;
// no application object is needed.
class TstCatalogue : public QObject {
    Q_OBJECT
  private slots:
    void layout();
    void entries_data();
    void entries();
    void captions_data();
    void captions();
    void units_data();
    void units();
    void everyMeasuredKindHasAUnit();
    void selectUnsupported();
    void groupSupport_data();
    void groupSupport();
    void groupSelectAt();
    void delegation();
    void findByRegister_data();
    void findByRegister();
    void inProfile_data();
    void inProfile();
    void resetsKeepTextsAndRaws();
    void consumerMarks();
};

void TstCatalogue::layout() {
    TECU ecu;
    // The catalogue holds 74 items at indices 0 to 73; ItemAt returns null outside that range, on
    // either side.
    QCOMPARE(ecu.Count(), 74);
    QVERIFY(!ecu.FindByKind(tio_None));
    QCOMPARE(ecu.ItemAt(73)->Kind, tio_AT_N_s);
    QVERIFY(!ecu.ItemAt(74));
    QVERIFY(!ecu.ItemAt(-1));
    QCOMPARE(ecu.RootItem()->Kind, tio_None);
    QCOMPARE(ecu.Profile, uint8_t(ProfileDefault));
    QCOMPARE(ecu.InjectorCapacity, 1000);

    // Every kind but the root listed exactly once, reachable by kind, and typed.
    std::set<int> seen;
    for (int i = 0; i < ecu.Count(); ++i) {
        const TECUItem* it = ecu.ItemAt(i);
        QVERIFY(it);
        QVERIFY(it != ecu.RootItem());
        // insert().second is false for a kind already seen, so a duplicate kind in the catalogue
        // fails here.
        QVERIFY(seen.insert(it->Kind).second);
        QCOMPARE(ecu.Item(it->Kind), it);
        QCOMPARE(ecu.FindByKind(it->Kind), it);
        // ValueType takes only 0, 1 or 2; 2 marks a bit item, as the group check below requires.
        QVERIFY(it->ValueType <= 2);
        QCOMPARE(it->ValueText, QStringLiteral("0"));
        // A bit item has no register of its own; every other item with a register has a count.
        if (ecu.GroupOf(it->Kind)) {
            QCOMPARE(it->ValueType, uint8_t(2));
            QCOMPARE(it->RegisterCount, 0);
        }
    }
    // 74 distinct kinds over 74 items means every item has its own kind and none was skipped.
    QCOMPARE(int(seen.size()), 74);
    QVERIFY(!seen.count(tio_None));
}

// A row names a catalogue position and the item expected there. A count of 2 is a two-byte value
// in reg1 and reg2, as for rpm at position 0 with 0x00 and 0x01; a count of 1 leaves reg2 at 0; a
// count of 0 means no register at all.
void TstCatalogue::entries_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("reg1");
    QTest::addColumn<int>("reg2");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("valueType");

    QTest::newRow("rpm first") << 0 << int(tio_CAS_Pos) << 0x00 << 0x01 << 2 << 0;
    QTest::newRow("maf") << 1 << int(tio_MAF_voltage) << 0x04 << 0x05 << 2 << 0;
    QTest::newRow("battery real") << 5 << int(tio_Battery_Voltage) << 0x0C << 0 << 1 << 1;
    QTest::newRow("injector") << 8 << int(tio_Injection_Time_LH) << 0x14 << 0x15 << 2 << 1;
    QTest::newRow("aac") << 10 << int(tio_AAC_Valve) << 0x17 << 0 << 1 << 1;
    QTest::newRow("group 1E before its bits") << 13 << int(tio_0x1E) << 0x1E << 0 << 1 << 0;
    QTest::newRow("SCV bit between fan II and VTC") << 16 << int(tio_0x1E_2) << 0 << 0 << 0 << 2;
    QTest::newRow("group 13 late") << 28 << int(tio_0x13) << 0x13 << 0 << 1 << 0;
    QTest::newRow("right injector") << 34 << int(tio_Injection_Time_RH) << 0x22 << 0x23 << 2 << 1;
    QTest::newRow("right maf") << 35 << int(tio_MAF_RH_voltage) << 0x06 << 0x07 << 2 << 0;
    // No register: the value is calculated, not read from the ECU.
    QTest::newRow("fuel per hour") << 39 << int(tio_calc_FuelHour) << 0 << 0 << 0 << 1;
    QTest::newRow("egr temp last engine") << 42 << int(tio_Exhaust_Gas_Temp) << 0x12 << 0 << 1 << 0;
    // A/T items begin at position 43 and reuse register numbers that engine items already use,
    // such as 0x00, so any lookup by register has to take the profile into account.
    QTest::newRow("at first") << 43 << int(tio_AT_S1S) << 0x00 << 0 << 1 << 0;
    QTest::newRow("at throttle sensor real") << 45 << int(tio_AT_THS) << 0x02 << 0 << 1 << 1;
    QTest::newRow("gear after rpm") << 49 << int(tio_AT_GEA) << 0x0C << 0 << 1 << 0;
    QTest::newRow("tcc duty") << 54 << int(tio_AT_TCS) << 0x11 << 0 << 1 << 1;
    QTest::newRow("at switches") << 55 << int(tio_AT__0x8) << 0x08 << 0 << 1 << 0;
    QTest::newRow("kickdown") << 60 << int(tio_AT_KDs) << 0 << 0 << 0 << 2;
    QTest::newRow("at pos group") << 69 << int(tio_AT__0xA) << 0x0A << 0 << 1 << 0;
}

void TstCatalogue::entries() {
    QFETCH(int, position);
    QFETCH(int, kind);
    QFETCH(int, reg1);
    QFETCH(int, reg2);
    QFETCH(int, count);
    QFETCH(int, valueType);
    TECU ecu;
    const TECUItem* it = ecu.ItemAt(position);
    QCOMPARE(int(it->Kind), kind);
    QCOMPARE(int(it->Register1), reg1);
    QCOMPARE(int(it->Register2), reg2);
    QCOMPARE(it->RegisterCount, count);
    QCOMPARE(int(it->ValueType), valueType);
}

void TstCatalogue::captions_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("shortCaption");

    // Kinds here are plain numbers: 0 is the placeholder kind, 74 the last named one, and 75 and
    // -1 fall outside the table and give empty strings for both captions.
    QTest::newRow("none") << 0 << QStringLiteral("<Не определено>")
                          << QStringLiteral("<Не определено>");
    QTest::newRow("rpm") << 1 << QStringLiteral("Тахометр") << QStringLiteral("Тахометр");
    QTest::newRow("actuators short") << 25 << QStringLiteral("Исполнительные устройства")
                                     << QStringLiteral("Исполн. устройства");
    QTest::newRow("egr short") << 32 << QStringLiteral("Соленоид EGR")
                               << QStringLiteral("Сол. EGR");
    QTest::newRow("pressure short")
        << 35 << QStringLiteral("Соленоид Регул. давления") << QStringLiteral("Сол. Рег. давления");
    QTest::newRow("engine solenoid")
        << 31 << QStringLiteral("Соленоид") << QStringLiteral("Соленоид");
    QTest::newRow("at solenoid shares it")
        << 59 << QStringLiteral("Соленоид") << QStringLiteral("Соленоид");
    // The expected text has to use exactly the letters the catalogue uses, because QString
    // compares code points; a look-alike in another alphabet fails.
    QTest::newRow("a/c cyrillic letters")
        << 24 << QStringLiteral("Выключатель А/С") << QStringLiteral("Выключатель А/С");
    QTest::newRow("last") << 74 << QStringLiteral("TCC S/V DUTY %")
                          << QStringLiteral("TCC S/V DUTY %");
    QTest::newRow("past the end") << 75 << QString() << QString();
    QTest::newRow("negative") << -1 << QString() << QString();
}

void TstCatalogue::captions() {
    QFETCH(int, kind);
    QFETCH(QString, caption);
    QFETCH(QString, shortCaption);
    QCOMPARE(GetCaption(kind), caption);
    QCOMPARE(ShortCaption(kind), shortCaption);
    // The item's own caption is checked only inside the kind range, where ecu.Item has an item to
    // return.
    if (kind > 0 && kind < KindCount) {
        TECU ecu;
        QCOMPARE(ecu.Item(TTypeIOPanel(kind))->GetCaption(), caption);
    }
}

void TstCatalogue::units_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("unit");

    QTest::newRow("engine speed") << int(tio_CAS_Pos) << QStringLiteral("об/мин");
    QTest::newRow("a/t engine speed") << int(tio_AT_RPM) << QStringLiteral("об/мин");
    QTest::newRow("coolant") << int(tio_Coolant_temp) << QStringLiteral("°C");
    QTest::newRow("fuel temperature") << int(tio_Fuel_Temp_Sen) << QStringLiteral("°C");
    QTest::newRow("speed") << int(tio_Vehicle_speed) << QStringLiteral("км/ч");
    QTest::newRow("a/t speed") << int(tio_AT_SPD) << QStringLiteral("км/ч");
    QTest::newRow("battery") << int(tio_Battery_Voltage) << QStringLiteral("В");
    // Sensor voltages the decoder scales to millivolts (x5, x10, x20).
    QTest::newRow("air flow") << int(tio_MAF_voltage) << QStringLiteral("мВ");
    QTest::newRow("oxygen sensor") << int(tio_LH_O2_Sensor_Voltage) << QStringLiteral("мВ");
    QTest::newRow("throttle sensor") << int(tio_Throttle_Pos_Sensor) << QStringLiteral("мВ");
    QTest::newRow("egr temperature sensor") << int(tio_Exhaust_Gas_Temp) << QStringLiteral("мВ");
    // ... and the A/T ones to volts (x0.02).
    QTest::newRow("a/t fluid sensor") << int(tio_AT_ATS) << QStringLiteral("В");
    QTest::newRow("injection") << int(tio_Injection_Time_RH) << QStringLiteral("мс");
    QTest::newRow("timing") << int(tio_Ignition_Timing) << QStringLiteral("°");
    QTest::newRow("idle valve") << int(tio_AAC_Valve) << QStringLiteral("%");
    QTest::newRow("alpha") << int(tio_AF_Alpfa_RH_Selflearn) << QStringLiteral("%");
    QTest::newRow("a/t duty") << int(tio_AT_TCS) << QStringLiteral("%");
    QTest::newRow("per hour") << int(tio_calc_FuelHour) << QStringLiteral("л/ч");
    QTest::newRow("per 100 km") << int(tio_calc_Fuel100) << QStringLiteral("л/100 км");
    // Groups, switches, the gear, the selector position and kinds outside the range all have no
    // unit.
    QTest::newRow("group register") << int(tio_0x1E) << QString();
    QTest::newRow("switch") << int(tio_0x13_1) << QString();
    QTest::newRow("gear is counted") << int(tio_AT_GEA) << QString();
    QTest::newRow("selector is named") << int(tio_AT_LVR) << QString();
    QTest::newRow("none") << int(tio_None) << QString();
    QTest::newRow("past the end") << KindCount << QString();
    QTest::newRow("negative") << -1 << QString();
}

void TstCatalogue::units() {
    QFETCH(int, kind);
    QFETCH(QString, unit);
    QCOMPARE(UnitOf(kind), unit);
    // WithUnit joins value and unit with one space, as in "12 об/мин", and returns the text
    // unchanged when the unit is empty.
    QCOMPARE(WithUnit(QStringLiteral("12"), kind),
             unit.isEmpty() ? QStringLiteral("12") : QStringLiteral("12 ") + unit);
    if (kind > 0 && kind < KindCount) QCOMPARE(TECU().Item(TTypeIOPanel(kind))->Unit(), unit);
}

// A measured value (an integer or real that is not a bit group, a gear or a selector position)
// without a unit would be a bare number on the board: a kind added to the catalogue must bring
// its unit along. Switches never get one.
void TstCatalogue::everyMeasuredKindHasAUnit() {
    TECU ecu;
    for (int profile : {int(ProfileDefault), int(ProfileAT)}) {
        ecu.SetProfile(uint8_t(profile));
        ecu.ForEachInProfile([&](const TECUItem* item) {
            bool group = false;
            // Scans every kind for a bit whose GroupOf is this item; an item is a group exactly
            // when at least one bit names it.
            for (int k = 1; k < KindCount; ++k)
                group = group || ecu.GroupOf(TTypeIOPanel(k)) == item;
            const bool counted = item->Kind == tio_AT_GEA || item->Kind == tio_AT_LVR;
            const bool measured =
                (item->ValueType == 0 || item->ValueType == 1) && !group && !counted;
            // Measured and unit-bearing must match both ways, so a unit on a switch fails just as
            // a measured value without one does.
            QVERIFY2(measured == !item->Unit().isEmpty(), qPrintable(item->GetCaption()));
        });
    }
}

void TstCatalogue::selectUnsupported() {
    TECU ecu;
    TECUItem* it = ecu.Item(tio_Coolant_temp);
    // Selecting an unsupported item is ignored; selection only takes once SetSupported has marked
    // the item.
    ecu.SetSelected(it, true);
    QVERIFY(!it->Selected);
    ecu.SetSupported(it, true);
    ecu.SetSelected(it, true);
    QVERIFY(it->Selected);
    // Deselecting works regardless of support.
    ecu.SetSupported(it, false);
    ecu.SetSelected(it, false);
    QVERIFY(!it->Selected);
    // A null item is ignored by both setters.
    ecu.SetSupported(nullptr, true); // nothing to do, no crash
    ecu.SetSelected(nullptr, true);
}

void TstCatalogue::groupSupport_data() {
    QTest::addColumn<int>("profile");
    QTest::addColumn<int>("group");
    QTest::addColumn<QList<int>>("bits");
    QTest::addColumn<bool>("marked");

    // Profiles are 0 default, 1 KA24E and 2 A/T. A group that is not a group under the row's
    // profile leaves its bits unmarked, so marked is false for those rows.
    const QList<int> bits1E{tio_0x1E_0, tio_0x1E_1, tio_0x1E_2, tio_0x1E_5, tio_0x1E_6, tio_0x1E_7};
    QTest::newRow("1E default") << 0 << int(tio_0x1E) << bits1E << true;
    QTest::newRow("1E ka24e") << 1 << int(tio_0x1E) << bits1E << true;
    QTest::newRow("1E under A/T is no group") << 2 << int(tio_0x1E) << bits1E << false;
    QTest::newRow("21") << 0 << int(tio_0x21) << QList<int>{tio_0x21_6, tio_0x21_7} << true;
    QTest::newRow("at 0x8 with R")
        << 2 << int(tio_AT__0x8) << QList<int>{tio_AT_ODs, tio_AT_R_s, tio_AT_CRU, tio_AT_ODC,
                                               tio_AT_KDs, tio_AT_PWs, tio_AT_CLs, tio_AT_WOs}
        << true;
    QTest::newRow("at 0xA under engine is no group")
        << 0 << int(tio_AT__0xA) << QList<int>{tio_AT_1_s, tio_AT_2_s, tio_AT_D_s, tio_AT_N_s}
        << false;
}

void TstCatalogue::groupSupport() {
    QFETCH(int, profile);
    QFETCH(int, group);
    QFETCH(QList<int>, bits);
    QFETCH(bool, marked);
    TECU ecu;
    ecu.SetProfile(uint8_t(profile));
    // Supporting a group marks its bits as supported too, but only under a profile where the group
    // has them.
    ecu.SetSupported(ecu.Item(TTypeIOPanel(group)), true);
    QVERIFY(ecu.Item(TTypeIOPanel(group))->Supported);
    for (int bit : bits)
        QCOMPARE(ecu.Item(TTypeIOPanel(bit))->Supported, marked);
    // No other bit item is touched.
    for (int i = 0; i < ecu.Count(); ++i) {
        const TECUItem* it = ecu.ItemAt(i);
        if (it->Kind != group && !bits.contains(it->Kind))
            QVERIFY2(!it->Supported, qPrintable(it->GetCaption()));
    }
    // Selection spreads from the group to its bits by the same rule as support.
    ecu.SetSelected(ecu.Item(TTypeIOPanel(group)), true);
    for (int bit : bits)
        QCOMPARE(ecu.Item(TTypeIOPanel(bit))->Selected, marked);
}

void TstCatalogue::groupSelectAt() {
    // Selecting an unsupported group deselects its bits as well.
    TECU ecu;
    ecu.SetProfile(ProfileAT);
    TECUItem* g = ecu.Item(tio_AT__0x9);
    ecu.SetSupported(g, true);
    ecu.SetSelected(g, true);
    QVERIFY(ecu.Item(tio_AT_HOs)->Selected);
    ecu.SetSupported(g, false);
    // Once support is withdrawn, a second request to select the group leaves both the group and
    // its bits deselected, not just the group unchanged.
    ecu.SetSelected(g, true);
    QVERIFY(!g->Selected);
    QVERIFY(!ecu.Item(tio_AT_HOs)->Selected);
}

void TstCatalogue::delegation() {
    TECU ecu;
    TECUItem* group = ecu.Item(tio_0x21);
    TECUItem* bit = ecu.Item(tio_0x21_6);
    QCOMPARE(ecu.GroupOf(tio_0x21_6), group);
    QVERIFY(!ecu.GroupOf(tio_0x21));
    QVERIFY(!ecu.GroupOf(tio_None));

    // The bit's own flags do not count.
    bit->Supported = true;
    bit->Selected = true;
    QVERIFY(!ecu.IsSupported(tio_0x21_6));
    QVERIFY(!ecu.IsActive(bit));
    group->Supported = true;
    QVERIFY(ecu.IsSupported(tio_0x21_6));
    // Active needs both support and selection: a group that is supported but not selected leaves
    // its bit inactive.
    QVERIFY(!ecu.IsActive(bit));
    group->Selected = true;
    bit->Supported = false;
    bit->Selected = false;
    QVERIFY(ecu.IsActive(bit));

    QVERIFY(!ecu.IsSupported(tio_None));
    QVERIFY(!ecu.IsActive(nullptr));
    // An item outside any group uses its own Supported and Selected flags.
    TECUItem* rpm = ecu.Item(tio_CAS_Pos);
    rpm->Supported = true;
    QVERIFY(ecu.IsSupported(tio_CAS_Pos));
    QVERIFY(!ecu.IsActive(rpm));
    rpm->Selected = true;
    QVERIFY(ecu.IsActive(rpm));
}

void TstCatalogue::findByRegister_data() {
    QTest::addColumn<int>("profile");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("kind"); // 0: none

    // Only Register1 of an item in the current profile matches. 0x01 is rpm's second register, so
    // it finds nothing, and 0x22 belongs only to an engine item, so the A/T profile finds nothing.
    QTest::newRow("0x00 engine") << 0 << 0x00 << int(tio_CAS_Pos);
    QTest::newRow("0x00 at") << 2 << 0x00 << int(tio_AT_S1S);
    QTest::newRow("0x08 engine") << 1 << 0x08 << int(tio_Coolant_temp);
    QTest::newRow("0x08 at") << 2 << 0x08 << int(tio_AT__0x8);
    QTest::newRow("low byte register is not a first register") << 0 << 0x01 << 0;
    QTest::newRow("0x22 engine") << 0 << 0x22 << int(tio_Injection_Time_RH);
    QTest::newRow("0x22 at") << 2 << 0x22 << 0;
    QTest::newRow("unknown") << 0 << 0x99 << 0;
}

void TstCatalogue::findByRegister() {
    QFETCH(int, profile);
    QFETCH(int, reg);
    QFETCH(int, kind);
    TECU ecu;
    ecu.SetProfile(uint8_t(profile));
    const TECUItem* it = ecu.FindByRegister(uint8_t(reg));
    if (kind == 0)
        QVERIFY(!it);
    else
        QCOMPARE(int(it ? it->Kind : -1), kind);
}

void TstCatalogue::inProfile_data() {
    QTest::addColumn<int>("profile");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("in");
    // Positions 0 to 42 are engine items, 43 to 73 A/T items; KA24E includes the last engine item,
    // A/T does not, and indices outside the catalogue are in no profile.
    QTest::newRow("engine item, default") << 0 << 0 << true;
    QTest::newRow("engine item, ka24e") << 1 << 42 << true;
    QTest::newRow("engine item, at") << 2 << 42 << false;
    QTest::newRow("at item, at") << 2 << 43 << true;
    QTest::newRow("at item, default") << 0 << 73 << false;
    QTest::newRow("no item") << 0 << 74 << false;
    QTest::newRow("negative") << 2 << -1 << false;
}

void TstCatalogue::inProfile() {
    QFETCH(int, profile);
    QFETCH(int, index);
    QFETCH(bool, in);
    TECU ecu;
    ecu.SetProfile(uint8_t(profile));
    QCOMPARE(ecu.InProfile(index), in);
}

void TstCatalogue::resetsKeepTextsAndRaws() {
    TECU ecu;
    TECUItem* it = ecu.Item(tio_Battery_Voltage);
    it->Supported = it->Selected = it->LogUsed = it->Plotted = it->OnBoard = it->LogChosen = true;
    it->Raw1 = 150;
    it->RealValue = 12.0;
    it->ValueText = QStringLiteral("12.0");
    it->CsvType = QStringLiteral("&");
    // ResetSelection clears selection and the consumer marks but keeps support and the last value.
    ecu.ResetSelection();
    QVERIFY(it->Supported);
    QVERIFY(!it->Selected && !it->LogUsed && !it->Plotted && !it->OnBoard);
    QCOMPARE(it->RealValue, 12.0);

    it->Selected = true;
    // ClearValues zeroes the value only; support and selection stay.
    ecu.ClearValues();
    QCOMPARE(it->RealValue, 0.0);
    QVERIFY(it->Supported && it->Selected);

    it->RealValue = 12.0;
    // Changing the profile drops support, selection and the value, but keeps the raw byte, text,
    // log choice, CSV type and registers shown below.
    ecu.SetProfile(ProfileKA24E);
    QCOMPARE(ecu.Profile, uint8_t(ProfileKA24E));
    QVERIFY(!it->Supported && !it->Selected);
    QCOMPARE(it->RealValue, 0.0);
    // A display keeps showing the last text until a new byte arrives.
    QCOMPARE(it->Raw1, uint8_t(150));
    QCOMPARE(it->ValueText, QStringLiteral("12.0"));
    QVERIFY(it->LogChosen);
    QCOMPARE(it->CsvType, QStringLiteral("&"));
    QCOMPARE(it->Register1, uint8_t(0x0C));
}

void TstCatalogue::consumerMarks() {
    TECU ecu;
    TECUItem* it = ecu.Item(tio_Vehicle_speed);
    // The item is unsupported here, so SetPlotted sets the mark and leaves Selected false; after
    // support is set, SetLogUsed selects the item as well.
    it->SetPlotted(true);
    QVERIFY(it->Plotted);
    QVERIFY(!it->Selected);
    it->Supported = true;
    it->SetLogUsed(true);
    QVERIFY(it->LogUsed && it->Selected);
    // Clearing a mark does not deselect: another consumer may still want the value.
    it->SetPlotted(false);
    it->SetLogUsed(false);
    QVERIFY(it->Selected);
}

QTEST_APPLESS_MAIN(TstCatalogue)
#include "tst_catalogue.moc"
