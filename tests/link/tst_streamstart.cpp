// Register list, frame layout check and stream start against a scripted ECU.

#include "scriptport.h"

#include "protocol/identify.h"
#include "protocol/streamstart.h"

#include <QTest>

namespace {

// Stands in for the stream's consumers: each hook only counts its calls or records text, so the
// tests can check how often, and with what, BuildFrameLayout and StartStream reach them.
class Consumers final : public IStreamConsumers {
  public:
    // Keeps a reference to the session so MarkNeeds can select items in it; in Rig the session is
    // declared first, so it outlives this object.
    explicit Consumers(KametSession& s) : m_s(s) {}
    // Parameters that MarkNeeds selects; their order here does not set the frame order, as
    // layoutInCatalogueOrder shows.
    std::vector<TTypeIOPanel> wanted;
    // Returned by HoldLayout; when set, the tests expect an existing layout to be kept.
    bool hold = false;
    int marks = 0;
    int logs = 0;
    int limits = 0;
    QStringList warnings;
    // Selection happens only here, so the wanted list takes effect only when the code under test
    // calls MarkNeeds.
    void MarkNeeds() override {
        ++marks;
        for (TTypeIOPanel k : wanted)
            m_s.ecu.SetSelected(m_s.ecu.Item(k), true);
    }
    void PrepareLog() override { ++logs; }
    void EnforceRegisterLimit() override { ++limits; }
    bool HoldLayout() const override { return hold; }
    void ShowLimitWarning(const QString& caption, const QString& text) override {
        // Caption and text are joined with '|' so that one string comparison checks both.
        warnings << caption + QLatin1Char('|') + text;
    }

  private:
    KametSession& m_s;
};

// Builds a session in the Ready state with a manual clock, wired to a scripted port whose replies
// come from the scripted ECU.
struct Rig {
    ManualTick clock;
    KametSession s{&clock};
    ScriptPort port{s};
    Recorder rec;
    ScriptEcu ecu;
    Consumers cons{s};
    // The same profile goes to the session and to the scripted ECU, so the ECU answers as the
    // session expects.
    explicit Rig(uint8_t profile = ProfileDefault) {
        s.ecu.SetProfile(profile);
        ecu.profile = profile;
        rec.attach(s);
        s.seams.stream = &cons;
        // Every command the port receives is answered by the ECU script, which lets tests set
        // capacity and silence on r.ecu.
        port.reply = [this](uint8_t c, const QByteArray& p) { return ecu(c, p); };
        s.proto.CommandTable = {0xFF, 0xFF, 0xEF, 0x0A, 0xF0, 0x30, 0xD0,
                                0xD1, 0xC1, 0x00, 0xFE, 0x5A, 0x00, 0x00};
        // Twenty registers per frame unless a test lowers it.
        s.proto.StreamCapacity = 20;
        s.ecu.State = sst_Ready;
    }
    void support(std::initializer_list<TTypeIOPanel> kinds) {
        for (TTypeIOPanel k : kinds)
            s.ecu.SetSupported(s.ecu.Item(k), true);
    }
    // FrameMap is read from position 1 up to FrameLength, so position 0 is not part of the layout.
    std::vector<uint8_t> layout() const {
        std::vector<uint8_t> out;
        for (int i = 1; i <= s.frames.FrameLength; ++i)
            out.push_back(s.frames.FrameMap[size_t(i)]);
        return out;
    }
    QStringList plainLines() const {
        QStringList out;
        for (const QString& l : rec.lines)
            out << l;
        return out;
    }
};

} // namespace

class TestStreamStart : public QObject {
    Q_OBJECT
  private slots:
    // Wanted in scrambled order, the four parameters still come out in catalogue order, as six
    // register bytes, so some parameters take more than one register; each consumer hook runs once
    // and no warning appears.
    void layoutInCatalogueOrder() {
        Rig r;
        r.support({tio_CAS_Pos, tio_Coolant_temp, tio_Injection_Time_LH, tio_Battery_Voltage});
        r.cons.wanted = {tio_Injection_Time_LH, tio_Battery_Voltage, tio_Coolant_temp, tio_CAS_Pos};
        QVERIFY(BuildFrameLayout(r.s));
        QCOMPARE(r.layout(), (std::vector<uint8_t>{0x00, 0x01, 0x08, 0x0C, 0x14, 0x15}));
        QCOMPARE(r.cons.marks, 1);
        QCOMPARE(r.cons.logs, 1);
        QCOMPARE(r.cons.limits, 1);
        QVERIFY(r.cons.warnings.isEmpty());
    }

