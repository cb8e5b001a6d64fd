/*
 * Builds a form of rows from parsed sections and sends each edit to a callback. An edited value
 * goes first into m_echo, which overrides the document's value, then to the rows that share the
 * id, and only then to the asynchronous report; a failed report restores the earlier value. Rows
 * are reached through hooks in m_rows, so a value can be shown again without rebuilding the form.
 * Coroutines may outlast the renderer, so they check a QPointer after waiting before they touch
 * its members.
 */
#include "app/core/widgets/manage_config_renderer.h"

#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/ink_response.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

namespace ostrel {

namespace {

using ManageConfigRole = QColor AppPalette::*;

// How long an action button stays busy once it has been triggered, whether its report takes more
// or less time.
constexpr std::chrono::seconds kManageConfigActionBusy{1};

// The style is captured by reference, so it has to outlive the label. The role is a pointer to a
// palette member, so each theme change reads the colour from the palette then in force. A weight
// of 0 keeps the style's own weight.
QLabel* manageConfigLabel(const QString& text, const AppTextStyle& style, ManageConfigRole role, QWidget* parent,
                          int weight = 0) {
    auto* label = new QLabel(text, parent);
    followTheme(label, [label, &style, role, weight] {
        label->setFont(ThemeContext::instance().font(weight ? style.copyWith({.weight = weight}) : style));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
    return label;
}

QHBoxLayout* manageConfigRowLayout(QWidget* row, int vertical) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, vertical, 16, vertical);
    layout->setSpacing(0);
    return layout;
}

/// The card of a section: the surface colour across the full width.
class ManageConfigCard final : public QWidget {
public:
    explicit ManageConfigCard(QWidget* parent) : QWidget(parent) { fillWithPaletteRole(this, &AppPalette::surface); }
};

}  // namespace

// ---- ManageConfigSlider ----

ManageConfigSlider::ManageConfigSlider(double min, double max, int divisions, double value,
                                       std::function<void(double)> onChanged, QWidget* parent)
    : QWidget(parent), m_min(min), m_max(max), m_divisions(divisions), m_value(value), m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("manageConfigSlider"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    repaintOnThemeChange(this);
}

double ManageConfigSlider::thumbFraction() const {
    // An empty, reversed or NaN range puts the thumb at the left end and keeps std::clamp from
    // being called with its bounds reversed.
    if (!(m_max > m_min)) return 0.0;
    // The value is clamped for drawing only, and m_value keeps what was set. In a range of 0 to
    // 10, a value of 2.5 gives 0.25 and a value of 15 gives 1.
    return (std::clamp(m_value, m_min, m_max) - m_min) / (m_max - m_min);
}

// Does not call m_onChanged, so a value pushed in by the renderer is not reported back as an edit.
void ManageConfigSlider::setValue(double value) {
    m_value = value;
    update();
}

// The 12 pixels at each end leave room for the thumb, whose radius is 10, at both extremes. A
// width of 200 gives a track of 176, and a width under 24 gives one of 0.
QRectF ManageConfigSlider::track() const { return QRectF(12, height() / 2.0 - 2, std::max(0, width() - 24), 4); }

// The reverse of the mapping in pick(): at a width of 200, a fraction of 0.5 lands at x = 100.
QPoint ManageConfigSlider::pointAt(double fraction) const {
    const QRectF line = track();
    return QPointF(line.left() + fraction * line.width(), line.center().y()).toPoint();
}

QSize ManageConfigSlider::sizeHint() const { return {200, 32}; }

void ManageConfigSlider::paintEvent(QPaintEvent*) {
    const AppPalette& palette = ThemeContext::instance().palette();
    const QRectF line = track();
    const qreal thumbX = line.left() + thumbFraction() * line.width();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.accentSoft);
    painter.drawRoundedRect(line, 2, 2);
    painter.setBrush(palette.accent);
    painter.drawRoundedRect(QRectF(line.left(), line.top(), thumbX - line.left(), line.height()), 2, 2);
    painter.drawEllipse(QPointF(thumbX, line.center().y()), 10, 10);
}

void ManageConfigSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pick(event->position().x());
}

void ManageConfigSlider::mouseMoveEvent(QMouseEvent* event) {
    // A move event carries no button of its own, so the held buttons are tested to tell a drag
    // from other moves.
    if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    pick(event->position().x());
}

