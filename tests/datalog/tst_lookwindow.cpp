// The scheme and log-field browser: lists per profile and support, ticks kept across a restart,
// scheme choice by file name.

#include "protocol/session.h"
#include "shell/lookwindow.h"
#include "storage/xmlstorage.h"

#include <QDir>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct FakeBoard final : IBoardWindow {
    QWidget w;
    QStringList loaded;
    QList<int> added;
    QWidget* widget() override { return &w; }
    int Theme() const override { return 1; }
    void SetTheme(int) override {}
    void LoadSchemeFile(const QString& path) override { loaded << path; }
    void AddPanelAtCentre(int kind) override { added << kind; }
};

struct Rig {
    QTemporaryDir dir;
    KametSession s;
    FakeBoard board;
    std::unique_ptr<Tf_look> look;
    Rig() { restart(); }
    QString sys() const { return dir.path() + QStringLiteral("/system/"); }
    void restart() {
        look.reset();
        LookWindowHost h;
        h.board = [this]() -> IBoardWindow* { return &board; };
        h.systemDir = sys();
        h.userSchemeDir = dir.path() + QStringLiteral("/users/scheme/");
        h.userSchemeAtDir = dir.path() + QStringLiteral("/users/scheme_at/");
        look = std::make_unique<Tf_look>(s, std::move(h));
        s.proto.StartupDone = true;
    }
    void scheme(const QString& path, const QString& name) {
        kamet::XmlAppStorage x(QStringLiteral("scheme"));
        x.writeString(QStringLiteral("scheme\\options\\name"), name);
        QVERIFY(x.saveFile(dir.path() + QLatin1Char('/') + path));
    }
};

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

QTreeWidgetItem* top(QTreeWidget* t, TTypeIOPanel k) {
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        if (t->topLevelItem(i)->text(0) == GetCaption(k)) return t->topLevelItem(i);
    return nullptr;
}

} // namespace

class TstLookWindow : public QObject {
    Q_OBJECT
  private slots:
    void engineWithout0x1E() {
        Rig r;
        for (TTypeIOPanel k : {tio_CAS_Pos, tio_0x13, tio_0x1F})
            r.s.ecu.SetSupported(r.s.ecu.Item(k), true);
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
        QCOMPARE(topCaptions(t).first(), GetCaption(tio_CAS_Pos));
        r.s.ecu.SetSupported(r.s.ecu.Item(tio_0x1F), false);
        r.look->RebuildInstruments(true);
        QCOMPARE(top(r.look->instrumentTree(), tio_0x1E)->childCount(), 0);
    }

    void atLists() {
        Rig r;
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
        r.look->AddSelectedInstrument();
        QCOMPARE(r.board.added, QList<int>{tio_CAS_Pos});
    }

    void ticksSurviveRestart() {
        Rig r;
        QDir().mkpath(r.sys());
        r.look->RebuildLogFields(false);
        QTreeWidget* t = r.look->logTree();
        QTreeWidgetItem* root = t->topLevelItem(0);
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
        QTest::keyClick(t, Qt::Key_Space, Qt::ControlModifier); // not with Ctrl
        QVERIFY(!r.s.ecu.Item(tio_Battery_Voltage)->LogChosen);
        QTest::keyClick(t, Qt::Key_Space);
        QVERIFY(r.s.ecu.Item(tio_Battery_Voltage)->LogChosen);
        QCOMPARE(battery->checkState(0), Qt::Checked);

        r.restart(); // log.ini written when the browser is freed
        r.s.ecu.Item(tio_Battery_Voltage)->LogChosen = false;
        r.look->RebuildLogFields(false);
        QVERIFY(r.s.ecu.Item(tio_Battery_Voltage)->LogChosen);
        QCOMPARE(r.s.ecu.Item(tio_Battery_Voltage)->CsvType, QStringLiteral("&"));
        kamet::XmlAppStorage ini(QStringLiteral("log"));
        QVERIFY(ini.loadFile(r.sys() + QStringLiteral("log.ini")));
        QVERIFY(ini.readBoolean(QStringLiteral("log\\field\\set\\8"), false));
    }

    void schemeChoice() {
        Rig r;
        r.scheme("system/scheme_def/a.ipa", "Supplied A");
        r.scheme("system/scheme_def/b.ipa", "Supplied B");
        r.scheme("users/scheme/b.ipa", "User B");
        r.scheme("system/scheme_test/t.ipa", "Test");
        r.look->SetCurrentScheme(QStringLiteral("B.ipa"));
        r.look->RebuildSchemes();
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
