// The scheme and log-field browser: lists per profile and support, ticks kept across a restart,
// scheme choice by file name.

#include "datalog/core/logcsv.h"
#include "datalog/core/logrecorder.h"
#include "protocol/session.h"
#include "shell/lookwindow.h"
#include "storage/cp1251.h"
#include "storage/xmlstorage.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

namespace {

// The browser only loads schemes onto the board and drops instruments on it.
struct FakeBoard final : IBoardScheme {
    QStringList loaded;
    QList<int> added;
    void LoadSchemeFile(const QString& path) override { loaded << path; }
    void SaveSchemeFile() override {}
    bool ConfirmLeaveScheme() override { return true; }
    void RemoveAllPanels() override {}
    void AddPanelAtCentre(int kind) override { added << kind; }
    void BuildKindMenu() override {}
};

// The rig holds one browser over a temporary program folder. Members are destroyed in reverse
// order, so `look` goes first, while the folder, session and fake board it uses still exist. This
// is what lets the browser write log.ini into the folder as it is freed.
struct Rig {
    QTemporaryDir dir;
    KametSession s;
    FakeBoard board;
    std::unique_ptr<Tf_look> look;
    Rig() { restart(); }
    QString sys() const { return dir.path() + QStringLiteral("/system/"); }
    // Reset the old browser before building the new one, so whatever the old one writes on
    // destruction is on disk when its successor reads it.
    void restart() {
        look.reset();
        LookWindowHost h;
        // The lambda captures the rig itself. The browser reaches the board only through this
        // pointer, so the rig must outlive the browser, which the member order guarantees.
        h.board = [this]() -> IBoardScheme* { return &board; };
        // Folders are rooted in the temporary directory, which is why sys() is the directory plus
        // "/system/" and log.ini is looked for there.
        h.folders = kamet::WorkingFolders::forProgramDir(dir.path());
        look = std::make_unique<Tf_look>(s, std::move(h));
        s.proto.StartupDone = true;
    }
    // Writes a scheme file whose only content is its display name, at a path relative to the
    // temporary directory. The scheme tree shows this name as the caption.
    void scheme(const QString& path, const QString& name) {
        kamet::XmlAppStorage x(QStringLiteral("scheme"));
        x.writeString(QStringLiteral("scheme\\options\\name"), name);
        QVERIFY(x.saveFile(dir.path() + QLatin1Char('/') + path));
    }
};

// Column-0 texts of the direct children only, in tree order.
QStringList captions(QTreeWidgetItem* parent) {
    QStringList out;
    for (int i = 0; i < parent->childCount(); ++i)
        out << parent->child(i)->text(0);
    return out;
}

QStringList topCaptions(QTreeWidget* t) {
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        out << t->topLevelItem(i)->text(0);
    return out;
}

// Matches by caption text, so when two kinds share a caption the first top-level item wins.
QTreeWidgetItem* top(QTreeWidget* t, TTypeIOPanel k) {
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        if (t->topLevelItem(i)->text(0) == GetCaption(k)) return t->topLevelItem(i);
    return nullptr;
}

// Matches by the stored kind rather than the caption, so it finds a node whatever its text.
QTreeWidgetItem* child(QTreeWidgetItem* root, TTypeIOPanel k) {
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->data(0, Tf_look::KindRole).toInt() == int(k)) return root->child(i);
    return nullptr;
}

// A point of the tree's viewport, in the coordinates of the window the tree sits in.
QPoint inWindow(QTreeWidget* t, const QPoint& viewportPoint) {
    // QTest mouse events on a QWindow take window coordinates, so a viewport point is mapped up
    // through the widget tree to the top-level window.
    return t->viewport()->mapTo(t->window(), viewportPoint);
}

// Counts checked top-level items only; children are ignored. Each comparison adds 0 or 1.
int checkedCount(QTreeWidget* t) {
    int n = 0;
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        n += t->topLevelItem(i)->checkState(0) == Qt::Checked;
    return n;
}

} // namespace

