// The board window on its own, with a session on the test clock: scheme files in and out (the
// entries 0, 1, 3; widths 0 and missing; a chart channel the selector does not list; a round
// trip), what a run marks for streaming, the chart fed by the real frame processor (trim,
// reset, batched repaint), the 200 ms board pace and the max/min interval.

#include "board/boardchart.h"
#include "board/f_panel.h"
#include "board/gauge.h"
#include "protocol/session.h"
#include "storage/settings.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace kamet::board;

namespace {

QByteArray frame(const QList<int>& data) {
    QByteArray f;
    f.append(char(0xFF));
    f.append(char(data.size()));
    for (int b : data)
        f.append(char(b));
    return f;
}

struct Window {
    ManualTick clock{5000};
    KametSession s{&clock};
    // Frames as the ECU streams them: each Store carries the frame and the next frame's start,
    // which confirms it.
    bool startSent = false;
    QByteArray live(const QList<int>& data) {
        QByteArray f = frame(data);
        if (startSent) f.remove(0, 1);
        startSent = true;
        return f + char(0xFF);
    }
    QTemporaryDir dir;
    QMap<QString, QString> rows{
        {QString::fromLatin1(kamet::rows::MaxMinEnabled), QStringLiteral("True")},
        {QString::fromLatin1(kamet::rows::MaxMinInterval), QStringLiteral("15")}};
    QStringList messages;
    std::unique_ptr<Tf_panel> w;

    Window() {
        BoardHost host;
        host.systemDir = dir.path() + QStringLiteral("/system/");
        host.userSchemeDir = dir.path() + QStringLiteral("/users/scheme/");
        host.userSchemeAtDir = dir.path() + QStringLiteral("/users/scheme_at/");
        QDir().mkpath(host.systemDir);
        QFile::copy(QStringLiteral(KAMET_DATA_DIR "/colors.ini"),
                    host.systemDir + QStringLiteral("colors.ini"));
        host.rowText = [this](const QString& r) { return rows.value(r); };
        host.message = [this](const QString&, const QString& t) { messages << t; };
        w = std::make_unique<Tf_panel>(s, host);
        w->resize(800, 600);
        w->show();
    }
    QString write(const QString& name, const QByteArray& body) {
        const QString path = dir.path() + QLatin1Char('/') + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(body);
        return path;
    }
    void supportAll() {
        for (int i = 0; i < s.ecu.Count(); ++i)
            s.ecu.SetSupported(s.ecu.ItemAt(i), true);
    }
};

QByteArray schemeXml(const QByteArray& panels, const QByteArray& chart = {}) {
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<scheme>\r\n  <panels>\r\n" +
           panels + "  </panels>\r\n" + chart + "</scheme>\r\n";
}

QByteArray entry(int i, int type, int left, int top, const QByteArray& size) {
    return QByteArray("    <") + QByteArray::number(i) + ">\r\n      <type>" +
           QByteArray::number(type) + "</type>\r\n      <typeview>0</typeview>\r\n      <left>" +
           QByteArray::number(left) + "</left>\r\n      <top>" + QByteArray::number(top) +
           "</top>\r\n" + size + "    </" + QByteArray::number(i) + ">\r\n";
}

} // namespace

class TestBoardWindow : public QObject {
    Q_OBJECT
  private slots:
    void loadStopsAtGap();
    void loadSizes_data();
    void loadSizes();
    void unlistedChannelKindStaysUndefined();
    void saveRoundTrip();
    void saveFailureIsReported();
    void savingSuppliedSchemeSavesUsersCopy_data();
    void savingSuppliedSchemeSavesUsersCopy();
    void supplied_data();
    void supplied();
    void selectorsShowTheirCaptions();
    void addedPanelsNeverLandOnAnother();
    void changedBoardAsksBeforeItIsLeft_data();
    void changedBoardAsksBeforeItIsLeft();
    void markNeedsBindsChannels();
    void markNeedsUnsupportedGroup();
    void chartFedTrimmedAndReset();
    void chartTimeIsStreamTime();
    void cursorReadoutMatchesSamples();
    void pausedChartStandsStill();
    void labelsWholeAtAnySize_data();
    void labelsWholeAtAnySize();
    void perChannelScaleKeptInScheme();
    void powerBalanceScale();
    void boardPaceAndMaxMinInterval();
    void closedWindowIsNotFed();
    void themesRepaintBoardAndChart();
    void chartDrawnInThemes();
    void boardStates_data();
    void boardStates();
};

void TestBoardWindow::loadStopsAtGap() {
    Window t;
    const QByteArray size = "      <width>150</width>\r\n      <height>150</height>\r\n";
    const QString path =
        t.write(QStringLiteral("gap.ipa"), schemeXml(entry(0, tio_CAS_Pos, 10, 10, size) +
                                                     entry(1, tio_Vehicle_speed, 170, 10, size) +
                                                     entry(3, tio_Coolant_temp, 330, 10, size)));
    t.w->LoadSchemeFile(path);
    QCOMPARE(int(t.w->io_viewer->Panels().size()), 2);
    QCOMPARE(int(t.w->io_viewer->Panels()[1]->IOTypePanel()), int(tio_Vehicle_speed));
    QCOMPARE(t.w->io_viewer->Panels()[1]->pos(), QPoint(170, 10));
}

void TestBoardWindow::loadSizes_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("0 x 0 means 150")
        << int(tio_Battery_Voltage)
        << QByteArray("      <width>0</width>\r\n      <height>0</height>\r\n") << QSize(150, 150);
    QTest::newRow("missing: the minimum")
        << int(tio_Battery_Voltage) << QByteArray() << QSize(100, 100);
    QTest::newRow("-1: the minimum")
        << int(tio_CAS_Pos)
        << QByteArray("      <width>-1</width>\r\n      <height>-1</height>\r\n")
        << QSize(150, 150);
    QTest::newRow("garbage reads -1")
        << int(tio_CAS_Pos)
        << QByteArray("      <width>wide</width>\r\n      <height>300</height>\r\n")
        << QSize(150, 300);
    // Past the screen: the screen's size (-1 x -1 here), no gauge picture of gigabytes.
    QTest::newRow("larger than the screen")
        << int(tio_CAS_Pos)
        << QByteArray("      <width>2000000000</width>\r\n      <height>99999</height>\r\n")
        << QSize(-1, -1);
    QTest::newRow("too tall is cut")
        << int(tio_0x13) << QByteArray("      <width>160</width>\r\n      <height>900</height>\r\n")
        << QSize(160, 115);
}

