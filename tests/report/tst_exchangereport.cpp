// The exchange report on its own: the bytes of every kind of record as the engine writes them,
// the mask records, the archive after one and two recordings, the failure paths (nothing may be
// lost), and the reader of the raw records on damaged input. Real files, real zip archives.

#include "zipread.h"

#include "protocol/commands.h"
#include "protocol/reportcodes.h"
#include "protocol/session.h"
#include "report/exchangereport.h"
#include "report/reportreader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A link that takes every byte; what it got is not the point here.
class NullWriter final : public IFrameWriter {
  public:
    bool IsOpen() const override { return true; }
    int WriteBytes(const uint8_t*, int n) override { return n; }
};

QByteArray bytes(std::initializer_list<int> list) {
    QByteArray out;
    for (int b : list)
        out.append(char(uint8_t(b)));
    return out;
}

QByteArray counting(int n, int from = 0) {
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out.append(char(uint8_t(from + i)));
    return out;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// What every recording starts with: the masks in force (RxMask, TxMask).
QByteArray maskRecord(uint8_t rx, uint8_t tx) {
    return bytes({150, 4 ^ 150, rx, tx});
}

// A session whose engine records into a real report in a temporary folder.
struct Bench {
    QTemporaryDir dir;
    KametSession s;
    ExchangeReport report;
    QStringList panel;
    explicit Bench(uint8_t rxMask = 0, uint8_t txMask = 0) {
        s.proto.RxMask = rxMask;
        s.proto.TxMask = txMask;
        report.ReportInit(raw());
        report.SetMaskSource(&s.proto);
        report.onPanelText = [this](const QString& t) { panel << t; };
        s.seams.recorder = &report;
    }
    QString raw() const { return dir.filePath(QStringLiteral("bugreport")); }
    QString zip() const { return raw() + QStringLiteral(".zip"); }
    QByteArray rawBytes() const { return readFile(raw()); }
    // Bytes arriving from the link as a serial link hands them over, in one chunk.
    void receive(const QByteArray& data) {
        s.ring.append(reinterpret_cast<const uint8_t*>(data.constData()), int(data.size()));
    }
};

enum Action { Send, Receive, Event };

} // namespace

Q_DECLARE_METATYPE(Action)

class TestExchangeReport : public QObject {
    Q_OBJECT
  private slots:
    void recordBytes_data();
    void recordBytes();
    void receivedBytesAreRecordedBeforeUnmasking();
    void masksAtStartAndOnReset();
    void nothingIsRecordedWhileStopped();
    void archiveAfterTwoRecordings();
    void stopWithoutTrafficStillPacks();
    void failures_data();
    void failures();
    void writeFailureEndsTheRecordingAndKeepsTheFile();
    void killedPackingLeavesNothingForLong();
    void reader_data();
    void reader();
    void readerOnArchives();
};

void TestExchangeReport::recordBytes_data() {
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("record");
    // The second byte is the record's total length XOR its code, worked out by hand.
    QTest::newRow("frame without data") << Send << 1 << QByteArray() << bytes({0x01, 0x03});
    QTest::newRow("command table request") << Send << 2 << QByteArray() << bytes({0x02, 0x00});
    QTest::newRow("pass-through, 3 bytes")
        << Send << 3 << bytes({0xFF, 0xFF, 0xEF}) << bytes({0x03, 0x06, 0xFF, 0xFF, 0xEF});
    QTest::newRow("line mode") << Send << 4 << bytes({0x0A}) << bytes({0x04, 0x07, 0x0A});
    QTest::newRow("largest frame")
        << Send << 3 << counting(252) << bytes({0x03, 254 ^ 3}) + counting(252);
    QTest::newRow("chunk of 10") << Receive << 0 << counting(10, 0x40)
                                 << bytes({100, 0x68}) + counting(10, 0x40);
    QTest::newRow("chunk of 1") << Receive << 0 << bytes({0xCF}) << bytes({100, 3 ^ 100, 0xCF});
    QTest::newRow("chunk of 256: still 100, head kept")
        << Receive << 0 << counting(256) << bytes({100, 255 ^ 100}) + counting(253);
    QTest::newRow("chunk of 257: 101")
        << Receive << 0 << counting(257) << bytes({101, 255 ^ 101}) + counting(253);
    QTest::newRow("chunk of 300: 101")
        << Receive << 0 << counting(300, 7) << bytes({101, 0x9A}) + counting(253, 7);
    QTest::newRow("connect begins") << Event << 200 << QByteArray() << bytes({200, 0xCA});
    QTest::newRow("code not recognised") << Event << 201 << QByteArray() << bytes({201, 0xCB});
    QTest::newRow("ECU silent") << Event << 202 << QByteArray() << bytes({202, 0xC8});
}

