// The status log: what each style character does to the line it starts.

#include "shell/statuslog.h"

#include <QDir>
#include <QTest>
#include <QTextBlock>

using namespace kamet;

namespace {
// Format of character pos of line i.
QTextCharFormat formatAt(RichEditLog& log, int line, int pos) {
    // QTextCursor::charFormat gives the format of the character before the cursor. That is why the
    // cursor moves pos + 1, so pos 0 reads the first character of the block.
    QTextCursor c(log.document()->findBlockByNumber(line));
    c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, pos + 1);
    return c.charFormat();
}
} // namespace

class TstStatusLog : public QObject {
    Q_OBJECT
  private slots:
    void styles_data() {
        QTest::addColumn<int>("ch");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("underline");
        QTest::addColumn<double>("points");
        QTest::addColumn<QColor>("color");
        const QColor black(0, 0, 0), teal(0, 128, 128), green(0, 128, 0), grey(128, 128, 128),
            red(255, 0, 0);
        // ch is the first character of the added line, and kept says whether it stays in the line
        // text. Only tab (9), a letter and 1 are kept; the style characters 3 to 13 are removed
        // once they have set bold, underline, size and colour.
        QTest::newRow("3 head") << 3 << false << true << false << 10.0 << teal;
        QTest::newRow("4 plain") << 4 << false << false << false << 10.0 << black;
        QTest::newRow("5 success") << 5 << false << true << false << 11.0 << green;
        QTest::newRow("6") << 6 << false << true << true << 11.0 << grey;
        QTest::newRow("7") << 7 << false << true << false << 11.0 << black;
        QTest::newRow("8 error") << 8 << false << true << false << 10.0 << red;
        QTest::newRow("9 tab") << 9 << true << true << false << 10.0 << black;
        QTest::newRow("10 LF") << 10 << false << true << false << 10.0 << red;
        QTest::newRow("11 small") << 11 << false << false << false << 9.0 << black;
        QTest::newRow("12 small red") << 12 << false << false << false << 9.0 << red;
        QTest::newRow("13 CR head") << 13 << false << true << true << 11.0 << black;
        QTest::newRow("letter") << int('K') << true << false << false << 10.0 << black;
        QTest::newRow("1 not a style") << 1 << true << false << false << 10.0 << black;
    }
    void styles() {
        QFETCH(int, ch);
        QFETCH(bool, kept);
        QFETCH(bool, bold);
        QFETCH(bool, underline);
        QFETCH(double, points);
        QFETCH(QColor, color);
        RichEditLog log;
        log.AddStatusLine(QString(QChar(ch)) + "Порт");
        QCOMPARE(log.lineCount(), 1);
        QCOMPARE(log.lineText(0), kept ? QString(QChar(ch)) + "Порт" : QString("Порт"));
        const int len = log.lineText(0).size();
        // Both ends are checked so the style must cover the whole line. For "Порт" with the style
        // character removed, len is 4 and positions 0 and 3 are read.
        for (int pos : {0, len - 1}) {
            const QTextCharFormat f = formatAt(log, 0, pos);
            QCOMPARE(f.fontWeight() >= QFont::Bold, bold);
            QCOMPARE(f.fontUnderline(), underline);
            QCOMPARE(f.font().pointSizeF(), points);
            QCOMPARE(f.foreground().color(), color);
        }
    }

    void clearCharacterEmptiesTheLog() {
        RichEditLog log;
        log.AddStatusLine("\x03Порт");
        log.AddStatusLine("\tПорт COM1 открыт");
        // Character 2 clears every earlier line and adds no line of its own, so the count is 0.
        // The log is still usable afterwards, and the \x05 that follows is removed like any other
        // style character.
        log.AddStatusLine(QString(QChar(2)));
        QCOMPARE(log.lineCount(), 0);
        QCOMPARE(log.toPlainText(), QString());
        log.AddStatusLine("\x05Kamet готов к работе");
        QCOMPARE(log.lineCount(), 1);
        QCOMPARE(log.toPlainText(), QString("Kamet готов к работе"));
    }