void ManageConfigSlider::pick(qreal x) {
    const QRectF line = track();
    // Without this, a track of no width would divide by zero below, and an empty range would have
    // no value to pick.
    if (line.width() <= 0 || !(m_max > m_min)) return;
    double fraction = std::clamp((x - line.left()) / line.width(), 0.0, 1.0);
    // Snaps to the nearest division. At a width of 200 with 10 divisions over 0 to 1, x = 60 is
    // (60 - 12) / 176 = 0.27, which becomes 3 / 10 and picks 0.3.
    if (m_divisions > 0) fraction = std::round(fraction * m_divisions) / m_divisions;
    const double picked = m_min + fraction * (m_max - m_min);
    // Moving within one division yields the same number again, so a drag reports once per stop it
    // enters and not once per mouse event.
    if (picked == m_value) return;
    // Stored before the callback runs, since the renderer answers that callback by calling
    // setValue() on this same slider.
    m_value = picked;
    update();
    if (m_onChanged) m_onChanged(picked);
}

// ---- ManageConfigActionButton ----

ManageConfigActionButton::ManageConfigActionButton(const QString& label, ManageConfigActionStyle style, QWidget* parent)
    : QAbstractButton(parent), m_style(style), m_spinner(new CircularProgressIndicator(18, 2, this)) {
    setObjectName(QStringLiteral("manageConfigAction"));
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_spinner->hide();
    // The spinner is given its colour explicitly, so it is set again on a theme change. The size
    // hint depends on the theme's font, hence the geometry update.
    followTheme(this, [this] {
        m_spinner->setColor(styleColour());
        updateGeometry();
        update();
    });
}

QColor ManageConfigActionButton::styleColour() const {
    const AppPalette& palette = ThemeContext::instance().palette();
    switch (m_style) {
    case ManageConfigActionStyle::warning: return palette.warning;
    case ManageConfigActionStyle::danger: return palette.danger;
    case ManageConfigActionStyle::primary: break;
    }
    return palette.accent;
}

// Disabling the button is what stops further clicks while it is busy. The repaint is needed
// because paintEvent() leaves out the label in that state.
void ManageConfigActionButton::setBusy(bool busy) {
    m_busy = busy;
    setEnabled(!busy);
    m_spinner->setVisible(busy);
    update();
}

QFont ManageConfigActionButton::labelFont() const {
    return ThemeContext::instance().font(AppTextStyles::bodyMedium().copyWith({.weight = 500}));
}

QSize ManageConfigActionButton::sizeHint() const {
    const QFontMetrics metrics(labelFont());
    // The height allows for at least the 18-pixel spinner, so the button does not change size when
    // the spinner replaces the label.
    return {metrics.horizontalAdvance(text()) + 32, std::max(metrics.height(), 18) + 24};
}

void ManageConfigActionButton::resizeEvent(QResizeEvent*) {
    m_spinner->setGeometry((width() - 18) / 2, (height() - 18) / 2, 18, 18);
}

void ManageConfigActionButton::paintEvent(QPaintEvent*) {
    const QColor colour = styleColour();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = colour;
    border.setAlphaF(0.5);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the 1-pixel pen inside the edge pixels, which keeps the
    // straight sides sharp and unclipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    if (m_busy) return;
    painter.setPen(colour);
    painter.setFont(labelFont());
    painter.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter, text());
}

// ---- ManageConfigRenderer ----