void TestExchangeReport::recordBytes() {
    QFETCH(Action, action);
    QFETCH(int, code);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, record);
    Bench b;
    QVERIFY(b.report.ReportStart());
    switch (action) {
    case Send: {
        NullWriter link;
        CommandSender sender(b.s, link);
        sender.Send(uint8_t(code), int(payload.size()),
                    reinterpret_cast<const uint8_t*>(payload.constData()));
        break;
    }
    case Receive:
        b.receive(payload);
        break;
    case Event:
        b.report.ReportWrite(code, QByteArray());
        break;
    }
    const QByteArray expected = maskRecord(0, 0) + record;
    // The raw file holds each record as soon as it is written.
    QCOMPARE(b.rawBytes(), expected);
    QCOMPARE(b.report.ByteTotal(), qint64(expected.size()));
    QCOMPARE(b.panel.first(), QStringLiteral("BUGREPORT"));
    QCOMPARE(b.panel.last(), QString::number(expected.size()));
}

void TestExchangeReport::receivedBytesAreRecordedBeforeUnmasking() {
    // Sent frames are recorded as they went out (masked), received chunks as they came in
    // (still masked): the report is the wire, not the monitor's reading of it.
    Bench b(0xC3, 0x5A);
    QVERIFY(b.report.ReportStart());
    NullWriter link;
    CommandSender sender(b.s, link);
    const uint8_t stop = 0x30;
    sender.Send(cmdPassThrough, 1, &stop);
    b.receive(bytes({0xCF ^ 0xC3}));
    QCOMPARE(b.rawBytes(), maskRecord(0xC3, 0x5A) + bytes({3, 3 ^ 3, 0x30 ^ 0x5A}) +
                               bytes({100, 3 ^ 100, 0xCF ^ 0xC3}));
    QCOMPARE(b.s.ring.At(1), uint8_t(0xCF)); // the ring itself got the unmasked byte
}

void TestExchangeReport::masksAtStartAndOnReset() {
    Bench b(0x11, 0x22);
    QVERIFY(b.report.ReportStart());
    QCOMPARE(b.rawBytes(), maskRecord(0x11, 0x22));
    // Opening a port or resetting the adapter clears both masks, and the report says so.
    b.s.ring.ResetReceiveState();
    QCOMPARE(b.rawBytes(), maskRecord(0x11, 0x22) + maskRecord(0, 0));
    // A start while a file is open keeps the file and writes the masks again.
    b.s.proto.RxMask = 0x33;
    QVERIFY(b.report.ReportStart());
    QCOMPARE(b.rawBytes(), maskRecord(0x11, 0x22) + maskRecord(0, 0) + maskRecord(0x33, 0));
    QCOMPARE(b.report.ByteTotal(), qint64(4)); // counted from that start
}

void TestExchangeReport::nothingIsRecordedWhileStopped() {
    Bench b;
    b.receive(counting(5));
    b.report.ReportWrite(200, {});
    b.s.ring.ResetReceiveState();
    QVERIFY(!QFile::exists(b.raw()));
    QVERIFY(b.panel.isEmpty());
    // Stopping a report that never started writes nothing and only clears the panel.
    QCOMPARE(b.report.ReportStop().outcome, ExchangeReport::StopResult::Outcome::Nothing);
    QVERIFY(!QFile::exists(b.zip()));
    QCOMPARE(b.panel, QStringList{QString()});
}

