// The connect-and-identify sequence against a scripted adapter: every branch of the sequence,
// the identity texts, the register probes and the capacity count.

#include "scriptport.h"

#include "protocol/identify.h"

#include <QTest>

class TestIdentify : public QObject {
    Q_OBJECT

    struct Run {
        // The session takes the manual clock, so clock is declared and built before the session,
        // and the port and recorder are built on that session.
        ManualTick clock;
        KametSession s{&clock};
        ScriptPort port{s};
        Recorder rec;
        ScriptEcu ecu;
        explicit Run(uint8_t profile = ProfileDefault) {
            s.ecu.SetProfile(profile);
            ecu.profile = profile;
            rec.attach(s);
            port.reply = [this](uint8_t c, const QByteArray& p) { return ecu(c, p); };
            // The identify sequence starts from the searching state, as after a search tick.
            s.ecu.State = sst_Searching;
        }
        // The search tick's command 1 has been answered: the identity sits in the ring.
        void identify() {
            // Places the adapter's identity answer in the receive ring before the sequence reads
            // it.
            s.ring.append(ecu.identity);
            IdentifySequence(s, port);
        }
        // Lines starting with the QChar(8) marker are collected without that marker; readyLine
        // below looks for a QChar(5)-marked line the same way.
        QStringList errors() const {
            QStringList out;
            for (const QString& l : rec.lines)
                if (l.startsWith(QChar(8))) out << l.mid(1);
            return out;
        }
        bool readyLine() const {
            return rec.lines.contains(QChar(5) + QStringLiteral("Kamet готов к работе"));
        }
    };

