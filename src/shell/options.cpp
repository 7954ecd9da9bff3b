/*
 * Builds the colour options dialog and its swatch panel, and edits the board's colour theme in
 * place. m_colors refers to the board's own TPnlColor, so each colour written into an element
 * field and followed by ApplyThemeColours shows on the board at once. A list row maps to a
 * colors.ini key, and the key maps to a field index in TPnlColor::Keys(); that field is what the
 * ColourPanel shows and sets. Picks from the swatches, the named-colour list or the full dialog
 * all arrive as ColourPanel::colorChanged and go through colourPicked. m_events stays off until
 * the dialog is shown, and EventsOff holds it off while a handler moves widgets itself, so loading
 * a colour into the panel never writes it back.
 */
#include "shell/options.h"

#include "protocol/consumercall.h"
#include "shell/mainwindow.h"
#include "shell/mainwindow_children.h"
#include "storage/pnlcolor.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstring>
#include <exception>

namespace {

// Holds the events-enabled flag down for one step and restores what it was.
class EventsOff {
  public:
    // The destructor restores the value saved here rather than true, so a hold taken while events
    // are already off leaves them off.
    explicit EventsOff(bool& flag) : m_flag(flag), m_was(flag) { m_flag = false; }
    ~EventsOff() { m_flag = m_was; }
    EventsOff(const EventsOff&) = delete;
    EventsOff& operator=(const EventsOff&) = delete;

  private:
    bool& m_flag;
    bool m_was;
};

struct Element {
    const char* caption;
    const char* key;
};

// Row i of ListBox1 is kElements[i]. The key, not the position, ties a row to a TPnlColor field,
// so this order need not match TPnlColor::Keys().
const Element kElements[Tf_options::kElementCount] = {
    {"Общий фон", "BackGround"},
    {"Фон инструмента", "PanelBackGround"},
    {"Заголовок", "Head"},
    {"Шрифт заголовка", "LabelHead"},
    {"Рамка", "PanelBorder"},
    {"Стрелка", "Pointer"},
    {"Стрелка Max", "PointerMax"},
    {"Стрелка Min", "PointerMin"},
    {"Линия", "Line"},
    {"Шрифт", "Label"},
    {"График. Фон", "cgrBackGround"},
    {"График. Сетка", "cgrGrid"},
    {"График. Шкала", "cgrScale"},
    {"График. Шрифт", "cgrLabel"},
    {"График. Линия 1", "cgrLine1"},
    {"График. Линия 2", "cgrLine2"},
    {"График. Линия 3", "cgrLine3"},
    {"График. Линия 4", "cgrLine4"},
    {"График. Линия 5", "cgrLine5"},
};

// The swatches, five rows of eight, as office colour panels show them.
const char* const kSwatches[] = {
    "#000000", "#993300", "#333300", "#003300", "#003366", "#000080", "#333399", "#333333",
    "#800000", "#FF6600", "#808000", "#008000", "#008080", "#0000FF", "#666699", "#808080",
    "#FF0000", "#FF9900", "#99CC00", "#339966", "#33CCCC", "#3366FF", "#800080", "#999999",
    "#FF00FF", "#FFCC00", "#FFFF00", "#00FF00", "#00FFFF", "#00CCFF", "#993366", "#C0C0C0",
    "#FF99CC", "#FFCC99", "#FFFF99", "#CCFFCC", "#CCFFFF", "#99CCFF", "#CC99FF", "#FFFFFF",
};

// Russian names of the common named colours; the rest are shown by their code.
const std::pair<const char*, const char*> kRussianColourNames[] = {
    {"black", "черный"},
    {"white", "белый"},
    {"red", "красный"},
    {"lime", "ярко-зеленый"},
    {"green", "зеленый"},
    {"blue", "синий"},
    {"navy", "темно-синий"},
    {"yellow", "желтый"},
    {"aqua", "голубой"},
    {"cyan", "голубой"},
    {"fuchsia", "пурпурный"},
    {"magenta", "пурпурный"},
    {"maroon", "темно-бордовый"},
    {"olive", "оливковый"},
    {"purple", "фиолетовый"},
    {"teal", "сине-зеленый"},
    {"silver", "серебристый"},
    {"gray", "серый"},
    {"grey", "серый"},
    {"orange", "оранжевый"},
    {"pink", "розовый"},
    {"brown", "коричневый"},
    {"gold", "золотой"},
    {"darkred", "темно-красный"},
    {"darkgreen", "темно-зеленый"},
    {"darkblue", "темно-синий"},
    {"lightblue", "светло-голубой"},
    {"lightgreen", "светло-зеленый"},
    {"lightgray", "светло-серый"},
    {"lightgrey", "светло-серый"},
    {"darkgray", "темно-серый"},
    {"darkgrey", "темно-серый"},
    {"beige", "бежевый"},
    {"khaki", "хаки"},
    {"ivory", "слоновая кость"},
    {"chocolate", "шоколадный"},
    {"salmon", "лососевый"},
    {"coral", "коралловый"},
    {"tomato", "томатный"},
    {"crimson", "малиновый"},
    {"indigo", "индиго"},
    {"turquoise", "бирюзовый"},
    {"skyblue", "небесно-голубой"},
    {"violet", "фиалковый"},
};

// What a named colour's swatch says when pointed at: its Russian name where there is one, and
// always its code.
QString namedColourHint(const QString& name, const QColor& c) {
    // c.name() is "#rrggbb" in lower case. Upper-cased, "red" yields "красный (#FF0000)", and a
    // name missing from the table yields just the code.
    const QString code = c.name().toUpper();
    for (const auto& [latin, russian] : kRussianColourNames)
        if (name == QLatin1String(latin))
            return QString::fromUtf8(russian) + QStringLiteral(" (") + code + QLatin1Char(')');
    return code;
}

// Theme colours are 0x00BBGGRR; system colours (high byte 0xFF) are resolved first.
QColor toQColor(uint32_t c) {
    const uint32_t rgb = TPnlColor::ResolveColor(c);
    // Red comes from the low byte, green from the next byte and blue from bits 16 to 23. So
    // 0x000000FF gives pure red and 0x00FF0000 gives pure blue.
    return QColor(int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF));
}