void TestBoardWindow::loadSizes() {
    QFETCH(int, kind);
    QFETCH(QByteArray, size);
    QFETCH(QSize, expected);
    Window t;
    t.w->LoadSchemeFile(t.write(QStringLiteral("s.ipa"), schemeXml(entry(0, kind, 5, 6, size))));
    QCOMPARE(int(t.w->io_viewer->Panels().size()), 1);
    if (expected == QSize(-1, -1)) {
        QVERIFY(t.w->screen());
        expected = t.w->screen()->virtualSize();
    }
    QCOMPARE(t.w->io_viewer->Panels()[0]->size(), expected);
}

void TestBoardWindow::unlistedChannelKindStaysUndefined() {
    Window t;
    const QByteArray chart =
        "  <chart>\r\n    <channel1>\r\n      <type>1</type>\r\n    </channel1>\r\n"
        "    <channel2>\r\n      <type>49</type>\r\n    </channel2>\r\n"
        "    <visible>TRUE</visible>\r\n    <height>140</height>\r\n  </chart>\r\n";
    t.w->LoadSchemeFile(t.write(QStringLiteral("c.ipa"), schemeXml({}, chart)));
    QCOMPARE(t.w->SelectedKind(0), int(tio_CAS_Pos));
    QCOMPARE(t.w->SelectedKind(1), int(tio_None)); // an A/T kind on an engine board
    QCOMPARE(t.w->cb[1]->currentText(), QStringLiteral("<Не определено>"));
    QVERIFY(t.w->ChartShown());
    QVERIFY(t.w->act_plot_view->isChecked());
}

void TestBoardWindow::saveRoundTrip() {
    Window t;
    QDir().mkpath(t.dir.path() + QStringLiteral("/users/scheme"));
    const QString copy = t.dir.path() + QStringLiteral("/users/scheme/copy.ipa");
    QVERIFY(QFile::copy(QStringLiteral(KAMET_DATA_DIR "/scheme_def/scheme800x600.ipa"), copy));
    t.w->LoadSchemeFile(copy);
    QVERIFY(t.w->io_viewer->Panels().size() >= 10);
    // Rearranged by the user, then saved.
    TIOPanel* p0 = t.w->io_viewer->Panels()[0];
    p0->move(300, 400);
    p0->resize(260, 240);
    t.w->SelectChannelKind(4, tio_Battery_Voltage);
    struct Snap {
        int kind, view;
        QRect r;
        bool operator==(const Snap&) const = default;
    };
    auto snap = [](Tf_panel& w) {
        std::vector<Snap> v;
        for (TIOPanel* p : w.io_viewer->Panels())
            v.push_back({p->IOTypePanel(), p->TypeViewPanel(), p->geometry()});
        return v;
    };
    const auto edited = snap(*t.w);
    t.w->SaveSchemeFile();
    QVERIFY(t.messages.isEmpty());
    QFile f(copy);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    QVERIFY(bytes.startsWith("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<scheme>\r\n  "));
    QVERIFY(bytes.contains("<name>&#x")); // the Cyrillic name kept, as byte references

    Window u;
    u.w->LoadSchemeFile(copy);
    QVERIFY(snap(*u.w) == edited);
    QCOMPARE(u.w->SelectedKind(4), int(tio_Battery_Voltage));
    // Writing the unchanged board again gives the same bytes.
    u.w->SaveSchemeFile();
    QFile g(copy);
    QVERIFY(g.open(QIODevice::ReadOnly));
    QCOMPARE(g.readAll(), bytes);
}

void TestBoardWindow::saveFailureIsReported() {
    Window t;
    const QString blocker = t.write(QStringLiteral("file"), "x");
    t.w->LoadSchemeFile(blocker + QStringLiteral("/inside/s.ipa")); // a folder that cannot exist
    t.w->AddPanelAtCentre(tio_CAS_Pos);
    t.w->SaveSchemeFile();
    QCOMPARE(t.messages.size(), 1);
    QVERIFY(t.messages[0].startsWith(QStringLiteral("Не удалось")));
}

void TestBoardWindow::savingSuppliedSchemeSavesUsersCopy_data() {
    QTest::addColumn<QString>("supplied");
    QTest::addColumn<QString>("usersCopy");
    QTest::newRow("engine") << "system/scheme_def/scheme800x600.ipa"
                            << "users/scheme/scheme800x600.ipa";
    QTest::newRow("A/T") << "system/scheme_at/scheme_at800x600.ipa"
                         << "users/scheme_at/scheme_at800x600.ipa";
    QTest::newRow("active test") << "system/scheme_test/at_solenoid.ipa"
                                 << "users/scheme/at_solenoid.ipa";
    QTest::newRow("reached through ..") << "users/../system/scheme_def/scheme_compact.ipa"
                                        << "users/scheme/scheme_compact.ipa";
}

void TestBoardWindow::savingSuppliedSchemeSavesUsersCopy() {
    // "Сохранить панель" on a supplied scheme writes the user's copy of the same name and leaves
    // the supplied file as it was; saving again goes on writing the copy.
    QFETCH(QString, supplied);
    QFETCH(QString, usersCopy);
    Window t;
    const QString source = QFileInfo(supplied).path().section(QLatin1Char('/'), -1) +
                           QLatin1Char('/') + QFileInfo(supplied).fileName();
    const QString path = t.dir.filePath(supplied);
    QDir().mkpath(QFileInfo(path).path());
    QDir().mkpath(t.dir.filePath(QStringLiteral("users")));
    QVERIFY(QFile::copy(QStringLiteral(KAMET_DATA_DIR "/") + source, path));
    QFile in(path);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray before = in.readAll();
    in.close();

    t.w->LoadSchemeFile(path);
    QVERIFY(!t.w->io_viewer->Panels().empty());
    t.w->io_viewer->Panels()[0]->move(321, 456);
    t.w->SaveSchemeFile();
    QVERIFY2(t.messages.isEmpty(), qPrintable(t.messages.join('\n')));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(in.readAll(), before);
    in.close();
    const QString copy = t.dir.filePath(usersCopy);
    QCOMPARE(t.w->SchemePath(), copy);

    Window u;
    u.w->LoadSchemeFile(copy);
    QVERIFY(!u.w->io_viewer->Panels().empty());
    QCOMPARE(u.w->io_viewer->Panels()[0]->pos(), QPoint(321, 456));

    t.w->io_viewer->Panels()[0]->move(11, 22);
    t.w->SaveSchemeFile();
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(in.readAll(), before);
    Window v;
    v.w->LoadSchemeFile(copy);
    QCOMPARE(v.w->io_viewer->Panels()[0]->pos(), QPoint(11, 22));
}