    void plainPrefixKeepsTheLabelRegular() {
        RichEditLog log;
        const QString line = "\tСерийный номер: 00123";
        // The second argument is how many leading characters stay regular. Here 16 covers the tab
        // plus "Серийный номер:" (the colon is at index 15), and the value after it is bold.
        log.AddStatusLine(line, 16);
        QCOMPARE(log.lineText(0), line);
        const int colon = line.indexOf(':');
        QCOMPARE(colon, 15);
        for (int i = 0; i <= colon; ++i)
            QVERIFY2(formatAt(log, 0, i).fontWeight() < QFont::Bold,
                     qPrintable(QString::number(i)));
        for (int i = colon + 1; i < line.size(); ++i)
            QVERIFY(formatAt(log, 0, i).fontWeight() >= QFont::Bold);
    }

    void prefixLongerThanTheLineStylesNothing() {
        RichEditLog log;
        // A prefix longer than the line styles nothing, so even \x08 leaves the text black. A
        // negative prefix at 622 counts as none, and the line turns fully red.
        log.AddStatusLine("\x08Ошибка", 100);
        QCOMPARE(formatAt(log, 0, 0).foreground().color(), QColor(Qt::black));
        log.AddStatusLine("\x08Ошибка", -3);
        QCOMPARE(formatAt(log, 1, 0).foreground().color(), QColor(255, 0, 0));
    }

    void emptyTextAddsAnEmptyLine() {
        RichEditLog log;
        log.AddStatusLine("\x03Порт");
        // An empty text still adds a line. The style of the bold head before it does not carry
        // over to the line after.
        log.AddStatusLine("");
        log.AddStatusLine("\x04после");
        QCOMPARE(log.lineCount(), 3);
        QCOMPARE(log.lineText(1), QString());
        QCOMPARE(log.lineText(2), QString("после"));
        // The line after a bold head starts plain again.
        QVERIFY(formatAt(log, 2, 0).fontWeight() < QFont::Bold);
    }

    void carriageReturnInsideKeepsOneStyledLine() {
        RichEditLog log;
        // A carriage return inside the text, rather than at its start where 13 is a style, becomes
        // a line separator within the same block. That keeps one line whose red runs from the
        // first character to the last.
        log.AddStatusLine("\x08Блок A/T ECU\rне работает через USB");
        QCOMPARE(log.lineCount(), 1);
        const QString t = log.lineText(0);
        QVERIFY(t.contains(QChar::LineSeparator));
        QCOMPARE(formatAt(log, 0, t.size() - 1).foreground().color(), QColor(255, 0, 0));
        QCOMPARE(formatAt(log, 0, 0).foreground().color(), QColor(255, 0, 0));
    }

    void seamClearStatus() {
        RichEditLog log;
        IStatusSink& sink = log;
        // ClearStatus through the IStatusSink interface empties the log just as character 2 does.
        sink.AddStatusLine("\x03Порт");
        sink.ClearStatus();
        QCOMPARE(log.lineCount(), 0);
    }

    void grab() {
        RichEditLog log;
        // The screenshot shows every style together in a fixed 353x300 view.
        log.resize(353, 300);
        log.AddStatusLine("\x03Порт");
        log.AddStatusLine("\tПорт COM1 открыт");
        log.AddStatusLine("\x03Kamet");
        log.AddStatusLine("\tСерийный номер: 00123", 16);
        log.AddStatusLine("\tПрошивка: 2.1", 10);
        log.AddStatusLine("\x08Нет ответа от ECU");
        log.AddStatusLine("\rСписок параметров");
        log.AddStatusLine("\x04Обороты двигателя");
        log.AddStatusLine("\x0bмелкий текст");
        log.AddStatusLine("\x06серый");
        log.AddStatusLine("\x05Kamet готов к работе");
        log.show();
        QVERIFY(log.grab().save(QDir::current().filePath("statuslog.png")));
    }
};

QTEST_MAIN(TstStatusLog)
#include "tst_statuslog.moc"