uint32_t fromQColor(const QColor& c) {
    // Packs through TPnlColor::Rgb so the value can be written straight into a theme field.
    return TPnlColor::Rgb(c.red(), c.green(), c.blue());
}

QIcon swatchIcon(const QColor& c, int size) {
    QPixmap pm(size, size);
    pm.fill(c);
    return QIcon(pm);
}

} // namespace

// ---------------------------------------------------------------------------------------------

ColourPanel::ColourPanel(QWidget* parent) : QWidget(parent) {
    // Default for "Другие...": the standard modal colour dialog, which returns an invalid colour
    // when cancelled.
    pickOther = [](const QColor& initial, QWidget* parent) {
        return QColorDialog::getColor(initial, parent);
    };
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);
    m_autoButton = new QToolButton(this);
    m_autoButton->setObjectName(QStringLiteral("autoButton"));
    m_autoButton->setText(QStringLiteral("Авто"));
    m_autoButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_autoButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    lay->addWidget(m_autoButton);
    // Does nothing until setAutoColor has supplied a valid colour.
    connect(m_autoButton, &QToolButton::clicked, this, [this] {
        if (m_auto.isValid()) setColor(m_auto);
    });

    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    int i = 0;
    for (const char* name : kSwatches) {
        const QColor c = QColor::fromString(QLatin1String(name));
        auto* b = new QToolButton(this);
        b->setFixedSize(20, 20);
        b->setIcon(swatchIcon(c, 14));
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setToolTip(c.name().toUpper());
        // The swatch's colour is kept on the button so markSelected can tell which button to
        // check.
        b->setProperty("swatch", c);
        connect(b, &QToolButton::clicked, this, [this, c] { setColor(c); });
        // Eight swatches to a row: swatch 9 lands in row 1, column 1, and the forty swatches fill
        // five rows.
        grid->addWidget(b, i / 8, i % 8);
        m_swatches << b;
        ++i;
    }
    lay->addLayout(grid);

    m_otherButton = new QPushButton(QStringLiteral("Другие..."), this);
    m_otherButton->setObjectName(QStringLiteral("otherButton"));
    lay->addWidget(m_otherButton);
    m_current = new QLabel(this);
    m_current->setObjectName(QStringLiteral("currentColour"));
    m_current->setFixedHeight(20);
    m_current->setFrameShape(QFrame::Box);
    lay->addWidget(m_current);
    connect(m_otherButton, &QPushButton::clicked, this, [this] {
        // A cleared pickOther counts as cancelled, and a cancelled pick leaves the colour
        // unchanged.
        const QColor c = pickOther ? pickOther(m_color, this) : QColor();
        if (c.isValid()) setColor(c);
    });
    lay->addStretch(1);
}

void ColourPanel::setColor(const QColor& c) {
    // Alpha is dropped, so a colour from the dialog or the list is stored opaque and compares
    // equal to a swatch of the same RGB.
    const QColor opaque = c.isValid() ? QColor(c.red(), c.green(), c.blue()) : c;
    // For the same colour, the marks and the "Авто" icon are still refreshed, since setAutoColor
    // may have just changed. No signal is sent, so a handler that sets the colour it received
    // stops here.
    if (opaque == m_color) {
        markSelected();
        return;
    }
    m_color = opaque;
    markSelected();
    emit colorChanged(m_color);
}

