// Working folders, the log folder and name, and the two layout files.

#include "storage/folders.h"
#include "storage/memfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kamet;

// Checks how the program picks and prepares its folders and files, using temporary directories so
// nothing outside them changes. WorkingFolders::resolve or forProgramDir yields the root P, which
// ends in a slash in every case here, and the paths derived from it. The subfolders exist only
// after createAll, while resolve itself already copies seed files into a fallback root. GetLogDir
// and GetLogName take the settings row by reference and may rewrite it, so the tests check both
// the result and the row. GridMemFile and DockLayout cover loading, saving and damage of the two
// layout files.
class TstFolders : public QObject {
    Q_OBJECT
  private:
    // Writes b to f, making any missing parent folders first; a failed open fails the test but
    // returns only from this helper, so the caller carries on.
    static void touch(const QString& f, const QByteArray& b = "x") {
        QDir().mkpath(QFileInfo(f).path());
        QFile file(f);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(b);
    }

  private slots:
    void createsTheSevenFolders() {
        QTemporaryDir dir;
        const WorkingFolders f = WorkingFolders::forProgramDir(dir.path());
        QCOMPARE(f.P, dir.path() + "/");
        // The seven subfolders below are checked only after createAll reports success.
        QVERIFY(f.createAll());
        for (const char* sub : {"users", "users/scheme", "users/scheme_at", "system",
                                "system/scheme_def", "system/scheme_test", "system/scheme_at"})
            QVERIFY2(QFileInfo(dir.filePath(sub)).isDir(), sub);
        QCOMPARE(f.DockFile, dir.path() + "/system/dock.mem");
        QVERIFY(!QFileInfo::exists(dir.filePath("log"))); // only when first resolved
    }

    void unwritableProgramFolderFallsBackAndSeeds() {
        // /proc refuses new files even to root, unlike permission bits.
        QTemporaryDir home, seed;
        // The seed holds colors.ini and a scheme file, while the user already has a colors.ini
        // with other content, so the test can see whether seeding overwrites it.
        touch(seed.filePath("colors.ini"), "supplied");
        touch(seed.filePath("scheme_def/a.ipa"), "<a/>");
        touch(home.filePath("user/system/colors.ini"), "mine");
        // The first seed path does not exist; a.ipa still arriving shows that resolve moves on to
        // the next seed path instead of stopping.
        const WorkingFolders f = WorkingFolders::resolve("/proc", home.filePath("user"),
                                                         {home.filePath("missing"), seed.path()});
        QVERIFY(f.fellBack);
        QCOMPARE(f.P, home.filePath("user") + "/");
        QVERIFY(f.createAll());
        QFile mine(f.SystemDir + "colors.ini");
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine")); // never overwritten
        QVERIFY(QFileInfo::exists(f.SystemDir + "scheme_def/a.ipa"));
    }

