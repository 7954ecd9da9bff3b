// Wait window, About box, link labels and the status bar panels.

#include "shell/about.h"
#include "shell/apptitle.h"
#include "shell/statusbar.h"
#include "shell/urllabel.h"
#include "shell/waitwindow.h"

#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QStatusTipEvent>
#include <QTest>

using namespace kamet;

class TstShellWindows : public QObject {
    Q_OBJECT
  private slots:
    // The font shrinks only beyond 15 characters: 15 characters give 14 points, 16 give 10. The
    // splash title "Kamet 200 " is 10 characters long, including its trailing space.
    void waitTitleFont_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("points");
        QTest::newRow("splash") << "Kamet 200 " << 14;
        QTest::newRow("15 chars") << "Kamet monitor12" << 14;
        QTest::newRow("16 chars") << "Kamet monitor123" << 10;
    }
    void waitTitleFont() {
        QFETCH(QString, title);
        QFETCH(int, points);
        Tf_Info w;
        w.setTitle(title);
        QCOMPARE(w.laNameProgramm->font().pointSize(), points);
        // A new window shows the default wait text whatever its title is.
        QCOMPARE(w.info(), QString("Ждите..."));
    }

    void showAndCloseWaitKeepOneWindow() {
        // The title must be set before the wait window at 175 is created, because that window
        // takes the application title. The splash window at 161 keeps its own title.
        kamet::SetApplicationTitle("Kamet monitor");
        WaitUi ui;
        ui.showSplash();
        QVERIFY(ui.window());
        QCOMPARE(ui.window()->title(), QString("Kamet 200 "));
        // WaitUi holds one window at a time. ShowWait after the splash reuses that window and
        // changes only its info text.
        Tf_Info* first = ui.window();
        ui.ShowWait("Опрос Kamet");
        QCOMPARE(ui.window(), first);
        QCOMPARE(first->info(), QString("Опрос Kamet"));
        QVERIFY(first->isVisible());
        QVERIFY(first->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(first->laInfo->alignment() & Qt::AlignRight);
        QVERIFY(first->grab().save(QDir::current().filePath("waitwindow.png")));
        // CloseWait drops the window, so window() becomes null. The next ShowWait builds a fresh
        // window, which now carries the application title.
        ui.CloseWait();
        QVERIFY(!ui.window());
        ui.CloseWait(); // closing twice is harmless
        ui.ShowWait("Опрос ECU");
        QVERIFY(ui.window());
        QCOMPARE(ui.window()->title(), QString("Kamet monitor"));
        ui.CloseWait();
    }

    void aboutShowsVersionInformation() {
        Tf_About a;
        QCOMPARE(a.Label3->text(), QString("Kamet"));
        QCOMPARE(a.Label1->text(), QString("Kamet Monitor"));
        QCOMPARE(a.Label2->text(), QString("Версия 2.0.3 beta"));
        QCOMPARE(a.Label4->text(), QString("Сборка 2.0.3.100"));
        QCOMPARE(a.Label5->text(), QString("Kamet monitor"));
        QVERIFY(!a.Label6->text().isEmpty());
        QCOMPARE(a.size(), QSize(351, 277));
        // QRect::right() is left + width - 1, so adding 1 gives the label's right edge. The check
        // pins that edge at 334.
        QCOMPARE(a.Label2->geometry().right() + 1, 334);
        // An unknown key gives an empty string, not an error.
        QCOMPARE(ReadVersionValue("NoSuchValue"), QString());
        a.show();
        QVERIFY(a.grab().save(QDir::current().filePath("about.png")));
        // Clicking Panel1 accepts the dialog, which is why it is hidden afterwards with the
        // Accepted result.
        QTest::mouseClick(a.Panel1, Qt::LeftButton);
        QVERIFY(!a.isVisible());
        QCOMPARE(a.result(), int(QDialog::Accepted));
    }

    void linkLabelsOpenWebAndMail() {
        QList<QUrl> opened;
        // The opener is replaced so that clicks record URLs instead of launching anything. The
        // lambda captures opened by reference, so it is reset at 211 while opened still exists.
        TagURLLabel::setOpener([&](const QUrl& u) {
            opened << u;
            return true;
        });
        Tf_About a;
        a.show();
        QTest::mouseClick(a.agURLLabel1, Qt::LeftButton);
        QTest::mouseClick(a.agURLLabel2, Qt::LeftButton);
        // A disabled label ignores the click, so only two URLs are recorded.
        a.agURLLabel1->setEnabled(false);
        QTest::mouseClick(a.agURLLabel1, Qt::LeftButton);
        TagURLLabel::setOpener({});
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened.at(0).scheme(), QString("http"));
        QCOMPARE(opened.at(1).scheme(), QString("mailto"));
        QVERIFY(opened.at(1).toString().contains('@'));
    }

    void linkColourFollowsTheMouseWhenFlat() {
        TagURLLabel l;
        l.setActiveColor(Qt::blue);
        l.setPassiveColor(QColor(0, 0, 128));
        l.setFlat(true);
        // In flat mode the colour follows the mouse: entering sets the active colour in
        // WindowText. setFlat(false) at 227 switches to the passive colour while the mouse is
        // still over the label, and Leave clears mouseOver.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(&l, &enter);
        QCOMPARE(l.currentColor(), QColor(Qt::blue));
        QCOMPARE(l.palette().color(QPalette::WindowText), QColor(Qt::blue));
        l.setFlat(false);
        QCOMPARE(l.currentColor(), QColor(0, 0, 128));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&l, &leave);
        QVERIFY(!l.mouseOver());
    }

    void statusBarPanelsAndHints() {
        QMainWindow mw;
        auto* sb = new KametStatusBar(&mw);
        mw.setStatusBar(sb);
        mw.resize(500, 300);
        mw.show();
        // Only the first three panels have fixed widths that are checked here. PanelPort is panel
        // 1, as the panelText(1) check shows.
        QCOMPARE(sb->panelCount(), 4);
        QCOMPARE(sb->panel(0)->width(), 20);
        QCOMPARE(sb->panel(1)->width(), 50);
        QCOMPARE(sb->panel(2)->width(), 80);
        sb->setPanelText(KametStatusBar::PanelPort, "COM1");
        QCOMPARE(sb->panelText(1), QString("COM1"));
        // A status tip lands in the hint panel and leaves the other panels visible.
        QStatusTipEvent tip("Подключить порт");
        QCoreApplication::sendEvent(&mw, &tip);
        QCOMPARE(sb->panelText(KametStatusBar::PanelHint), QString("Подключить порт"));
        QVERIFY(sb->panel(1)->isVisible());
        // The LED is hosted inside panel 0.
        QCOMPARE(sb->led()->parentWidget(), sb->panel(0));
        QCOMPARE(sb->led()->toolTip(), QString("Индикатор активного теста"));
    }

    void ledBlinksWhileActive() {
        LedIndicator led;
        QVERIFY(!led.status());
        // A 10 ms interval lets QTRY_VERIFY see at least two status changes quickly.
        // setActive(false) turns the status off immediately, without waiting for the timer.
        led.setInterval(10);
        QSignalSpy spy(&led, &LedIndicator::statusChanged);
        led.setActive(true);
        QTRY_VERIFY(spy.count() >= 2);
        led.setActive(false);
        QVERIFY(!led.status());
    }

    void tagStatusPanelHostsAndGivesBack() {
        QWidget owner;
        KametStatusBar bar(&owner);
        QWidget home(&owner);
        auto* ctl = new QLabel("x", &home);
        ctl->setGeometry(3, 4, 30, 10);
        ctl->hide();
        TagStatusPanel a(&owner), b(&owner);
        a.setStatusBar(&bar);
        // A negative panel index is clamped to 0.
        a.setPanelIndex(-4);
        QCOMPARE(a.panelIndex(), 0);
        a.setPanelIndex(2);
        a.setControl(ctl);
        QCOMPARE(ctl->parentWidget(), bar.panel(2));
        // A control that was hidden is shown while it is hosted.
        QVERIFY(!ctl->isHidden());
        // The same control in another tag of the same owner moves there.
        b.setStatusBar(&bar);
        b.setPanelIndex(1);
        b.setControl(ctl);
        // Tags with the same owner share a control, so giving it to b takes it away from a.
        QVERIFY(!a.control());
        QCOMPARE(ctl->parentWidget(), bar.panel(1));
        b.setControl(nullptr);
        // Releasing the control puts it back in its old parent with the saved geometry and hidden
        // state, here 3,4,30,10 and hidden.
        QCOMPARE(ctl->parentWidget(), &home);
        QCOMPARE(ctl->geometry(), QRect(3, 4, 30, 10));
        QVERIFY(ctl->isHidden());
        // Windows and status bars are refused.
        QWidget window;
        // A widget without a parent is a window, so it is refused like the status bar.
        a.setControl(&window);
        QVERIFY(!a.control());
        a.setControl(&bar);
        QVERIFY(!a.control());
        // A panel index beyond the bar hosts nothing visible but does not fail.
        a.setPanelIndex(9);
        // Index 9 is past the bar's four panels, so the control stays in home.
        a.setControl(ctl);
        QCOMPARE(ctl->parentWidget(), &home);
        // The tag notices that the control was destroyed and reports none, with no dangling
        // pointer left.
        delete ctl; // a destroyed control is forgotten
        QVERIFY(!a.control());
    }
};

QTEST_MAIN(TstShellWindows)
#include "tst_shellwindows.moc"
