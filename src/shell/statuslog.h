#pragma once
// The status log of the "Статус" tab: the running journal of the link.

#include "protocol/seams.h"

#include <QColor>
#include <QTextEdit>

namespace kamet {

// How a style character (the first character of a status line) draws the line.
struct StatusStyle {
    bool clears = false;  // character 2: the log is emptied, nothing added
    bool keepChar = true; // the character stays in the line (9 and unknown characters)
    bool bold = false;
    bool underline = false;
    int sizeStep = 0; // points added to the base size
    QColor color = Qt::black;
};
StatusStyle statusStyleFor(QChar first);

class RichEditLog : public QTextEdit, public IStatusSink {
    Q_OBJECT
  public:
    explicit RichEditLog(QWidget* parent = nullptr);

    // First character picks the style (it is removed unless it is a tab or not a style
    // character); the first plainPrefix characters of the stored line keep the base style.
    void AddStatusLine(const QString& text, int plainPrefix = 0) override;
    void ClearStatus() override;

    // Number of lines added since the last clear.
    int lineCount() const { return m_lines; }
    // Text of line i as stored (a carriage return inside a line is kept as a line separator).
    QString lineText(int i) const;

    static constexpr double kBasePointSize = 10.0;

  private:
    int m_lines = 0;
};

} // namespace kamet