void TestBoardWindow::supplied_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("profile");
    QDir def(QStringLiteral(KAMET_DATA_DIR "/scheme_def"));
    for (const QString& f : def.entryList({QStringLiteral("*.ipa")}))
        QTest::newRow(qPrintable(f)) << def.filePath(f) << int(ProfileDefault);
    QDir at(QStringLiteral(KAMET_DATA_DIR "/scheme_at"));
    for (const QString& f : at.entryList({QStringLiteral("*.ipa")}))
        QTest::newRow(qPrintable(f)) << at.filePath(f) << int(ProfileAT);
    QDir test(QStringLiteral(KAMET_DATA_DIR "/scheme_test"));
    for (const QString& f : test.entryList({QStringLiteral("*.ipa")}))
        QTest::newRow(qPrintable(f)) << test.filePath(f) << int(ProfileDefault);
}

void TestBoardWindow::supplied() {
    // Every supplied scheme loads whole: panels of its profile that do not overlap.
    QFETCH(QString, file);
    QFETCH(int, profile);
    Window t;
    t.s.ecu.SetProfile(uint8_t(profile));
    t.w->BuildKindMenu();
    t.w->LoadSchemeFile(file);
    const auto& panels = t.w->io_viewer->Panels();
    QVERIFY(panels.size() >= (file.contains(QStringLiteral("scheme_test")) ? 1u : 3u));
    QVERIFY(!t.w->io_viewer->IOActive()); // design mode: the tool buttons take their room
    for (size_t i = 0; i < panels.size(); ++i) {
        QVERIFY(ListedItem(t.s.ecu, panels[i]->IOTypePanel()));
        // Every caption is shown whole, none cut to "Расход в ч…".
        QVERIFY2(panels[i]->HeadTextWhole(),
                 qPrintable(QStringLiteral("\"%1\" in %2 px")
                                .arg(panels[i]->HeadText())
                                .arg(panels[i]->HeadTextRect().width())));
        for (size_t j = i + 1; j < panels.size(); ++j)
            QVERIFY2(!panels[i]->geometry().intersects(panels[j]->geometry()),
                     qPrintable(QStringLiteral("%1 overlaps %2").arg(i).arg(j)));
    }
    const QString folder = QDir::currentPath() + QStringLiteral("/tst_boardwindow_png/");
    QDir().mkpath(folder);
    QVERIFY(t.w->grab().save(folder + QFileInfo(file).completeBaseName() + QStringLiteral(".png")));
}

void TestBoardWindow::selectorsShowTheirCaptions() {
    Window t;
    t.w->BuildKindMenu();
    t.w->SetChartShown(true);
    QCoreApplication::processEvents();
    for (QComboBox* c : t.w->cb) {
        QCOMPARE(c->currentText(), QStringLiteral("<Не определено>"));
        QStyleOptionComboBox o;
        o.initFrom(c);
        o.currentText = c->currentText();
        const QRect field =
            c->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, c);
        QVERIFY2(c->fontMetrics().horizontalAdvance(c->currentText()) <= field.width(),
                 qPrintable(QStringLiteral("%1 px of text in a %2 px field")
                                .arg(c->fontMetrics().horizontalAdvance(c->currentText()))
                                .arg(field.width())));
        // The list shows the longest caption whole.
        int widest = 0;
        for (int i = 0; i < c->count(); ++i)
            widest = std::max(widest, c->fontMetrics().horizontalAdvance(c->itemText(i)));
        QVERIFY(c->view()->minimumWidth() > widest);
    }
}

// The quick-add buttons, "Добавить" and the browser all add at the middle of the board: each
// new panel steps down and right until it covers no other, and a drop exactly on a panel's
// corner steps aside.
void TestBoardWindow::addedPanelsNeverLandOnAnother() {
    Window t;
    t.w->BuildKindMenu();
    t.w->SetChartShown(false);
    t.w->resize(1400, 1200);
    QCoreApplication::processEvents();
    TIOItemViewer* v = t.w->io_viewer;
    for (int i = 0; i < 4; ++i)
        t.w->AddPanelAtCentre(i % 2 ? tio_Coolant_temp : tio_Battery_Voltage);
    const auto& panels = v->Panels();
    QCOMPARE(panels.size(), size_t(4));
    for (size_t i = 0; i < panels.size(); ++i)
        for (size_t j = i + 1; j < panels.size(); ++j) {
            QVERIFY2(panels[i]->pos() != panels[j]->pos(), qPrintable(QString::number(j)));
            QVERIFY2(!panels[i]->geometry().intersects(panels[j]->geometry()),
                     qPrintable(QStringLiteral("%1 covers %2").arg(j).arg(i)));
            // Each went down and right of the one before.
            QVERIFY(panels[j]->x() > panels[i]->x() && panels[j]->y() > panels[i]->y());
        }
    // A full view: the panels then cascade, never on another's corner.
    for (int i = 0; i < 8; ++i)
        t.w->AddPanelAtCentre(tio_CAS_Pos);
    for (size_t i = 0; i < panels.size(); ++i)
        for (size_t j = i + 1; j < panels.size(); ++j)
            QVERIFY((panels[i]->pos() - panels[j]->pos()).manhattanLength() >=
                    TIOItemViewer::kCascadeStep);
    TIOPanel* dropped = v->DropKind(tio_Vehicle_speed, panels.front()->pos());
    QVERIFY(dropped);
    QVERIFY(dropped->pos() != panels.front()->pos());
    QVERIFY(dropped->x() > panels.front()->x() && dropped->y() > panels.front()->y());
    QVERIFY(t.w->Modified());
}

void TestBoardWindow::changedBoardAsksBeforeItIsLeft_data() {
    QTest::addColumn<int>("answer"); // 0 Да, 1 Нет, 2 Отмена
    QTest::newRow("Да saves") << 0;
    QTest::newRow("Нет drops") << 1;
    QTest::newRow("Отмена stays") << 2;
}

