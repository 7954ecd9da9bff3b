#pragma once
// The remark table of the fault-code list: one explanation per ECU fault code, kept in the
// system folder as "error_code.mem" and extended by the program with every code it meets that it
// does not know yet (with an empty remark, for the user to fill in).
//
// File format (code page 1251, CRLF line ends):
//   - one row per line: the code, a tab, the remark;
//   - a line without a tab is a code with an empty remark;
//   - empty lines and lines starting with ';' are comments;
//   - codes keep at most 10 characters and remarks at most 250; tabs and line breaks inside a
//     remark are written as spaces.
// Codes compare exactly (case-sensitively); the first row of a code wins.

#include <QByteArray>
#include <QString>
#include <map>

namespace kamet {

class RemarkTable {
  public:
    static constexpr int CodeLimit = 10;
    static constexpr int RemarkLimit = 250;

    static constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

    // Replaces the rows with those of the file. A missing or unreadable file leaves the table
    // empty and returns false. The changed flag is cleared either way. A file that is too
    // large, unreadable or damaged (LoadProblem() says how) is copied to its name + ".bak" by
    // the first Save; one that is no regular file (a FIFO, a device) is never replaced.
    bool Load(const QString& fileName);
    // Writes the whole table atomically; false, with LastError(), when the file could not be
    // written.
    bool Save(const QString& fileName);
    QString LoadProblem() const { return m_problem; }
    QString LastError() const { return m_lastError; }
    // Parses the bytes of a remark file (never fails: what cannot be read is skipped). intact
    // tells whether every line was taken whole.
    static RemarkTable Parse(const QByteArray& bytes, bool* intact = nullptr);
    QByteArray Serialize() const;

    // The remark of code; a code not in the table is added with an empty remark.
    QString FindRemark(const QString& code);
    // Adds or replaces a row.
    void SetRemark(const QString& code, const QString& remark);
    bool Contains(const QString& code) const { return m_rows.count(code) != 0; }
    int Count() const { return int(m_rows.size()); }
    const std::map<QString, QString>& Rows() const { return m_rows; }

    bool Changed() const { return m_changed; }
    void ClearChanged() { m_changed = false; }

  private:
    std::map<QString, QString> m_rows; // ordered by code
    bool m_changed = false;
    QString m_problem;
    QString m_lastError;
    bool m_keepOld = false;
    bool m_refuse = false;
};

} // namespace kamet
