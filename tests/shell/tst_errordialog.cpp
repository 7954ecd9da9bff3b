// The error dialog's texts and the way escaped exceptions reach it.

#include "shell/errordialog.h"
#include "shell/waitwindow.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <stdexcept>
#include <system_error>

using namespace kamet;

namespace {
// Throws from a key handler, so the exception leaves Qt's event delivery;
// applicationRoutesEscapedExceptions relies on this.
struct ThrowingWidget : QWidget {
    void keyPressEvent(QKeyEvent*) override { throw std::runtime_error("Порт не отвечает"); }
};
} // namespace

class TstErrorDialog : public QObject {
    Q_OBJECT
  private slots:
    // Rules shown by the rows: blanks are trimmed and a single line gets a final period, but of
    // several lines only the first is kept, with no period; an empty message becomes ".".
    void shortText_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one line") << "Нет связи"
                                  << "Нет связи.";
        QTest::newRow("blanks trimmed") << "  Нет связи \t"
                                        << "Нет связи.";
        QTest::newRow("two lines CRLF") << "Первая\r\nвторая"
                                        << "Первая";
        QTest::newRow("two lines LF") << "Первая\nвторая"
                                      << "Первая";
        QTest::newRow("empty") << ""
                               << ".";
    }
    // The details button stays disabled until SetException, and meInfo then shows the same short
    // text that errorShortText returns.
    void shortText() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(errorShortText(message), shown);
        Tf_DialogError d;
        QVERIFY(!d.btnDetails->isEnabled());
        d.SetException(ErrorInfo::fromMessage(message, "EComPort"));
        QCOMPARE(d.meInfo->toPlainText(), shown);
        QVERIFY(d.btnDetails->isEnabled());
    }

    // Layout: the module line, then the message, then "Код ошибки:" with eight upper-case hex
    // digits and the decimal value in brackets.
    void detailsText_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("source");
        QTest::addColumn<qlonglong>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("io code 5")
            << int(ErrorInfo::Kind::InOut) << "Отказано в доступе"
            << "" << 5LL << "Модуль kamet200.\nОтказано в доступе.\nКод ошибки: 00000005 (5).";
        // Worked example: 0xC0000005 is shown as C0000005 (3221225477), and 5 as 00000005 (5).
        QTest::newRow("external")
            << int(ErrorInfo::Kind::External) << "Access violation"
            << "" << 0xC0000005LL
            << "Модуль kamet200.\nAccess violation.\nКод ошибки: C0000005 (3221225477).";
        // When a source line follows, the message keeps no period; the source is trimmed and gets
        // the period.
        QTest::newRow("ole with source")
            << int(ErrorInfo::Kind::Ole) << "Сбой"
            << " Excel " << 1LL << "Модуль kamet200.\nСбой\nExcel.\nКод ошибки: 00000001 (1).";
        // A source equal to the message apart from case is left out, and the message gets its
        // period back.
        QTest::newRow("ole same source")
            << int(ErrorInfo::Kind::Ole) << "Сбой"
            << "сбой" << 1LL << "Модуль kamet200.\nСбой.\nКод ошибки: 00000001 (1).";
        // The Other row, with code 0, has no code line; the message is still trimmed.
        QTest::newRow("other") << int(ErrorInfo::Kind::Other) << " Что-то "
                               << "" << 0LL << "Модуль kamet200.\nЧто-то.";
    }
    void detailsText() {
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QString, source);
        QFETCH(qlonglong, code);
        QFETCH(QString, expected);
        ErrorInfo e;
        e.kind = ErrorInfo::Kind(kind);
        e.message = message;
        e.source = source;
        e.code = code;
        QCOMPARE(errorDetailsText(e, "kamet200"), expected);
    }

    // A std::system_error becomes an in-out error carrying its value (5). Any other exception
    // becomes Other; className records the exception's type either way.
    void systemErrorIsAnIoErrorWithItsCode() {
        const ErrorInfo e = ErrorInfo::fromException(
            std::make_exception_ptr(std::system_error(5, std::generic_category(), "open")));
        QCOMPARE(e.kind, ErrorInfo::Kind::InOut);
        QCOMPARE(e.code, 5LL);
        QCOMPARE(e.className, QString("std::system_error"));
        const ErrorInfo r =
            ErrorInfo::fromException(std::make_exception_ptr(std::out_of_range("x")));
        QCOMPARE(r.kind, ErrorInfo::Kind::Other);
        QCOMPARE(r.className, QString("std::out_of_range"));
    }

    void detailsToggle() {
        Tf_DialogError d;
        d.show();
        QVERIFY(!d.detailsShown());
        QCOMPARE(d.btnDetails->text(), QString("Дополнительно >>"));
        // The height is taken before any details are shown; folding them back must return to
        // exactly this height.
        const int collapsed = d.height();
        d.SetException(ErrorInfo::fromMessage("Ошибка записи", "EInOutError"));
        d.btnDetails->click();
        QVERIFY(d.detailsShown());
        QCOMPARE(d.btnDetails->text(), QString("<< Дополнительно"));
        QVERIFY(d.height() > collapsed);
        // ErrorType shows the class name passed to fromMessage.
        QCOMPARE(d.ErrorType->text(), QString("EInOutError"));
        QVERIFY(d.laType->isEnabled());
        QVERIFY(!d.laAddress->isEnabled()); // no address known
        // and then no address line at all, rather than 00000000
        QVERIFY(!d.laAddress->isVisible());
        QVERIFY(!d.ErrorAddress->isVisible());
        QVERIFY(d.ErrorType->isVisible());
        // The module line carries the running program's name, here the test's own.
        QVERIFY(d.MessageText->toPlainText().startsWith("Модуль tst_errordialog.\nОшибка записи."));
        d.btnDetails->click();
        QVERIFY(!d.detailsShown());
        QCOMPARE(d.height(), collapsed);
    }

    // The address is printed as eight upper-case hex digits: 0x00405A10 becomes "00405A10", and
    // its line becomes visible and enabled.
    void knownAddressIsShownAndThePicturesAreThere() {
        Tf_DialogError d;
        ErrorInfo e = ErrorInfo::fromMessage("Ошибка", "EAccessViolation");
        e.address = 0x00405A10;
        d.SetException(e);
        d.show();
        d.btnDetails->click();
        QVERIFY(d.laAddress->isVisible());
        QVERIFY(d.laAddress->isEnabled());
        QCOMPARE(d.ErrorAddress->text(), QString("00405A10"));
        // The error picture and the window's icon are the program's own, not the style's (the
        // offscreen style has none).
        const QPixmap pic = d.image->pixmap();
        // More than 200 of the 1024 pixels must be mostly opaque, so a blank picture of the right
        // size does not pass.
        QCOMPARE(pic.size(), QSize(32, 32));
        const QImage img = pic.toImage();
        int inked = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                inked += qAlpha(img.pixel(x, y)) > 128;
        QVERIFY(inked > 200);
        QVERIFY(!d.windowIcon().isNull());
        QVERIFY(!d.windowIcon().pixmap(32, 32).isNull());
        // A picture of the expanded dialog is saved to the working folder; a failed save fails the
        // test.
        QVERIFY(d.grab().save(QDir::currentPath() + "/error_dialog_details.png"));
    }

    // The small owner sits at the screen's corner, so a dialog centred on it would miss the
    // middle. The dialog must be within 4 pixels of the available area's centre.
    void standsInTheMiddleOfTheScreenNotOverItsOwner() {
        QWidget owner;
        owner.setGeometry(0, 0, 200, 150);
        owner.show();
        Tf_DialogError d(&owner);
        d.SetException(ErrorInfo::fromMessage("x"));
        d.show();
        const QPoint mid = owner.screen()->availableGeometry().center();
        QVERIFY2((d.frameGeometry().center() - mid).manhattanLength() <= 4,
                 qPrintable(QString("%1,%2").arg(d.x()).arg(d.y())));
        // Showing the details keeps the dialog's top-left corner.
        const QPoint topLeft = d.pos();
        d.btnDetails->click();
        QCOMPARE(d.pos(), topLeft);
    }

    void escapeClosesFromAnyControl() {
        Tf_DialogError d;
        d.SetException(ErrorInfo::fromMessage("x"));
        d.show();
        QVERIFY(d.isVisible());
        // Escape goes to the hint field, a text control, and must still close the dialog.
        QTest::keyClick(d.meHInfo, Qt::Key_Escape);
        QVERIFY(!d.isVisible());
    }

    // A nonzero helpContext adds the context-help button, and F1 on Button1 emits helpRequested
    // with that number; without one the button is absent.
    void helpContextDrivesF1() {
        Tf_DialogError d;
        ErrorInfo e = ErrorInfo::fromMessage("x");
        e.helpContext = 42;
        d.SetException(e);
        QVERIFY(d.windowFlags() & Qt::WindowContextHelpButtonHint);
        int asked = 0;
        connect(&d, &Tf_DialogError::helpRequested, this, [&](int c) { asked = c; });
        d.show();
        QTest::keyClick(d.Button1, Qt::Key_F1);
        QCOMPARE(asked, 42);
        Tf_DialogError plain;
        plain.SetException(ErrorInfo::fromMessage("x"));
        QVERIFY(!(plain.windowFlags() & Qt::WindowContextHelpButtonHint));
    }

    // The dialog runner is called from inside HandleException, so the second error arrives while
    // the first dialog is open. It goes to the message box runner as short text, and the first
    // dialog stays the open one. Once the runner returns, both are cleared; during shutdown
    // nothing is shown at all.
    void secondExceptionGetsAMessageBoxAndShutdownShowsNothing() {
        ExceptionReporter rep;
        bool shutdown = false;
        rep.setShutdownQuery([&] { return shutdown; });
        QStringList boxes;
        QString firstInfo, firstHint;
        bool stillOpenAfterSecond = false;
        rep.setMessageBoxRunner([&](const QString& t) { boxes << t; });
        rep.setDialogRunner([&](Tf_DialogError& d) {
            firstInfo = d.meInfo->toPlainText();
            firstHint = d.meHInfo->toPlainText();
            rep.HandleException(nullptr, ErrorInfo::fromMessage("Вторая"));
            stillOpenAfterSecond = rep.errorShown() && rep.openDialog() == &d;
        });
        rep.HandleException(nullptr, std::make_exception_ptr(std::runtime_error("Первая")));
        QCOMPARE(firstInfo, QString("Первая."));
        QCOMPARE(firstHint, QString("Сообщите об ошибке разработчику программы."));
        QCOMPARE(boxes, QStringList({"Вторая."}));
        QVERIFY(stillOpenAfterSecond);
        QVERIFY(!rep.errorShown());
        QVERIFY(!rep.openDialog());

        shutdown = true;
        rep.HandleException(nullptr, ErrorInfo::fromMessage("после"));
        QCOMPARE(boxes.size(), 1);
    }

    // While the dialog runs, the wait window loses its stay-on-top flag but stays visible;
    // afterwards the flag comes back.
    void waitWindowStepsBackWhileTheErrorIsShown() {
        // The wait window stays on top; it must not cover the dialog the user has to close.
        WaitUi wait;
        wait.ShowWait("Опрос ECU");
        Tf_Info* w = wait.window();
        QVERIFY(w && (w->windowFlags() & Qt::WindowStaysOnTopHint));
        ExceptionReporter rep;
        bool onTopDuringDialog = true, visibleDuringDialog = false;
        rep.setDialogRunner([&](Tf_DialogError&) {
            onTopDuringDialog = w->windowFlags() & Qt::WindowStaysOnTopHint;
            visibleDuringDialog = w->isVisible();
        });
        rep.HandleException(nullptr, ErrorInfo::fromMessage("Нет ответа"));
        QVERIFY(!onTopDuringDialog);
        QVERIFY(visibleDuringDialog);
        QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(w->isVisible());

        // Closed while the dialog was open: it stays closed.
        rep.setDialogRunner([&](Tf_DialogError&) { w->hide(); });
        // A wait window hidden during the dialog stays hidden, yet it still gets its stay-on-top
        // flag back.
        rep.HandleException(nullptr, ErrorInfo::fromMessage("Нет ответа"));
        QVERIFY(!w->isVisible());
        QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
        wait.CloseWait();
    }

    // The dialog runner is reset at the end because its lambda captures the local shown by
    // reference.
    void applicationRoutesEscapedExceptions() {
        auto* app = qobject_cast<KametApplication*>(qApp);
        QVERIFY(app);
        QString shown;
        app->reporter().setDialogRunner(
            [&](Tf_DialogError& d) { shown = d.meInfo->toPlainText(); });
        ThrowingWidget w;
        w.show();
        QTest::keyClick(&w, Qt::Key_A);
        QCOMPARE(shown, QString("Порт не отвечает."));
        app->reporter().setDialogRunner({});
    }
};

// A custom main, so that qApp is a KametApplication, which applicationRoutesEscapedExceptions
// casts to; QTEST_MAIN would make a plain QApplication.
int main(int argc, char** argv) {
    KametApplication app(argc, argv);
    TstErrorDialog t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_errordialog.moc"
