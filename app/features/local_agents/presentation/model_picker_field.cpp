/*
 * Shows the current model as a field and lets the user pick another from a panel laid over the
 * page. open() computes the rows, builds the panel and pushes it as an overlay route; typing and
 * arrow keys then change m_rows and m_cursor, which the list model reads straight from the field.
 * A click or Return ends in commitRow(), which closes the panel and reports a changed value
 * through onChanged. The field does not store the picked value itself; the owner passes it back
 * through setValue(). Because a closing panel can outlive the field, the route and the rows hold
 * guarded pointers and the list is detached from its model on the way out.
 */
#include "app/features/local_agents/presentation/model_picker_field.h"

#include "app/core/theme/app_decorations.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/anchored_card.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/search_fields.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/agent/presentation/connect_code_widgets.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/l10n/app_localizations.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// The painted box, the column's margins and the route's geometry use this same width; if they
// disagreed, the content would not line up with the surface or the panel would sit off its place.
constexpr int kPickerShadowMargin = 16;

// Model names are set in monospace, translated phrases in the normal font.
QFont pickerRowFont(bool monospace) {
    const QFont font = ThemeContext::instance().font(AppTextStyles::bodyMedium());
    return monospace ? monospaceFont(font) : font;
}

/// A thin line across the panel.
class PickerPanelDivider final : public QWidget {
public:
    PickerPanelDivider() {
        setFixedHeight(1);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(ThemeContext::instance().palette().divider, 0.5));
        painter.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    }
};

/// The raised surface the panel's column sits on, with room for its shadow.
class PickerPanelSurface final : public QWidget {
public:
    PickerPanelSurface() {
        setObjectName(QStringLiteral("model-picker-panel"));
        repaintOnThemeChange(this);
    }

protected:
    // The shadow's sixteen stacked antialiased rings are tall fills the raster engine hands to its
    // thread pool one after the other; under load each hand-over waits for a thread to wake. They
    // are painted once per size and theme, so a repaint under the list (every keystroke) is a copy.
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        const qreal ratio = devicePixelRatioF();
        // The colours the decoration is painted with; a change in one of them makes the stored
        // picture stale.
        const QList<QRgb> colors{palette.surface.rgba(), palette.divider.rgba(), palette.black.rgba()};
        if (m_painted.isNull() || m_painted.deviceIndependentSize() != QSizeF(size()) ||
            m_painted.devicePixelRatio() != ratio || m_colors != colors) {
            // Allocated in device pixels, so 300 x 200 at a ratio of 1.5 becomes 450 x 300.
            // Setting the ratio on the pixmap lets the painter go on using widget coordinates.
            m_painted = QPixmap((QSizeF(size()) * ratio).toSize());
            m_painted.setDevicePixelRatio(ratio);
            m_painted.fill(Qt::transparent);
            m_colors = colors;
            QPainter painter(&m_painted);
            painter.setRenderHint(QPainter::Antialiasing);
            KitBoxDecoration decoration;
            decoration.color = palette.surface;
            decoration.radius = 10;
            decoration.borderColor = palette.divider;
            decoration.borderWidth = 0.5;
            decoration.shadows = {BoxShadow{withOpacity(palette.black, 0.16), QPointF(0, 4), 16}};
            paintBoxDecoration(painter,
                               QRectF(rect()).adjusted(kPickerShadowMargin, kPickerShadowMargin, -kPickerShadowMargin,
                                                       -kPickerShadowMargin),
                               decoration);
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, m_painted);
    }
    // Accepted so that a press on a bare part of the panel does not travel on to the layer behind
    // it, which closes the panel on a click.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    QPixmap m_painted;
    QList<QRgb> m_colors;
};

