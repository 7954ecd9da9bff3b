#pragma once
// Tf_options: the colour options window. Edits the board's colour theme element by element with
// a live preview on the board and the chart; OK keeps the result in colors.ini, Отменить brings
// back the theme the window was opened with.

#include <QColor>
#include <QDialog>
#include <QWidget>
#include <exception>
#include <functional>

class IBoardTheme;
class KametSession;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;
class TPnlColor;

// Colour swatches, an automatic-colour button "Авто" and "Другие..." for the full colour dialog.
class ColourPanel : public QWidget {
    Q_OBJECT
  public:
    explicit ColourPanel(QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    // Current and selected colour; colorChanged when it differs from the current one.
    void setColor(const QColor& c);
    // The colour "Авто" stands for.
    void setAutoColor(const QColor& c) { m_auto = c; }
    QColor autoColor() const { return m_auto; }
    // The full colour dialog; tests replace it. Returns an invalid colour when cancelled.
    std::function<QColor(const QColor& initial, QWidget* parent)> pickOther;

    QToolButton* autoButton() const { return m_autoButton; }
    QPushButton* otherButton() const { return m_otherButton; }
    QList<QToolButton*> swatches() const { return m_swatches; }

  signals:
    void colorChanged(const QColor& c);

  private:
    void markSelected();
    QColor m_color;
    QColor m_auto;
    QLabel* m_current = nullptr;
    QToolButton* m_autoButton = nullptr;
    QPushButton* m_otherButton = nullptr;
    QList<QToolButton*> m_swatches;
};

class Tf_options : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kElementCount = 19;
    // Caption and colors.ini key of each element, in list order.
    static QString ElementCaption(int index);
    static const char* ElementKey(int index);

    // The board must have a colour theme (Colors() not null). session: where a board that fails
    // during the preview is counted and said, as a failing window is while frames are shown.
    Tf_options(IBoardTheme& board, QWidget* parent = nullptr, KametSession* session = nullptr);

    // The colour of list element index in the theme, as a QColor.
    QColor elementColor(int index) const;

    QComboBox* ComboBox1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    ColourPanel* clr_panel = nullptr;
    QListWidget* ColorListBox1 = nullptr; // named colours as swatches
    // The colour's own (Latin) name on each swatch of ColorListBox1.
    static constexpr int ColourNameRole = Qt::UserRole + 1;
    QPushButton* Button2 = nullptr; // OK
    QPushButton* Button1 = nullptr; // Отменить

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    uint32_t* elementField(int index) const;
    void elementSelected();
    void themeChosen(int n);
    void colourPicked(const QColor& c);
    void namedColourClicked(QListWidgetItem* item);
    void ok();
    void cancel();
    void failed(const std::exception& e);

    IBoardTheme& m_board;
    KametSession* m_session;
    TPnlColor& m_colors;
    bool m_events = false;
    int m_openingTheme = 0;
};
