// Reading and clearing fault codes: the reply's edge cases against a scripted ECU, then a whole
// read, clear and read again against the demo adapter, with the request bytes taken from the
// adapter's command table.

#include "demorig.h"
#include "scriptport.h"

#include "protocol/faultcodes.h"
#include "storage/remarks.h"

namespace {

// A session with a scripted port. The command table is filled so that request bytes can be
// recognised, and the port answers only two-byte pass-through requests, with the current reply;
// any other request gets an empty answer.
struct FaultScript {
    KametSession s;
    ScriptPort port{s};
    kamet::RemarkTable remarks;
    QByteArray reply;
    explicit FaultScript(uint8_t profile = ProfileDefault) {
        s.ecu.SetProfile(profile);
        // Entry i becomes 0x40 + i; entry 7 is 0x47 and entry 4 is 0x44, the request checked in
        // engineReplies.
        for (int i = 0; i < 14; ++i)
            s.proto.CommandTable[size_t(i)] = uint8_t(0x40 + i);
        // The lambda captures this, so a test can change reply between reads; it also means the
        // object must stay where it was built.
        port.reply = [this](uint8_t cmd, const QByteArray& p) {
            return cmd == cmdPassThrough && p.size() == 2 ? reply : QByteArray();
        };
    }
    // Runs the real read, looking each code's remark up in this fixture's remark table.
    FaultReadResult read() {
        return ReadFaultCodes(s, port, [this](const QString& c) { return remarks.FindRemark(c); });
    }
};

// Each int is cut to one byte before it is appended, so 0xFF becomes the byte 0xFF and not a wider
// value.
QByteArray bytes(std::initializer_list<int> b) {
    QByteArray out;
    for (int v : b)
        out.append(char(uint8_t(v)));
    return out;
}

} // namespace