void TestExchangeReport::archiveAfterTwoRecordings() {
    Bench b;
    // An archive from elsewhere with an entry of its own: packing updates it, never replaces it.
    QVERIFY(writeZip(b.zip(), {{QStringLiteral("notes.txt"), QByteArray("keep me")}}));

    QVERIFY(b.report.ReportStart());
    for (int i = 0; i < 50; ++i)
        b.receive(bytes({0xFF, 0x03, 0x10, 0x20, 0x30}));
    const QByteArray first = b.rawBytes();
    QCOMPARE(first.size(), 4 + 50 * 7);
    auto r = b.report.ReportStop();
    QCOMPARE(r.outcome, ExchangeReport::StopResult::Outcome::Packed);
    QVERIFY(!QFile::exists(b.raw()));
    QCOMPARE(b.panel.last(), QString());

    bool ok = false;
    QList<ZipEntry> entries = readZip(b.zip(), &ok);
    QVERIFY(ok);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(1).name, QStringLiteral("bugreport"));
    QCOMPARE(entries.at(1).data, first);
    QCOMPARE(entries.at(1).method, ZIP_CM_DEFLATE);

    // The second recording replaces the entry: still one "bugreport", holding only itself.
    QVERIFY(b.report.ReportStart());
    b.report.ReportWrite(200, {});
    const QByteArray second = b.rawBytes();
    QCOMPARE(second, maskRecord(0, 0) + bytes({200, 0xCA}));
    QCOMPARE(b.report.ReportStop().outcome, ExchangeReport::StopResult::Outcome::Packed);
    entries = readZip(b.zip(), &ok);
    QVERIFY(ok);
    QStringList names;
    for (const ZipEntry& e : entries)
        names << e.name;
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("bugreport"), QStringLiteral("notes.txt")}));
    for (const ZipEntry& e : entries)
        QCOMPARE(e.data, e.name == QLatin1String("bugreport") ? second : QByteArray("keep me"));
}

void TestExchangeReport::stopWithoutTrafficStillPacks() {
    Bench b(0xC3, 0x5A);
    QVERIFY(!QFile::exists(b.zip()));
    QVERIFY(b.report.ReportStart());
    QCOMPARE(b.report.ReportStop().outcome, ExchangeReport::StopResult::Outcome::Packed);
    bool ok = false;
    const QList<ZipEntry> entries = readZip(b.zip(), &ok);
    QVERIFY(ok);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().name, QStringLiteral("bugreport"));
    QCOMPARE(entries.first().data, maskRecord(0xC3, 0x5A));
}

void TestExchangeReport::failures_data() {
    // The tests may run as root, so nothing here relies on permissions: a path through a
    // regular file, or an archive name taken by a folder or by a file that is no archive.
    QTest::addColumn<QString>("case_");
    QTest::newRow("raw file under a regular file") << "rawUnderFile";
    QTest::newRow("raw file name is a folder") << "rawIsFolder";
    QTest::newRow("archive name is a folder") << "zipIsFolder";
    QTest::newRow("archive is no zip") << "zipIsGarbage";
    QTest::newRow("archive folder vanished") << "zipUnderFile";
    // Files the program owns are never reached through a link or a device: the link's target
    // stays as it was, and nothing waits on a FIFO.
    QTest::newRow("raw file name is a symlink") << "rawIsSymlink";
    QTest::newRow("raw file name is a symlink to a device") << "rawIsDeviceLink";
    QTest::newRow("raw file name is a FIFO") << "rawIsFifo";
    QTest::newRow("archive name is a FIFO") << "zipIsFifo";
}