void TestBoardWindow::changedBoardAsksBeforeItIsLeft() {
    QFETCH(int, answer);
    Window t;
    QStringList asked;
    BoardHost host;
    host.systemDir = t.dir.path() + QStringLiteral("/system/");
    host.rowText = [&t](const QString& r) { return t.rows.value(r); };
    host.askYesNoCancel = [&](const QString& caption, const QString&) {
        asked << caption;
        return answer;
    };
    t.w = std::make_unique<Tf_panel>(t.s, host);
    t.w->BuildKindMenu();
    const QString file =
        t.write(QStringLiteral("s.ipa"), schemeXml(entry(0, tio_CAS_Pos, 5, 5, "")));
    t.w->LoadSchemeFile(file);
    QVERIFY(!t.w->Modified());
    QVERIFY(t.w->ConfirmLeaveScheme()); // nothing changed: no question
    QVERIFY(asked.isEmpty());

    t.w->AddPanelAtCentre(tio_Coolant_temp);
    QVERIFY(t.w->Modified());
    QCOMPARE(t.w->ConfirmLeaveScheme(), answer != 2);
    QCOMPARE(asked, QStringList{QStringLiteral("Сохранить панель?")});
    QCOMPARE(t.w->Modified(), answer == 2);
    Window again;
    again.w->BuildKindMenu();
    again.w->LoadSchemeFile(file);
    QCOMPARE(again.w->io_viewer->Panels().size(), size_t(answer == 0 ? 2 : 1));

    // Moving a panel with the mouse and retyping one count as changes too.
    t.w->LoadSchemeFile(file);
    QVERIFY(!t.w->Modified());
    TIOPanel* p = t.w->io_viewer->Panels().front();
    QTest::mousePress(p, Qt::LeftButton, {}, QPoint(40, 60));
    QMouseEvent move(QEvent::MouseMove, QPointF(80, 90), QPointF(p->mapToGlobal(QPoint(80, 90))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(p, &move);
    QTest::mouseRelease(p, Qt::LeftButton, {}, QPoint(80, 90));
    QVERIFY(t.w->Modified());
    t.w->LoadSchemeFile(file);
    t.w->io_viewer->SetMenuPanel(t.w->io_viewer->Panels().front());
    t.w->io_viewer->KindChosen(tio_Vehicle_speed);
    QVERIFY(t.w->Modified());
}

void TestBoardWindow::markNeedsBindsChannels() {
    Window t;
    t.supportAll();
    t.s.ecu.SetSupported(t.s.ecu.Item(tio_Exhaust_Gas_Temp), false);
    t.w->AddPanelAtCentre(tio_Vehicle_speed);
    t.w->AddPanelAtCentre(tio_Exhaust_Gas_Temp);
    t.w->AddPanelAtCentre(tio_calc_Fuel100);
    t.w->SelectChannelKind(0, tio_Battery_Voltage); // on no panel
    t.w->SelectChannelKind(1, tio_None);
    t.w->SelectChannelKind(2, tio_Exhaust_Gas_Temp); // not supported
    t.s.ecu.ResetSelection();
    t.w->MarkNeeds();
    TECU& e = t.s.ecu;
    QVERIFY(e.Item(tio_Battery_Voltage)->Selected);
    QVERIFY(e.Item(tio_Vehicle_speed)->Selected && e.Item(tio_Vehicle_speed)->OnBoard);
    QVERIFY(e.Item(tio_CAS_Pos)->Selected && e.Item(tio_Injection_Time_LH)->Selected);
    QVERIFY(!e.Item(tio_Exhaust_Gas_Temp)->Selected);
    QCOMPARE(t.w->BoundCount, 1);
    QCOMPARE(int(t.w->Channels[0].Kind), int(tio_Battery_Voltage));
    QCOMPARE(int(t.w->Channels[1].Kind), int(tio_None));
    QCOMPARE(int(t.w->Channels[2].Kind), int(tio_None));
    QVERIFY(!t.w->Shape[1]->isVisibleTo(t.w.get()));
    QVERIFY(!t.w->Shape[2]->isVisibleTo(t.w.get()));
    const auto& p = t.w->io_viewer->Panels();
    QVERIFY(p[0]->HasData);
    QVERIFY(!p[1]->HasData && !p[1]->PanelSupported);
    // Too many registers: the surplus is deselected in catalogue order.
    t.s.proto.StreamCapacity = 2;
    t.w->EnforceRegisterLimit();
    int regs = 0;
    for (int i = 0; i < e.Count(); ++i) {
        TECUItem* it = e.ItemAt(i);
        if (e.InProfile(i) && it->Supported && it->Selected)
            regs += (it->Register1 || it->Kind == tio_CAS_Pos) + (it->Register2 != 0);
    }
    QVERIFY(regs <= 2);
}

void TestBoardWindow::markNeedsUnsupportedGroup() {
    Window t;
    t.supportAll();
    t.s.ecu.SetSupported(t.s.ecu.Item(tio_0x1E), false);
    t.s.ecu.SetSupported(t.s.ecu.Item(tio_0x1F), false);
    t.w->AddPanelAtCentre(tio_0x1E);
    t.w->AddPanelAtCentre(tio_0x13);
    t.w->MarkNeeds();
    t.w->StartDisplay();
    const auto& p = t.w->io_viewer->Panels();
    QCOMPARE(p[0]->PanelText(), QStringLiteral("Не поддерживается"));
    QVERIFY(p[1]->PanelText().isEmpty());
    QVERIFY(t.s.ecu.Item(tio_0x13)->Selected);
    t.w->StopDisplay();
    QVERIFY(p[0]->PanelText().isEmpty());
}

void TestBoardWindow::chartFedTrimmedAndReset() {
    Window t;
    t.supportAll();
    t.w->SelectChannelKind(0, tio_Vehicle_speed);
    t.w->SelectChannelKind(1, tio_Coolant_temp);
    t.w->SetChartShown(true);
    t.w->MarkNeeds();
    QCOMPARE(t.w->BoundCount, 2);
    t.s.frames.ResetFrameLayout();
    t.s.frames.FrameMap[1] = 0x0B;
    t.s.frames.FrameMap[2] = 0x08;
    t.s.frames.FrameLength = 2;
    t.s.ecu.State = sst_Streaming;
    t.w->StartDisplay();
    QVERIFY(t.w->io_viewer->IOActive());
    t.w->chartFeed().CancelResetRequest();

    // Nothing reaches the chart widget until a repaint batch is due. A frame every 25 ms.
    t.s.ring.append(t.live({3, 100}));
    QCOMPARE(t.w->plot->pointCount(0), 1);
    const int flushes = t.w->plot->flushCount();
    for (int k = 0; k < 899; ++k) {
        t.clock.advance(25);
        t.s.ring.append(t.live({k % 6, 100})); // speeds a car can go through
    }
    QCOMPARE(t.w->plot->pointCount(0), 900);
    QCOMPARE(t.w->plot->pointCount(1), 900);
    t.clock.advance(25);
    t.s.ring.append(t.live({5, 100}));
    QCOMPARE(t.w->plot->pointCount(0), 651); // 250 oldest dropped, then the new point
    QCOMPARE(t.w->plot->points(0).first().x(), 250 * 0.025); // seconds from the first frame
    QCOMPARE(t.w->plot->points(0).last().y(), 10.0);         // 5 * 2 km/h
    // The monitor tab is not shown (no main window): the chart was never repainted.
    QCOMPARE(t.w->plot->flushCount(), flushes);
    t.w->plot->flush();
    // Smooth scrolling shows about the time of the last 200 samples (here 5 s), and only the
    // points from the one at the left edge on are given to the drawing.
    QVERIFY(t.w->actPlotTracking->isChecked());
    QCOMPARE(t.w->plot->xRange().max, 900 * 0.025);
    QCOMPARE(t.w->plot->xRange().max - t.w->plot->xRange().min, 5.0);
    const QList<QPointF>& shown = t.w->plot->shownPoints(0);
    QVERIFY(shown.first().x() <= t.w->plot->xRange().min);
    QVERIFY(shown[1].x() > t.w->plot->xRange().min);
    QCOMPARE(shown.last(), t.w->plot->points(0).last());
    t.w->actPlotTracking->trigger();
    t.clock.advance(25);
    t.s.ring.append(t.live({6, 100}));
    t.w->plot->flush();
    QCOMPARE(t.w->plot->seriesPointCount(0), 652);
    QCOMPARE(t.w->plot->xRange().min, 250 * 0.025);

    // "Обновить" only asks; the next frame resets before its point is added.
    t.w->btn_plot_reset->click();
    QVERIFY(t.w->chartFeed().ResetRequested());
    t.clock.advance(25);
    t.s.ring.append(t.live({7, 100}));
    QVERIFY(!t.w->chartFeed().ResetRequested());
    QCOMPARE(t.w->plot->pointCount(0), 1);
    // The count of samples starts again; the run's time goes on.
    QCOMPARE(t.w->plot->points(0).first().x(), 902 * 0.025);
    QCOMPARE(t.w->chartFeed().Sample(), 1u);
}

namespace {

// A window streaming speed and coolant onto channels 1 and 2, the first frame at the origin.
void startSpeedAndCoolant(Window& t) {
    t.supportAll();
    t.w->SelectChannelKind(0, tio_Vehicle_speed);
    t.w->SelectChannelKind(1, tio_Coolant_temp);
    t.w->SetChartShown(true);
    t.w->MarkNeeds();
    t.s.frames.ResetFrameLayout();
    t.s.frames.FrameMap[1] = 0x0B;
    t.s.frames.FrameMap[2] = 0x08;
    t.s.frames.FrameLength = 2;
    t.s.ecu.State = sst_Streaming;
    t.w->StartDisplay();
    t.w->chartFeed().CancelResetRequest();
}

} // namespace

// The X axis is the stream's time, not the count of frames: an uneven stream (a pause of two
// seconds in it) is drawn where its frames came.
void TestBoardWindow::chartTimeIsStreamTime() {
    Window t;
    startSpeedAndCoolant(t);
    const QList<uint32_t> gaps{0, 40, 40, 2000, 40, 1500};
    QList<double> expected;
    uint32_t at = 0;
    for (uint32_t gap : gaps) {
        t.clock.advance(gap);
        at += gap;
        expected << at / 1000.0;
        t.s.ring.append(t.live({10, 140}));
    }
    QCOMPARE(t.w->plot->pointCount(0), int(gaps.size()));
    for (int k = 0; k < int(gaps.size()); ++k)
        QCOMPARE(t.w->plot->points(0)[k].x(), expected[k]);
    QCOMPARE(t.w->chartFeed().Sample(), uint32_t(gaps.size()));
    // A new run counts from its own first frame.
    t.w->StopDisplay();
    t.w->StartDisplay();
    t.w->chartFeed().CancelResetRequest();
    t.clock.advance(5000);
    t.s.ring.append(t.live({11, 140}));
    QCOMPARE(t.w->plot->points(0).last().x(), 0.0);
    // The time axis says so: labels in seconds and the unit in the corner. Twenty frames a
    // second: the axis spans the ten seconds 200 of them take.
    for (int k = 0; k < 20; ++k) {
        t.clock.advance(50);
        t.s.ring.append(t.live({12, 140}));
    }
    t.w->plot->flush();
    t.w->plot->grab();
    QStringList texts;
    for (const auto& d : t.w->plot->drawnTexts())
        texts << d.text;
    QVERIFY2(texts.contains(QStringLiteral("с")), qPrintable(texts.join('|')));
    QCOMPARE(t.w->plot->xRange().min, 0.0);
    QCOMPARE(t.w->plot->xRange().max, 10.0);
    QVERIFY2(texts.contains(QStringLiteral("0")) && texts.contains(QStringLiteral("10")),
             qPrintable(texts.join('|')));
    // The legend names each line with its unit.
    QVERIFY2(texts.contains(QStringLiteral("Скорость, км/ч")), qPrintable(texts.join('|')));
    QVERIFY2(texts.contains(QStringLiteral("Вода t, °C")), qPrintable(texts.join('|')));
}

// The read-out under the mouse gives the time there and, per line, the sample drawn nearest to
// it, with its unit: what the stream carried at that moment.
void TestBoardWindow::cursorReadoutMatchesSamples() {
    Window t;
    startSpeedAndCoolant(t);
    t.w->resize(1000, 600);
    // Twenty frames a second for three seconds.
    QList<std::pair<int, int>> bytes; // speed, coolant
    for (int k = 0; k < 60; ++k) {
        // Steps a car can make in 50 ms, or the frame is not believed.
        bytes.append({20 + std::abs(k % 20 - 10), 100 + k / 10});
        t.clock.advance(50);
        t.s.ring.append(t.live({bytes.last().first, bytes.last().second}));
    }
    t.w->plot->flush();
    QCoreApplication::processEvents();
    t.w->plot->grab(); // lays out the plot
    BoardChart& plot = *t.w->plot;
    QVERIFY(plot.plotRect().width() > 300);
    for (int k : {0, 7, 23, 42, 59}) {
        const double time = plot.points(0)[k].x();
        QCOMPARE(time, k * 0.05);
        const int x = qRound(plot.pixelOf(time));
        QTest::mouseMove(&plot, QPoint(x, plot.plotRect().center().y()));
        const BoardChart::Readout r = plot.cursorReadout();
        QVERIFY(r.valid);
        QVERIFY(std::abs(r.time - time) < 0.02);
        QVERIFY(r.has[0] && r.has[1]);
        QCOMPARE(r.sampleTime[0], time);
        const int speed = bytes[k].first * 2, coolant = bytes[k].second - 50;
        QCOMPARE(r.value[0], double(speed));
        QCOMPARE(r.value[1], double(coolant));
        QCOMPARE(r.lines.at(1), QStringLiteral("Скорость: %1 км/ч").arg(speed));
        QCOMPARE(r.lines.at(2), QStringLiteral("Вода t: %1 °C").arg(coolant));
    }
    // Off the plot: nothing to read.
    QVERIFY(!plot.readoutAt(0).valid);
}

// Paused, the chart stands still while frames (and whatever else feeds on them) go on; resuming
// shows the live end at once.
void TestBoardWindow::pausedChartStandsStill() {
    Window t;
    startSpeedAndCoolant(t);
    for (int k = 0; k < 50; ++k) {
        t.clock.advance(25);
        t.s.ring.append(t.live({20 + std::abs(k % 20 - 10), 140}));
    }
    t.w->plot->flush();
    QVERIFY(!t.w->actPlotPause->isChecked());
    t.w->btn_plot_pause->click();
    QVERIFY(t.w->actPlotPause->isChecked());
    QVERIFY(t.w->plot->paused());
    const QList<QPointF> frozen = t.w->plot->shownPoints(0);
    const QImage before = t.w->plot->grab().toImage();
    for (int k = 0; k < 1000; ++k) { // past a trim, too
        t.clock.advance(25);
        t.s.ring.append(t.live({20 + std::abs((50 + k) % 20 - 10), 140}));
        if (k % 3 == 0) t.w->plot->flush();
    }
    QCOMPARE(t.w->chartFeed().Sample(), 1050u);
    QCOMPARE(t.w->plot->shownPoints(0), frozen);
    QCOMPARE(t.w->plot->grab().toImage(), before);
    t.w->btn_plot_pause->click();
    QVERIFY(!t.w->plot->paused());
    QCOMPARE(t.w->plot->shownPoints(0).last(), t.w->plot->points(0).last());
    // A new run never starts paused.
    t.w->actPlotPause->trigger();
    t.w->StopDisplay();
    t.w->StartDisplay();
    QVERIFY(!t.w->plot->paused());
}

void TestBoardWindow::labelsWholeAtAnySize_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("perChannel");
    QTest::addColumn<bool>("expectLabels");
    for (bool per : {false, true}) {
        const char* m = per ? " per line" : " shared";
        QTest::newRow(QByteArray("minimum").append(m)) << QSize(60, 40) << per << false;
        QTest::newRow(QByteArray("tiny").append(m)) << QSize(110, 60) << per << false;
        QTest::newRow(QByteArray("narrow").append(m)) << QSize(180, 173) << per << false;
        QTest::newRow(QByteArray("low").append(m)) << QSize(700, 70) << per << false;
        QTest::newRow(QByteArray("small").append(m)) << QSize(360, 120) << per << true;
        QTest::newRow(QByteArray("window").append(m)) << QSize(1130, 173) << per << true;
    }
}

// Every text the chart draws is whole: inside the chart, over no other text, never elided. A
// label without room is left out; at a usable size each axis keeps at least two.
void TestBoardWindow::labelsWholeAtAnySize() {
    QFETCH(QSize, size);
    QFETCH(bool, perChannel);
    QFETCH(bool, expectLabels);
    BoardChart c;
    c.resize(size);
    c.setPerChannelScale(perChannel);
    struct Line {
        const char* caption;
        const char* unit;
        double lo, hi;
    };
    const Line lines[] = {{"Тахометр", "об/мин", 780, 6400},
                          {"Скорость", "км/ч", 0, 118},
                          {"Вода t", "°C", 58, 91},
                          {"Угол ОЗ", "°", 10, 31},
                          {"Батарея", "В", 12.1, 14.4}};
    for (int ch = 0; ch < BoardChart::Channels; ++ch) {
        c.setChannelVisible(ch, true);
        c.setChannelAxis(ch, ch == 0 ? 0 : 1);
        c.setChannelLabel(ch, QString::fromUtf8(lines[ch].caption),
                          QString::fromUtf8(lines[ch].unit), ch == 4 ? 1 : 0);
        for (int k = 0; k < 400; ++k) {
            const double f = (1 + std::sin(k / 20.0 + ch)) / 2;
            c.addPoint(ch, 3600 + k * 0.023, lines[ch].lo + f * (lines[ch].hi - lines[ch].lo));
        }
    }
    c.flush();
    c.grab();
    const auto& drawn = c.drawnTexts();
    int xLabels = 0;
    for (qsizetype i = 0; i < drawn.size(); ++i) {
        const auto& d = drawn[i];
        QVERIFY2(c.rect().contains(d.rect), qPrintable(d.text));
        QVERIFY2(!d.text.contains(QChar(0x2026)), qPrintable(d.text));
        QVERIFY(d.rect.width() >= c.fontMetrics().horizontalAdvance(d.text));
        for (qsizetype j = i + 1; j < drawn.size(); ++j)
            QVERIFY2(!d.rect.intersects(drawn[j].rect),
                     qPrintable(d.text + QStringLiteral(" / ") + drawn[j].text));
        if (d.rect.top() >= c.plotRect().bottom()) ++xLabels;
    }
    if (!expectLabels) return;
    QVERIFY2(xLabels >= 3, qPrintable(QString::number(xLabels))); // two times and the unit
    // Each line's values are within the range it is drawn in.
    for (int ch = 0; ch < BoardChart::Channels; ++ch) {
        const BoardChart::Range r = c.channelRange(ch);
        for (const QPointF& pt : c.shownPoints(ch))
            if (pt.x() >= c.xRange().min) QVERIFY(pt.y() >= r.min && pt.y() <= r.max);
    }
    if (perChannel) {
        // Speed and coolant no longer share one scale.
        QVERIFY(c.channelRange(1).max - c.channelRange(1).min !=
                    c.channelRange(2).max - c.channelRange(2).min ||
                c.channelRange(1).min != c.channelRange(2).min);
        int units = 0;
        for (const auto& d : drawn)
            units += d.text == QStringLiteral("км/ч") || d.text == QStringLiteral("°C");
        QCOMPARE(units, 2);
    }
}

// The per-line scale is a choice of the scheme: on for a file that does not say, kept as the
// user left it by "Сохранить панель".
void TestBoardWindow::perChannelScaleKeptInScheme() {
    Window t;
    QDir().mkpath(t.dir.path() + QStringLiteral("/users/scheme"));
    const QString copy = t.dir.path() + QStringLiteral("/users/scheme/copy.ipa");
    QVERIFY(QFile::copy(QStringLiteral(KAMET_DATA_DIR "/scheme_def/scheme800x600.ipa"), copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    t.w->LoadSchemeFile(copy);
    QVERIFY(t.w->actPlotPerChannel->isChecked());
    QVERIFY(t.w->plot->perChannelScale());
    // Saved as it came, the file gains no key.
    t.w->SaveSchemeFile();
    QFile f(copy);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(!f.readAll().contains("perchannel"));
    f.close();
    t.w->actPlotPerChannel->trigger();
    QVERIFY(!t.w->plot->perChannelScale());
    QVERIFY(t.w->Modified());
    t.w->SaveSchemeFile();
    Window u;
    u.w->LoadSchemeFile(copy);
    QVERIFY(!u.w->actPlotPerChannel->isChecked());
    QVERIFY(!u.w->plot->perChannelScale());
    // Once the file says, it keeps saying, also when turned back on.
    u.w->actPlotPerChannel->trigger();
    u.w->SaveSchemeFile();
    Window v;
    v.w->LoadSchemeFile(copy);
    QVERIFY(v.w->plot->perChannelScale());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("<perchannel>TRUE</perchannel>"));
}

void TestBoardWindow::powerBalanceScale() {
    Window t;
    t.supportAll();
    t.w->SelectChannelKind(0, tio_CAS_Pos);
    t.w->SelectChannelKind(1, tio_Coolant_temp);
    t.w->SetChartShown(true);
    t.w->MarkNeeds();
    t.s.frames.ResetFrameLayout();
    t.s.frames.FrameMap[1] = 0x00;
    t.s.frames.FrameMap[2] = 0x01;
    t.s.frames.FrameMap[3] = 0x08;
    t.s.frames.FrameLength = 3;
    t.s.ecu.State = sst_Streaming;
    t.w->StartDisplay();
    t.w->chartFeed().CancelResetRequest();
    // A running engine far above idle moves the speed axis away from its reset scale.
    for (int k = 0; k < 50; ++k) {
        t.clock.advance(25);
        t.s.ring.append(t.live({1, 0x80 + k, 120}));
    }
    t.w->plot->flush();
    QCOMPARE(t.w->plot->pointCount(0), 50);
    QVERIFY(t.w->plot->yRange(0).max > 1000);

    IBoardWindow& board = *t.w;
    board.ChartToPowerBalanceScale();
    for (int ch = 0; ch < 2; ++ch) {
        QCOMPARE(t.w->plot->pointCount(ch), 0);
        QCOMPARE(t.w->plot->seriesPointCount(ch), 0);
    }
    QCOMPARE(t.w->chartFeed().Sample(), 0u);
    QCOMPARE(t.w->plot->yRange(0).min, 700.0);
    QCOMPARE(t.w->plot->yRange(0).max, 1000.0);
    QCOMPARE(t.w->plot->yRange(1).min, 0.0);
    QCOMPARE(t.w->plot->yRange(1).max, 5.0);
    // The stream goes on into the emptied chart, from its first sample (the engine as before),
    // at the run's time.
    t.clock.advance(25);
    t.s.ring.append(t.live({1, 0xB2, 120}));
    QCOMPARE(t.w->plot->pointCount(0), 1);
    QCOMPARE(t.w->plot->points(0).first().x(), 50 * 0.025);
    QCOMPARE(t.w->chartFeed().Sample(), 1u);
}

void TestBoardWindow::boardPaceAndMaxMinInterval() {
    Window t;
    t.supportAll();
    t.rows[QString::fromLatin1(kamet::rows::MaxMinInterval)] = QStringLiteral("20");
    t.w->AddPanelAtCentre(tio_Vehicle_speed);
    TIOPanel* p = t.w->io_viewer->Panels()[0];
    t.w->MarkNeeds();
    t.s.frames.ResetFrameLayout();
    t.s.frames.FrameMap[1] = 0x0B;
    t.s.frames.FrameLength = 1;
    t.s.ecu.State = sst_Streaming;
    t.w->StartDisplay();
    QCOMPARE(t.w->MaxMinInterval, 20000u);
    QVERIFY(t.w->AutoMaxMinReset);
    QVERIFY(t.w->io_viewer->IOMinMaxShow());
    // The first refresh comes 500 ms after the start, then at most every 200 ms.
    t.s.ring.append(t.live({10}));
    QCOMPARE(p->Gauge()->position(), 0.0);
    t.clock.advance(501);
    t.s.ring.append(t.live({20}));
    QCOMPARE(p->Gauge()->position(), 40.0);
    t.clock.advance(100);
    t.s.ring.append(t.live({30}));
    QCOMPARE(p->Gauge()->position(), 40.0);
    t.clock.advance(101);
    t.s.ring.append(t.live({30}));
    QCOMPARE(p->Gauge()->position(), 60.0);
    QCOMPARE(p->Gauge()->currentMax(), 60.0);
    // The max/min pointers restart every 20 s.
    t.clock.advance(20001);
    t.s.ring.append(t.live({25}));
    QCOMPARE(p->Gauge()->currentMax(), 50.0);
    QCOMPARE(p->Gauge()->currentMin(), 50.0);
    t.clock.advance(300);
    t.s.ring.append(t.live({45}));
    QCOMPARE(p->Gauge()->currentMax(), 90.0);
    QCOMPARE(p->Gauge()->currentMin(), 50.0);
    // Switched off: no pointers.
    t.rows[QString::fromLatin1(kamet::rows::MaxMinEnabled)] = QStringLiteral("False");
    t.w->ActMaxMinReset();
    QVERIFY(!t.w->AutoMaxMinReset);
    QVERIFY(!p->Gauge()->showMaxMin());
}

void TestBoardWindow::closedWindowIsNotFed() {
    Window t;
    t.supportAll();
    t.w->SelectChannelKind(0, tio_Vehicle_speed);
    t.w->SetChartShown(true);
    t.w->MarkNeeds();
    t.s.frames.ResetFrameLayout();
    t.s.frames.FrameMap[1] = 0x0B;
    t.s.frames.FrameLength = 1;
    t.s.ecu.State = sst_Streaming;
    t.w->StartDisplay();
    t.s.ring.append(t.live({10}));
    QCOMPARE(t.w->plot->pointCount(0), 1);
    const IFrameConsumer* chart = &t.w->chartFeed();
    const IFrameConsumer* board = &t.w->boardFeed();
    QVERIFY(t.s.frames.HasConsumer(chart) && t.s.frames.HasConsumer(board));
    t.w.reset();
    QVERIFY(!t.s.frames.HasConsumer(chart) && !t.s.frames.HasConsumer(board));
    t.clock.advance(1000);
    t.s.ring.append(t.live({20}));
    QCOMPARE(t.s.ecu.Item(tio_Vehicle_speed)->IntValue, 40);
    QCOMPARE(t.s.proto.ConsumerFailures, uint64_t(0));
}

void TestBoardWindow::themesRepaintBoardAndChart() {
    Window t;
    t.w->AddPanelAtCentre(tio_CAS_Pos);
    TIOPanel* p = t.w->io_viewer->Panels()[0];
    t.w->SetTheme(7);
    t.w->ApplyTheme(7);
    QCOMPARE(t.w->Theme(), 7);
    QCOMPARE(p->BackColor, t.w->io_viewer->Colors.PanelBackGround);
    const uint32_t night = p->BackColor;
    t.w->SetTheme(3);
    t.w->ApplyTheme(3);
    QVERIFY(p->BackColor != night);
    QCOMPARE(QColorOf(t.w->io_viewer->Colors.cgrLine1),
             t.w->Shape[0]->palette().color(QPalette::Window));
}

// Streams two channels (left and right axis) and paints the chart in two themes, wide and
// narrow: each trace shows in its own colour on the theme's background, and the pictures are
// kept for looking at (tst_boardwindow_png).
void TestBoardWindow::chartDrawnInThemes() {
    Window t;
    t.supportAll();
    t.w->SelectChannelKind(0, tio_CAS_Pos);
    t.w->SelectChannelKind(1, tio_Coolant_temp);
    t.w->SetChartShown(true);
    t.w->MarkNeeds();
    t.s.frames.ResetFrameLayout();
    t.s.frames.FrameMap[1] = 0x00;
    t.s.frames.FrameMap[2] = 0x01;
    t.s.frames.FrameMap[3] = 0x08;
    t.s.frames.FrameLength = 3;
    t.s.ecu.State = sst_Streaming;
    t.w->StartDisplay();
    t.w->chartFeed().CancelResetRequest();
    for (int k = 0; k < 300; ++k) {
        t.clock.advance(25);
        t.s.ring.append(t.live({1, 0x40 + (k * 7) % 0x60, 90 + (k / 10) % 40}));
    }
    t.w->plot->flush();
    BoardChart* c = t.w->plot;
    // The last 200 samples' time (5 s) and the point at its left edge.
    QVERIFY(c->seriesPointCount(0) >= BoardChart::XSpan + 1);
    QVERIFY(c->seriesPointCount(0) <= BoardChart::XSpan + 2);
    QCOMPARE(c->xRange().max, double(c->points(0).last().x()));
    QCOMPARE(c->xRange().max - c->xRange().min, 5.0);

    const QString folder = QDir::currentPath() + QStringLiteral("/tst_boardwindow_png/");
    QDir().mkpath(folder);
    for (int theme : {1, 7}) {
        t.w->SetTheme(theme);
        t.w->ApplyTheme(theme);
        for (QSize size : {QSize(640, 173), QSize(230, 110)}) {
            c->resize(size);
            const QImage img = c->grab().toImage();
            QVERIFY(img.save(folder +
                             QStringLiteral("chart_theme%1_%2.png").arg(theme).arg(size.width())));
            QCOMPARE(img.pixelColor(2, 2), c->colours().background);
            // Smoothed slopes blend into the background: a trace pixel is one whose nearest
            // colour inside the plot (background, grid, traces) is the trace's own.
            const BoardChart::Colours& cc = c->colours();
            QList<QColor> all{cc.background, cc.grid};
            for (const QColor& l : cc.lines)
                all.append(l);
            auto nearest = [&](QColor p) {
                int best = 0, bestD = INT_MAX;
                for (int i = 0; i < all.size(); ++i) {
                    const int d = std::abs(p.red() - all[i].red()) +
                                  std::abs(p.green() - all[i].green()) +
                                  std::abs(p.blue() - all[i].blue());
                    if (d < bestD) best = i, bestD = d;
                }
                return best;
            };
            for (int ch = 0; ch < 2; ++ch) {
                int hits = 0;
                for (int y = 0; y < img.height(); ++y)
                    for (int x = 0; x < img.width(); ++x)
                        hits += nearest(img.pixelColor(x, y)) == 2 + ch;
                QVERIFY2(hits > size.width() / 8,
                         qPrintable(QStringLiteral("theme %1 width %2 channel %3: %4 pixels")
                                        .arg(theme)
                                        .arg(size.width())
                                        .arg(ch + 1)
                                        .arg(hits)));
            }
        }
    }
}

void TestBoardWindow::boardStates_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("chartReset");
    QTest::addColumn<bool>("selectors");
    QTest::addColumn<bool>("paused");
    QTest::newRow("fresh") << "fresh" << int(BoardState::Design) << false << true << false;
    QTest::newRow("run") << "run" << int(BoardState::Monitoring) << true << false << false;
    QTest::newRow("run paused") << "paused" << int(BoardState::Monitoring) << true << false << true;
    // A new run never starts paused, whatever the last one was left at.
    QTest::newRow("next run after a pause")
        << "next" << int(BoardState::Monitoring) << true << false << false;
    QTest::newRow("run stopped") << "stopped" << int(BoardState::Design) << false << true << true;
}

// Each state reached the way a run and the user get there: which controls the window offers,
// and that they are the table's row for that state.
void TestBoardWindow::boardStates() {
    QFETCH(QString, how);
    QFETCH(int, state);
    QFETCH(bool, chartReset);
    QFETCH(bool, selectors);
    QFETCH(bool, paused);
    Window t;
    if (how != "fresh") t.w->StartDisplay();
    if (how == "paused" || how == "next" || how == "stopped") t.w->btn_plot_pause->click();
    if (how == "next" || how == "stopped") t.w->StopDisplay();
    if (how == "next") t.w->StartDisplay();
    QCOMPARE(int(t.w->state()), state);
    const BoardStateRow& row = boardStateRow(t.w->state());
    QCOMPARE(t.w->btn_plot_reset->isEnabled(), chartReset);
    QCOMPARE(row.chartReset, chartReset);
    for (QComboBox* c : t.w->cb)
        QCOMPARE(c->isEnabled(), selectors);
    QCOMPARE(row.channelSelectors, selectors);
    QCOMPARE(t.w->actPlotPause->isChecked(), paused);
    QCOMPARE(t.w->plot->paused(), paused);
}

QTEST_MAIN(TestBoardWindow)

#include "tst_boardwindow.moc"