    // Six parameters against a capacity of five: the build fails, one warning is shown, and the
    // selection is cut back from the end of the catalogue, so the sixth is dropped while the fifth
    // stays selected.
    void tooManyRegisters() {
        Rig r;
        r.s.proto.StreamCapacity = 5;
        const std::initializer_list<TTypeIOPanel> six = {
            tio_Coolant_temp,    tio_LH_O2_Sensor_Voltage, tio_Vehicle_speed,
            tio_Battery_Voltage, tio_Throttle_Pos_Sensor,  tio_Intake_Air_temp};
        r.support(six);
        r.cons.wanted = six;
        QVERIFY(!BuildFrameLayout(r.s));
        QCOMPARE(r.cons.warnings.size(), 1);
        QCOMPARE(r.cons.warnings.front(),
                 TooManyParamsCaption() + QLatin1Char('|') + TooManyParamsText());
        QVERIFY(TooManyParamsText().startsWith(
            QStringLiteral("Суммарное число одновременно запрашиваемых параметров превышает\r\n")));
        QVERIFY(!r.s.ecu.Item(tio_Intake_Air_temp)->Selected); // the sixth in catalogue order
        QVERIFY(r.s.ecu.Item(tio_Throttle_Pos_Sensor)->Selected);
        QCOMPARE(r.cons.limits, 1);
    }

    // For the A/T profile the layout comes from AtAvailable rather than from selections: the five
    // registers fill positions 1 to 5 in register order, yet FrameLength equals the capacity of 20
    // and later positions hold 0xFF.
    void atLayout() {
        Rig r(ProfileAT);
        for (int reg : {0, 1, 2, 5, 9})
            r.s.proto.AtAvailable[size_t(reg)] = true;
        r.s.proto.StreamCapacity = 20;
        QVERIFY(BuildFrameLayout(r.s));
        QCOMPARE(r.s.frames.FrameLength, 20);
        // With true as the third argument the port records one stream stop; the engine tests pass
        // false and expect none.
        StartStream(r.s, r.port, true, 1000);
        QCOMPARE(r.s.frames.FrameLength, 20);
        for (int i = 1; i <= 5; ++i)
            QCOMPARE(int(r.s.frames.FrameMap[size_t(i)]),
                     (std::vector<int>{0, 1, 2, 5, 9}[size_t(i - 1)]));
        QCOMPARE(r.s.frames.FrameMap[6], uint8_t(0xFF)); // beyond the supported registers
        // No register requests for the A/T ECU: only the block start.
        QCOMPARE(r.port.passThrough(), (std::vector<QByteArray>{QByteArray("\x5A\xF0", 2)}));
        QCOMPARE(r.s.ecu.State, uint8_t(sst_Streaming));
        QCOMPARE(r.port.stopStreams, 1);
        QCOMPARE(r.s.proto.BusyCounter, 0);
    }

    // ecuLimit is how many register requests the scripted ECU accepts, and silent makes it give no
    // answer; the three parameters take four registers when all are accepted.
    void startStreamEngine_data() {
        QTest::addColumn<int>("ecuLimit");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("frameLength");
        QTest::addColumn<bool>("started");
        QTest::newRow("everything accepted") << 20 << false << 4 << true;
        QTest::newRow("list full after 3") << 3 << false << 3 << true;
        QTest::newRow("no answer") << 20 << true << 0 << false;
    }
    void startStreamEngine() {
        QFETCH(int, ecuLimit);
        QFETCH(bool, silent);
        QFETCH(int, frameLength);
        QFETCH(bool, started);
        Rig r;
        r.ecu.capacity = ecuLimit;
        r.ecu.capacitySilent = silent;
        r.support({tio_CAS_Pos, tio_Coolant_temp, tio_Battery_Voltage});
        r.cons.wanted = {tio_CAS_Pos, tio_Coolant_temp, tio_Battery_Voltage};
        // Started or not, BusyCounter returns to 0 and the first pass-through is the same; only a
        // started stream ends with the start command, reaches Streaming and enforces the register
        // limit.
        StartStream(r.s, r.port, false, 1000);
        QCOMPARE(r.port.stopStreams, 0);
        QCOMPARE(r.s.frames.FrameLength, frameLength);
        const auto sent = r.port.passThrough();
        QCOMPARE(r.s.ecu.State, uint8_t(started ? sst_Streaming : sst_Busy));
        QCOMPARE(!sent.empty() && sent.back() == QByteArray(1, char(0xF0)), started);
        QCOMPARE(sent.front(), QByteArray("\xEF\x00", 2));
        QCOMPARE(r.s.proto.BusyCounter, 0);
        QCOMPARE(r.cons.limits, started ? 1 : 0);
    }