ManageConfigRenderer::ManageConfigRenderer(ProviderContainer& container, const QString& jsonText, OnChange onChange,
                                           QWidget* parent)
    : QWidget(parent),
      m_scheduler(*container.read(schedulerProvider)),
      m_jsonText(jsonText),
      m_onChange(std::move(onChange)),
      m_sections(parseManageConfig(jsonText)) {
    setObjectName(QStringLiteral("manageConfigRenderer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Given more height than it needs, the form stays at the top instead of spreading its rows.
    layout->addStretch(1);
    rebuild();
}

ManageConfigRenderer::~ManageConfigRenderer() = default;

void ManageConfigRenderer::setJsonText(const QString& jsonText) {
    // Unchanged text keeps the present rows, and with them the cursor and focus of a field being
    // typed in.
    if (jsonText == m_jsonText) return;
    m_jsonText = jsonText;
    // m_echo is left alone, so a value the user has changed still takes precedence over the new
    // document's value for the same id.
    m_sections = parseManageConfig(jsonText);
    rebuild();
}

// With duplicate ids the first item in document order wins. The pointer leads into m_sections, so
// it must not be kept across a call to setJsonText().
const ManageConfigItem* ManageConfigRenderer::itemOf(const QString& id) const {
    for (const ManageConfigSection& section : m_sections) {
        for (const ManageConfigItem& item : section.items) {
            if (item.id == id) return &item;
        }
    }
    return nullptr;
}

QVariant ManageConfigRenderer::shownValue(const QString& id) const {
    // An echoed value wins even if it is itself invalid, because presence in the map is tested and
    // not the value. An id found in neither place gives an invalid QVariant.
    if (const auto echoed = m_echo.constFind(id); echoed != m_echo.cend()) return *echoed;
    const ManageConfigItem* item = itemOf(id);
    return item ? item->value : QVariant();
}

QWidget* ManageConfigRenderer::rowOf(const QString& id) const {
    // One id can have several entries, which sit next to each other in the map, so the loop ends
    // where the key changes. Entries with a null row are passed over.
    for (auto hook = m_rows.constFind(id); hook != m_rows.cend() && hook.key() == id; ++hook) {
        if (hook->row) return hook->row;
    }
    return nullptr;
}

void ManageConfigRenderer::rebuild() {
    // Cleared before the old body is taken down, so that no later echo looks for its rows through
    // these hooks.
    m_rows.clear();
    if (m_body) {
        // A rebuild may start inside a handler of one of the old rows: let that handler finish.
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
        m_body = nullptr;
    }
    // With no sections m_body stays null and the layout holds just its stretch.
    if (m_sections.isEmpty()) return;
    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const ManageConfigSection& section : std::as_const(m_sections)) {
        column->addWidget(buildSection(section, m_body));
        column->addSpacing(16);
    }
    // Index 0 puts the body above the stretch added in the constructor. The cast relies on the
    // constructor having installed a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_body);
}

QWidget* ManageConfigRenderer::buildSection(const ManageConfigSection& section, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!section.title.isEmpty()) {
        QLabel* title = manageConfigLabel(section.title, AppTextStyles::bodySmall(), &AppPalette::textSecondary, box, 500);
        title->setObjectName(QStringLiteral("manageConfigSectionTitle"));
        title->setContentsMargins(16, 0, 16, 8);
        column->addWidget(title);
    }
    auto* card = new ManageConfigCard(box);
    auto* items = new QVBoxLayout(card);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(0);
    for (int i = 0; i < section.items.size(); ++i) {
        // Dividers go between items and not around them: three items get two.
        if (i > 0) items->addWidget(new ThemedDivider(16, card));
        items->addWidget(buildItem(section.items[i], card));
    }
    column->addWidget(card);
    return box;
}

// The builder chosen by type creates the row and fills in hook.show, the function that later
// displays a new value in it. The row and its hook are then stored under the item's id, where
// showEcho() finds them.
QWidget* ManageConfigRenderer::buildItem(const ManageConfigItem& item, QWidget* parent) {
    RowHook hook;
    QWidget* row = nullptr;
    switch (item.type) {
    case ManageConfigItemType::text:
        row = buildTextRow(item.label, manageConfigValueText(item, shownValue(item.id)), parent, hook);
        break;
    case ManageConfigItemType::toggle: row = buildToggleRow(item, parent, hook); break;
    case ManageConfigItemType::select: row = buildSelectRow(item, parent, hook); break;
    case ManageConfigItemType::slider: row = buildSliderRow(item, parent, hook); break;
    case ManageConfigItemType::input: row = buildInputRow(item, parent, hook); break;
    case ManageConfigItemType::action: row = buildActionRow(item, parent, hook); break;
    case ManageConfigItemType::unknown:
        row = buildTextRow(item.label, activeAppLocalizations().manageConfigUnknownType(item.typeName), parent, hook);
        // This row shows a notice in place of a value. Dropping the function that buildTextRow()
        // set keeps an echo under the same id from overwriting it.
        hook.show = nullptr;
        break;
    }
    row->setObjectName(QStringLiteral("manageConfigRow-") + item.id);
    hook.row = row;
    m_rows.insert(item.id, hook);
    return row;
}