class TstLookWindow : public QObject {
    Q_OBJECT
  private slots:
    void engineWithout0x1E() {
        Rig r;
        for (TTypeIOPanel k : {tio_CAS_Pos, tio_0x13, tio_0x1F})
            r.s.ecu.SetSupported(r.s.ecu.Item(k), true);
        // With only these three kinds supported, the rebuild must keep 0x1E as a group while
        // leaving 0x1F and 0x21 out of the top level.
        r.look->RebuildInstruments(true);
        QTreeWidget* t = r.look->instrumentTree();
        QTreeWidgetItem* act = top(t, tio_0x1E);
        QVERIFY(act); // always there
        // 0x1E unsupported: only the solenoids of 0x1F sit under it.
        QCOMPARE(captions(act), (QStringList{GetCaption(tio_0x1F_0), GetCaption(tio_0x1F_3),
                                             GetCaption(tio_0x1F_5), GetCaption(tio_0x1F_6)}));
        QVERIFY(top(t, tio_0x13));
        QVERIFY(!top(t, tio_0x21));
        QVERIFY(!top(t, tio_0x1F));
        // The supported tachometer kind heads the top-level order.
        QCOMPARE(topCaptions(t).first(), GetCaption(tio_CAS_Pos));
        // Withdrawing support for 0x1F and rebuilding must empty the 0x1E group, since its only
        // children came from 0x1F.
        r.s.ecu.SetSupported(r.s.ecu.Item(tio_0x1F), false);
        r.look->RebuildInstruments(true);
        QCOMPARE(top(r.look->instrumentTree(), tio_0x1E)->childCount(), 0);
    }

    void atLists() {
        Rig r;
        // Under the AT profile, the switch group must end with R_s. The log field list has R_s
        // right after N_s, and 28 fields under its single root.
        r.s.ecu.SetProfile(ProfileAT);
        r.look->RebuildInstruments(false);
        QTreeWidgetItem* sw = top(r.look->instrumentTree(), tio_AT__0xA);
        QVERIFY(sw);
        QCOMPARE(captions(sw).last(), GetCaption(tio_AT_R_s));
        r.look->RebuildLogFields(false);
        const QStringList fields = captions(r.look->logTree()->topLevelItem(0));
        QCOMPARE(fields.indexOf(GetCaption(tio_AT_R_s)),
                 fields.indexOf(GetCaption(tio_AT_N_s)) + 1);
        QCOMPARE(fields.size(), 28);
    }

    void dragPayloadIsKind() {
        Rig r;
        r.look->RebuildInstruments(false);
        QTreeWidget* t = r.look->instrumentTree();
        QTreeWidgetItem* item = t->topLevelItem(0);
        // A drag asks the tree's model for the payload, which asks the tree for it.
        std::unique_ptr<QMimeData> m(t->model()->mimeData({t->model()->index(0, 0)}));
        QVERIFY(m);
        QCOMPARE(m->data(InstrumentTree::mimeType()), QByteArray::number(int(tio_CAS_Pos)));
        r.look->instrumentTree()->setCurrentItem(item);
        // Adding the current item must hand exactly that one kind to the board's AddPanelAtCentre.
        r.look->AddSelectedInstrument();
        QCOMPARE(r.board.added, QList<int>{tio_CAS_Pos});
    }

    void ticksSurviveRestart() {
        Rig r;
        // The system folder must exist, or log.ini cannot be written when the browser is freed.
        QDir().mkpath(r.sys());
        r.look->RebuildLogFields(false);
        QTreeWidget* t = r.look->logTree();
        QTreeWidgetItem* root = t->topLevelItem(0);
        // The node count is the root plus its children, so the field list is one level deep.
        QCOMPARE(r.look->LogFieldNodeCount(), 1 + root->childCount());
        QTreeWidgetItem* battery = nullptr;
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(0) == GetCaption(tio_Battery_Voltage))
                battery = root->child(i);
        QVERIFY(battery);
        t->setFocus();
        t->setCurrentItem(root);
        QTest::keyClick(t, Qt::Key_Space); // the root never toggles
        t->setCurrentItem(battery);
        // With Ctrl held, Space must leave LogChosen unchanged. The plain Space that follows is
        // the one that ticks.
        QTest::keyClick(t, Qt::Key_Space, Qt::ControlModifier); // not with Ctrl
        QVERIFY(!r.s.ecu.Item(tio_Battery_Voltage)->LogChosen);
        QTest::keyClick(t, Qt::Key_Space);
        QVERIFY(r.s.ecu.Item(tio_Battery_Voltage)->LogChosen);
        QCOMPARE(battery->checkState(0), Qt::Checked);