class TestFaultCodes : public QObject {
    Q_OBJECT
  private slots:
    // Each row is flattened to "code|count|remark"; a summary row has an empty code and count -1.
    void engineReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("rows"); // "code|count|remark"
        using O = FaultReadResult::Outcome;
        // Header FF, length 2, then 55 00 gives one summary row with no code, not a code row.
        QTest::newRow("all well") << bytes({0xFF, 0x02, 0x55, 0x00}) << int(O::Read)
                                  << QStringList{"|-1|Все работает нормально"};
        // Length 4 covers two (code, count) pairs, 12/5 and 21/0; code 21 gets the remark that
        // engineReplies stores.
        QTest::newRow("two codes") << bytes({0xFF, 0x04, 0x12, 0x05, 0x21, 0x00}) << int(O::Read)
                                   << QStringList{"12|5|", "21|0|Датчик температуры ОЖ"};
        // Length 3 holds one full pair, 12/05; the unpaired 0x34 is dropped.
        QTest::newRow("odd length drops the last byte")
            << bytes({0xFF, 0x03, 0x12, 0x05, 0x34}) << int(O::Read) << QStringList{"12|5|"};
        // Trace: 0A 33 are skipped, FF 00 is a zero-length header and the search goes on, then FF
        // 02 gives the pair 0A FF, which is code "0A" with count 255.
        QTest::newRow("noise before the header, zero length goes on searching")
            << bytes({0x0A, 0x33, 0xFF, 0x00, 0xFF, 0x02, 0x0A, 0xFF}) << int(O::Read)
            << QStringList{"0A|255|"};
        QTest::newRow("no header") << bytes({0x11, 0x22, 0x33}) << int(O::NoReply) << QStringList{};
        QTest::newRow("silence") << QByteArray() << int(O::NoReply) << QStringList{};
        // The header announces 4 bytes but only 2 follow, so the outcome is Incomplete and a
        // summary row replaces the codes.
        QTest::newRow("short reply") << bytes({0xFF, 0x04, 0x12, 0x05}) << int(O::Incomplete)
                                     << QStringList{"|-1|Коды не считаны"};
    }
    void engineReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(int, outcome);
        QFETCH(QStringList, rows);
        FaultScript f;
        // Clearing the changed flag makes the flag after the read reflect only the codes that the
        // read learned.
        f.remarks.SetRemark(QStringLiteral("21"), QStringLiteral("Датчик температуры ОЖ"));
        f.remarks.ClearChanged();
        f.reply = reply;
        const FaultReadResult r = f.read();
        QCOMPARE(int(r.outcome), outcome);
        QStringList got;
        for (const FaultCodeRow& row : r.rows)
            got << QStringLiteral("%1|%2|%3").arg(row.code).arg(row.count).arg(row.remark);
        QCOMPARE(got, rows);
        // A read that found no header reports the text "0".
        if (outcome == int(FaultReadResult::Outcome::NoReply)) QCOMPARE(r.resultText, "0");
        // The request is the read code and the start code of the adapter's table.
        QCOMPARE(f.port.passThrough().front(), bytes({0x47, 0x44}));
        // Whatever the outcome, the state returns to sst_Ready.
        QCOMPARE(f.s.ecu.State, uint8_t(sst_Ready));
    }

    // A code the table does not know is learned with an empty remark; the table compares
    // exactly, so a remark typed as "0a" never answers for "0A".
    void learnsUnknownCodesCaseSensitively() {
        FaultScript f;
        f.remarks.SetRemark(QStringLiteral("0a"), QStringLiteral("lower case"));
        f.remarks.ClearChanged();
        // Two pairs: code 0A with count 1, and code 12 with count 2.
        f.reply = bytes({0xFF, 0x04, 0x0A, 0x01, 0x12, 0x02});
        const FaultReadResult r = f.read();
        QCOMPARE(int(r.rows.size()), 2);
        QCOMPARE(r.rows[0].remark, QString());
        QVERIFY(f.remarks.Contains(QStringLiteral("0A")));
        QVERIFY(f.remarks.Contains(QStringLiteral("12")));
        QVERIFY(f.remarks.Changed());
        // The lower-case entry survives unchanged beside the newly learned "0A".
        QCOMPARE(f.remarks.Rows().at(QStringLiteral("0a")), QStringLiteral("lower case"));
    }

    // In the A/T profile the title lists the payload bytes in hex, each followed by a space. An
    // empty reply gives "0", as for NoReply, and a header promising 5 bytes with only 2 after it
    // gives the not-read text.
    void atReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("title");
        QTest::newRow("three bytes")
            << bytes({0xFF, 0x03, 0x0A, 0x1F, 0x00}) << "Результат опроса: 0A 1F 00 ";
        QTest::newRow("no header") << QByteArray() << "Результат опроса: 0";
        QTest::newRow("short") << bytes({0xFF, 0x05, 0x0A, 0x1F})
                               << "Результат опроса: Коды не считаны";
    }
    void atReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, title);
        FaultScript f(ProfileAT);
        f.reply = reply;
        const FaultReadResult r = f.read();
        QCOMPARE(r.AtTitle(), title);
        // The A/T read builds no rows and teaches the remark table nothing.
        QVERIFY(r.rows.empty());
        QCOMPARE(f.remarks.Count(), 0);
    }

    // The date in Russian form whatever the system's language.
    void subtitleFormat() {
        // Single-digit day, month, hour and minute show whether each field is zero-padded; date
        // and time are separated by two spaces.
        const QDateTime t(QDate(2024, 3, 7), QTime(9, 5, 1));
        for (QLocale::Language l : {QLocale::English, QLocale::Russian, QLocale::C}) {
            QLocale::setDefault(QLocale(l));
            QCOMPARE(FaultListSubtitle(t), QStringLiteral("07.03.2024  09:05:01"));
        }
        // Restores the default locale so that later tests are not run under C.
        QLocale::setDefault(QLocale::system());
    }

    // The demo ECU stores two codes; reading lists them, clearing leaves the "all well" row. The
    // read and clear requests travel with the bytes of the table the adapter announced.
    void demoReadClearRead_data() {
        QTest::addColumn<bool>("altTable");
        QTest::newRow("default table") << false;
        QTest::newRow("other table") << true;
    }
    void demoReadClearRead() {
        QFETCH(bool, altTable);
        SimConfig cfg = config(SimProfile::Default);
        // The demo adapter announces the other table, so request bytes must follow it rather than
        // the default.
        if (altTable) cfg.commandTable = SimConfig::altCommandTable();
        Rig r(cfg);
        QVERIFY(r.identify());
        kamet::RemarkTable remarks;
        const auto find = [&remarks](const QString& c) { return remarks.FindRemark(c); };
        // With the demo configuration the read returns codes 13 (count 3) and 34 (count 12), in
        // that order.
        FaultReadResult first = ReadFaultCodes(r.s, r.port, find);
        QCOMPARE(int(first.outcome), int(FaultReadResult::Outcome::Read));
        QCOMPARE(int(first.rows.size()), 2);
        QCOMPARE(first.rows[0].code, QStringLiteral("13"));
        QCOMPARE(first.rows[0].count, 3);
        QCOMPARE(first.rows[1].code, QStringLiteral("34"));
        QCOMPARE(first.rows[1].count, 12);

        ClearFaultCodes(r.s, r.port);
        // The clear empties the simulated device's stored codes, not just the displayed list.
        QVERIFY(r.port.DemoLink()->Device()->storedFaultCodes().empty());
        FaultReadResult after = ReadFaultCodes(r.s, r.port, find);
        QCOMPARE(int(after.rows.size()), 1);
        QCOMPARE(after.rows[0].remark, QStringLiteral("Все работает нормально"));
        QCOMPARE(r.s.ecu.State, uint8_t(sst_Ready));

        const uint8_t mask = r.s.proto.TxMask;
        const auto& t = cfg.commandTable;
        // The expected requests are rebuilt from the configured table and the live mask: read is
        // entries 7 and 4, and clear is entries 8 and 4. The same check therefore holds for both
        // tables.
        QByteArray readReq = bytes({t[7] ^ mask, t[4] ^ mask});
        QByteArray clearReq = bytes({t[8] ^ mask, t[4] ^ mask});
        int reads = 0, clears = 0;
        for (size_t i = 0; i < r.rec.records.size(); ++i) {
            reads += r.rec.payloads[i] == readReq;
            clears += r.rec.payloads[i] == clearReq;
        }
        // Two reads and one clear, each matched exactly against the whole payload.
        QCOMPARE(reads, 2);
        QCOMPARE(clears, 1);
    }
};

QTEST_GUILESS_MAIN(TestFaultCodes)
#include "tst_faultcodes.moc"
