/*
 * Turns status lines into formatted paragraphs of a read-only rich-text log. statusStyleFor maps a
 * line's first character to a StatusStyle. AddStatusLine uses that style either to empty the log
 * or to append one block: it strips the style character where required, applies colour, weight,
 * underline and size to everything after a plain prefix, then scrolls to the end. m_lines counts
 * the blocks added since the last clear and guards lineText, so the empty block of a fresh
 * document is never reported as a line.
 */
#include "shell/statuslog.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace kamet {

// Only codes 2 to 13 change anything; any other character falls to the default case and gives
// black, normal weight, with the character kept. Among the known codes only 9 (a tab) also keeps
// its character, so it indents the line and makes it bold.
StatusStyle statusStyleFor(QChar first) {
    StatusStyle s;
    const ushort c = first.unicode();
    const QColor teal(0, 128, 128), green(0, 128, 0), grey(128, 128, 128), red(255, 0, 0);
    switch (c) {
    case 2:
        s.clears = true;
        break;
    case 3:
        s.keepChar = false;
        s.bold = true;
        s.color = teal;
        break;
    case 4:
        s.keepChar = false;
        break;
    case 5:
        s.keepChar = false;
        s.bold = true;
        s.sizeStep = 1;
        s.color = green;
        break;
    case 6:
        s.keepChar = false;
        s.bold = true;
        s.underline = true;
        s.sizeStep = 1;
        s.color = grey;
        break;
    case 7:
        s.keepChar = false;
        s.bold = true;
        s.sizeStep = 1;
        break;
    case 8:
        s.keepChar = false;
        s.bold = true;
        s.color = red;
        break;
    case 9:
        s.bold = true;
        break;
    case 10:
        s.keepChar = false;
        s.bold = true;
        s.color = red;
        break;
    case 11:
        s.keepChar = false;
        s.sizeStep = -1;
        break;
    case 12:
        s.keepChar = false;
        s.sizeStep = -1;
        s.color = red;
        break;
    case 13:
        s.keepChar = false;
        s.bold = true;
        s.underline = true;
        s.sizeStep = 1;
        break;
    default:
        break;
    }
    return s;
}

RichEditLog::RichEditLog(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("RichEditLog"));
    setReadOnly(true);
    setLineWrapMode(QTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
    // The style hint lets Qt pick a sans-serif substitute where the named font is absent.
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPointSizeF(kBasePointSize);
    f.setStyleHint(QFont::SansSerif);
    document()->setDefaultFont(f);
    setFont(f);
    // A tab indents detail lines under their head; a narrow stop keeps them inside the log.
    setTabStopDistance(QFontMetricsF(f).horizontalAdvance(QLatin1Char('x')) * 6);
    QPalette p = palette();
    p.setColor(QPalette::Text, Qt::black);
    setPalette(p);
}

void RichEditLog::ClearStatus() {
    // Resetting m_lines makes the next AddStatusLine write into the document's first block instead
    // of opening a new one.
    clear();
    m_lines = 0;
}

void RichEditLog::AddStatusLine(const QString& text, int plainPrefix) {
    // An empty text has no style character: it appends an empty black line and skips the
    // formatting pass.
    const StatusStyle style = text.isEmpty() ? StatusStyle() : statusStyleFor(text.at(0));
    if (style.clears) {
        ClearStatus();
        return;
    }
    QString line = (!text.isEmpty() && !style.keepChar) ? text.mid(1) : text;
    // A carriage return inside a line shows as a line break but keeps the line (and its
    // style) whole.
    line.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    line.replace(QLatin1Char('\r'), QChar::LineSeparator);
    line.replace(QLatin1Char('\n'), QChar::LineSeparator);

    // Each line is inserted with an explicit base format, so a new block does not inherit the
    // previous line's bold, colour or size.
    QTextCursor cur(document());
    cur.movePosition(QTextCursor::End);
    QTextCharFormat base;
    base.setFont(document()->defaultFont());
    base.setForeground(Qt::black);
    // The first line after a clear reuses the document's existing empty block; later lines open a
    // new block, so the log never starts with a blank line.
    if (m_lines > 0)
        cur.insertBlock(QTextBlockFormat(), base);
    else
        cur.setBlockCharFormat(base);
    const int lineStart = cur.position();
    cur.insertText(line, base);
    ++m_lines;

    if (!text.isEmpty()) {
        // Example: character 5 followed by "Link up", with plainPrefix 5. The 5 is dropped and
        // "Link up" (size 7) is inserted in the base format. n = 5, so positions 5..7 ("up")
        // become bold green at 11 points. A negative or too-long prefix is clamped, and a prefix
        // covering the whole line selects nothing.
        const int n = qBound(0, plainPrefix, int(line.size()));
        cur.setPosition(lineStart + n);
        cur.setPosition(lineStart + int(line.size()), QTextCursor::KeepAnchor);
        QTextCharFormat fmt;
        fmt.setForeground(style.color);
        fmt.setFontWeight(style.bold ? QFont::Bold : QFont::Normal);
        fmt.setFontUnderline(style.underline);
        if (style.sizeStep != 0) fmt.setFontPointSize(kBasePointSize + style.sizeStep);
        // Merging adds the style on top of the base font instead of replacing it.
        if (cur.hasSelection()) cur.mergeCharFormat(fmt);
        cur.clearSelection();
    }
    // The newest line is the one the user wants to see.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QString RichEditLog::lineText(int i) const {
    // After a clear the document keeps one empty block while m_lines is 0; the i < m_lines test
    // makes that block, and any index that is negative or too large, return an empty string.
    const QTextBlock b = document()->findBlockByNumber(i);
    return b.isValid() && i < m_lines ? b.text() : QString();
}

} // namespace kamet
