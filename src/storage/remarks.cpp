#include "storage/remarks.h"

#include "storage/cp1251.h"

#include <QFile>
#include <QSaveFile>

namespace kamet {

namespace {

// One line of the file must stay one line, and a code must stay one cell.
QString flatten(QString text, int limit) {
    for (QChar& c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
            c.unicode() < 0x20)
            c = QLatin1Char(' ');
    }
    return text.left(limit);
}

} // namespace

RemarkTable RemarkTable::Parse(const QByteArray& bytes) {
    RemarkTable t;
    const QString text = fromCp1251(bytes);
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        const QString code =
            flatten(line.left(tab < 0 ? line.size() : tab).toString(), 4 * CodeLimit)
                .trimmed()
                .left(CodeLimit)
                .trimmed();
        // A code that reads as a comment would vanish on the next load.
        if (code.isEmpty() || code.startsWith(QLatin1Char(';'))) continue;
        const QString remark = tab < 0 ? QString()
                                       : flatten(line.mid(tab + 1).toString(), 2 * RemarkLimit)
                                             .trimmed()
                                             .left(RemarkLimit)
                                             .trimmed();
        t.m_rows.emplace(code, remark);
    }
    return t;
}

QByteArray RemarkTable::Serialize() const {
    QString text = QStringLiteral(
        "; Kamet monitor: remarks for ECU fault codes.\r\n"
        "; One line per code: the code, a tab, the remark. Lines starting with ';' are "
        "comments.\r\n");
    for (const auto& [code, remark] : m_rows)
        text += flatten(code, CodeLimit) + QLatin1Char('\t') + flatten(remark, RemarkLimit) +
                QStringLiteral("\r\n");
    return toCp1251(text);
}

bool RemarkTable::Load(const QString& fileName) {
    m_rows.clear();
    m_changed = false;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // A remark file is a few kilobytes; anything far larger is not one.
    constexpr qint64 Limit = 4 * 1024 * 1024;
    if (f.size() > Limit) return false;
    m_rows = Parse(f.read(Limit)).m_rows;
    return true;
}

bool RemarkTable::Save(const QString& fileName) const {
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = Serialize();
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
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
