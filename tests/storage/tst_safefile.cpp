// Opening and replacing files: FIFOs, sockets, devices and folders are refused at once (no
// blocking open), a symbolic link is read through and its target replaced, a write that fails
// (a full disk, a file size limit) leaves the old file byte for byte and says why in Russian.

#include "datalog/core/logcsv.h"
#include "storage/inistorage.h"
#include "storage/memfiles.h"
#include "storage/remarks.h"
#include "storage/safefile.h"
#include "storage/xmlstorage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kamet;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Leftover temporaries of the writer: every name in dir beside the given ones.
QStringList strangers(const QString& dir, const QStringList& expected) {
    QStringList out;
    for (const QString& n : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (!expected.contains(n)) out << n;
    return out;
}

// The savers a user meets, each asked to replace path with something of about size bytes.
enum Saver { Atomic, Ini, Xml, Remarks, Dock, LogCsv };
const char* const kSaverNames[] = {"atomic", "ini", "xml", "remarks", "dock", "log csv"};

bool runSaver(int saver, const QString& path, int size, QString* error) {
    switch (saver) {
    case Atomic:
        return writeFileAtomically(path, QByteArray(size, 'n'), error);
    case Ini: {
        IniStorage ini;
        ini.load(path);
        for (int i = 0; i < size / 16; ++i)
            ini.writeInteger(QStringLiteral("S\\K%1").arg(i), i);
        const bool ok = ini.save();
        *error = ini.lastError();
        return ok;
    }
    case Xml: {
        XmlAppStorage xml;
        for (int i = 0; i < size / 40; ++i)
            xml.writeInteger(QStringLiteral("scheme\\panels\\%1\\type").arg(i), i);
        return xml.saveFile(path, error);
    }
    case Remarks: {
        RemarkTable t;
        for (int i = 0; i < size / 40; ++i)
            t.SetRemark(QString::number(i), QStringLiteral("примечание %1").arg(i));
        const bool ok = t.Save(path);
        *error = t.LastError();
        return ok;
    }
    case Dock: {
        DockLayout d;
        d.state = QByteArray(size, 's');
        return d.save(path, error);
    }
    case LogCsv: {
        LogTable table;
        LogColumn c;
        c.name = QStringLiteral("Обороты");
        c.type = LogColumnType::Integer;
        table.setColumns({c});
        table.open();
        for (int i = 0; i < size / 6; ++i)
            table.appendRow()[0] = LogTable::fromInt(800 + i % 100);
        return WriteLogCsv(table, path, LogSeparators{}, error);
    }
    }
    return false;
}

} // namespace