void ColourPanel::markSelected() {
    for (QToolButton* b : std::as_const(m_swatches))
        b->setChecked(b->property("swatch").value<QColor>() == m_color);
    // With no automatic colour set, the icon takes the window background.
    m_autoButton->setIcon(swatchIcon(m_auto.isValid() ? m_auto : palette().window().color(), 12));
    // The colour in force, whether or not it is one of the swatches.
    m_current->setStyleSheet(
        m_color.isValid() ? QStringLiteral("background-color: %1").arg(m_color.name()) : QString());
    m_current->setToolTip(m_color.isValid() ? m_color.name().toUpper() : QString());
}

// ---------------------------------------------------------------------------------------------

QString Tf_options::ElementCaption(int index) {
    // An index out of range gives an empty caption here and a null key below, and elementField
    // treats a null key as no element.
    return index >= 0 && index < kElementCount ? QString::fromUtf8(kElements[index].caption)
                                               : QString();
}

const char* Tf_options::ElementKey(int index) {
    return index >= 0 && index < kElementCount ? kElements[index].key : nullptr;
}

Tf_options::Tf_options(IBoardTheme& board, QWidget* parent, KametSession* session)
    : QDialog(parent), m_board(board), m_session(session), m_colors(*board.Colors()) {
    // Events stay off through construction, so filling the list, combo and panel triggers no
    // handler; showEvent turns them on.
    m_events = false;
    setObjectName(QStringLiteral("f_options"));
    setWindowTitle(QStringLiteral("Оформление"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setFixedWidth(555);
    setMinimumHeight(227);
    resize(555, 330);
    setFont(QFont(QStringLiteral("Microsoft Sans Serif"), 10));

    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setMaxVisibleItems(15);
    for (const QString& name : TPnlColor::ThemeNames())
        ComboBox1->addItem(name);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    for (int i = 0; i < kElementCount; ++i)
        ListBox1->addItem(ElementCaption(i));

    clr_panel = new ColourPanel(this);
    clr_panel->setObjectName(QStringLiteral("clr_panel"));

    ColorListBox1 = new QListWidget(this);
    ColorListBox1->setObjectName(QStringLiteral("ColorListBox1"));
    // The named colours as swatches: their English names would be cut and foreign here; the
    // hint gives a Russian name where there is one, and the colour's code.
    ColorListBox1->setViewMode(QListView::IconMode);
    ColorListBox1->setIconSize(QSize(14, 14));
    ColorListBox1->setGridSize(QSize(20, 20));
    ColorListBox1->setMovement(QListView::Static);
    ColorListBox1->setResizeMode(QListView::Adjust);
    ColorListBox1->setUniformItemSizes(true);
    ColorListBox1->setWrapping(true);
    ColorListBox1->setSpacing(0);
    for (const QString& name : QColor::colorNames()) {
        const QColor c(name);
        auto* item = new QListWidgetItem(swatchIcon(c, 14), QString(), ColorListBox1);
        // Qt::UserRole carries the QColor that a click hands to the panel.
        item->setData(Qt::UserRole, c);
        item->setData(ColourNameRole, name);
        item->setToolTip(namedColourHint(name, c));
    }

    Button2 = new QPushButton(QStringLiteral("OK"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setDefault(true);
    Button1 = new QPushButton(QStringLiteral("Отменить"), this);
    Button1->setObjectName(QStringLiteral("Button1"));

    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Цветовая схема:"), this));
    left->addWidget(ComboBox1);
    left->addWidget(new QLabel(QStringLiteral("Элемент:"), this));
    left->addWidget(ListBox1, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(Button2);
    buttons->addWidget(Button1);
    buttons->addStretch(1);
    auto* top = new QHBoxLayout(this);
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    top->addLayout(left, 3);
    top->addWidget(clr_panel);
    top->addWidget(ColorListBox1, 2);
    top->addLayout(buttons);

    ListBox1->setCurrentRow(0);
    m_openingTheme = m_colors.Theme;
    // A theme number outside the combo's range leaves the combo on its first entry.
    if (m_openingTheme >= 0 && m_openingTheme < ComboBox1->count())
        ComboBox1->setCurrentIndex(m_openingTheme);

    connect(ListBox1, &QListWidget::currentRowChanged, this, [this] { elementSelected(); });
    // activated fires only on a user choice, so when colourPicked sets the combo back to 0 it does
    // not reach themeChosen.
    connect(ComboBox1, &QComboBox::activated, this, &Tf_options::themeChosen);
    connect(clr_panel, &ColourPanel::colorChanged, this, &Tf_options::colourPicked);
    connect(ColorListBox1, &QListWidget::itemClicked, this, &Tf_options::namedColourClicked);
    connect(Button2, &QPushButton::clicked, this, &Tf_options::ok);
    connect(Button1, &QPushButton::clicked, this, &Tf_options::cancel);
}

uint32_t* Tf_options::elementField(int index) const {
    // The field is found by key. A null key, or one missing from TPnlColor::Keys(), gives null,
    // and callers then skip the element.
    const char* key = ElementKey(index);
    if (!key) return nullptr;
    const auto& keys = TPnlColor::Keys();
    for (int i = 0; i < TPnlColor::kColourCount; ++i)
        if (std::strcmp(keys[size_t(i)], key) == 0) return m_colors.Field(i);
    return nullptr;
}

QColor Tf_options::elementColor(int index) const {
    const uint32_t* f = elementField(index);
    return f ? toQColor(*f) : QColor();
}

void Tf_options::failed(const std::exception& e) {
    // With no session, the failure is dropped.
    if (m_session) NoteConsumerFailure(*m_session, e);
}

void Tf_options::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Events come on only once the base class has handled the show.
    m_events = true;
    try {
        m_board.ShowMaxMinPointersAtLimits();
    } catch (const std::exception& ex) {
        failed(ex);
        // Only a preview aid: the window works without it.
    }
    // Loads the current row's colour into the panel, which the constructor could not do while
    // events were off.
    elementSelected();
}

void Tf_options::hideEvent(QHideEvent* e) {
    // OK, Отменить and the close button all end here.
    try {
        // Paired with the ShowMaxMinPointersAtLimits call in showEvent. A failure is reported and
        // hiding still goes on.
        m_board.EndMaxMinPointersAtLimits();
    } catch (const std::exception& ex) {
        failed(ex);
    }
    QDialog::hideEvent(e);
}

void Tf_options::elementSelected() {
    if (!m_events) return;
    // Held off because setColor below emits colorChanged. With events on, colourPicked would write
    // the same colour back and switch the combo to the user's own theme.
    const EventsOff off(m_events);
    const int row = ListBox1->currentRow();
    if (row < 0) return;
    const uint32_t* f = elementField(row);
    if (!f) return;
    // "Авто" stands for this element's standard colour.
    const auto& keys = TPnlColor::Keys();
    // Looks the key up again to take the default at the same index of TPnlColor::Defaults().
    // setAutoColor runs before setColor so that markSelected paints the new "Авто" icon even when
    // the colour is unchanged.
    for (int i = 0; i < TPnlColor::kColourCount; ++i)
        if (std::strcmp(keys[size_t(i)], ElementKey(row)) == 0)
            clr_panel->setAutoColor(toQColor(TPnlColor::Defaults()[size_t(i)]));
    clr_panel->setColor(toQColor(*f));
}

void Tf_options::themeChosen(int n) {
    if (!m_events) return;
    const EventsOff off(m_events);
    // The board takes theme n. With events held off, the setCurrentRow below only moves the
    // selection.
    m_board.ApplyTheme(n);
    ListBox1->setCurrentRow(0);
}

void Tf_options::colourPicked(const QColor& c) {
    if (!m_events) return;
    const EventsOff off(m_events);
    // An edited theme is always the user's own.
    if (ComboBox1->currentIndex() != 0) {
        m_colors.SwitchKeepingColours(0);
        ComboBox1->setCurrentIndex(0);
    }
    // A row with no field leaves the theme unchanged, but the board is still repainted.
    if (uint32_t* f = elementField(ListBox1->currentRow())) *f = fromQColor(c);
    m_board.ApplyThemeColours();
}

void Tf_options::namedColourClicked(QListWidgetItem* item) {
    if (!item) return;
    // Reaches colourPicked only through the panel's colorChanged, so clicking the colour already
    // in force changes nothing.
    clr_panel->setColor(item->data(Qt::UserRole).value<QColor>());
}

void Tf_options::ok() {
    // Events go off first, so nothing fired while saving or closing can edit the theme.
    m_events = false;
    // The combo index is the theme number that gets stored; it is 0 when colours were edited.
    m_colors.Theme = ComboBox1->currentIndex();
    if (!m_colors.Save()) {
        // The colours stay on the board; only the file could not keep them.
        ShowKametMessage({this, int(QMessageBox::Warning), QStringLiteral("Оформление"),
                          QStringLiteral("Не удалось записать файл ") +
                              QDir::toNativeSeparators(m_colors.FileName()) + QStringLiteral(": ") +
                              m_colors.LastError()});
    }
    accept();
}

void Tf_options::cancel() {
    // Loads by the theme number recorded at construction and repaints the board with the result.
    m_colors.Load(m_openingTheme);
    m_board.ApplyThemeColours();
    reject();
}