/// One row of the list: highlighted under the pointer or the cursor, a check on the selected one.
class PickerPickerRowWidget final : public QWidget {
public:
    explicit PickerPickerRowWidget(ModelPickerField* field) : m_field(field) {
        setFixedHeight(ModelPickerField::kRowHeight);
        // Makes Qt send the hover events that event() turns into repaints; without them the
        // highlight would not follow the pointer.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        repaintOnThemeChange(this);
    }
    // Replaces all the row's state at once, so a widget can be bound again to another index
    // without keeping traces of the earlier one.
    void bind(int index, const QString& text, bool monospace, bool selected, bool cursor) {
        m_index = index;
        m_text = text;
        m_monospace = monospace;
        m_selected = selected;
        m_cursor = cursor;
        setObjectName(QStringLiteral("model-row-") + QString::number(index));
        update();
    }
    QSize sizeHint() const override { return {120, ModelPickerField::kRowHeight}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        if (m_cursor || underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette.hoverFill);
            painter.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 6, 6);
        }
        // The selected row gives up 36 pixels on the right for its check: at width 300 the text
        // ends at 264 and the check covers 272 to 288.
        const QRectF textRect = QRectF(rect()).adjusted(12, 0, m_selected ? -36 : -12, 0);
        const QFont font = pickerRowFont(m_monospace);
        painter.setFont(font);
        painter.setPen(palette.textPrimary);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(font).elidedText(m_text, Qt::ElideRight, textRect.width()));
        if (m_selected)
            AppIcons::paint(painter, QRectF(width() - 28, (height() - 16) / 2.0, 16, 16), icons::kCheckAlt, palette.accent);
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
        return QWidget::event(event);
    }
    // A release outside the row does nothing, so a press can be cancelled by dragging away.
    // commitRow() closes the panel this row sits in, so the call comes last.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_field)
            m_field->commitRow(m_index);
    }

private:
    // Guarded, as the row may still be on screen in a fading panel after the field has gone.
    QPointer<ModelPickerField> m_field;
    int m_index = 0;
    QString m_text;
    bool m_monospace = true;
    bool m_selected = false;
    bool m_cursor = false;
};

}  // namespace

/// The rows as the virtualised list sees them; only rows in view get widgets.
class ModelPickerListModel final : public VirtualListModel {
public:
    // Holds no rows of its own. Whoever changes the field's m_rows or m_cursor while the list is
    // shown has to tell the list, as setQuery() and moveCursor() do.
    explicit ModelPickerListModel(ModelPickerField* field) : m_field(field) {}
    int count() const override { return int(m_field->m_rows.size()); }
    // The prefix keeps the three kinds of row apart: a typed "abc" becomes "t:abc" and a listed
    // one "m:abc", so they count as different rows when the query changes. The host-default row
    // needs no value, since rowsFor() adds it at most once.
    QString key(int index) const override {
        const ModelPickerRow& row = m_field->m_rows.at(index);
        if (row.typed) return QStringLiteral("t:") + row.value;
        if (!row.listed) return QStringLiteral("d:");
        return QStringLiteral("m:") + row.value;
    }
    QWidget* createRow(int, QWidget* parent) override {
        auto* row = new PickerPickerRowWidget(m_field);
        row->setParent(parent);
        return row;
    }
    // Typed and host-default rows show a translated phrase and so use the normal font; a listed
    // row shows the bare model name in monospace. The cast relies on createRow() making no other
    // widget type.
    void bindRow(QWidget* widget, int index) override {
        const ModelPickerRow& row = m_field->m_rows.at(index);
        const AppLocalizations& l10n = activeAppLocalizations();
        QString text = row.value;
        if (row.typed) text = l10n.localAgentsModelUseTyped(row.value);
        else if (!row.listed) text = l10n.localAgentFollowsHostDefault();
        static_cast<PickerPickerRowWidget*>(widget)->bind(index, text, row.listed, m_field->isSelectedRow(row),
                                                    index == m_field->m_cursor);
    }

private:
    // A plain pointer is enough here: the field owns this model and detaches the list before it is
    // destroyed.
    ModelPickerField* m_field;
};