QWidget* ManageConfigRenderer::buildTextRow(const QString& label, const QString& value, QWidget* parent, RowHook& hook) {
    auto* row = new QWidget(parent);
    QHBoxLayout* layout = manageConfigRowLayout(row, 14);
    layout->addWidget(manageConfigLabel(label, AppTextStyles::bodyLarge(), &AppPalette::textPrimary, row));
    layout->addStretch(1);
    layout->addSpacing(12);
    auto* shown = new ElidedLabel(value, row);
    shown->setObjectName(QStringLiteral("manageConfigValue"));
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    followTheme(shown, [shown] {
        shown->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        shown->setColor(ThemeContext::instance().palette().textSecondary);
    });
    layout->addWidget(shown, 1);
    hook.show = [shown](const QVariant& next) { shown->setText(next.toString()); };
    return row;
}

QWidget* ManageConfigRenderer::buildToggleRow(const ManageConfigItem& item, QWidget* parent, RowHook& hook) {
    auto* row = new QWidget(parent);
    QHBoxLayout* layout = manageConfigRowLayout(row, 8);
    layout->addWidget(manageConfigLabel(item.label, AppTextStyles::bodyLarge(), &AppPalette::textPrimary, row));
    layout->addStretch(1);
    // The callbacks keep a copy of the id, since item refers into m_sections, which the next
    // document replaces.
    const QString id = item.id;
    auto onFlip = [this, id](bool next) { handleChange(id, next); };
    auto* toggle = new AppSwitch(shownValue(id).toBool(), onFlip, false, 1.0, row);
    layout->addWidget(toggle);
    // The switch draws a fixed value, so showing another one swaps in a new switch.
    auto current = std::make_shared<QPointer<AppSwitch>>(toggle);
    // The pointer to the current switch is shared because the function is copied along with the
    // hook, and each copy has to see the latest replacement.
    hook.show = [row, layout, current, onFlip](const QVariant& next) {
        AppSwitch* old = *current;
        // Keeps the present switch when it already shows the wanted value, so an echo without a
        // change creates no widget.
        if (old && old->value() == next.toBool()) return;
        auto* replacement = new AppSwitch(next.toBool(), onFlip, false, 1.0, row);
        if (old) {
            layout->replaceWidget(old, replacement);
            // The old switch may be the one whose onFlip is running right now, so it is hidden and
            // detached at once but deleted later from the event loop.
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        } else {
            layout->addWidget(replacement);
        }
        *current = replacement;
    };
    return row;
}

QWidget* ManageConfigRenderer::buildSelectRow(const ManageConfigItem& item, QWidget* parent, RowHook& hook) {
    // Created without a parent because it is handed to the InkResponse below, which forms the
    // actual row.
    auto* content = new QWidget;
    QHBoxLayout* layout = manageConfigRowLayout(content, 14);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(manageConfigLabel(item.label, AppTextStyles::bodyLarge(), &AppPalette::textPrimary, content));
    if (item.description) {
        QLabel* description = manageConfigLabel(*item.description, AppTextStyles::bodySmall(), &AppPalette::textTertiary, content);
        description->setWordWrap(true);
        texts->addWidget(description);
    }
    layout->addLayout(texts, 1);
    layout->addSpacing(12);
    QLabel* value = manageConfigLabel(shownValue(item.id).toString(), AppTextStyles::bodyMedium(), &AppPalette::textSecondary, content);
    value->setObjectName(QStringLiteral("manageConfigValue"));
    layout->addWidget(value);
    layout->addSpacing(4);
    auto* chevron = new QLabel(content);
    chevron->setFixedSize(20, 20);
    followTheme(chevron, [chevron] {
        chevron->setPixmap(AppIcons::pixmap(icons::kUnfoldMore, 20, ThemeContext::instance().palette().textTertiary,
                                            chevron->devicePixelRatioF()));
    });
    layout->addWidget(chevron);
    const QString id = item.id;
    // The tap callback has to exist before the row it anchors to, so it captures a shared holder
    // that is filled in once the row is built. If the row is destroyed, the holder reads null and
    // openPicker() returns.
    auto anchor = std::make_shared<QPointer<QWidget>>();
    InkCallbacks callbacks;
    callbacks.onTap = [this, id, anchor] { openPicker(id, *anchor); };
    auto* row = new InkResponse(*m_scheduler, std::move(callbacks), content, parent);
    *anchor = row;
    hook.show = [value](const QVariant& next) { value->setText(next.toString()); };
    return row;
}