    // A portable copy (the build folder, an unpacked archive) keeps everything beside the
    // executable; an installed program (/usr/bin: nothing beside it) uses the user's folder and
    // leaves the bin folder alone, even when it could write there (root).
    void portableOrInstalled() {
        QTemporaryDir portable, installed, home, share;
        // A system folder beside the executable marks the portable copy; the installed folder is
        // left empty.
        QVERIFY(QDir(portable.path()).mkdir("system"));
        touch(share.filePath("kamet/system/colors.ini"), "supplied");
        const QStringList seeds{share.filePath("kamet/system")};

        const WorkingFolders p =
            WorkingFolders::resolve(portable.path(), home.filePath("u"), seeds);
        QVERIFY(!p.fellBack);
        QCOMPARE(p.P, portable.path() + "/");
        // A portable copy does not create the user's folder at all.
        QVERIFY(!QFileInfo::exists(home.filePath("u")));

        const WorkingFolders i =
            WorkingFolders::resolve(installed.path(), home.filePath("u"), seeds);
        QVERIFY(i.fellBack);
        QCOMPARE(i.P, home.filePath("u") + "/");
        // Seeding happens inside resolve, before createAll is ever called.
        QVERIFY(QFileInfo::exists(i.colorsFile()));
        QVERIFY(i.createAll());
        // After createAll the installed folder still has no entries, so every folder went under
        // the user's root.
        QCOMPARE(QDir(installed.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());

        // Later starts fill in what the user lacks and leave what the user changed.
        touch(i.colorsFile(), "mine");
        // A seed file that appears after the first start must be copied in on the next resolve.
        touch(share.filePath("kamet/system/scheme_def/new.ipa"), "<new/>");
        const WorkingFolders again =
            WorkingFolders::resolve(installed.path(), home.filePath("u"), seeds);
        QFile mine(again.colorsFile());
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine"));
        QVERIFY(QFileInfo::exists(again.SystemDir + "scheme_def/new.ipa"));
    }

    void userDataDir_data() {
        QTest::addColumn<QByteArray>("xdg");
        QTest::addColumn<QString>("expected");
        // Unset and relative values both fall back to ~/.local/share; an absolute value gets
        // kamet/ appended with one slash, so /srv/data/ gives /srv/data/kamet/.
        const QString home = QDir::homePath();
        QTest::newRow("unset") << QByteArray() << home + "/.local/share/kamet/";
        QTest::newRow("absolute") << QByteArray("/srv/data/") << "/srv/data/kamet/";
        QTest::newRow("relative is ignored") << QByteArray("data") << home + "/.local/share/kamet/";
    }
    void userDataDir() {
        QFETCH(QByteArray, xdg);
        QFETCH(QString, expected);
        // The variable is restored before QCOMPARE, because a failing compare returns at once and
        // would leave XDG_DATA_HOME changed for later tests; had tells an unset variable from an
        // empty one.
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        const bool had = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        if (xdg.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", xdg);
        const QString got = kamet::userDataDir();
        if (had)
            qputenv("XDG_DATA_HOME", saved);
        else
            qunsetenv("XDG_DATA_HOME");
        QCOMPARE(got, expected);
    }

    void logDirFromRow_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("expected");
        // On Windows a lone Latin letter becomes a drive root (D gives D:\), a lone Cyrillic
        // letter only gets the separator, and text ending in a colon or backslash is kept. On
        // Posix an empty row gives P/log/, a relative row goes below P (D gives /p/D/), and ~
        // expands to the home folder.
        const int win = int(PathStyle::Windows), posix = int(PathStyle::Posix);
        QTest::newRow("win letter") << "D" << win << "D:\\";
        QTest::newRow("win lower letter") << "d" << win << "d:\\";
        QTest::newRow("win colon stays") << "E:" << win << "E:";
        QTest::newRow("win backslash stays") << "C:\\logs\\" << win << "C:\\logs\\";
        QTest::newRow("win folder") << "C:\\logs" << win << "C:\\logs\\";
        QTest::newRow("win cyrillic letter") << "Д" << win << "Д\\";
        QTest::newRow("empty") << "" << posix << "/p/log/";
        QTest::newRow("posix absolute") << "/var/kamet" << posix << "/var/kamet/";
        QTest::newRow("posix slash stays") << "/var/kamet/" << posix << "/var/kamet/";
        QTest::newRow("posix relative below P") << "D" << posix << "/p/D/";
        QTest::newRow("posix home") << "~/logs" << posix << QDir::homePath() + "/logs/";
    }
    void logDirFromRow() {
        QFETCH(QString, row);
        QFETCH(int, style);
        QFETCH(QString, expected);
        QCOMPARE(logDirFromRowText(row, "/p", PathStyle(style)), expected);
    }

    void getLogDirCreatesOrFallsBack() {
        QTemporaryDir dir;
        QString row = dir.filePath("a/b/c");
        // A usable row is created with all its missing levels and returned with a trailing slash.
        QCOMPARE(GetLogDir(row, dir.path()), dir.filePath("a/b/c") + "/");
        QVERIFY(QFileInfo(dir.filePath("a/b/c")).isDir());
        QCOMPARE(row, dir.filePath("a/b/c")); // a usable row is left as typed

        // A row below a plain file cannot be created, so GetLogDir falls back to P/log/, creates
        // that folder and writes its path back into the row.
        touch(dir.filePath("plainfile"));
        row = dir.filePath("plainfile/sub");
        QCOMPARE(GetLogDir(row, dir.path()), dir.path() + "/log/");
        QCOMPARE(row, dir.path() + "/log/");
        QVERIFY(QFileInfo(dir.filePath("log")).isDir());

        row.clear();
        // An empty row also gives P/log/, but the row stays empty instead of being filled in.
        QCOMPARE(GetLogDir(row, dir.path()), dir.path() + "/log/");
        QCOMPARE(row, QString());
    }

    void getLogName_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("rowAfter");
        // Blanks and tabs are trimmed from the row, and the trimmed text is written back into it;
        // a blank row yields the name expected here and is emptied.
        QTest::newRow("blank") << "   "
                               << "kamet_log.vcs"
                               << "";
        QTest::newRow("trimmed") << "  run 1.csv \t"
                                 << "run 1.csv"
                                 << "run 1.csv";
        QTest::newRow("plain") << "kamet_log.csv"
                               << "kamet_log.csv"
                               << "kamet_log.csv";
    }
    void getLogName() {
        QFETCH(QString, row);
        QFETCH(QString, name);
        QFETCH(QString, rowAfter);
        QCOMPARE(GetLogName(row), name);
        QCOMPARE(row, rowAfter);
    }