/// The panel's route: a transparent layer that closes the panel on a click outside, and the
/// panel placed under the field.
class ModelPickerRoute final : public OverlayRoute {
public:
    explicit ModelPickerRoute(ModelPickerField* field)
        : OverlayRoute(OverlayRouteOptions{.duration = std::chrono::milliseconds(200)}), m_field(field) {}
    void refit() { relayout(); }
    /// The field is going away: from here on the closing panel is placed without it.
    void detach() { m_field = nullptr; }

protected:
    // Places the visible box first and adds the shadow margin at the end. The box opens 4 pixels
    // below the field; if it would come closer than 8 pixels to the bottom of the area, it moves
    // above, but just when it fits there with the same 8 pixels to spare. Otherwise it stays
    // below.
    QRect contentGeometry(const QRect& area) const override {
        // Laid out once before the route joins its stack; placed for real when it does.
        if (!m_field || !content() || !parentWidget()) return {};
        // Goes through global coordinates because the field and this route sit in different widget
        // trees.
        const QRect fieldRect(mapFromGlobal(m_field->mapToGlobal(QPoint(0, 0))), m_field->size());
        const QMargins padding = m_field->options().padding;
        const bool labelled = m_field->options().label.has_value();
        // A labelled field gets a panel of at least 280 pixels. A bare one gets a panel that also
        // covers the padding around it: a 200-pixel field with 12 on both sides gives 224. The 280
        // also stands in for a field that has no width yet.
        const int width = labelled ? std::max(280, fieldRect.width())
                                   : (fieldRect.width() > 0 ? fieldRect.width() : 280) + padding.left() + padding.right();
        // The surface's size hint includes the shadow margin at top and bottom, which is not part
        // of the visible box.
        const int height = content()->sizeHint().height() - 2 * kPickerShadowMargin;
        QRect panel;
        if (labelled) {
            // Lines up the right edges. QRect::right() is the last pixel inside, hence the + 1: a
            // field from 100 to 299 with a 280-wide panel puts the panel at 20, ending at 299 too.
            panel = QRect(fieldRect.right() + 1 - width, fieldRect.bottom() + 1 + 4, width, height);
        } else {
            panel = QRect(fieldRect.left() - padding.left(), fieldRect.bottom() + 1 + padding.bottom() + 4, width, height);
        }
        // Kept on screen; a panel that would run off the bottom opens above the field instead.
        if (panel.bottom() > area.bottom() - 8 && fieldRect.top() - 4 - height >= area.top() + 8)
            panel.moveBottom(fieldRect.top() - 4);
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow; a panel wider than the area then starts 8 pixels from its left edge.
        // With an area from 0 to 999 and a 280-wide panel, the left edge may lie between 8 and
        // 711.
        panel.moveLeft(std::clamp(panel.left(), area.left() + 8, std::max(area.left() + 8, area.right() - 8 - panel.width())));
        return panel.adjusted(-kPickerShadowMargin, -kPickerShadowMargin, kPickerShadowMargin, kPickerShadowMargin);
    }
    // Catches Escape when neither the search line nor the list has the focus; for those two the
    // field's eventFilter() handles it first.
    void keyPressEvent(QKeyEvent* event) override {
        if (m_field && event->key() == Qt::Key_Escape) {
            m_field->close();
            return;
        }
        OverlayRoute::keyPressEvent(event);
    }

private:
    QPointer<ModelPickerField> m_field;
};

// ---- ModelPickerField ------------------------------------------------------------------------------

ModelPickerField::ModelPickerField(ModelPickerOptions options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("model-picker-field"));
    setAttribute(Qt::WA_Hover);
    // Must exist before rebuild(), which adds the labelled shell to it.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    repaintOnThemeChange(this);
    rebuild();
}

ModelPickerField::~ModelPickerField() {
    // The list belongs to the panel and lives on while that fades, whereas the model is destroyed
    // with this field, so the list has to let go of it first.
    if (m_listWidget) m_list->setModel(nullptr);
    if (m_route) {
        auto* route = static_cast<ModelPickerRoute*>(m_route.data());
        m_route = nullptr;
        // The route outlives this field by its fade; the guard it holds clears only once the
        // QObject part of the field is gone, after the members it would read.
        route->detach();
        route->close();
    }
}