QWidget* ManageConfigRenderer::buildSliderRow(const ManageConfigItem& item, QWidget* parent, RowHook& hook) {
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(4);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(0);
    heading->addWidget(manageConfigLabel(item.label, AppTextStyles::bodyLarge(), &AppPalette::textPrimary, row));
    heading->addStretch(1);
    QLabel* value = manageConfigLabel(manageConfigValueText(item, shownValue(item.id)), AppTextStyles::bodyMedium(),
                                      &AppPalette::textSecondary, row);
    value->setObjectName(QStringLiteral("manageConfigValue"));
    heading->addWidget(value);
    column->addLayout(heading);
    const QString id = item.id;
    // The step is turned into a number of divisions here, and 0 lets the thumb move freely.
    auto* slider = new ManageConfigSlider(item.min, item.max, manageConfigSliderDivisions(item.min, item.max, item.step),
                                          shownValue(id).toDouble(), [this, id](double next) { handleChange(id, next); }, row);
    column->addWidget(slider);
    // The item is captured by value because its type decides how the number is formatted, and this
    // function can outlast the parsed list. Text and thumb are updated together so that they agree
    // during a drag.
    hook.show = [value, slider, item](const QVariant& next) {
        value->setText(manageConfigValueText(item, next));
        slider->setValue(next.toDouble());
    };
    return row;
}

QWidget* ManageConfigRenderer::buildInputRow(const ManageConfigItem& item, QWidget* parent, RowHook& hook) {
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(6);
    column->addWidget(manageConfigLabel(item.label, AppTextStyles::bodyLarge(), &AppPalette::textPrimary, row));
    auto* field = new QLineEdit(shownValue(item.id).toString(), row);
    field->setObjectName(QStringLiteral("manageConfigInput"));
    field->setPlaceholderText(item.placeholder);
    field->setTextMargins(12, 10, 12, 10);
    followTheme(field, [field] {
        const AppPalette& palette = ThemeContext::instance().palette();
        field->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        QPalette colours = field->palette();
        colours.setColor(QPalette::PlaceholderText, palette.textTertiary);
        colours.setColor(QPalette::Text, palette.textPrimary);
        colours.setColor(QPalette::Base, palette.inputFill);
        field->setPalette(colours);
    });
    const QString id = item.id;
    // Edited, not changed: only the user's typing is reported, not the value put back after a
    // failed report.
    connect(field, &QLineEdit::textEdited, this, [this, id](const QString& text) { handleChange(id, text); });
    column->addWidget(field);
    hook.show = [field](const QVariant& next) {
        // Each keystroke is echoed back to the field it came from. Setting equal text again would
        // move the cursor to the end, so it is skipped.
        if (field->text() != next.toString()) field->setText(next.toString());
    };
    return row;
}

QWidget* ManageConfigRenderer::buildActionRow(const ManageConfigItem& item, QWidget* parent, RowHook& hook) {
    auto* row = new QWidget(parent);
    QHBoxLayout* layout = manageConfigRowLayout(row, 10);
    auto* button = new ManageConfigActionButton(item.label, item.style, row);
    // A rebuild during the busy time creates a new button, which takes over the busy state from
    // the set.
    button->setBusy(m_busyActions.contains(item.id));
    layout->addWidget(button);
    // The item is captured by value and passed on by value, so a new document arriving while the
    // action runs does not affect it.
    connect(button, &QAbstractButton::clicked, this, [this, item] {
        fireAndForget(runAction(item), QStringLiteral("manage config action"));
    });
    // The echoed value is ignored: for an action, showEcho() serves to make the button read
    // m_busyActions again.
    hook.show = [this, button, id = item.id](const QVariant&) { button->setBusy(m_busyActions.contains(id)); };
    return row;
}

// Brings each row registered under the id up to the current value, including the one the user is
// editing, so the show functions must cope with a value they already display. It reports nothing.
void ManageConfigRenderer::showEcho(const QString& id) {
    const QVariant value = shownValue(id);
    for (auto hook = m_rows.constFind(id); hook != m_rows.cend() && hook.key() == id; ++hook) {
        if (hook->row && hook->show) hook->show(value);
    }
}

