#pragma once
// A label that opens a web page or a mail message when clicked.

#include <QColor>
#include <QLabel>
#include <QUrl>
#include <functional>

namespace kamet {

class TagURLLabel : public QLabel {
    Q_OBJECT
  public:
    explicit TagURLLabel(QWidget* parent = nullptr);

    QString URL() const { return m_url; }
    void setURL(const QString& url) { m_url = url; }
    bool Flat() const { return m_flat; }
    void setFlat(bool flat);
    QColor ActiveColor() const { return m_active; }
    void setActiveColor(const QColor& c);
    QColor PassiveColor() const { return m_passive; }
    void setPassiveColor(const QColor& c);
    bool mouseOver() const { return m_over; }
    // The colour the text is drawn in now.
    QColor currentColor() const;

    // "mailto:" + URL when it holds "@", else "http://" + URL.
    QUrl target() const;
    void open();

    // Opens a link (default QDesktopServices::openUrl); tests put a recorder here.
    using Opener = std::function<bool(const QUrl&)>;
    static void setOpener(Opener opener);

  protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    void applyColor();
    QString m_url;
    bool m_flat = false;
    bool m_over = false;
    QColor m_active = Qt::blue;
    QColor m_passive = QColor(0, 0, 128);
};

} // namespace kamet