// Puts the typed row first, then the host default, then the matches in the order of the list. For
// the models "alpha-1" and "beta-2", the query " Alpha " gives the typed row "Alpha" and the
// listed "alpha-1" if custom names are allowed. Matching ignores case, but the test that
// suppresses the typed row does not: "ALPHA-1" is still offered as typed beside "alpha-1". The
// host default appears just while the query is blank.
QList<ModelPickerRow> ModelPickerField::rowsFor(const QStringList& models, const QString& query, bool allowCustom,
                                                bool allowHostDefault) {
    const QString q = query.trimmed();
    QList<ModelPickerRow> rows;
    if (allowCustom && !q.isEmpty() && !models.contains(q)) rows.append({.value = q, .typed = true});
    if (allowHostDefault && q.isEmpty()) rows.append({.value = QString()});
    const QString needle = q.toLower();
    for (const QString& model : models) {
        if (needle.isEmpty() || model.toLower().contains(needle)) rows.append({.value = model, .listed = true});
    }
    return rows;
}

// Comes from the owner, so onChanged is not called; that is kept for picks made in the panel.
void ModelPickerField::setValue(const QString& value) {
    if (m_options.value == value) return;
    m_options.value = value;
    rebuild();
}

void ModelPickerField::setModels(const QStringList& models) {
    if (m_options.models == models) return;
    m_options.models = models;
    // The rows of an open panel were computed from the old models, so it is closed instead of
    // being refilled.
    if (isOpen()) close();
    rebuild();
}

// An empty function disables the field and closes an open panel. Swapping one handler for another
// needs no rebuild, because commitRow() looks the handler up at the moment of the pick.
void ModelPickerField::setOnChanged(std::function<void(const QString&)> onChanged) {
    const bool wasEnabled = bool(m_options.onChanged);
    m_options.onChanged = std::move(onChanged);
    if (!m_options.onChanged && isOpen()) close();
    if (wasEnabled != bool(m_options.onChanged)) rebuild();
}

// A value of nothing but spaces counts as unset and falls back to the default model; without a
// default the result is empty, which stands for the host's own choice.
QString ModelPickerField::effectiveValue() const {
    if (!m_options.value.trimmed().isEmpty()) return m_options.value;
    return m_options.defaultModel.value_or(QString());
}

// Free text needs the input line however short the list is; otherwise it appears from the ninth
// model on.
bool ModelPickerField::searchable() const {
    return m_options.allowCustom || m_options.models.size() > 8;
}

// With no models and no free text there is nothing to choose, so the field is plain text without a
// chevron and open() refuses. Allowing the host default does not change that.
bool ModelPickerField::isStatic() const {
    return m_options.models.isEmpty() && !m_options.allowCustom;
}

// A labelled field that can be opened names the model in effect, including the default. The other
// forms show the stored value or, without one, a generic caption.
QString ModelPickerField::shownText() const {
    const AppLocalizations& l10n = activeAppLocalizations();
    if (m_options.label && !isStatic()) {
        const QString effective = effectiveValue();
        return effective.isEmpty() ? l10n.localAgentFollowsHostDefault() : effective;
    }
    return m_options.value.isEmpty() ? l10n.localAgentsApiModel() : m_options.value;
}

// The host-default row is judged by the stored value, a listed row by the effective one, so the
// default model carries the check while no value is set.
bool ModelPickerField::isSelectedRow(const ModelPickerRow& row) const {
    if (row.typed) return false;
    if (!row.listed) return m_options.value.isEmpty();
    return row.value == effectiveValue();
}