void ManageConfigRenderer::openPicker(const QString& id, QWidget* anchor) {
    // Looked up when the row is tapped, so the menu offers the options of the document now loaded.
    // An id that is no longer there opens no menu.
    const ManageConfigItem* item = itemOf(id);
    if (!item || !anchor) return;
    const QString current = shownValue(id).toString();
    QList<ContextMenuItem> entries;
    for (const QString& option : item->options) {
        ContextMenuItem entry;
        entry.label = option;
        // Compared by text, so an option listed twice is ticked twice, and none is ticked if the
        // current value is not among the options.
        entry.isChecked = option == current;
        // The menu runs on its own and may still be open when the renderer is gone, hence the
        // guarded pointer in place of this.
        entry.onTap = [alive = QPointer<ManageConfigRenderer>(this), id, option] {
            if (alive) alive->handleChange(id, option);
        };
        entries.append(std::move(entry));
    }
    fireAndForget(showDesktopContextMenu(anchor, desktopMenuAnchor(anchor), std::move(entries)),
                  QStringLiteral("manage config picker"));
}

// The one path by which edits are reported, for toggles, pickers, sliders, fields and actions
// alike. The new value is on screen before the report starts, so the form does not wait for the
// callback.
void ManageConfigRenderer::handleChange(const QString& id, const QVariant& value) {
    const auto echoed = m_echo.constFind(id);
    // Empty means there was no echo at all, which differs from an echo holding an empty value.
    // reportChange() needs that difference to know whether to restore or to remove. It has to be
    // read before the insert below overwrites it.
    std::optional<QVariant> before = echoed == m_echo.cend() ? std::nullopt : std::optional<QVariant>(*echoed);
    m_echo.insert(id, value);
    showEcho(id);
    fireAndForget(reportChange(id, value, std::move(before)), QStringLiteral("manage config change"));
}

// The arguments are taken by value because the coroutine goes on after handleChange() and its
// references have ended.
QCoro::Task<void> ManageConfigRenderer::reportChange(QString id, QVariant value, std::optional<QVariant> before) {
    QPointer<ManageConfigRenderer> alive(this);
    // Without a callback the change stays on screen and counts as accepted.
    if (!m_onChange) co_return;
    // A copy held by the coroutine keeps the callback and its captures alive if the renderer is
    // destroyed while the report is pending.
    OnChange onChange = m_onChange;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> reporting = onChange(id, value);
        co_await std::move(reporting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // The value may be a secret the user typed, so only the id goes into the log.
    qWarning().noquote() << "manage config: reporting" << id << "failed:" << describeException(failure);
    // A later change of the same item supersedes this one; only a still-shown failed value goes.
    if (!alive || m_echo.value(id) != value) co_return;
    // If "b" was echoed over a document value of "a" and reporting "c" fails, "b" comes back. Had
    // nothing been echoed before, the entry is removed and the document's "a" shows again.
    if (before) {
        m_echo.insert(id, *before);
    } else {
        m_echo.remove(id);
    }
    // Puts the restored value into the rows without passing through handleChange(), so undoing a
    // change causes no new report.
    showEcho(id);
}

QCoro::Task<void> ManageConfigRenderer::runAction(ManageConfigItem item) {
    QPointer<ManageConfigRenderer> alive(this);
    // The set is keyed by id, so this also stops a second row that shares the id from starting the
    // same action.
    if (m_busyActions.contains(item.id)) co_return;
    if (item.confirm) {
        // Warning and danger actions both get the destructive form of the dialog; primary ones do
        // not.
        auto asking = showAppConfirmDialog(this, {.title = item.label,
                                                  .message = *item.confirm,
                                                  .confirmLabel = activeAppLocalizations().commonOk(),
                                                  .destructive = item.style != ManageConfigActionStyle::primary});
        const bool confirmed = co_await std::move(asking);
        // The pointer is tested first, as the renderer may have been destroyed while the dialog
        // was open and the set is its member. Busy is tested again because another run of the same
        // action may have started in the meantime.
        if (!alive || !confirmed || m_busyActions.contains(item.id)) co_return;
    }
    // The coroutine holds its own reference, so the scheduler outlives the sleep even if the
    // renderer does not.
    std::shared_ptr<Scheduler> scheduler = m_scheduler;
    // Marked busy before handleChange(), whose showEcho() makes the buttons read the set and turn
    // busy. In the reverse order they would stay clickable.
    m_busyActions.insert(item.id);
    handleChange(item.id, true);
    // Waits for a fixed time and not for the report, which runs separately, so a failed report
    // does not shorten the busy time.
    co_await scheduler->sleepFor(kManageConfigActionBusy);
    if (!alive) co_return;
    // Taken out of the set before the echo, so that the buttons read the new state and are enabled
    // again.
    m_busyActions.remove(item.id);
    showEcho(item.id);
}

}  // namespace ostrel
