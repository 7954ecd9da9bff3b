// A whole recording against the in-process demo adapter: the report switched on before the port
// opens, identification, a few seconds of stream, stop, and the archive read back. The report
// must be the exchange that happened: every frame the adapter got and every byte it sent, in
// order, with the mask and connect records where the engine passed them.

#include "link/demorig.h"
#include "zipread.h"

#include "protocol/reportcodes.h"
#include "report/exchangereport.h"
#include "report/reportreader.h"

#include <QTemporaryDir>

class TestReportDemo : public QObject {
    Q_OBJECT
  private slots:
    void recordingIsTheExchange();
};

void TestReportDemo::recordingIsTheExchange() {
    QTemporaryDir dir;
    Rig r(config(SimProfile::Default));
    ExchangeReport report;
    report.ReportInit(dir.filePath(QStringLiteral("bugreport")));
    report.SetMaskSource(&r.s.proto);
    r.s.seams.recorder = &report;
    QVERIFY(report.ReportStart());

    // What crossed the simulated wire, as the adapter saw it.
    QByteArray toAdapter, fromAdapter;
    r.port.Open(QStringLiteral("demo"));
    QVERIFY(r.port.DemoLink() && r.port.DemoLink()->Device());
    r.port.DemoLink()->Device()->setRecorder(
        [&](const SimRecord& rec) { (rec.toMonitor ? fromAdapter : toAdapter) += rec.bytes; });
    QVERIFY(QTest::qWaitFor([&] { return r.s.ecu.State == sst_Ready; }, 10000));
    r.cons.wanted = {tio_CAS_Pos, tio_Coolant_temp, tio_Battery_Voltage};
    QVERIFY(BuildFrameLayout(r.s));
    StartStream(r.s, r.port, true, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(r.cons.frames >= 30, 5000);
    r.s.ecu.State = sst_Idle;
    r.port.StopStream();
    r.port.SetActive(false);
    const qint64 total = report.ByteTotal();
    QCOMPARE(report.ReportStop().outcome, ExchangeReport::StopResult::Outcome::Packed);

    bool ok = false;
    const QList<ZipEntry> entries = readZip(report.ArchivePath(), &ok);
    QVERIFY(ok);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().data.size(), total);

    ReportReader reader;
    QString error;
    QVERIFY2(reader.open(report.ArchivePath(), &error), qPrintable(error));
    QList<ReportRecord> records;
    ReportRecord rec;
    while (reader.next(rec, &error))
        records << rec;
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // Start of the recording, then the reset of the port's open: masks off.
    QVERIFY(records.size() > 20);
    QCOMPARE(records.at(0).code, uint8_t(recMasks));
    QCOMPARE(records.at(1).code, uint8_t(recMasks));
    QCOMPARE(records.at(1).payload, QByteArray(2, '\0'));
    // The connect sequence: its start, the masks cleared, then the adapter's masks.
    qsizetype begin = -1;
    for (qsizetype i = 0; i < records.size() && begin < 0; ++i)
        if (records.at(i).code == recConnectBegin) begin = i;
    QVERIFY(begin > 0);
    QCOMPARE(records.at(begin + 1).code, uint8_t(recMasks));
    QCOMPARE(records.at(begin + 1).payload, QByteArray(2, '\0'));
    QCOMPARE(records.at(begin + 2).code, uint8_t(recMasks));
    const SimConfig cfg;
    QCOMPARE(records.at(begin + 2).payload,
             QByteArray() + char(cfg.rxMask) + char(cfg.txMask)); // RxMask, then TxMask

    // Frames as sent (masked payload) and bytes as received (still masked), in order.
    QByteArray sent, received, receivedBeforeStop;
    int longChunks = 0;
    for (const ReportRecord& x : records) {
        if (x.code >= cmdIdentify && x.code <= cmdLineMode) {
            sent += QByteArray("\x55\xAA") + char(x.code) + char(x.payload.size()) + x.payload;
            if (x.code == cmdPassThrough && x.payload == QByteArray(1, char(ecuStop ^ cfg.txMask)))
                receivedBeforeStop = received;
        } else if (x.code == recRxChunk || x.code == recRxChunkLong) {
            received += x.payload;
            longChunks += x.code == recRxChunkLong || x.payload.size() == RecordMaxPayload;
        }
    }
    QCOMPARE(sent, toAdapter);
    QCOMPARE(longChunks, 0); // every chunk whole, so the bytes can be compared one for one
    // The adapter may have put bytes on the line that never reached the ring before the close.
    // The adapter puts a frame on its line before it sees the stop byte and drops it when the
    // stop comes in, so only what was received before the stop must match it byte for byte;
    // after it, the acknowledgement ends the recording.
    QVERIFY(fromAdapter.startsWith(receivedBeforeStop));
    QVERIFY(receivedBeforeStop.size() > 300);
    QVERIFY(received.endsWith(char(ecuStopAck ^ cfg.rxMask)));
    QVERIFY(received.count(char(0xFF ^ cfg.rxMask)) >= 30); // the stream frames are there
}

QTEST_GUILESS_MAIN(TestReportDemo)
#include "tst_report_demo.moc"