// Runs after a change of value, models or enabled state. With a label, the child widgets are
// thrown away and built anew from the options; without one there are no children and paintEvent()
// draws the field, so just the cursor shape needs setting.
void ModelPickerField::rebuild() {
    delete m_labelled;
    m_labelled = nullptr;
    const bool enabled = bool(m_options.onChanged);
    if (m_options.label) {
        QWidget* control = nullptr;
        if (isStatic()) {
            auto* text = new ElidingThemedLabel(shownText(), AppTextStyles::bodyMedium(), &AppPalette::textSecondary);
            text->setFont(monospaceFont(text->font()));
            control = text;
        } else {
            // The button keeps this callback, so it holds a guarded pointer and not the bare this.
            QPointer<ModelPickerField> self(this);
            control = new PanelPopupButton(shownText(), !m_options.value.isEmpty() && enabled, true, m_options.width,
                                           enabled ? std::function<void()>([self] { if (self) self->open(); })
                                                   : std::function<void()>());
        }
        control->setObjectName(QStringLiteral("model-picker-value"));
        m_labelled = new PanelPopupShell(*m_options.label, control, !isStatic() && enabled);
        layout()->addWidget(m_labelled);
        setCursor(Qt::ArrowCursor);
    } else {
        setCursor(!isStatic() && enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    // The size hint depends on the shown text, so the surrounding layout has to ask for it again.
    updateGeometry();
    update();
}

QSize ModelPickerField::sizeHint() const {
    if (m_labelled) return m_labelled->sizeHint();
    const QFontMetricsF metrics(pickerRowFont(true));
    // The extra 28 pixels hold the 20-pixel chevron and its 4-pixel gap, with 4 to spare: a text
    // 100.3 wide gives 129, of which paintEvent() leaves 105 for the text.
    return QSize(int(std::ceil(metrics.horizontalAdvance(shownText()))) + 28, std::max(20, int(std::ceil(metrics.height()))));
}

void ModelPickerField::paintEvent(QPaintEvent*) {
    // The labelled form is drawn by its child widgets.
    if (m_options.label) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    const bool enabled = bool(m_options.onChanged);
    const bool strong = !m_options.value.isEmpty() && enabled;
    const QFont font = m_options.value.isEmpty() ? pickerRowFont(false) : pickerRowFont(true);
    const int chevron = isStatic() ? 0 : 20;
    // Leaves out the chevron and a 4-pixel gap, so 120 becomes 96; a static field uses the full
    // width. The max keeps a very narrow field from getting a negative width.
    const QRectF textRect(0, 0, std::max(0, width() - chevron - (chevron ? 4 : 0)), height());
    painter.setFont(font);
    painter.setPen(strong ? palette.textPrimary : palette.textTertiary);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(font).elidedText(shownText(), Qt::ElideRight, textRect.width()));
    if (!chevron) return;
    const QRectF glyph(width() - 20, (height() - 20) / 2.0, 20, 20);
    const QColor tone = enabled && m_hovered ? palette.textPrimary : palette.textTertiary;
    if (isOpen()) {
        // Moves the origin to the middle of the glyph so that the half turn leaves the arrow in
        // place, pointing up. open() and panelClosed() call update() so that this is redrawn.
        painter.save();
        painter.translate(glyph.center());
        painter.rotate(180);
        AppIcons::paint(painter, QRectF(-10, -10, 20, 20), icons::kKeyboardArrowDown, tone);
        painter.restore();
    } else {
        AppIcons::paint(painter, glyph, icons::kKeyboardArrowDown, tone);
    }
}

void ModelPickerField::mouseReleaseEvent(QMouseEvent* event) {
    // With a label, the popup button opens the panel instead.
    if (!m_options.label && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
    QWidget::mouseReleaseEvent(event);
}

bool ModelPickerField::event(QEvent* event) {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
        m_hovered = event->type() == QEvent::HoverEnter;
        update();
    }
    return QWidget::event(event);
}

// Looks for listed rows alone. If the effective value is not among them, the cursor starts on row
// 0, which is the host-default row when that is offered.
int ModelPickerField::indexOfValue() const {
    const QString effective = effectiveValue();
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).listed && m_rows.at(i).value == effective) return i;
    }
    return 0;
}