void TestExchangeReport::failures() {
    QFETCH(QString, case_);
    QTemporaryDir dir;
    KametSession s;
    ExchangeReport report;
    QString raw = dir.filePath(QStringLiteral("bugreport"));
    QString zip;
    const QByteArray garbage("this is not a zip archive, and it must survive");
    if (case_ == QLatin1String("rawUnderFile")) {
        QVERIFY(writeFile(dir.filePath(QStringLiteral("P")), "x"));
        raw = dir.filePath(QStringLiteral("P/bugreport"));
    } else if (case_ == QLatin1String("rawIsFolder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bugreport")));
    } else if (case_ == QLatin1String("zipIsFolder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bugreport.zip")));
    } else if (case_ == QLatin1String("zipIsGarbage")) {
        QVERIFY(writeFile(raw + QStringLiteral(".zip"), garbage));
    } else if (case_ == QLatin1String("zipUnderFile")) {
        QVERIFY(writeFile(dir.filePath(QStringLiteral("F")), "x"));
        zip = dir.filePath(QStringLiteral("F/bugreport.zip"));
    } else if (case_ == QLatin1String("rawIsSymlink")) {
        QVERIFY(writeFile(dir.filePath(QStringLiteral("victim")), garbage));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("victim")), raw));
    } else if (case_ == QLatin1String("rawIsDeviceLink")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), raw));
    } else if (case_ == QLatin1String("rawIsFifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(raw).constData(), 0600), 0);
    } else if (case_ == QLatin1String("zipIsFifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(raw + QStringLiteral(".zip")).constData(), 0600), 0);
    }
    report.ReportInit(raw, zip);
    report.SetMaskSource(&s.proto);
    s.seams.recorder = &report;

    QString why;
    const bool started = report.ReportStart(&why);
    if (case_.startsWith(QLatin1String("raw"))) {
        // The file cannot be created: nothing records, and the reason is there to show.
        QVERIFY(!started);
        QVERIFY(!why.isEmpty());
        QVERIFY(!report.Recording());
        QVERIFY(!report.FileOpen());
        QCOMPARE(report.ReportStop().outcome, ExchangeReport::StopResult::Outcome::Nothing);
        if (case_ == QLatin1String("rawIsSymlink"))
            QCOMPARE(readFile(dir.filePath(QStringLiteral("victim"))), garbage);
        if (case_.endsWith(QLatin1String("Link"))) QVERIFY(QFileInfo(raw).isSymLink());
        return;
    }
    QVERIFY(started);
    report.ReportWrite(200, {});
    const QByteArray recorded = readFile(raw);
    QCOMPARE(recorded.size(), 6);

    const auto r = report.ReportStop();
    QCOMPARE(r.outcome, ExchangeReport::StopResult::Outcome::PackFailed);
    QVERIFY(!r.error.isEmpty());
    // Nothing lost: the raw file stays as it was, and so does whatever had the archive's name.
    QCOMPARE(readFile(raw), recorded);
    if (case_ == QLatin1String("zipIsGarbage")) {
        QCOMPARE(readFile(report.ArchivePath()), garbage);
        // libzip's reason in Russian, its own words after it.
        QVERIFY2(r.error.startsWith(QStringLiteral("это не zip-архив")), qPrintable(r.error));
    }
    QVERIFY(!report.Recording());
    QVERIFY(!report.FileOpen());
}

void TestExchangeReport::writeFailureEndsTheRecordingAndKeepsTheFile() {
    // With a file size limit of 0 every write fails (EFBIG), as on a full disk: the first record
    // already does. The raw file is the program's own, so it is not pointed at /dev/full.
    std::signal(SIGXFSZ, SIG_IGN);
    QTemporaryDir dir;
    KametSession s;
    ExchangeReport report;
    report.ReportInit(dir.filePath(QStringLiteral("r.zip.raw")),
                      dir.filePath(QStringLiteral("r.zip")));
    QStringList panel;
    report.onPanelText = [&](const QString& t) { panel << t; };
    s.seams.recorder = &report;
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &none), 0);
    const bool started = report.ReportStart();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    QVERIFY(started);
    QVERIFY(!report.Recording()); // ended silently: the link must not notice
    s.ring.append(reinterpret_cast<const uint8_t*>("\x10\x20"), 2);
    QCOMPARE(s.ring.count(), 2);
    QCOMPARE(panel, QStringList{QStringLiteral("BUGREPORT")});
    const auto r = report.ReportStop();
    QCOMPARE(r.outcome, ExchangeReport::StopResult::Outcome::WriteFailed);
    QVERIFY2(r.error.startsWith(QStringLiteral("на диске нет места")) ||
                 r.error.startsWith(QStringLiteral("ошибка записи")),
             qPrintable(r.error));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("r.zip"))));
}

// libzip packs into a temporary file beside the archive; a kill halfway leaves it. The next
// start removes it unless a packing of the same recording is running right now.
void TestExchangeReport::killedPackingLeavesNothingForLong() {
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("bugreport"));
    const QString zip = raw + QStringLiteral(".zip");
    QVERIFY(writeFile(raw, maskRecord(0, 0)));
    const QString leftover = zip + QStringLiteral(".x7Yk2Q");
    QVERIFY(writeFile(leftover, QByteArray("PK\x03\x04", 4) + QByteArray(4096, 'z')));
    {
        // A packing in progress holds the raw file's lock: its temporary file stays.
        const int fd = ::open(QFile::encodeName(raw).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX), 0);
        ExchangeReport other;
        other.ReportInit(raw);
        QVERIFY(QFile::exists(leftover));
        ::close(fd);
    }
    ExchangeReport report;
    report.ReportInit(raw);
    QVERIFY(!QFile::exists(leftover));
    QVERIFY(QFile::exists(raw)); // the recording itself is kept for packing
}