  private slots:
    void firmwareText_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Traced from the rows: three-digit and one-digit codes get a point after the first digit
        // (123 gives "1.23", 7 gives "7.00"), while a two-digit code stays as it is (45 gives
        // "45").
        QTest::newRow("three digits") << 123 << "1.23";
        QTest::newRow("one digit") << 7 << "7.00";
        QTest::newRow("zero") << 0 << "0.00";
        QTest::newRow("two digits") << 45 << "45";
        QTest::newRow("255") << 255 << "2.55";
    }
    void firmwareText() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(FirmwareText(uint8_t(code)), text);
    }

    void atOverUsb_data() {
        QTest::addColumn<int>("profile");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("firmware");
        QTest::addColumn<bool>("refused");
        // Only the A/T profile on a port named USB is checked, and only the first character of the
        // firmware text: "9.00" and "60" pass, while "4.00" and "1.23" are refused.
        QTest::newRow("9.00 accepted") << int(ProfileAT) << "USB" << 9 << false;
        QTest::newRow("60 accepted") << int(ProfileAT) << "USB" << 60 << false;
        QTest::newRow("4.00 refused") << int(ProfileAT) << "USB" << 4 << true;
        QTest::newRow("1.23 refused: first character only")
            << int(ProfileAT) << "USB" << 123 << true;
        QTest::newRow("serial port: no check") << int(ProfileAT) << "COM1" << 4 << false;
        QTest::newRow("engine over USB: no check") << int(ProfileDefault) << "USB" << 4 << false;
    }
    void atOverUsb() {
        QFETCH(int, profile);
        QFETCH(QString, port);
        QFETCH(int, firmware);
        QFETCH(bool, refused);
        QCOMPARE(AtOverUsbRefused(uint8_t(profile), port, FirmwareText(uint8_t(firmware))),
                 refused);
    }

    void atOverUsbSequence() {
        Run r(ProfileAT);
        r.port.name = QStringLiteral("USB");
        // Byte 8 of the identity is the firmware code, as identityAndMasks shows; 4 gives "4.00",
        // which is refused over USB.
        r.ecu.identity[8] = char(4);
        r.identify();
        // A refusal leaves the state at sst_Idle and reports exactly one link loss.
        QCOMPARE(r.s.ecu.State, uint8_t(sst_Idle));
        QCOMPARE(r.rec.losses, std::vector<LinkLoss>{LinkLoss::AtOverUsbRefused});
        QCOMPARE(r.errors(),
                 QStringList{QStringLiteral(
                     "Работа с ECU A/T через порт USB не возможна.\rОбновите прошивку Kamet.")});
        QVERIFY(r.port.passThrough().empty()); // the ECU is never woken
    }

    void usbSendsLineMode_data() {
        QTest::addColumn<int>("profile");
        QTest::addColumn<int>("mode");
        QTest::newRow("engine") << int(ProfileDefault) << 0x00;
        QTest::newRow("A/T") << int(ProfileAT) << 0x0A;
    }
    // Over a USB port the line-mode command carries one byte: 0x00 for the engine profile and 0x0A
    // for A/T.
    void usbSendsLineMode() {
        QFETCH(int, profile);
        QFETCH(int, mode);
        Run r{uint8_t(profile)};
        r.port.name = QStringLiteral("USB");
        r.identify();
        QVERIFY(r.readyLine());
        auto it = std::find_if(r.port.sent.begin(), r.port.sent.end(),
                               [](const SentFrame& f) { return f.command == cmdLineMode; });
        QVERIFY(it != r.port.sent.end());
        QCOMPARE(it->payload, QByteArray(1, char(mode)));
    }

    // Every way the sequence can end early, and what it leaves behind.
    void failures_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("profile");
        QTest::addColumn<QString>("error"); // the one error line, empty: silent
        QTest::addColumn<int>("record");    // record code written, 0: none besides 200
        QTest::addColumn<bool>("ready");    // ends in sst_Ready with the ready line
        // Profile 0 is the engine and 2 is A/T, matching the profile numbers used by the other
        // data rows.
        QTest::newRow("identity short") << "identity" << 0 << "" << 0 << false;
        QTest::newRow("command table short") << "table" << 0 << "" << 0 << false;
        QTest::newRow("entry 5 not 0x30") << "entry5" << 0 << "Не определен код" << 201 << false;
        QTest::newRow("wake-up silent") << "wakeSilent" << 0 << "" << 0 << false;
        QTest::newRow("wake-up wrong") << "wakeWrong" << 0 << "Ошибка опроса ECU" << 202 << false;
        QTest::newRow("wake-up 00 10 refused")
            << "wakeShortZeros" << 0 << "Ошибка опроса ECU" << 202 << false;
        QTest::newRow("A/T wake-up wrong")
            << "wakeWrong" << 2 << "Ошибка опроса ECU A/T" << 202 << false;
        QTest::newRow("part number wrong: goes on")
            << "partWrong" << 0 << "ERROR ошибка запроса номера" << 0 << true;
        QTest::newRow("A/T part number wrong: goes on")
            << "partWrong" << 2 << "ERROR ошибка запроса номера" << 0 << true;
        QTest::newRow("line not quiet")
            << "noisy" << 0 << "ERROR опрос списка параметров" << 0 << false;
        QTest::newRow("probe short") << "probesSilent" << 0 << "" << 0 << false;
        QTest::newRow("A/T probe short") << "probesSilent" << 2 << "" << 0 << false;
        QTest::newRow("capacity short") << "capacitySilent" << 0 << "" << 0 << false;
        QTest::newRow("capacity 0") << "capacity0" << 0 << "" << 0 << false;
        QTest::newRow("A/T block short") << "capacitySilent" << 2 << "" << 0 << false;
    }
    void failures() {
        QFETCH(QString, fault);
        QFETCH(int, profile);
        QFETCH(QString, error);
        QFETCH(int, record);
        QFETCH(bool, ready);
        Run r{uint8_t(profile)};
        ScriptEcu& e = r.ecu;
        // Each fault string changes one thing in the scripted ECU or port before the run; chop(1)
        // makes an answer one byte short.
        if (fault == "identity")
            e.identity.chop(1);
        else if (fault == "table")
            e.table.chop(1);
        else if (fault == "entry5")
            e.table[5] = char(0x31);
        else if (fault == "wakeSilent")
            e.wakeSilent = true;
        else if (fault == "wakeWrong")
            e.wake = QByteArray(1, char(0x11));
        else if (fault == "wakeShortZeros")
            e.wake = QByteArray("\x00\x10", 2);
        else if (fault == "partWrong")
            e.partNumber = QByteArray(30, char(0x2E));
        else if (fault == "noisy")
            r.port.quiet = false;
        else if (fault == "probesSilent")
            e.probesSilent = true;
        else if (fault == "capacitySilent")
            e.capacitySilent = true;
        else if (fault == "capacity0")
            e.capacity = 0;
        r.identify();

        QCOMPARE(r.errors(), error.isEmpty() ? QStringList() : QStringList{error});
        // Record 200 always comes first. A row's record value of 0 means 200 is the only record
        // written.
        QCOMPARE(r.rec.records.front(), 200);
        if (record)
            QVERIFY(r.rec.hasRecord(record));
        else
            QCOMPARE(r.rec.records.size(), size_t(1));
        QCOMPARE(r.readyLine(), ready);
        // The run ends in sst_Ready only when it reached the ready line; every other failure
        // returns to sst_Searching.
        QCOMPARE(r.s.ecu.State, uint8_t(ready ? sst_Ready : sst_Searching));
        // Finish always runs: guard down, busy counter back, ring empty.
        QVERIFY(!r.s.proto.IdentifyGuard);
        QCOMPARE(r.s.proto.BusyCounter, 0);
        QCOMPARE(r.s.ring.count(), 0);
        QCOMPARE(r.port.adapterResets, fault == "entry5" ? 1 : 0);
        // A capacity of 0 still calls the ready callback, but with false.
        if (fault == "capacity0") QCOMPARE(r.rec.readyCalls, std::vector<bool>{false});
    }

    void identityAndMasks() {
        Run r;
        // Identity layout: 8 serial bytes, the firmware byte (123 gives "1.23"), then the transmit
        // mask 0x5A and the receive mask 0xC3.
        r.ecu.identity = QByteArray("AB345678") + char(123) + char(0x5A) + char(0xC3);
        r.identify();
        QCOMPARE(r.s.ecu.AdapterSerial, QStringLiteral("AB345678"));
        QCOMPARE(r.s.ecu.AdapterFirmware, QStringLiteral("1.23"));
        QCOMPARE(r.s.proto.TxMask, uint8_t(0x5A));
        QCOMPARE(r.s.proto.RxMask, uint8_t(0xC3));
        QVERIFY(r.readyLine());
        QCOMPARE(r.s.proto.CommandTable[10], uint8_t(0xFE));
        // The identity block with its plain prefixes.
        const int serial = int(r.rec.lines.indexOf(QStringLiteral("\tСерийный номер: AB345678")));
        QVERIFY(serial > 0);
        // The prefix is the label's length without the tab: "Серийный номер: " is 16 characters
        // and "Прошивка: " is 10.
        QCOMPARE(r.rec.prefixes[size_t(serial)], 16);
        QCOMPARE(r.rec.lines[serial + 1], QStringLiteral("\tПрошивка: 1.23"));
        QCOMPARE(r.rec.prefixes[size_t(serial + 1)], 10);
        QCOMPARE(r.rec.lines.first(), QString(QChar(2)));
        QCOMPARE(r.rec.lines[1], QChar(3) + QStringLiteral("Порт"));
        // One successful identify calls the ready callback once with true, applies once and sends
        // one stream stop.
        QCOMPARE(r.rec.readyCalls, std::vector<bool>{true});
        QCOMPARE(r.rec.applied, 1);
        QCOMPARE(r.port.stopStreams, 1);
    }

    void serialIsCp1251() {
        Run r;
        // The first two serial bytes are read as code page 1251, as the expected text shows,
        // followed by firmware 60 and zero masks.
        r.ecu.identity = QByteArray("\xCA\xCC", 2) + "345678" + char(60) + char(0) + char(0);
        r.identify();
        QCOMPARE(r.s.ecu.AdapterSerial, QStringLiteral("КМ345678"));
        QVERIFY(r.rec.lines.contains(QStringLiteral("\tСерийный номер: КМ345678")));
    }

    // A device's text can carry terminal escapes (a title change, a bell, a cleared screen):
    // they reach the status log and the terminal as text, never as control bytes.
    void serialControlBytesEscaped() {
        Run r;
        // Eight serial bytes holding ESC and BEL; each is shown as a lowercase \x escape, so the
        // text never carries a control byte.
        r.ecu.identity = QByteArray("K\x1B]0;x\x07Z", 8) + char(60) + char(0) + char(0);
        r.identify();
        const QString shown = QStringLiteral("K\\x1b]0;x\\x07Z");
        QCOMPARE(r.s.ecu.AdapterSerial, shown);
        QVERIFY(r.rec.lines.contains(QStringLiteral("\tСерийный номер: ") + shown));
    }

    void partNumber_data() {
        QTest::addColumn<int>("profile");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("logged");
        // Engine answer: header 2F FF 16, then 22 bytes, of which the last five follow the fixed
        // "23710-"; without FF the number is empty but still logged, and a header with nothing
        // after it logs no line.
        QTest::newRow("engine") << 0
                                << QByteArray("\x2F\xFF\x16", 3) + QByteArray(17, 'x') + "12345"
                                << "23710-12345" << true;
        QTest::newRow("engine without FF 16: empty, still logged")
            << 0 << QByteArray("\x2F\x00\x16", 3) + QByteArray(22, 'x') << "" << true;
        QTest::newRow("engine answer short: no line")
            << 0 << QByteArray("\x2F\xFF\x16", 3) << "" << false;
        // A/T answer: the byte after the length, in hex, then a dash and the text; the trailing
        // zero bytes do not appear.
        QTest::newRow("A/T") << 2
                             << QByteArray("\x2F\xFF\x04\x3A", 4) + "ABC" + QByteArray(23, '\0')
                             << "3A-ABC" << true;
        QTest::newRow("A/T without FF: no line")
            << 2 << QByteArray("\x2F\x00\x04\x3A", 4) + QByteArray(26, 'x') << "" << false;
        // The adapter and the ECU write Cyrillic in code page 1251, not Latin-1.
        QTest::newRow("engine, code page 1251")
            << 0 << QByteArray("\x2F\xFF\x16", 3) + QByteArray(17, 'x') + "\xC0\xC1\xE2\xE3\xA8"
            << QStringLiteral("23710-АБвгЁ") << true;
        QTest::newRow("A/T, code page 1251")
            << 2 << QByteArray("\x2F\xFF\x04\x3A", 4) + "\xCA\xCC\xD2" + QByteArray(23, '\0')
            << QStringLiteral("3A-КМТ") << true;
        // ESC, CR, LF and 0x98 each become a lowercase \x escape after decoding.
        QTest::newRow("engine, control bytes escaped")
            << 0 << QByteArray("\x2F\xFF\x16", 3) + QByteArray(17, 'x') + "1\x1B\r\n\x98"
            << QStringLiteral("23710-1\\x1b\\x0d\\x0a\\x98") << true;
        // The length byte says 0x23, yet all 34 'Z' bytes are kept after "0B-".
        QTest::newRow("A/T longer than asked for")
            << 2 << QByteArray("\x2F\xFF\x23\x0B", 4) + QByteArray(34, 'Z')
            << "0B-" + QString(34, 'Z') << true;
    }
    void partNumber() {
        QFETCH(int, profile);
        QFETCH(QByteArray, answer);
        QFETCH(QString, number);
        QFETCH(bool, logged);
        Run r{uint8_t(profile)};
        r.ecu.partNumber = answer;
        r.identify();
        QCOMPARE(r.s.ecu.EcuNumber, number);
        QCOMPARE(r.rec.lines.contains(QStringLiteral("\tНомер: ") + number), logged);
        QVERIFY(r.readyLine());
    }

    void twoRegisterParameterNeedsBoth() {
        Run r;
        r.ecu.supported.erase(0x15); // second register of the injection time
        r.identify();
        QVERIFY(!r.s.ecu.Item(tio_Injection_Time_LH)->Supported);
        QVERIFY(r.s.ecu.Item(tio_CAS_Pos)->Supported);
        // Fuel per hour needs the injection time.
        QVERIFY(!r.s.ecu.Item(tio_calc_FuelHour)->Supported);
    }

    // Fuel per hour stays supported without register 0x0B, while fuel per 100 km needs it.
    void calculatedSupport() {
        Run r;
        r.identify();
        QVERIFY(r.s.ecu.Item(tio_calc_FuelHour)->Supported);
        QVERIFY(r.s.ecu.Item(tio_calc_Fuel100)->Supported);
        Run noSpeed;
        noSpeed.ecu.supported.erase(0x0B);
        noSpeed.identify();
        QVERIFY(noSpeed.s.ecu.Item(tio_calc_FuelHour)->Supported);
        QVERIFY(!noSpeed.s.ecu.Item(tio_calc_Fuel100)->Supported);
    }

    void idleValveFallback_data() {
        QTest::addColumn<bool>("has17");
        QTest::addColumn<bool>("has18");
        QTest::addColumn<int>("reg");
        QTest::addColumn<bool>("supported");
        QTest::newRow("0x17") << true << true << 0x17 << true;
        QTest::newRow("0x18 instead") << false << true << 0x18 << true;
        QTest::newRow("neither") << false << false << 0x17 << false;
    }
    void idleValveFallback() {
        QFETCH(bool, has17);
        QFETCH(bool, has18);
        QFETCH(int, reg);
        QFETCH(bool, supported);
        Run r;
        // Register 0x17 is probed first. 0x18 becomes the idle valve's register only when 0x17 is
        // refused; with neither, Register1 stays 0x17 and the item is unsupported.
        if (!has17) r.ecu.supported.erase(0x17);
        if (has18) r.ecu.supported.insert(0x18);
        r.identify();
        QCOMPARE(int(r.s.ecu.Item(tio_AAC_Valve)->Register1), reg);
        QCOMPARE(r.s.ecu.Item(tio_AAC_Valve)->Supported, supported);
        // The fallback probe is sent only when 0x17 was refused.
        bool probed18 = false;
        for (const QByteArray& p : r.port.passThrough())
            probed18 |= p.size() == 3 && uint8_t(p[1]) == 0x18;
        QCOMPARE(probed18, !has17);
    }

    void capacityCount_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("expected");
        // Supported registers of the script: 20 single or paired registers (see ScriptEcu).
        QTest::newRow("refuses after 5") << 5 << 5;
        // Counting stops at the first refusal, so a limit of 1 gives 1, and a limit of 100 counts
        // all 20 supported registers.
        QTest::newRow("refuses after 1") << 1 << 1;
        QTest::newRow("accepts everything") << 100 << 20;
    }
    void capacityCount() {
        QFETCH(int, limit);
        QFETCH(int, expected);
        Run r;
        r.ecu.capacity = limit;
        r.identify();
        QCOMPARE(r.s.proto.StreamCapacity, expected);
        QVERIFY(r.readyLine());
    }

    void atProbesAndCapacity() {
        Run r(ProfileAT);
        // Groups 5, 7 and 11 are left out, so AtAvailable is false for 5 and 11.
        r.ecu.supported = {0, 1, 2, 3, 4, 6, 8, 9, 10, 12, 13, 14, 15, 16, 17};
        // The A/T frame length 0x14, that is 20, becomes the stream capacity.
        r.ecu.atFrameLength = 0x14;
        r.identify();
        QCOMPARE(r.s.proto.StreamCapacity, 20);
        QVERIFY(r.s.proto.AtAvailable[0]);
        QVERIFY(!r.s.proto.AtAvailable[5]);
        QVERIFY(!r.s.proto.AtAvailable[11]);
        QVERIFY(r.s.ecu.Item(tio_AT_RPM)->Supported);
        QVERIFY(r.s.ecu.Item(tio_AT_SHA)->Supported); // bit of group 0x09
        QVERIFY(!r.s.ecu.Item(tio_calc_FuelHour)->Supported);
        // Probes go to every register 0..17 with the stop byte.
        int probes = 0;
        for (const QByteArray& p : r.port.passThrough())
            probes += p.size() == 3 && uint8_t(p[2]) == 0x30 && uint8_t(p[0]) == 0xEF;
        QCOMPARE(probes, 18);
    }

    void nonDefaultCommandTable() {
        Run r;
        // Entry 5 keeps 0x30, since failures shows that any other value ends the run; every other
        // entry differs from the default.
        const uint8_t alt[14] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x30, 0x66,
                                 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD};
        for (int i = 0; i < 14; ++i)
            r.ecu.table[i] = char(alt[i]);
        r.identify();
        QVERIFY(r.readyLine());
        const auto p = r.port.passThrough();
        // The wake-up uses entries 0, 0 and 1 and the part number uses entries 6 and 4, so the
        // payloads follow the new table.
        QCOMPARE(p.front(), QByteArray("\x11\x11\x22", 3)); // wake-up e0 e0 e1
        QCOMPARE(p[1], QByteArray("\x66\x55", 2));          // part number e6 e4
    }

    void guardStopsNestedRun() {
        Run r;
        // With the guard already up, the sequence sends nothing and writes no record, not even
        // 200.
        r.s.proto.IdentifyGuard = true;
        r.identify();
        QVERIFY(r.port.sent.empty());
        QVERIFY(r.rec.records.empty());
    }

    // The program is closed while the part number is awaited: the sequence ends there, without
    // the stop byte on the wire, another wait window or an error line.
    void shutdownDuringPartNumberWait_data() {
        QTest::addColumn<int>("profile");
        QTest::newRow("engine") << int(ProfileDefault);
        QTest::newRow("A/T") << int(ProfileAT);
    }
    void shutdownDuringPartNumberWait() {
        QFETCH(int, profile);
        Run r{uint8_t(profile)};
        // Sets Shutdown and returns an empty reply only for the part-number request, a two-byte
        // pass-through starting with that table entry; every other request goes to the scripted
        // ECU.
        r.port.reply = [&r](uint8_t c, const QByteArray& p) {
            if (c == cmdPassThrough && p.size() == 2 && uint8_t(p[0]) == r.ecu.e(ctPartNumber)) {
                r.s.proto.Shutdown = true;
                return QByteArray();
            }
            return r.ecu(c, p);
        };
        r.identify();
        const auto p = r.port.passThrough();
        // Only the wake-up and the part-number request went out: no stop byte followed the
        // shutdown.
        QCOMPARE(p.size(), size_t(2)); // wake-up and part-number request only
        QCOMPARE(r.rec.waits.last(), QStringLiteral("Запрос номера"));
        QCOMPARE(r.errors(), QStringList());
        QVERIFY(!r.readyLine());
        QCOMPARE(r.port.stopStreams, 0);
        QVERIFY(r.rec.readyCalls.empty());
        QCOMPARE(r.s.proto.BusyCounter, 0);
        QVERIFY(!r.s.proto.IdentifyGuard);
    }

    // The adapter's identity answer between the frames of a stream a killed client left running
    // (masked with that client's masks), as kamet-sim's adapter sends it.
    void identityFoundInStream_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("sentAt");
        QTest::addColumn<int>("offset"); // -1: not found
        QTest::addColumn<int>("txMask");
        QTest::addColumn<int>("rxMask");
        // The identity is 8 serial bytes plus the firmware byte 0x3C; the answer appends the
        // transmit and receive masks, 11 bytes in all.
        const QByteArray id = QByteArray("KM200417") + char(0x3C);
        // A frame is FF, the length n, then n bytes fill + k, every byte XORed with the receive
        // mask, so it is n + 2 bytes long.
        const auto frame = [](uint8_t rx, int n, uint8_t fill) {
            QByteArray f;
            f += char(0xFF ^ rx);
            f += char(n ^ rx);
            for (int k = 0; k < n; ++k)
                f += char(uint8_t(fill + k) ^ rx);
            return f;
        };
        const auto frames = [&](uint8_t rx, int count, int n, uint8_t fill = 0x40) {
            QByteArray out;
            for (int k = 0; k < count; ++k)
                out += frame(rx, n, uint8_t(fill + k));
            return out;
        };
        // A 22-byte frame cut after 7 bytes leaves a 15-byte tail, so the stream starts mid-frame.
        const QByteArray tail = frame(0xC3, 20, 0x10).mid(7); // a frame already under way
        const QByteArray answer = id + char(0x5A) + char(0xC3);
        // 15 tail bytes plus 4 frames of 22 bytes gives 103, which is both the send point and the
        // expected answer offset.
        const QByteArray before = tail + frames(0xC3, 4, 20);
        QTest::newRow("same masks again")
            << before + answer + frames(0xC3, 3, 20) << int(before.size()) << int(before.size())
            << 0x5A << 0xC3;
        QTest::newRow("new masks from the answer on")
            << before + id + char(0x11) + char(0x22) + frames(0x22, 3, 20) << int(before.size())
            << int(before.size()) << 0x11 << 0x22;
        QTest::newRow("plain stream (no masks)")
            << frames(0, 4, 6) + id + char(0) + char(0) + frames(0, 3, 6) << 0 << 4 * 8 << 0 << 0;
        // Frames whose last byte is 0 look like an answer naming the mask after them: only the
        // break in the chain counts.
        QByteArray zeroEnd;
        // Each frame's last byte is set to a masked 0, so the chain never breaks and no answer may
        // be found.
        for (int k = 0; k < 6; ++k) {
            QByteArray f = frame(0xC3, 5, 0x30);
            f[f.size() - 1] = char(0x00 ^ 0xC3);
            zeroEnd += f;
        }
        QTest::newRow("no answer, frames ending in 0") << zeroEnd << 0 << -1 << 0 << 0;
        QTest::newRow("answer inside a frame")
            << before + frame(0xC3, 20, 0x40).left(9) + answer + frame(0xC3, 20, 0x40).mid(9) +
                   frames(0xC3, 3, 20)
            << int(before.size()) << -1 << 0 << 0;
        // The send point is one byte past the answer's start, so that answer no longer counts.
        QTest::newRow("chain breaks before the request went out")
            << before + answer + frames(0xC3, 3, 20) << int(before.size()) + 1 << -1 << 0 << 0;
        QTest::newRow("quiet line, answer alone") << answer << 0 << -1 << 0 << 0;
        QTest::newRow("noise") << QByteArray::fromHex("0102ff14030405ff1400aa55") << 0 << -1 << 0
                               << 0;
    }
    void identityFoundInStream() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, sentAt);
        QFETCH(int, offset);
        QFETCH(int, txMask);
        QFETCH(int, rxMask);
        const StreamedIdentity id = FindIdentityInStream(bytes, sentAt);
        QCOMPARE(id.found, offset >= 0);
        if (offset < 0) return;
        QCOMPARE(id.offset, offset);
        QCOMPARE(int(id.txMask), txMask);
        QCOMPARE(int(id.rxMask), rxMask);
    }

    void shutdownEndsSequence() {
        Run r;
        // With Shutdown set before the run, the sequence stops early but still lowers the guard
        // and restores the busy counter.
        r.s.proto.Shutdown = true;
        r.identify();
        QVERIFY(!r.readyLine());
        QCOMPARE(r.s.proto.BusyCounter, 0);
        QVERIFY(!r.s.proto.IdentifyGuard);
    }
};

QTEST_GUILESS_MAIN(TestIdentify)
#include "tst_identify.moc"