void ModelPickerField::open() {
    if (!m_options.onChanged || isStatic() || isOpen()) return;
    OverlayStack* stack = OverlayStack::of(this);
    if (!stack) return;
    m_query.clear();
    // The rows and the cursor must be ready before buildPanel(), since the list model reads them
    // from the field as soon as it is attached.
    m_rows = rowsFor(m_options.models, m_query, m_options.allowCustom, m_options.allowHostDefault);
    m_cursor = indexOfValue();
    // Taken before the panel receives the focus, so that panelClosed() can give it back.
    m_focusBefore = QApplication::focusWidget();
    auto* route = new ModelPickerRoute(this);
    // Set before buildPanel(), whose closing updateFooter() uses it to queue a placement of the
    // panel.
    m_route = route;
    route->setContent(buildPanel());
    // Without a search line the list takes the focus, so the arrow keys work either way.
    QWidget* focusTarget = m_search ? static_cast<QWidget*>(m_search->lineEdit()) : static_cast<QWidget*>(m_list);
    route->setInitialFocus(focusTarget);
    QPointer<ModelPickerField> self(this);
    connect(route, &OverlayRoute::closed, this, [self] {
        if (self) self->panelClosed();
    });
    fireAndForget(stack->push(route), QStringLiteral("model picker"));
    update();
    // Deferred, so the field may be gone or the panel closed again by the time this runs; both are
    // checked first.
    postMicrotask(this, [self, focusTarget = QPointer<QWidget>(focusTarget)] {
        if (!self || !self->isOpen()) return;
        if (focusTarget) focusTarget->setFocus(Qt::PopupFocusReason);
        self->scrollCursorIntoView();
    });
}