void TestExchangeReport::reader_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QList<int>>("codes"); // of the records read before the end or the damage
    QTest::addColumn<qint64>("badOffset"); // -1: the file is whole
    const QByteArray good = maskRecord(0xC3, 0x5A) + bytes({1, 3}) + bytes({100, 0x68}) +
                            counting(10) + bytes({200, 0xCA});
    QTest::newRow("whole") << good << QList<int>{150, 1, 100, 200} << qint64(-1);
    QTest::newRow("empty file") << QByteArray() << QList<int>{} << qint64(-1);
    QTest::newRow("cut inside a header")
        << good + bytes({3}) << QList<int>{150, 1, 100, 200} << qint64(good.size());
    QTest::newRow("cut inside a payload")
        << good.left(4 + 2 + 7) << QList<int>{150, 1} << qint64(6);
    QTest::newRow("length below the header")
        << maskRecord(0, 0) + bytes({100, 100 ^ 1, 0}) << QList<int>{150} << qint64(4);
    QTest::newRow("unknown code") << maskRecord(0, 0) + bytes({7, 2 ^ 7}) << QList<int>{150}
                                  << qint64(4);
    QTest::newRow("mask record of 3 bytes")
        << bytes({150, 5 ^ 150, 1, 2, 3}) << QList<int>{} << qint64(0);
    QTest::newRow("event with data") << bytes({202, 3 ^ 202, 0}) << QList<int>{} << qint64(0);
    QTest::newRow("long chunk that is short")
        << bytes({101, 12 ^ 101}) + counting(10) << QList<int>{} << qint64(0);
    QTest::newRow("garbage") << QByteArray("\x00\x00\xff\xff", 4) << QList<int>{} << qint64(0);
}

void TestExchangeReport::reader() {
    QFETCH(QByteArray, raw);
    QFETCH(QList<int>, codes);
    QFETCH(qint64, badOffset);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bugreport"));
    QVERIFY(writeFile(path, raw));
    ReportReader reader;
    QString error;
    QVERIFY2(reader.open(path, &error), qPrintable(error));
    QList<int> got;
    ReportRecord r;
    while (reader.next(r, &error))
        got << r.code;
    QCOMPARE(got, codes);
    if (badOffset < 0) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
    } else {
        QVERIFY(!error.isEmpty());
        QVERIFY2(error.contains(QStringLiteral("смещению %1 ").arg(badOffset)), qPrintable(error));
        QVERIFY(!reader.next(r, &error)); // stays at the damage
    }
}

void TestExchangeReport::readerOnArchives() {
    QTemporaryDir dir;
    const QByteArray raw = maskRecord(0xC3, 0x5A) + bytes({3, 4 ^ 3, 0x30 ^ 0x5A, 0x11});
    const QString zip = dir.filePath(QStringLiteral("r.zip"));
    QVERIFY(writeZip(zip, {{QStringLiteral("readme"), "x"}, {QStringLiteral("bugreport"), raw}}));
    ReportReader reader;
    QString error;
    QVERIFY2(reader.open(zip, &error), qPrintable(error));
    QVERIFY(reader.fromArchive());
    ReportRecord r;
    QVERIFY(reader.next(r, &error));
    QCOMPARE(r.code, uint8_t(150));
    QCOMPARE(reader.rxMask(), uint8_t(0xC3));
    QVERIFY(reader.next(r, &error));
    QCOMPARE(r.offset, qint64(4));
    QCOMPARE(r.payload, bytes({0x30 ^ 0x5A, 0x11}));
    QCOMPARE(ReportRecordMeaning(r, reader.rxMask(), reader.txMask()),
             QStringLiteral("передано: команда 3, байты для ЭБУ; без маски: 30 4B"));
    QVERIFY(!reader.next(r, &error));
    QVERIFY(error.isEmpty());

    // An archive without the report, and one that only looks like an archive.
    const QString other = dir.filePath(QStringLiteral("other.zip"));
    QVERIFY(writeZip(other, {{QStringLiteral("readme"), "x"}}));
    QVERIFY(!reader.open(other, &error));
    QVERIFY2(error.contains(QStringLiteral("bugreport")), qPrintable(error));
    const QString fake = dir.filePath(QStringLiteral("fake.zip"));
    QVERIFY(writeFile(fake, QByteArray("PK\x03\x04 and then nothing of a zip")));
    QVERIFY(!reader.open(fake, &error));
    QVERIFY(!error.isEmpty());
    // A damaged entry (cut archive) is a read error, not a crash.
    const QByteArray whole = readFile(zip);
    QVERIFY(writeFile(fake, whole.left(whole.size() - 30)));
    if (reader.open(fake, &error)) {
        while (reader.next(r, &error)) {
        }
    }
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestExchangeReport)
#include "tst_exchangereport.moc"