    void gridMemKeepsAGoodDocumentAndLeavesABadOneAlone_data() {
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addColumn<bool>("kept");
        QTest::newRow("own document")
            << QByteArray("<?xml version=\"1.0\"?>\n<kamet><a x=\"1\"/></kamet>\n") << true;
        QTest::newRow("entry names that strict XML refuses")
            << QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<kamet>\r\n  <0>\r\n"
                          "    <1>&#xc0;</1>\r\n  </0>\r\n</kamet>\r\n")
            << true;
        // A different root, an unclosed element and binary bytes each count as a bad document.
        QTest::newRow("other root") << QByteArray("<log/>") << false;
        QTest::newRow("truncated") << QByteArray("<kamet><a>") << false;
        QTest::newRow("binary") << QByteArray("\x00\xff\x13garbage", 10) << false;
    }
    // A good document is written back as it was; a bad one is not the program's to replace
    // (it keeps no value there) and stays as it is, with the reason given.
    void gridMemKeepsAGoodDocumentAndLeavesABadOneAlone() {
        QFETCH(QByteArray, onDisk);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        const QString f = dir.filePath("grid.mem");
        touch(f, onDisk);
        GridMemFile g;
        g.open(f);
        // problem() is empty exactly when the file was accepted.
        QCOMPARE(g.problem().isEmpty(), kept);
        // save reports success for a bad document too, yet the bytes on disk stay as they were, so
        // a bad file is never rewritten.
        QVERIFY(g.save());
        QFile back(f);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), onDisk);
        // Even after a bad file, document() holds a document with the kamet root.
        QCOMPARE(GridMemFile::isDocumentWithRoot(g.document(), "kamet"), true);
    }

    void freshGridMemHoldsOnlyTheRoot() {
        QTemporaryDir dir;
        GridMemFile g;
        g.open(dir.filePath("grid.mem"));
        QVERIFY(g.save());
        QVERIFY(GridMemFile::isDocumentWithRoot(g.document(), "kamet"));
        // A missing file starts as an empty kamet root and is saved as <kamet/>.
        QVERIFY(g.document().contains("<kamet/>"));
    }

    void dockLayoutRoundTripAndDamage() {
        QTemporaryDir dir;
        const QString f = dir.filePath("dock.mem");
        DockLayout a;
        a.version = 1;
        // The state holds a NUL, 0xFF and CR LF, and the geometry is 300 bytes long, so the file
        // must keep binary data of any length byte for byte.
        a.state = QByteArray("\x00\x01\xff state\r\n", 11);
        a.geometry = QByteArray(300, '\x7f');
        QVERIFY(a.save(f));
        DockLayout b;
        QVERIFY(b.load(f));
        QCOMPARE(b.state, a.state);
        QCOMPARE(b.geometry, a.geometry);
        QCOMPARE(b.version, 1);

        const QByteArray garbage("\x01\x02garbage\xff", 11);
        touch(f, garbage);
        // A failed load leaves b empty instead of keeping the state it held before.
        QVERIFY(!b.load(f));
        QVERIFY(b.isEmpty());
        QVERIFY(!DockLayout::problemWith(f).isEmpty());
        // A missing file also fails to load, but problemWith reports nothing for it; only a
        // damaged file gets a reason.
        QVERIFY(!b.load(dir.filePath("missing.mem")));
        QVERIFY(DockLayout::problemWith(dir.filePath("missing.mem")).isEmpty());

        // The layout saved at exit replaces the damaged file, which is kept as .bak first.
        QVERIFY(a.save(f));
        QFile bak(f + ".bak");
        QVERIFY(bak.open(QIODevice::ReadOnly));
        QCOMPARE(bak.readAll(), garbage);
        QVERIFY(b.load(f));
        QCOMPARE(b.state, a.state);
    }
};

QTEST_GUILESS_MAIN(TstFolders)
#include "tst_folders.moc"
