// "По размеру окна": the whole monitor streams from DEMO onto the supplied default board, and
// while monitoring the board is drawn at one scale that fits it into the room it has. The mouse
// still reaches the panel under it, design mode is 1:1, and the scheme saved after a fitted run
// is the one saved before it. Pictures of the fitted board land in tst_boardfit_png.

#include "board/f_panel.h"
#include "board/gauge.h"
#include "protocol/session.h"
#include "shell/boardwindow_factory.h"
#include "shell/mainwindow.h"
#include "shell/statuslog.h"
#include "storage/inistorage.h"
#include "suppliedfiles.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QtTest>

using namespace kamet::board;

namespace {

constexpr int kIdentifyMs = 20000;
const QString kReady = QStringLiteral("Kamet готов к работе");

QString pngFolder() {
    const QString folder = QDir::currentPath() + QStringLiteral("/tst_boardfit_png");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/');
}

struct Harness {
    QTemporaryDir dir;
    std::unique_ptr<Tf_Kamet> w;

    QString P() const { return dir.path() + QLatin1Char('/'); }
    QString ini() const { return P() + QStringLiteral("system/kamet.ini"); }

    void prepare() {
        copyTree(QStringLiteral(KAMET_DATA_DIR "/"), P() + QStringLiteral("system/"));
        kamet::IniStorage ini;
        ini.load(this->ini());
        ini.writeString(QStringLiteral("COM\\Port"), QStringLiteral("DEMO"));
        ini.writeString(QStringLiteral("COM\\AutoStart"), QStringLiteral("True"));
        QVERIFY(ini.save());
        SetMessageHandler([](const MessageRequest&) {});
    }
    void open(const QSize& size, bool fullscreen = false) {
        Tf_Kamet::Options o;
        o.programDir = P();
        o.children = DefaultChildWindows();
        o.run.fullscreen = fullscreen;
        w = std::make_unique<Tf_Kamet>(o);
        w->resize(size);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    Tf_panel* panel() const { return dynamic_cast<Tf_panel*>(w->f_panel()); }
    QString log() const {
        auto* rich = w->findChild<kamet::RichEditLog*>(QStringLiteral("RichEditLog"));
        return rich ? rich->toPlainText() : QString();
    }
    void start() {
        w->actions().actViewMonitor->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(kReady), kIdentifyMs);
        w->actions().actStart->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(panel()->io_viewer->IOActive(), 10000);
    }
    void stop() {
        w->actions().actStop->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!panel()->io_viewer->IOActive(), 10000);
    }
    ~Harness() {
        w.reset();
        SetMessageHandler({});
    }
};

std::vector<QRect> geometries(const TIOItemViewer& board) {
    std::vector<QRect> out;
    for (const TIOPanel* p : board.Panels())
        out.push_back(p->geometry());
    return out;
}

// The panel a widget belongs to, or null.
TIOPanel* panelOf(QObject* o) {
    for (; o; o = o->parent())
        if (auto* p = qobject_cast<TIOPanel*>(o)) return p;
    return nullptr;
}

// Which widget on the board a mouse press reached (the view that took it from the window
// hands it on to the widget under the pointer).
class PressSpy : public QObject {
  public:
    explicit PressSpy(QWidget* canvas) : m_canvas(canvas) {}
    QObject* receiver = nullptr;

  protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::MouseButtonPress || receiver || !o->isWidgetType()) return false;
        for (QObject* a = o; a; a = a->parent())
            if (a == m_canvas) receiver = o;
        return false;
    }

  private:
    QWidget* m_canvas;
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestBoardFit : public QObject {
    Q_OBJECT
  private slots:
    void fittedWhileMonitoring_data();
    void fittedWhileMonitoring();
    void choiceIsKeptAndFullScreenForcesIt();
};

void TestBoardFit::fittedWhileMonitoring_data() {
    QTest::addColumn<QSize>("window");
    QTest::newRow("1920x1080") << QSize(1920, 1080);
    QTest::newRow("1280x800") << QSize(1280, 800);
}

