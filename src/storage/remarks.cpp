#include "storage/remarks.h"

#include "storage/cp1251.h"
#include "storage/safefile.h"

#include <QFile>
#include <algorithm>

namespace kamet {

namespace {

bool isControl(QChar c) {
    return c.unicode() < 0x20;
}

// One line of the file must stay one line, and a code must stay one cell. Text that is fine as
// it is (nearly all of it) is passed on without a copy.
QString flatten(QString text, int limit) {
    if (text.size() <= limit && std::none_of(text.cbegin(), text.cend(), isControl)) return text;
    for (QChar& c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
            c.unicode() < 0x20)
            c = QLatin1Char(' ');
    }
    return text.left(limit);
}

// A field as read from a line (blanks at both ends already cut off): control characters become
// spaces and the text is cut to limit. Looking at no more than scan characters keeps a huge
// line cheap.
QString cleanField(QStringView raw, int limit, int scan) {
    if (raw.size() <= limit && std::none_of(raw.begin(), raw.end(), isControl))
        return raw.toString();
    return flatten(raw.left(scan).toString(), scan).trimmed().left(limit).trimmed();
}

} // namespace

RemarkTable RemarkTable::Parse(const QByteArray& bytes, bool* intact) {
    RemarkTable t;
    // Intact: every line came through as a row or a comment, nothing cut, dropped or mangled;
    // otherwise writing the table back would lose part of the file.
    bool whole = !bytes.contains('\0');
    const QString text = fromCp1251(bytes);
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        const QStringView rawCode = line.left(tab < 0 ? line.size() : tab).trimmed();
        const QString code = cleanField(rawCode, CodeLimit, 4 * CodeLimit);
        // A code that reads as a comment would vanish on the next load.
        if (code.isEmpty() || code.startsWith(QLatin1Char(';'))) {
            whole = false;
            continue;
        }
        const QStringView rawRemark = tab < 0 ? QStringView() : line.mid(tab + 1).trimmed();
        const QString remark =
            tab < 0 ? QString() : cleanField(rawRemark, RemarkLimit, 2 * RemarkLimit);
        if (code != rawCode || remark != rawRemark) whole = false;
        if (!t.m_rows.emplace(code, remark).second) whole = false;
    }
    if (intact) *intact = whole;
    return t;
}

QByteArray RemarkTable::Serialize() const {
    QString text = QStringLiteral(
        "; Kamet monitor: remarks for ECU fault codes.\r\n"
        "; One line per code: the code, a tab, the remark. Lines starting with ';' are "
        "comments.\r\n");
    qsizetype size = text.size();
    for (const auto& [code, remark] : m_rows)
        size += code.size() + remark.size() + 3;
    text.reserve(size);
    for (const auto& [code, remark] : m_rows) {
        text += flatten(code, CodeLimit);
        text += QLatin1Char('\t');
        text += flatten(remark, RemarkLimit);
        text += QLatin1StringView("\r\n");
    }
    return toCp1251(text);
}

bool RemarkTable::Load(const QString& fileName) {
    m_rows.clear();
    m_changed = false;
    m_problem.clear();
    m_keepOld = false;
    m_refuse = false;
    QByteArray bytes;
    bool tooLarge = false;
    QString why;
    // A remark file is a few kilobytes; anything far larger is not one.
    const OpenResult r = readRegularFile(fileName, MaxFileSize, &bytes, &tooLarge, &why);
    if (r == OpenResult::Missing) return false;
    if (r != OpenResult::Opened) {
        m_problem = why;
        // A large or unreadable file is kept as .bak before anything replaces it; a FIFO or a
        // device is never replaced.
        m_refuse = pathKind(fileName) != PathKind::Regular;
        m_keepOld = !m_refuse;
        return false;
    }
    bool intact = true;
    m_rows = Parse(bytes, &intact).m_rows;
    if (!intact) {
        m_problem = QStringLiteral("файл поврежден, часть строк не прочитана");
        m_keepOld = true;
    }
    return true;
}

bool RemarkTable::Save(const QString& fileName) {
    m_lastError.clear();
    if (m_refuse) {
        m_lastError = m_problem;
        return false;
    }
    if (!writeFileAtomically(fileName, Serialize(), &m_lastError, m_keepOld)) return false;
    m_keepOld = false;
    return true;
}

QString RemarkTable::FindRemark(const QString& code) {
    const auto it = m_rows.find(code);
    if (it != m_rows.end()) return it->second;
    m_rows.emplace(flatten(code, CodeLimit), QString());
    m_changed = true;
    return QString();
}

void RemarkTable::SetRemark(const QString& code, const QString& remark) {
    m_rows[flatten(code, CodeLimit)] = flatten(remark, RemarkLimit);
    m_changed = true;
}

} // namespace kamet
