#pragma once
// The wait window: the splash at program start and the notice during long operations.

#include "protocol/seams.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;

namespace kamet {

class Tf_Info : public QWidget {
    Q_OBJECT
  public:
    explicit Tf_Info(QWidget* parent = nullptr);

    // Title line; longer than 15 characters it drops to a 10-point font.
    void setTitle(const QString& title);
    QString title() const;
    void setInfo(const QString& text);
    QString info() const;

    // The adapter search: the window grows by a hint line and a Cancel button; off again for
    // any other wait text.
    void setSearching(bool on);
    bool searching() const { return m_searching; }

    QLabel* laNameProgramm = nullptr;
    QLabel* laInfo = nullptr;
    QLabel* image = nullptr;
    QLabel* laHint = nullptr;
    QPushButton* btnCancel = nullptr;

  private:
    QFrame* m_frame = nullptr;
    bool m_searching = false;
};

// What the search for the adapter says while nothing answers.
QString SearchWaitText(const QString& port, int attempt);
QString SearchHintText();

// ShowWait / CloseWait for everyone: at most one wait window at a time. Failures are swallowed.
class WaitUi : public QObject, public IWaitUi {
    Q_OBJECT
  public:
    explicit WaitUi(QObject* parent = nullptr);
    ~WaitUi() override;

    void ShowWait(const QString& text) override;
    void CloseWait() override;
    // The search for the adapter on a port: the port, the attempt, a hint and Cancel, which
    // runs onCancel (the main window's disconnect).
    void ShowSearch(const QString& port, int attempt);
    std::function<void()> onCancel;

    // The splash: the wait window with the title "Kamet 200 ", painted at once.
    void showSplash();
    // The window the wait window is centred on (the main window); the screen when none.
    void setCenterOn(QWidget* w) { m_center = w; }

    Tf_Info* window() const { return m_window; }

  private:
    Tf_Info* ensureWindow();
    QPointer<Tf_Info> m_window;
    QPointer<QWidget> m_center;
};

} // namespace kamet
