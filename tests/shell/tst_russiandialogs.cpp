// Qt's standard dialogs as the program shows them: with Qt's Russian translations loaded, the
// file, font and colour dialogs and the message box buttons carry no English text.

#include "shell/translations.h"

#include <QAbstractButton>
#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Every text a user reads in the dialog: labels, buttons, group titles, the title bar.
QStringList shownTexts(QWidget* dialog) {
    // The title comes first, then the visible labels, the text and tooltip of each visible button,
    // and the titles of visible group boxes. Widgets that are not visible are skipped, so English
    // left in children the user cannot see does not fail the check.
    QStringList texts{dialog->windowTitle()};
    for (QLabel* l : dialog->findChildren<QLabel*>())
        if (l->isVisible()) texts << l->text();
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (b->isVisible()) texts << b->text() << b->toolTip();
    for (QGroupBox* g : dialog->findChildren<QGroupBox*>())
        if (g->isVisible()) texts << g->title();
    // Buttons without a tooltip add empty strings. Removing them keeps the emptiness check in
    // noEnglish meaningful and keeps blanks out of the failure messages.
    texts.removeAll(QString());
    return texts;
}

// The folder is created under the working directory on every call. The mkpath result is not
// checked, so a folder that cannot be made only shows up as the failed save in noEnglish.
QString pngFolder() {
    const QString folder = QDir::currentPath() + QStringLiteral("/tst_russiandialogs_png/");
    QDir().mkpath(folder);
    return folder;
}

} // namespace

class TestRussianDialogs : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); // as kamet200 does
        // initTestCase runs before every other slot, so the translations are in place before any
        // dialog is built. If installing them fails, the whole run fails here.
        QVERIFY(kamet::InstallRussianQtTranslations(*qApp));
    }
    // The file dialog's type column: texts Qt's translation lacks are supplied.
    void fileTypes() {
        QAbstractFileIconProvider icons;
        // The temp directory is used because it always exists as a folder, so the provider reports
        // the folder type for it.
        QCOMPARE(icons.type(QFileInfo(QDir::tempPath())), QStringLiteral("Папка"));
    }
    void noEnglish_data();
    void noEnglish();
};

// The value in "which" selects the branch in noEnglish and also names the screenshot, for example
// "open" gives open.png.
void TestRussianDialogs::noEnglish_data() {
    QTest::addColumn<QString>("which");
    QTest::newRow("file open") << QStringLiteral("open");
    QTest::newRow("file save") << QStringLiteral("save");
    QTest::newRow("font") << QStringLiteral("font");
    QTest::newRow("colour") << QStringLiteral("colour");
    QTest::newRow("message box") << QStringLiteral("message");
}

void TestRussianDialogs::noEnglish() {
    QFETCH(QString, which);
    // The dialogs are created without a parent, so unique_ptr deletes them even when a QVERIFY
    // returns early.
    std::unique_ptr<QDialog> d;
    if (which == QLatin1String("open") || which == QLatin1String("save")) {
        auto* f = new QFileDialog(nullptr, QString(), QDir::tempPath());
        // A native dialog would have no Qt child widgets for findChildren to read and would not
        // use Qt's translations. The Qt-drawn dialog is forced for that reason.
        f->setOption(QFileDialog::DontUseNativeDialog);
        f->setAcceptMode(which == QLatin1String("save") ? QFileDialog::AcceptSave
                                                        : QFileDialog::AcceptOpen);
        f->setNameFilters(
            {QStringLiteral("Файлы протокола (*.csv)"), QStringLiteral("Все файлы (*)")});
        d.reset(f);
    } else if (which == QLatin1String("font")) {
        auto* f = new QFontDialog;
        f->setOption(QFontDialog::DontUseNativeDialog);
        d.reset(f);
    } else if (which == QLatin1String("colour")) {
        auto* c = new QColorDialog;
        c->setOption(QColorDialog::DontUseNativeDialog);
        d.reset(c);
    } else {
        // The Latin title contains none of the listed words, so it passes the English check.
        d.reset(new QMessageBox(QMessageBox::Question, QStringLiteral("Kamet monitor"),
                                QStringLiteral("Сохранить панель?"),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel));
    }
    // isVisible in shownTexts is false for every child until the dialog is shown. Waiting for the
    // window to be exposed makes sure the layout is finished before texts are read and the grab is
    // taken.
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    QVERIFY(d->grab().save(pngFolder() + which + QStringLiteral(".png")));
    // Words Qt shows in these dialogs when no translation is loaded.
    static const QRegularExpression english(
        QStringLiteral("\\b(Cancel|Look in|File name|Files of type|Save|Open|Font|Size|Effects|"
                       "Sample|Writing System|Basic colors|Custom colors|Pick Screen Color|"
                       "Add to Custom Colors|Hue|Sat|Val|Red|Green|Blue|Yes|No|Back|Forward|"
                       "Parent Directory|Create New Folder|List View|Detail View|Strikeout|"
                       "Underline|Style)\\b"));
    const QStringList texts = shownTexts(d.get());
    QVERIFY(!texts.isEmpty());
    for (const QString& t : texts) {
        QString plain = t;
        // Mnemonic ampersands are stripped so "&Cancel" matches. The \b boundaries keep partial
        // words out, for example "Sat" inside "Saturation" and "No" inside "None".
        plain.remove(QLatin1Char('&'));
        // The failure message gives the row and the text as shown, with its ampersand.
        QVERIFY2(!english.match(plain).hasMatch(), qPrintable(which + QStringLiteral(": ") + t));
    }
    // The buttons that end the dialog speak Russian.
    bool russianButton = false;
    // The English check only proves that English is absent. This loop adds the requirement that at
    // least one visible button has Cyrillic text.
    for (QAbstractButton* b : d->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text().contains(QRegularExpression(QStringLiteral("[А-Яа-я]"))))
            russianButton = true;
    QVERIFY(russianButton);
}

QTEST_MAIN(TestRussianDialogs)
#include "tst_russiandialogs.moc"