void TestBoardFit::fittedWhileMonitoring() {
    QFETCH(QSize, window);
    Harness h;
    h.prepare();
    h.open(window);
    Tf_panel* p = h.panel();
    QVERIFY(p);
    TIOItemViewer* board = p->io_viewer;
    QTRY_VERIFY(!board->Panels().empty());
    QVERIFY(!h.w->actions().actFitBoard->isChecked()); // off until the user asks for it
    h.w->actions().actFitBoard->trigger();
    QVERIFY(board->FitToWindow());
    // Design mode stays 1:1 even with the switch on.
    QVERIFY(!board->Fitted());
    QCOMPARE(board->FitScale(), 1.0);

    // The board as the scheme has it, saved before any fitted run.
    h.w->actions().actViewMonitor->trigger();
    QCoreApplication::processEvents();
    const std::vector<QRect> before = geometries(*board);
    const QRect content = board->ContentRect();
    p->SaveSchemeFile();
    const QString saved = p->SchemePath();
    const QByteArray schemeBefore = readAll(saved);
    QVERIFY(!schemeBefore.isEmpty());

    h.start();
    QVERIFY(board->Fitted());
    QGraphicsView* view = board->FitView();
    QVERIFY(view && view->isVisible());
    // One scale for both directions, and the board fills the room in one of them.
    const QTransform t = view->transform();
    QCOMPARE(t.m11(), t.m22());
    QCOMPARE(t.m11(), board->FitScale());
    const QSize room = board->viewport()->size();
    const QSizeF drawn = QSizeF(content.size()) * board->FitScale();
    QVERIFY2(drawn.width() <= room.width() + 0.5 && drawn.height() <= room.height() + 0.5,
             qPrintable(QStringLiteral("%1x%2 in %3x%4")
                            .arg(drawn.width())
                            .arg(drawn.height())
                            .arg(room.width())
                            .arg(room.height())));
    QVERIFY(drawn.width() >= room.width() - 1 || drawn.height() >= room.height() - 1);
    // The board is drawn larger than the scheme's pixels at both sizes (it is 800x600-sized).
    QVERIFY(board->FitScale() > 1.0);
    // The view's own idea of where the canvas lands agrees with the room it has.
    const QRect mapped = view->mapFromScene(QRectF(content)).boundingRect();
    QVERIFY(QRect(QPoint(0, 0), room).adjusted(-1, -1, 1, 1).contains(mapped));

    // Values keep arriving on the fitted board.
    TIOPanel* tacho = nullptr;
    for (TIOPanel* q : board->Panels())
        if (q->IOTypePanel() == tio_CAS_Pos) tacho = q;
    QVERIFY(tacho && tacho->Gauge());
    QTRY_VERIFY_WITH_TIMEOUT(tacho->Gauge()->position() > 0, 10000);
    QTest::qWait(1500);
    QVERIFY(h.w->grab().save(
        pngFolder() + QStringLiteral("fitted_%1x%2.png").arg(window.width()).arg(window.height())));

    // A press at the middle of where each panel is drawn reaches that panel (or a part of it),
    // and the same press at the panel's unscaled place would not always have.
    PressSpy spy(board->Canvas());
    qApp->installEventFilter(&spy);
    int movedAway = 0;
    for (TIOPanel* q : board->Panels()) {
        const QRect g = q->geometry();
        const QPoint inView = view->mapFromScene(QPointF(g.center()) + QPointF(0.5, 0.5));
        spy.receiver = nullptr;
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, inView);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, inView);
        QVERIFY2(panelOf(spy.receiver) == q, qPrintable(q->HeadText()));
        if (!g.contains(inView)) ++movedAway;
    }
    qApp->removeEventFilter(&spy);
    QVERIFY(movedAway > 0);

    h.stop();
    // Design mode: 1:1 again, the canvas back in the scroll area, every panel where it was.
    QVERIFY(!board->Fitted());
    QCOMPARE(board->FitScale(), 1.0);
    QCOMPARE(board->widget(), board->Canvas());
    QVERIFY(!view->isVisible());
    QCOMPARE(geometries(*board), before);
    p->SaveSchemeFile();
    QCOMPARE(p->SchemePath(), saved);
    QCOMPARE(readAll(saved), schemeBefore);
}

void TestBoardFit::choiceIsKeptAndFullScreenForcesIt() {
    Harness h;
    h.prepare();
    h.open(QSize(1280, 800));
    QVERIFY(!h.w->actions().actFitBoard->isChecked());
    h.w->actions().actFitBoard->trigger();
    h.w.reset();
    {
        kamet::IniStorage ini;
        ini.load(h.ini());
        QVERIFY(ini.readBool(QStringLiteral("View\\FitBoard"), false));
    }
    // The next start brings the choice back.
    h.open(QSize(1280, 800));
    QVERIFY(h.w->actions().actFitBoard->isChecked());
    QVERIFY(h.panel()->io_viewer->FitToWindow());
    h.w->actions().actFitBoard->trigger();
    QVERIFY(!h.panel()->io_viewer->FitToWindow());
    h.w.reset();

    // A full-screen run always fits the board and leaves the saved choice (off) alone.
    h.open(QSize(1280, 800), true);
    QVERIFY(h.w->actions().actFitBoard->isChecked());
    QVERIFY(!h.w->actions().actFitBoard->isEnabled());
    QVERIFY(h.panel()->io_viewer->FitToWindow());
    h.start();
    QVERIFY(h.panel()->io_viewer->Fitted());
    h.stop();
    h.w.reset();
    kamet::IniStorage ini;
    ini.load(h.ini());
    QVERIFY(!ini.readBool(QStringLiteral("View\\FitBoard"), true));
}

QTEST_MAIN(TestBoardFit)
#include "tst_boardfit.moc"
