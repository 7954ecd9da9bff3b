// Quiet stand-ins for the child windows that are not built yet. They keep the few values the
// main window reads back (theme number, scheme name, navigation theme) so start-up, settings and
// the theme actions behave the same with and without the real windows.

#include "shell/mainwindow_children.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

// Builds a widget with the given object name whose only content is a centred, disabled label, so
// the text reads greyed out. The widget gets parent as its Qt parent, and the pointer is also
// returned to the caller to own.
QWidget* makePlaceholderWidget(QWidget* parent, const QString& name, const QString& text) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    auto* layout = new QVBoxLayout(w);
    auto* label = new QLabel(text, w);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    layout->addWidget(label);
    return w;
}

// Keeps the board's theme number as a plain field and draws nothing.
class PlaceholderBoard final : public QuietBoardWindow {
  public:
    explicit PlaceholderBoard(QWidget* parent)
        : m_w(makePlaceholderWidget(parent, QStringLiteral("f_panel"),
                                    QStringLiteral("Панель приборов"))) {}
    QWidget* widget() override { return m_w.get(); }
    // Theme returns the last value passed to SetTheme, or 1 if SetTheme has not been called.
    int Theme() const override { return m_theme; }
    void SetTheme(int theme) override { m_theme = theme; }

  private:
    std::unique_ptr<QWidget> m_w; // dies with this window
    int m_theme = 1;              // "Стандарт"
};

// Holds only its widget and has no values to keep.
class PlaceholderLog final : public ILogWindow {
  public:
    explicit PlaceholderLog(QWidget* parent)
        : m_w(makePlaceholderWidget(parent, QStringLiteral("f_log"), QStringLiteral("Протокол"))) {}
    QWidget* widget() override { return m_w.get(); }

  private:
    std::unique_ptr<QWidget> m_w; // dies with this window
};

// Stores the scheme name and navigation theme as plain fields, so each getter returns what its
// setter last stored.
class PlaceholderLook final : public ILookWindow {
  public:
    explicit PlaceholderLook(QWidget* parent)
        : m_w(makePlaceholderWidget(parent, QStringLiteral("f_look"),
                                    QStringLiteral("Схемы и параметры"))) {}
    QWidget* widget() override { return m_w.get(); }
    QString CurrentScheme() const override { return m_scheme; }
    void SetCurrentScheme(const QString& name) override { m_scheme = name; }
    int NavTheme() const override { return m_navTheme; }
    void SetNavTheme(int theme) override { m_navTheme = theme; }

  private:
    std::unique_ptr<QWidget> m_w; // dies with this window
    // Empty until SetCurrentScheme is called.
    QString m_scheme;
    // Navigation theme 0 until SetNavTheme is called.
    int m_navTheme = 0;
};

// Like the log window, it holds only its widget.
class PlaceholderDiagnostic final : public IDiagnosticWindow {
  public:
    explicit PlaceholderDiagnostic(QWidget* parent)
        : m_w(makePlaceholderWidget(parent, QStringLiteral("f_Diagnostic"),
                                    QStringLiteral("Диагностика"))) {}
    QWidget* widget() override { return m_w.get(); }

  private:
    std::unique_ptr<QWidget> m_w; // dies with this window
};

class PlaceholderActiveTest final : public IActiveTestWindow {
  public:
    explicit PlaceholderActiveTest(QWidget* parent)
        : m_w(makePlaceholderWidget(parent, QStringLiteral("f_atest"),
                                    QStringLiteral("Активные тесты"))) {}
    QWidget* widget() override { return m_w.get(); }

  private:
    std::unique_ptr<QWidget> m_w; // dies with this window
};

} // namespace

// Each factory builds its window on parent and gives the caller sole ownership through the
// returned pointer.
std::unique_ptr<IBoardWindow> MakePlaceholderBoard(QWidget* parent) {
    return std::make_unique<PlaceholderBoard>(parent);
}
std::unique_ptr<ILogWindow> MakePlaceholderLog(QWidget* parent) {
    return std::make_unique<PlaceholderLog>(parent);
}
std::unique_ptr<ILookWindow> MakePlaceholderLook(QWidget* parent) {
    return std::make_unique<PlaceholderLook>(parent);
}
std::unique_ptr<IDiagnosticWindow> MakePlaceholderDiagnostic(QWidget* parent) {
    return std::make_unique<PlaceholderDiagnostic>(parent);
}
std::unique_ptr<IActiveTestWindow> MakePlaceholderActiveTest(QWidget* parent) {
    return std::make_unique<PlaceholderActiveTest>(parent);
}