class TestSafeFile : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        // A write beyond the file size limit must fail with EFBIG, not kill the test.
        std::signal(SIGXFSZ, SIG_IGN);
    }

    void refusesWhatIsNoFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expect"); // part of the Russian reason
        QTest::newRow("fifo") << "fifo"
                              << "канал";
        QTest::newRow("socket") << "socket"
                                << "сокет";
        QTest::newRow("folder") << "folder"
                                << "папка";
        QTest::newRow("symlink to /dev/zero") << "devzero"
                                              << "устройство";
        QTest::newRow("symlink to /dev/null") << "devnull"
                                              << "устройство";
        QTest::newRow("symlink to a fifo") << "linkfifo"
                                           << "канал";
    }
    // Nothing blocks (a FIFO without a writer would hang a plain open for ever), nothing
    // endless is read (/dev/zero), and nothing is replaced: the link stays a link to the device.
    void refusesWhatIsNoFile() {
        QFETCH(QString, kind);
        QFETCH(QString, expect);
        QTemporaryDir dir;
        const QString path = dir.filePath("kamet.ini");
        const QString fifo = dir.filePath("a.fifo");
        if (kind == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == "linkfifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            QVERIFY(QFile::link(fifo, path));
        }
        if (kind == "folder") QVERIFY(QDir().mkpath(path));
        if (kind == "devzero") QVERIFY(QFile::link("/dev/zero", path));
        if (kind == "devnull") QVERIFY(QFile::link("/dev/null", path));
        int sock = -1;
        if (kind == "socket") {
            sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const QByteArray p = QFile::encodeName(path);
            QVERIFY(size_t(p.size()) < sizeof addr.sun_path);
            std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
            QCOMPARE(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        }
        QElapsedTimer t;
        t.start();

        QFile f;
        QString why;
        QCOMPARE(openRegularFile(f, path, &why), OpenResult::Refused);
        QVERIFY2(why.contains(expect), qPrintable(why));
        QByteArray bytes;
        bool tooLarge = false;
        QCOMPARE(readRegularFile(path, 1024, &bytes, &tooLarge, &why), OpenResult::Refused);

        // Each reader of a settings file refuses as well, and none writes it back.
        IniStorage ini;
        QVERIFY(!ini.load(path));
        QVERIFY(ini.unreadableOnLoad() || kind == "folder");
        QVERIFY(!ini.save());
        XmlAppStorage xml;
        QVERIFY(!xml.loadFile(path));
        QVERIFY(xml.loadFailed());
        RemarkTable remarks;
        QVERIFY(!remarks.Load(path));
        remarks.SetRemark("12", "x");
        QVERIFY(!remarks.Save(path));
        GridMemFile grid;
        grid.open(path);
        QVERIFY(!grid.problem().isEmpty());
        QVERIFY(grid.save()); // left alone
        QVERIFY(!settingsFileObstacle(path).isEmpty());

        // The writer refuses to replace it.
        QString error;
        QVERIFY(!writeFileAtomically(path, "new", &error));
        QVERIFY2(error.contains(expect), qPrintable(error));
        QVERIFY(!xml.saveFile(path, &error));

        const QFileInfo after(path);
        if (kind.startsWith("dev") || kind == "linkfifo") QVERIFY(after.isSymLink());
        if (kind == "folder") QVERIFY(after.isDir());
        if (kind == "fifo") QCOMPARE(pathKind(path), PathKind::Fifo);
        QCOMPARE(strangers(dir.path(), {"kamet.ini", "a.fifo"}), QStringList());
        QVERIFY2(t.elapsed() < 30000, "a refusal must not wait"); // far beyond any real cost
        if (sock >= 0) ::close(sock);
    }

    // A symbolic link to a regular file is read through, and a save replaces the target while
    // the link stays a link (a dotfile manager's link keeps working).
    void symlinkIsFollowedAndItsTargetReplaced() {
        QTemporaryDir dir;
        const QString target = dir.filePath("real.ini");
        const QString link = dir.filePath("kamet.ini");
        writeRaw(target, "[COM]\r\nPort=DEMO\r\n");
        QVERIFY(QFile::link(target, link));
        IniStorage ini;
        QVERIFY(ini.load(link));
        QCOMPARE(ini.readString("COM\\Port"), QStringLiteral("DEMO"));
        ini.writeString("COM\\Port", "COM3");
        QVERIFY(ini.save());
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(readAll(target).contains("Port=COM3"));
        QCOMPARE(strangers(dir.path(), {"real.ini", "kamet.ini"}), QStringList());
    }

    void sizeLimitIsRefusedBeforeReading() {
        QTemporaryDir dir;
        const QString path = dir.filePath("big");
        writeRaw(path, QByteArray(5000, 'x'));
        QByteArray bytes;
        bool tooLarge = false;
        QString why;
        QCOMPARE(readRegularFile(path, 4096, &bytes, &tooLarge, &why), OpenResult::Refused);
        QVERIFY(tooLarge);
        QVERIFY(bytes.isEmpty());
        QCOMPARE(readRegularFile(dir.filePath("none"), 4096, &bytes, &tooLarge, &why),
                 OpenResult::Missing);
    }

    void newFileKeepsThePermissionsOfTheOld() {
        QTemporaryDir dir;
        const QString path = dir.filePath("colors.ini");
        writeRaw(path, "old");
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(writeFileAtomically(path, "new"));
        QCOMPARE(readAll(path), QByteArray("new"));
        QCOMPARE(QFileInfo(path).permissions() & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    void backupKeepsTheOldBytes() {
        QTemporaryDir dir;
        const QString path = dir.filePath("error_code.mem");
        const QByteArray old("12\tdamaged \x01 line\r\n", 20);
        writeRaw(path, old);
        QString error;
        QVERIFY(writeFileAtomically(path, "new", &error, true));
        QCOMPARE(readAll(path + ".bak"), old);
        QCOMPARE(readAll(path), QByteArray("new"));
    }

    void staleTemporariesAreRemoved() {
        QTemporaryDir dir;
        const QString archive = dir.filePath("bugreport.zip");
        writeRaw(archive, "PK");
        const QByteArray zipStart("PK\x03\x04 entry", 10);
        writeRaw(dir.filePath("bugreport.zip.aB3xY9"), zipStart);  // libzip's
        writeRaw(dir.filePath("bugreport.zip.000001"), "");        // libzip's, killed at once
        writeRaw(dir.filePath("bugreport.zip.kamet-Qw12Er"), "x"); // this writer's
        writeRaw(dir.filePath("bugreport.zip.backup"), "the user's own"); // not a zip: stays
        writeRaw(dir.filePath("bugreport.zip.bak"), zipStart);
        writeRaw(dir.filePath("bugreport.zip.toolong"), zipStart);
        writeRaw(dir.filePath("other.zip.aB3xY9"), zipStart);
        // Fresh ones may belong to a save in progress and stay until they are old enough.
        QCOMPARE(removeStaleTemporaries(archive, 3600, true), 0);
        // Without zipTemporaries only this writer's own go.
        QCOMPARE(removeStaleTemporaries(archive, 0), 1);
        QCOMPARE(removeStaleTemporaries(archive, 0, true), 2);
        QCOMPARE(strangers(dir.path(), {}),
                 QStringList({"bugreport.zip", "bugreport.zip.backup", "bugreport.zip.bak",
                              "bugreport.zip.toolong", "other.zip.aB3xY9"}));
    }

    void systemErrorsSpeakRussian() {
        const QString text = systemErrorText(ENOSPC);
        QVERIFY2(text.startsWith(QStringLiteral("на диске нет места")), qPrintable(text));
        QVERIFY(text.contains('(')); // the system's own words follow
        QVERIFY(systemErrorText(EACCES).startsWith(QStringLiteral("нет доступа")));
    }

    void failedWriteKeepsTheOldFile_data() {
        QTest::addColumn<int>("saver");
        for (int s = Atomic; s <= LogCsv; ++s)
            QTest::newRow(kSaverNames[s]) << s;
    }
    // The file size limit makes every write past 64 KB fail (EFBIG) on any file system: the
    // same path a full disk takes through the writer, without needing a disk to fill.
    void failedWriteKeepsTheOldFile() {
        QFETCH(int, saver);
        QTemporaryDir dir;
        const QString path = dir.filePath("target");
        const QByteArray old = "the user's old file\r\n" + QByteArray(1000, 'o');
        writeRaw(path, old);
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        const bool ok = runSaver(saver, path, 512 * 1024, &error);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY(!ok);
        QVERIFY2(error.contains(QStringLiteral("файл слишком велик")), qPrintable(error));
        QCOMPARE(readAll(path), old);
        QCOMPARE(strangers(dir.path(), {"target"}), QStringList());
    }

    void fullDiskKeepsTheOldFile_data() { failedWriteKeepsTheOldFile_data(); }
    // The reproduction itself: a small tmpfs filled up. Needs the right to mount (root in the
    // project's test machine); elsewhere it is skipped and failedWriteKeepsTheOldFile covers
    // the same path.
    void fullDiskKeepsTheOldFile() {
        QFETCH(int, saver);
        QTemporaryDir dir;
        const QByteArray mp = QFile::encodeName(dir.path());
        if (::mount("tmpfs", mp.constData(), "tmpfs", 0, "size=512k") != 0)
            QSKIP("no right to mount a tmpfs here");
        struct Unmount {
            QByteArray p;
            ~Unmount() { ::umount2(p.constData(), MNT_DETACH); }
        } unmount{mp};
        const QString path = dir.filePath("target");
        const QByteArray old = "the user's old file\r\n" + QByteArray(100 * 1024, 'o');
        writeRaw(path, old);
        {
            // Fill what is left.
            QFile filler(dir.filePath("filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray chunk(4096, 'f');
            while (filler.write(chunk) == chunk.size()) {
            }
        }
        QString error;
        QVERIFY(!runSaver(saver, path, 64 * 1024, &error));
        QVERIFY2(error.contains(QStringLiteral("на диске нет места")), qPrintable(error));
        QCOMPARE(readAll(path), old);
        QCOMPARE(strangers(dir.path(), {"target", "filler"}), QStringList());
        // With room again the same save goes through.
        QVERIFY(QFile::remove(dir.filePath("filler")));
        QVERIFY2(runSaver(saver, path, 64 * 1024, &error), qPrintable(error));
        QVERIFY(readAll(path) != old);
    }
};

QTEST_GUILESS_MAIN(TestSafeFile)
#include "tst_safefile.moc"