        r.restart(); // log.ini written when the browser is freed
        // LogChosen is cleared by hand before the rebuild, so the tick seen afterwards can only
        // have come from log.ini.
        r.s.ecu.Item(tio_Battery_Voltage)->LogChosen = false;
        r.look->RebuildLogFields(false);
        QVERIFY(r.s.ecu.Item(tio_Battery_Voltage)->LogChosen);
        QCOMPARE(r.s.ecu.Item(tio_Battery_Voltage)->CsvType, QStringLiteral("&"));
        kamet::XmlAppStorage ini(QStringLiteral("log"));
        // A fresh storage object reads the file, proving the tick reached disk and not just
        // memory.
        QVERIFY(ini.loadFile(r.sys() + QStringLiteral("log.ini")));
        QVERIFY(ini.readBoolean(QStringLiteral("log\\field\\set\\8"), false));
    }

    // What the ticks show is what is recorded: the box, LogChosen, log.ini and the CSV header
    // agree after each gesture, made as the window system delivers it (press, release, and for
    // a double-click a second press that Qt turns into the double-click).
    void logTicksAgree_data() {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("toggles");
        // Each row pairs a gesture with whether it must flip the field's choice.
        QTest::newRow("click on the box") << QStringLiteral("box") << true;
        // Two clicks on the box toggle twice, so the choice ends where it began.
        QTest::newRow("double-click on the box: two clicks") << QStringLiteral("box2") << false;
        QTest::newRow("double-click on the caption") << QStringLiteral("caption2") << true;
        QTest::newRow("click on the caption selects only") << QStringLiteral("caption") << false;
        QTest::newRow("space") << QStringLiteral("space") << true;
    }
    void logTicksAgree() {
        QFETCH(QString, gesture);
        QFETCH(bool, toggles);
        Rig r;
        QDir().mkpath(r.sys());
        {
            // The tachometer was chosen in an earlier run; the battery was not.
            kamet::XmlAppStorage ini(QStringLiteral("log"));
            // Stores the tachometer as chosen, standing for an earlier run. The restart that
            // follows makes a new browser that reads it.
            ini.writeBoolean(QStringLiteral("log\\field\\set\\1"), true);
            QVERIFY(ini.saveFile(r.sys() + QStringLiteral("log.ini")));
        }
        r.restart();
        // Supporting every kind from 1 up lists all log fields, so the tree holds more than the
        // two nodes under test.
        for (int k = 1; k < KindCount; ++k)
            r.s.ecu.SetSupported(r.s.ecu.Item(TTypeIOPanel(k)), true);
        r.look->RebuildLogFields(false);
        r.look->resize(320, 700);
        r.look->ShowPage(QStringLiteral("Протокол"));
        r.look->show();
        // Waiting for exposure gives the tree real geometry, without which checkBoxRect and
        // visualItemRect would not match the screen.
        QVERIFY(QTest::qWaitForWindowExposed(r.look.get()));
        // checkBoxRect belongs to LogFieldTree, not QTreeWidget, hence the cast.
        auto* t = static_cast<LogFieldTree*>(r.look->logTree());
        QTreeWidgetItem* root = t->topLevelItem(0);
        QWindow* window = r.look->windowHandle();
        QVERIFY(window);

        // The tachometer starts ticked from log.ini and the battery unticked, so each gesture is
        // tried from both states.
        for (TTypeIOPanel kind : {tio_CAS_Pos, tio_Battery_Voltage}) {
            QTreeWidgetItem* node = child(root, kind);
            QVERIFY(node);
            const bool before = r.s.ecu.Item(kind)->LogChosen;
            QCOMPARE(node->checkState(0) == Qt::Checked, before);
            const QRect box = t->checkBoxRect(node);
            const QRect row = t->visualItemRect(node);
            // If the box were empty or outside its row, the clicks below would land somewhere
            // else.
            QVERIFY(box.isValid() && row.contains(box));
            const QPoint onBox = inWindow(t, box.center());
            // A point 30 pixels past the box's right edge, at the row's mid height, stands for the
            // caption.
            const QPoint onCaption = inWindow(t, QPoint(box.right() + 30, row.center().y()));
            if (gesture == QLatin1String("box")) {
                QTest::mouseClick(window, Qt::LeftButton, {}, onBox);
            } else if (gesture == QLatin1String("box2")) {
                QTest::mouseDClick(window, Qt::LeftButton, {}, onBox);
            } else if (gesture == QLatin1String("caption2")) {
                QTest::mouseDClick(window, Qt::LeftButton, {}, onCaption);
            } else if (gesture == QLatin1String("caption")) {
                QTest::mouseClick(window, Qt::LeftButton, {}, onCaption);
            } else {
                // Space only reaches the node once the tree has focus and the node is current.
                t->setFocus();
                t->setCurrentItem(node);
                QTest::keyClick(t, Qt::Key_Space);
            }
            // Let a second press turn into the next gesture's click, not this one's double.
            QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
            // The expected value is the XOR of `before` and `toggles`. For example, the ticked
            // tachometer under "box" goes from true to false, while under "box2" it stays true.
            QCOMPARE(r.s.ecu.Item(kind)->LogChosen, before != toggles);
        }

        // Screen and choice agree on every node.
        QStringList ticked;
        // Walks every child, checking that the box agrees with LogChosen, and collects ticked
        // captions in tree order for the header check.
        for (int i = 0; i < root->childCount(); ++i) {
            QTreeWidgetItem* n = root->child(i);
            const auto kind = TTypeIOPanel(n->data(0, Tf_look::KindRole).toInt());
            QCOMPARE(n->checkState(0) == Qt::Checked, r.s.ecu.Item(kind)->LogChosen);
            if (n->checkState(0) == Qt::Checked) ticked << n->text(0);
        }
        // The CSV header holds exactly the ticked fields, in tree order.
        const QString csv = r.dir.path() + QStringLiteral("/log.csv");
        // One recorded row is enough to produce a saved file with a header line. The header is
        // built from the browser's LogFieldKinds.
        kamet::LogRecorder rec(r.s);
        rec.prepareFromFields(r.look->LogFieldKinds(), csv);
        rec.startClock();
        rec.appendRow();
        QVERIFY(rec.save(kamet::LogSeparators{}));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString header = kamet::fromCp1251(f.readLine()).trimmed();
        // For example, if only the battery were ticked, the header would be "Таймер;" followed by
        // the battery's caption.
        QCOMPARE(header, (QStringList{QStringLiteral("Таймер")} + ticked).join(QLatin1Char(';')));
        // And log.ini, written when the browser is freed, holds the same choice.
        const bool batteryShown = child(root, tio_Battery_Voltage)->checkState(0) == Qt::Checked;
        const bool rpmShown = child(root, tio_CAS_Pos)->checkState(0) == Qt::Checked;
        // Freeing the browser writes log.ini, so the file is read only after this.
        r.look.reset();
        kamet::XmlAppStorage ini(QStringLiteral("log"));
        QVERIFY(ini.loadFile(r.sys() + QStringLiteral("log.ini")));
        QCOMPARE(ini.readBoolean(QStringLiteral("log\\field\\set\\8"), false), batteryShown);
        QCOMPARE(ini.readBoolean(QStringLiteral("log\\field\\set\\1"), false), rpmShown);
    }

    // The box the mouse is tested on is the box the user sees: its pixels change with the tick.
    void logTickBoxIsWhereItIsDrawn() {
        Rig r;
        r.look->RebuildLogFields(false);
        r.look->resize(320, 700);
        r.look->ShowPage(QStringLiteral("Протокол"));
        r.look->show();
        QVERIFY(QTest::qWaitForWindowExposed(r.look.get()));
        auto* t = static_cast<LogFieldTree*>(r.look->logTree());
        // Any field node serves here; the fourth child of the root is used.
        QTreeWidgetItem* node = t->topLevelItem(0)->child(3);
        const QRect box = t->checkBoxRect(node);
        const QImage off = t->viewport()->grab(box).toImage();
        // Toggling must change the pixels inside the rectangle the mouse code tests against,
        // proving the drawn box and the hit box coincide.
        r.look->ToggleLogField(node);
        const QImage on = t->viewport()->grab(box).toImage();
        QVERIFY(off != on);
    }

    // The scheme list marks exactly one scheme, as radio buttons do; a click on the marked one
    // keeps it, a click on another moves the mark and loads that scheme.
    void schemeListMarksOne() {
        Rig r;
        r.scheme("system/scheme_def/a.ipa", "Supplied A");
        r.scheme("system/scheme_def/b.ipa", "Supplied B");
        // Set before the rebuild, so the rebuilt list marks a.ipa and the board loads it.
        r.look->SetCurrentScheme(QStringLiteral("a.ipa"));
        r.look->RebuildSchemes();
        r.look->resize(320, 700);
        r.look->show();
        QVERIFY(QTest::qWaitForWindowExposed(r.look.get()));
        QTreeWidget* t = r.look->schemeTree();
        QWindow* window = r.look->windowHandle();
        // Computes the check indicator the way the style places it for a checkable view item, then
        // maps its centre into window coordinates.
        auto boxOf = [t](QTreeWidgetItem* item) {
            QStyleOptionViewItem opt;
            opt.initFrom(t);
            opt.rect = t->visualItemRect(item);
            opt.features |= QStyleOptionViewItem::HasCheckIndicator;
            return inWindow(t, t->style()
                                   ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, t)
                                   .center());
        };
        QTreeWidgetItem* a = t->topLevelItem(0);
        QTreeWidgetItem* b = t->topLevelItem(1);
        QCOMPARE(a->checkState(0), Qt::Checked);
        // Baseline load count, so the click on the marked scheme can be shown to load nothing.
        const int loads = r.board.loaded.size();
        QTest::mouseClick(window, Qt::LeftButton, {}, boxOf(a));
        QCOMPARE(a->checkState(0), Qt::Checked);
        QCOMPARE(checkedCount(t), 1);
        QCOMPARE(r.board.loaded.size(), loads); // nothing reloaded
        // Spacing the clicks past the double-click interval keeps the second click from merging
        // with the first into a double-click.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        QTest::mouseClick(window, Qt::LeftButton, {}, boxOf(b));
        QCOMPARE(b->checkState(0), Qt::Checked);
        QCOMPARE(checkedCount(t), 1);
        QVERIFY(r.board.loaded.last().endsWith(QStringLiteral("b.ipa")));
        QCOMPARE(r.look->SchemeSetting(), QStringLiteral("b.ipa"));
    }

    void schemeChoice() {
        Rig r;
        r.scheme("system/scheme_def/a.ipa", "Supplied A");
        r.scheme("system/scheme_def/b.ipa", "Supplied B");
        r.scheme("users/scheme/b.ipa", "User B");
        r.scheme("system/scheme_test/t.ipa", "Test");
        // The upper-case name still matches b.ipa. The user's copy is listed first and loaded, and
        // the stored setting becomes "b.ipa".
        r.look->SetCurrentScheme(QStringLiteral("B.ipa"));
        r.look->RebuildSchemes();
        // User schemes come first, then supplied ones, then test schemes.
        QCOMPARE(topCaptions(r.look->schemeTree()),
                 (QStringList{"User B", "Supplied A", "Supplied B", "Test"}));
        QVERIFY(r.board.loaded.last().endsWith(QStringLiteral("users/scheme/b.ipa")));
        QCOMPARE(r.look->SchemeSetting(), QStringLiteral("b.ipa"));
        // A test scheme loads but is not remembered as the board's scheme.
        r.look->SelectScheme(r.dir.path() + QStringLiteral("/system/scheme_test/t.ipa"));
        QVERIFY(r.board.loaded.last().endsWith(QStringLiteral("t.ipa")));
        QCOMPARE(r.look->SchemeSetting(), QStringLiteral("b.ipa"));
        // An unknown name loads the first scheme and keeps the stored name.
        r.look->SelectScheme(QStringLiteral("gone.ipa"));
        QVERIFY(r.board.loaded.last().endsWith(QStringLiteral("users/scheme/b.ipa")));
        QCOMPARE(r.look->CurrentScheme(), QStringLiteral("gone.ipa"));
        // The user's check selects that scheme.
        r.look->schemeTree()->topLevelItem(1)->setCheckState(0, Qt::Checked);
        QVERIFY(r.board.loaded.last().endsWith(QStringLiteral("a.ipa")));
        QCOMPARE(r.look->SchemeSetting(), QStringLiteral("a.ipa"));
    }
};

QTEST_MAIN(TstLookWindow)
#include "tst_lookwindow.moc"