QWidget* ModelPickerField::buildPanel() {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* surface = new PickerPanelSurface;
    auto* column = new QVBoxLayout(surface);
    column->setContentsMargins(kPickerShadowMargin, kPickerShadowMargin, kPickerShadowMargin, kPickerShadowMargin);
    column->setSpacing(0);
    // The search line and the count are optional, so pointers from an earlier panel must not
    // survive into one that has neither.
    m_search = nullptr;
    m_count = nullptr;
    m_countBlock = nullptr;
    if (searchable()) {
        auto* searchBlock = new QWidget;
        auto* searchPad = new QVBoxLayout(searchBlock);
        searchPad->setContentsMargins(8, 8, 8, 8);
        // With custom names allowed the line doubles as the input for them and says so with
        // another hint and icon; it filters the list in both cases.
        m_search = m_options.allowCustom ? new DesktopSearchField(l10n.localAgentsModelTypeHint(), icons::kEdit)
                                         : new DesktopSearchField(l10n.localAgentsApiModelSearchHint(), icons::kSearch);
        m_search->setObjectName(QStringLiteral("model-picker-search"));
        searchPad->addWidget(m_search);
        column->addWidget(searchBlock);
        column->addWidget(new PickerPanelDivider);
        QPointer<ModelPickerField> self(this);
        connect(m_search->lineEdit(), &QLineEdit::textChanged, this, [self](const QString& text) {
            if (self) self->setQuery(text);
        });
        // Lets eventFilter() steer the list with the arrow keys, Return and Escape while the focus
        // stays in the text.
        m_search->lineEdit()->installEventFilter(this);
    }
    m_noMatch = makeThemedLabel(l10n.localAgentsApiModelNoMatch(), AppTextStyles::bodySmall(), &AppPalette::textTertiary);
    m_noMatch->setObjectName(QStringLiteral("model-picker-no-match"));
    m_noMatch->setContentsMargins(12, 16, 12, 16);
    column->addWidget(m_noMatch);
    // Made on first use and kept for later panels; it holds nothing but the pointer to this field.
    if (!m_listModel) m_listModel = std::make_unique<ModelPickerListModel>(this);
    m_listBlock = new QWidget;
    auto* listPad = new QVBoxLayout(m_listBlock);
    listPad->setContentsMargins(0, 4, 0, 4);
    m_list = new VirtualList;
    // list() tests this pointer before it hands out m_list, so the two are set and cleared
    // together.
    m_listWidget = m_list;
    m_list->setObjectName(QStringLiteral("model-picker-list"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFocusPolicy(Qt::StrongFocus);
    useCardScrollBar(m_list);
    m_list->installEventFilter(this);
    m_list->setModel(m_listModel.get());
    listPad->addWidget(m_list);
    column->addWidget(m_listBlock);
    if (searchable() && !m_options.models.isEmpty()) {
        column->addWidget(new PickerPanelDivider);
        m_count = makeThemedLabel(QString(), AppTextStyles::bodySmall(), &AppPalette::textTertiary);
        m_count->setObjectName(QStringLiteral("model-picker-count"));
        m_count->setContentsMargins(12, 8, 12, 8);
        column->addWidget(m_count);
    }
    // Comes last because it sets the visibility, height and text of the widgets created above.
    updateFooter();
    return surface;
}

// Brings the panel in line with m_rows: the list or the no-match line, the list's height, the
// count and finally the panel's size and place. It has to run after each change of the rows.
void ModelPickerField::updateFooter() {
    if (!list()) return;
    const bool empty = m_rows.isEmpty();
    m_noMatch->setVisible(empty);
    m_listBlock->setVisible(!empty);
    // Rows plus 4 above and below, at most kMaxListHeight: eight rows fit without scrolling.
    const int height = std::min(int(m_rows.size()) * kRowHeight + 8, kMaxListHeight);
    // The 8 pixels are the padding that the list block's layout adds around the list.
    m_list->setFixedHeight(height - 8);
    if (m_count) {
        const AppLocalizations& l10n = activeAppLocalizations();
        const qint64 total = m_options.models.size();
        if (m_query.isEmpty()) {
            m_count->setText(l10n.localAgentsApiModelTotalCount(total));
        } else {
            qint64 matches = 0;
            // Typed and host-default rows are not models, so a typed row with two matches below it
            // counts as 2.
            for (const ModelPickerRow& row : m_rows) matches += row.listed ? 1 : 0;
            m_count->setText(l10n.localAgentsApiModelMatchCount(matches, total));
        }
    }
    if (m_route) {
        auto* route = static_cast<ModelPickerRoute*>(m_route.data());
        if (route->content()) route->content()->adjustSize();
        QPointer<QWidget> guard = m_route;
        // Queued because during open() this runs before the panel has been handed to the route,
        // and contentGeometry() has nothing to place until then. The guard covers a route deleted
        // in between.
        QMetaObject::invokeMethod(route, [guard] { if (guard) static_cast<ModelPickerRoute*>(guard.data())->refit(); },
                                  Qt::QueuedConnection);
    }
}

void ModelPickerField::setQuery(const QString& text) {
    // Blank text is stored as no query, so the footer shows the total and not a match count.
    m_query = text.trimmed().isEmpty() ? QString() : text;
    m_rows = rowsFor(m_options.models, text, m_options.allowCustom, m_options.allowHostDefault);
    // The old cursor position means nothing in the new rows. Row 0 is the typed row when there is
    // one, so Return then takes the text as entered.
    m_cursor = 0;
    if (list()) {
        // The list reads the rows through the field and cannot notice the change itself; m_rows
        // must already be the new list here.
        m_list->modelReset();
        m_list->jumpTo(m_list->minExtent());
    }
    updateFooter();
}

// Stops at both ends without wrapping around.
void ModelPickerField::moveCursor(int step) {
    if (m_rows.isEmpty()) return;
    const int previous = m_cursor;
    m_cursor = std::clamp(m_cursor + step, 0, int(m_rows.size()) - 1);
    // Covers both the row that loses the highlight and the one that gains it: going from 5 to 4
    // reports two rows starting at 4. At an end, where the cursor does not move, it reports that
    // one row.
    if (list()) m_list->rowsChanged(std::min(previous, m_cursor), std::abs(m_cursor - previous) + 1);
    scrollCursorIntoView();
}

void ModelPickerField::scrollCursorIntoView() {
    if (!list() || m_rows.isEmpty()) return;
    QPointer<ModelPickerField> self(this);
    // The position is worked out when the task runs, from the rows and cursor of that moment, so a
    // change made in the meantime is taken into account.
    postMicrotask(this, [self] {
        if (!self || !self->list() || self->m_rows.isEmpty()) return;
        VirtualList* list = self->m_list;
        const qreal top = self->m_cursor * kRowHeight;
        const qreal bottom = top + kRowHeight;
        // The list's offsets start at minExtent(); subtracting it gives a position that can be
        // compared with the row's.
        const qreal viewTop = list->offset() - list->minExtent();
        const qreal viewHeight = list->viewportHeight();
        if (top < viewTop) {
            list->jumpTo(list->minExtent() + top);
        } else if (bottom > viewTop + viewHeight) {
            // Scrolls just far enough to show the row at the lower edge. With eight rows in view
            // at the top and the cursor on row 10, the bottom is at 11 row heights, so the list
            // moves down by 3.
            list->jumpTo(std::min(list->maxExtent(), list->minExtent() + bottom - viewHeight));
        }
    });
}

// The value is copied and the panel told to close before the owner hears of the pick. Picking the
// value already stored just closes the panel; picking the host default reports an empty string.
void ModelPickerField::commitRow(int index) {
    if (index < 0 || index >= m_rows.size()) return;
    const QString value = m_rows.at(index).value;
    close();
    // A copy: the owner may rebuild its page, and this field with it, while it handles the change.
    if (value != m_options.value && m_options.onChanged) {
        const std::function<void(const QString&)> onChanged = m_options.onChanged;
        onChanged(value);
    }
}

void ModelPickerField::commitCursor() {
    // Without rows Return does nothing and the panel stays open.
    if (m_cursor >= 0 && m_cursor < m_rows.size()) commitRow(m_cursor);
}

// Just starts the closing; the field's pointers are cleared in panelClosed(), when the route emits
// closed.
void ModelPickerField::close() {
    if (!m_route) return;
    static_cast<ModelPickerRoute*>(m_route.data())->close();
}

// Undoes what open() and buildPanel() set up, so that the field can be opened again while the old
// panel may still be fading.
void ModelPickerField::panelClosed() {
    m_route = nullptr;
    m_search = nullptr;
    // The closing panel fades out with its list; it shows nothing of the field from here on.
    if (m_listWidget) m_list->setModel(nullptr);
    m_list = nullptr;
    m_listWidget = nullptr;
    m_count = nullptr;
    m_noMatch = nullptr;
    // Gives the focus back to the widget that had it before, unless that one has gone or been
    // hidden.
    if (m_focusBefore && m_focusBefore->isVisible()) m_focusBefore->setFocus(Qt::PopupFocusReason);
    update();
}

QWidget* ModelPickerField::panel() const {
    return m_route ? static_cast<ModelPickerRoute*>(m_route.data())->content() : nullptr;
}

// Callers use this as the test for a live list, since m_list alone does not show whether the
// widget still exists.
VirtualList* ModelPickerField::list() const {
    return m_listWidget ? m_list : nullptr;
}

QLineEdit* ModelPickerField::searchEdit() const {
    return m_search ? m_search->lineEdit() : nullptr;
}

// Handles the same keys for the list and the search line. Returning true keeps them from the
// widget, which would otherwise react to them itself; other keys pass through, so typing still
// reaches the search line.
bool ModelPickerField::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && isOpen() &&
        (watched == m_list || (m_search && watched == m_search->lineEdit()))) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Escape:
            close();
            return true;
        case Qt::Key_Up:
            moveCursor(-1);
            return true;
        case Qt::Key_Down:
            moveCursor(1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            commitCursor();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace ostrel