    // CAS_Pos alone needs registers 0x00 and 0x01, so a capacity of 2 is full before
    // Coolant_temp's 0x08, and only two register requests precede the start.
    void capacityStopsRequests() {
        Rig r;
        r.s.proto.StreamCapacity = 2;
        r.support({tio_CAS_Pos, tio_Coolant_temp});
        r.cons.wanted = {tio_CAS_Pos, tio_Coolant_temp};
        StartStream(r.s, r.port, true, 1000);
        QCOMPARE(r.layout(), (std::vector<uint8_t>{0x00, 0x01}));
        QCOMPARE(r.port.passThrough().size(), size_t(3)); // two requests and the start
    }

    // The first layout holds only Coolant_temp's 0x08; once hold is set, switching wanted to
    // CAS_Pos no longer changes it, and the later StartStream adds no mark.
    void heldLayoutIsReused() {
        Rig r;
        r.support({tio_CAS_Pos, tio_Coolant_temp});
        r.cons.wanted = {tio_Coolant_temp};
        QVERIFY(BuildFrameLayout(r.s));
        StartStream(r.s, r.port, true, 1000);
        QCOMPARE(r.layout(), std::vector<uint8_t>{0x08});
        r.cons.hold = true;
        r.cons.wanted = {tio_CAS_Pos};
        QVERIFY(BuildFrameLayout(r.s));
        QCOMPARE(r.cons.marks, 2); // not asked again
        StartStream(r.s, r.port, false, 1000);
        QCOMPARE(r.cons.marks, 2);
        QCOMPARE(r.layout(), std::vector<uint8_t>{0x08});
    }

    // Each row gives the heading that follows the fixed port, adapter and ECU block, and the lines
    // expected after it.
    void registerList_data() {
        QTest::addColumn<int>("profile");
        QTest::addColumn<QString>("head");
        QTest::addColumn<QStringList>("tail");
        QTest::newRow("default: mixture bits LH then RH")
            << int(ProfileDefault) << "Список параметров:"
            << QStringList{"\tТахометр", "\tСостав смеси", QChar(4) + QStringLiteral("\t\tLH-BANK"),
                           QChar(4) + QStringLiteral("\t\tRH-BANK")};
        QTest::newRow("KA24E: LH only") << int(ProfileKA24E) << "Список параметров (КА24Е):"
                                        << QStringList{"\tТахометр", "\tСостав смеси",
                                                       QChar(4) + QStringLiteral("\t\tLH-BANK")};
        QTest::newRow("A/T: register 0 has no line")
            << int(ProfileAT) << "Список параметров (A/T):"
            << QStringList{"\tENGINE SPEED",
                           "\tPOS",
                           QChar(4) + QStringLiteral("\t\t1-POS SW"),
                           QChar(4) + QStringLiteral("\t\t2-POS SW"),
                           QChar(4) + QStringLiteral("\t\tD-POS SW"),
                           QChar(4) + QStringLiteral("\t\tN-POS SW")};
        QTest::newRow("nothing supported")
            << int(ProfileDefault) << "Список параметров:"
            << QStringList{QChar(8) + QStringLiteral("\tСписок не определен")};
    }
    void registerList() {
        QFETCH(int, profile);
        QFETCH(QString, head);
        QFETCH(QStringList, tail);
        Rig r{uint8_t(profile)};
        r.s.ecu.AdapterSerial = QStringLiteral("KM000001");
        r.s.ecu.AdapterFirmware = QStringLiteral("60");
        r.s.ecu.EcuNumber = QStringLiteral("23710-12345");
        // Rows with more than one tail line get supported registers; the single-line row leaves
        // nothing supported, which yields the undefined-list line.
        if (tail.size() > 1) {
            if (profile == ProfileAT)
                r.support({tio_AT_S1S, tio_AT_RPM, tio_AT__0xA});
            else
                r.support({tio_CAS_Pos, tio_0x21});
        }
        ShowRegisterList(r.s, QStringLiteral("COM1"));
        const QStringList expectedHead = {QChar(3) + QStringLiteral("Порт"),
                                          "\tCOM1",
                                          QChar(3) + QStringLiteral("Kamet"),
                                          "\tСерийный номер: KM000001",
                                          "\tПрошивка: 60",
                                          QChar(3) + QStringLiteral("ECU"),
                                          "\tНомер: 23710-12345",
                                          "",
                                          QChar(13) + head};
        // The whole recorded output must match exactly: the fixed block first, then the profile's
        // heading and lines.
        QCOMPARE(r.rec.lines, expectedHead + tail);
        QCOMPARE(r.rec.prefixes[3], 16);
        QCOMPARE(r.rec.prefixes[4], 10);
        QCOMPARE(r.rec.prefixes[6], 7);
    }
};

// Runs the test slots without a GUI application.
QTEST_GUILESS_MAIN(TestStreamStart)
#include "tst_streamstart.moc"
