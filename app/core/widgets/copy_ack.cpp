/*
 * Copies text and confirms it on screen, and keeps a text selection that spans many row widgets.
 * Both copy paths of the selection area, the key and the menu, end in one coroutine that retries a
 * failed write once. Rows report their text to the nearest enclosing area and pass it their mouse
 * events; the area keeps the two selection ends, and rows ask it for their selected part while
 * painting. Confirmation is separate: callers trigger the swap or the floating check themselves,
 * and both run on timers of a scheduler that has to outlive them.
 */
#include "app/core/widgets/copy_ack.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/theme/kit_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/kit_paint.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QApplication>
#include <QClipboard>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// The check glyph is drawn 18 wide at offset 4, which leaves an equal margin on both sides: 4 + 18
// + 4 = 26.
constexpr qreal kAnchorCheckSide = 26;

class SystemTextClipboard final : public TextClipboard {
public:
    // The result comes from comparing what the clipboard now holds with `text`, because setText
    // returns nothing.
    bool writeText(const QString& text) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(text);
        return clipboard->text() == text;
    }
};

/// The floating check: scales and fades in, holds, leaves, then deletes itself.
class AnchorCheckBubble final : public QWidget {
public:
    // The overlay is the parent, so closing the window also destroys the bubble. The scheduler is
    // kept by reference and used again when the fade-in ends.
    AnchorCheckBubble(Scheduler& scheduler, QWidget* overlay) : QWidget(overlay), m_scheduler(scheduler) {
        setObjectName(QStringLiteral("anchorCheck"));
        // Clicks go through to whatever lies under the bubble, which can cover neighbouring
        // controls.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        m_animation = new QVariantAnimation(this);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        m_animation->setDuration(int(kAckIn.count()));
        m_animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_progress = value.toReal();
            update();
        });
        connect(m_animation, &QVariantAnimation::finished, this, [this] { phaseEnded(); });
        m_animation->start();
    }

private:
    // Runs twice for each bubble, since one animation serves both directions: after the fade-in it
    // starts the hold, after the fade-out it deletes the widget. `m_leaving` tells the two apart
    // and must be set before the animation restarts.
    void phaseEnded() {
        if (m_leaving) {
            deleteLater();
            return;
        }
        m_hold = m_scheduler.singleShot(kAckHold, this, [this] {
            m_leaving = true;
            m_animation->setStartValue(1.0);
            m_animation->setEndValue(0.0);
            m_animation->setDuration(int(kAckOut.count()));
            m_animation->setEasingCurve(QEasingCurve::InCubic);
            m_animation->start();
        });
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(m_progress);
        // Opacity and size share one progress value. At 0.5 the circle is half transparent and 0.5
        // + 0.25 = 0.75 of full size, so 19.5 across.
        const qreal scale = 0.5 + 0.5 * m_progress;
        const QRectF box(0, 0, kAnchorCheckSide, kAnchorCheckSide);
        // Moving the origin to the centre and back makes the scaling grow from the middle instead
        // of the top-left corner.
        painter.translate(box.center());
        painter.scale(scale, scale);
        painter.translate(-box.center());
        painter.setPen(Qt::NoPen);
        painter.setBrush(KitColors::ackCheckFill());
        painter.drawEllipse(box);
        AppIcons::paint(painter, QRectF(4, 4, 18, 18), icons::kCheckAlt, KitColors::ackCheckGlyph());
    }

    Scheduler& m_scheduler;
    QVariantAnimation* m_animation = nullptr;
    ScopedTimer m_hold;
    qreal m_progress = 0;
    bool m_leaving = false;
};

// Fills the part of [start, end) that falls on each wrapped line. With a line holding characters
// 10 to 20 and a selection of 15 to 40, the clip gives 15 to 20; lines outside the selection come
// out empty and are skipped.
void paintRowSelection(QPainter& painter, const QTextLayout& layout, int start, int end, const QColor& colour) {
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int from = std::max(start, line.textStart());
        const int to = std::min(end, line.textStart() + line.textLength());
        if (from >= to) continue;
        const qreal left = line.cursorToX(from);
        const qreal right = line.cursorToX(to);
        // In right-to-left text the later character has the smaller x, hence the minimum and the
        // absolute width.
        painter.fillRect(QRectF(std::min(left, right), line.y(), std::abs(right - left), line.height()), colour);
    }
}

}  // namespace

const Provider<std::shared_ptr<TextClipboard>> textClipboardProvider(
    QStringLiteral("textClipboardProvider"),
    [](Ref&) -> std::shared_ptr<TextClipboard> { return std::make_shared<SystemTextClipboard>(); });

// `context` and `text` are taken by value so that they live in the coroutine across the pause.
// `container` is a reference and is read again after the pause, so it must outlive the task.
QCoro::Task<bool> copyTextResiliently(ProviderContainer& container, QPointer<QWidget> context, QString text) {
    const std::shared_ptr<TextClipboard> clipboard = *container.read(textClipboardProvider);
    if (clipboard->writeText(text)) co_return true;
    const std::shared_ptr<Scheduler> scheduler = *container.read(schedulerProvider);
    auto pause = scheduler->sleep(kClipboardRetryDelay);
    co_await std::move(pause);
    if (clipboard->writeText(text)) co_return true;
    // The widget may have been destroyed during the pause, which clears the pointer. The failure
    // is then reported by the return value alone.
    if (context) {
        const std::shared_ptr<AppSnackService> snacks = *container.read(appSnackServiceProvider);
        if (snacks) {
            snacks->showAppSnack(context, activeAppLocalizations().copyFailedClipboardBusy(), AppSnackType::error);
        }
    }
    co_return false;
}

// The layout has to exist before the first rebuild, which puts the builder's content into it.
AckSwap::AckSwap(Scheduler& scheduler, Builder builder, QWidget* parent)
    : QWidget(parent), m_scheduler(scheduler), m_builder(std::move(builder)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void AckSwap::trigger() {
    // Without this cancel, a second trigger 1000 ms after the first would be cut short by the
    // first timer at 1230 ms instead of lasting until 2230 ms.
    m_reset.cancel();
    m_copied = true;
    rebuild();
    m_reset = m_scheduler.singleShot(kAckCycle, this, [this] {
        m_copied = false;
        rebuild();
    });
}

// Asks the builder for new content and puts it in the old one's place. The builder must return a
// new widget on every call, because the previous one is deleted here.
void AckSwap::rebuild() {
    // The content may keep the trigger longer than this widget lives, so the callback holds a
    // guarded pointer and does nothing once it is gone.
    QWidget* next = m_builder(m_copied, [self = QPointer<AckSwap>(this)] {
        if (self) self->trigger();
    });
    if (m_content) {
        layout()->replaceWidget(m_content, next);
        // The trigger is often called from a click handler inside the old content, so deletion
        // waits for the event loop. Hiding it now keeps it from showing beside its replacement
        // until then.
        m_content->hide();
        m_content->deleteLater();
    } else {
        layout()->addWidget(next);
    }
    m_content = next;
}

CopyAckGlyph::CopyAckGlyph(bool copied, qreal size, std::optional<QColor> colour, QWidget* parent)
    : QWidget(parent), m_copied(copied), m_size(size), m_colour(std::move(colour)) {
    setObjectName(copied ? QStringLiteral("copyAckCheck") : QStringLiteral("copyAckCopy"));
    setFixedSize(sizeHint());
    // Colours are read from the palette at paint time, so a repaint is enough to follow a theme
    // change.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
}

QSize CopyAckGlyph::sizeHint() const {
    // Rounded up so that a fractional size is not clipped: 15.5 gives a 16 pixel widget.
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void CopyAckGlyph::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, m_size, m_size);
    if (m_copied) {
        // The caller's colour applies to the copy icon alone; the check ignores it.
        AppIcons::paint(painter, box, icons::kCheckAlt, palette.success);
    } else {
        AppIcons::paint(painter, box, icons::kContentCopy, m_colour.value_or(palette.textTertiary));
    }
}

QRectF anchorCheckRect(const QRectF& anchorInOverlay, qreal overlayWidth) {
    qreal left = anchorInOverlay.right() + 4;
    // In an overlay 400 wide, an anchor ending at 300 puts the check at 304, and its right edge,
    // 330, is within 392. An anchor from 350 to 370 would need 374 + 26 = 400, so the check moves
    // to 350 - 26 = 324, touching the anchor.
    if (left + kAnchorCheckSide > overlayWidth - 8) left = anchorInOverlay.left() - kAnchorCheckSide;
    return {left, anchorInOverlay.center().y() - kAnchorCheckSide / 2, kAnchorCheckSide, kAnchorCheckSide};
}

QWidget* showInAnchorCheck(QWidget* anchor, Scheduler& scheduler) {
    if (!anchor || !anchor->isVisible()) return nullptr;
    QWidget* overlay = anchor->window();
    if (!overlay || overlay->width() <= 0 || anchor->width() <= 0) return nullptr;
    // The position is taken once, in window coordinates; the check does not follow an anchor that
    // moves or scrolls afterwards.
    const QRectF anchorRect(QPointF(anchor->mapTo(overlay, QPoint(0, 0))), QSizeF(anchor->size()));
    auto* check = new AnchorCheckBubble(scheduler, overlay);
    // Rounds outwards to whole pixels, so a half-pixel top makes the widget one pixel taller than
    // the circle instead of cutting it.
    check->setGeometry(anchorCheckRect(anchorRect, overlay->width()).toAlignedRect());
    // A child created after its window is already visible stays hidden until shown explicitly.
    check->show();
    check->raise();
    // Whatever happens to the animation, the check is gone after its cycle and a margin.
    scheduler.singleShot(kAckCycle + std::chrono::milliseconds(220), check, [check] { check->deleteLater(); });
    return check;
}

ResilientSelectionArea::ResilientSelectionArea(ProviderContainer& container, QWidget* child,
                                               SelectionChanged onSelectionChanged, QWidget* parent)
    : QWidget(parent), m_container(container), m_onSelectionChanged(std::move(onSelectionChanged)) {
    setObjectName(QStringLiteral("resilientSelectionArea"));
    // Key events reach the area only while it has focus, which the copy shortcut depends on.
    setFocusPolicy(Qt::ClickFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

ResilientSelectionArea::~ResilientSelectionArea() {
    // The rows die after this object's members, with the children.
    for (SelectableTextRow* row : std::as_const(m_live)) row->m_area = nullptr;
}

// Rows call this on new content and again when shown, so repeating it must be harmless: the set
// and the hash simply overwrite. A row with an empty key gets repaints but adds no text.
void ResilientSelectionArea::rowBound(SelectableTextRow* row) {
    m_live.insert(row);
    if (row->key().isEmpty()) return;
    m_records.insert(row->key(), {row->ordinal(), row->text()});
    // A rebound row may bring different text or another ordinal, which can change the selected
    // text.
    if (m_anchor) selectionChanged();
}

// The text record stays behind on purpose of the selection: a destroyed row still counts towards
// the selected text.
void ResilientSelectionArea::rowGone(SelectableTextRow* row) { m_live.remove(row); }

// Both ends start at the same character, so a plain click yields an empty range and thereby drops
// the earlier selection.
void ResilientSelectionArea::beginSelection(const End& end) {
    setFocus(Qt::MouseFocusReason);
    m_anchor = end;
    m_focus = end;
    selectionChanged();
}

// Tests every live row against the pointer's height; the horizontal position plays no part in
// choosing the row. Above the first row nothing matches, and the selection stays as it was.
void ResilientSelectionArea::extendSelection(const QPointF& globalPosition) {
    if (!m_anchor) return;
    // The row under the pointer; past the rows, the nearest one above it (its end).
    SelectableTextRow* target = nullptr;
    qreal bestTop = -1e9;
    for (SelectableTextRow* row : std::as_const(m_live)) {
        if (!row->isVisible() || row->key().isEmpty()) continue;
        const QPointF local = row->mapFromGlobal(globalPosition);
        if (local.y() >= 0 && local.y() < row->height()) {
            target = row;
            break;
        }
        // The row's top relative to the pointer, negative for rows above it. Of tops at -160 and
        // -60 the larger, -60, is the nearer row.
        const qreal top = -local.y();
        if (local.y() >= row->height() && top > bestTop) {
            bestTop = top;
            target = row;
        }
    }
    if (!target) return;
    const End end{target->key(), target->positionAt(target->mapFromGlobal(globalPosition))};
    // Mouse moves within one character stop here, which saves rebuilding the whole text for each
    // of them.
    if (m_focus && *m_focus == end) return;
    m_focus = end;
    selectionChanged();
}

std::optional<std::pair<ResilientSelectionArea::End, ResilientSelectionArea::End>> ResilientSelectionArea::ordered() const {
    if (!m_anchor || !m_focus) return std::nullopt;
    if (!m_records.contains(m_anchor->key) || !m_records.contains(m_focus->key)) return std::nullopt;
    // Pairs compare by ordinal first, then by character. An anchor at row 5, character 2 and a
    // focus at row 3, character 7 rank as (5, 2) and (3, 7), so the focus comes first.
    const auto rank = [this](const End& end) { return std::pair(m_records.value(end.key).ordinal, end.position); };
    if (rank(*m_focus) < rank(*m_anchor)) return std::pair(*m_focus, *m_anchor);
    return std::pair(*m_anchor, *m_focus);
}

std::optional<std::pair<int, int>> ResilientSelectionArea::selectedRange(const QString& key) const {
    const auto ends = ordered();
    if (!ends || !m_records.contains(key)) return std::nullopt;
    const RowRecord& record = m_records[key];
    const int first = m_records.value(ends->first.key).ordinal;
    const int last = m_records.value(ends->second.key).ordinal;
    if (record.ordinal < first || record.ordinal > last) return std::nullopt;
    // For a selection from (row 3, character 7) to (row 5, character 2), with 10 characters in row
    // 3, row 3 gives [7, 10), row 4 its full text and row 5 [0, 2). Within a single row both
    // limits apply.
    const int start = record.ordinal == first ? ends->first.position : 0;
    const int end = record.ordinal == last ? ends->second.position : int(record.text.size());
    if (start >= end) return std::nullopt;
    return std::pair(start, end);
}

// Must run after any change to the ends or the records: it rebuilds the joined text, repaints the
// rows and reports the text if it differs.
void ResilientSelectionArea::selectionChanged() {
    std::optional<QString> text;
    if (const auto ends = ordered()) {
        QList<std::pair<int, QString>> rows;
        for (auto it = m_records.cbegin(); it != m_records.cend(); ++it) {
            const auto range = selectedRange(it.key());
            const int first = m_records.value(ends->first.key).ordinal;
            const int last = m_records.value(ends->second.key).ordinal;
            if (it->ordinal < first || it->ordinal > last) continue;
            // A row inside the selection without selected characters still adds an empty part, so
            // blank rows survive: "ab", "" and "cd" join to "ab\n\ncd".
            rows.append({it->ordinal, range ? it->text.mid(range->first, range->second - range->first) : QString()});
        }
        // The hash yields rows in arbitrary order, so they are sorted by ordinal before joining.
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList parts;
        for (const auto& row : rows) parts.append(row.second);
        const QString joined = parts.join(QLatin1Char('\n'));
        if (!joined.isEmpty()) text = joined;
    }
    // Repaints before the comparison because the highlight can move while the text stays equal, as
    // when one "a" is selected after another.
    repaintRows();
    if (text == m_selected) return;
    m_selected = text;
    if (m_onSelectionChanged) m_onSelectionChanged(m_selected);
}

void ResilientSelectionArea::repaintRows() {
    for (SelectableTextRow* row : std::as_const(m_live)) row->update();
}

void ResilientSelectionArea::clearSelection() {
    m_anchor.reset();
    m_focus.reset();
    selectionChanged();
}

QCoro::Task<bool> ResilientSelectionArea::copySelection() {
    if (!m_selected || m_selected->isEmpty()) co_return false;
    // The text is copied into the new task, and nothing of this object is read after this call, so
    // the selection may change during the retry pause.
    auto copying = copyTextResiliently(m_container, QPointer<QWidget>(this), *m_selected);
    co_return co_await std::move(copying);
}

void ResilientSelectionArea::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        fireAndForget(copySelection(), QStringLiteral("copy selection"));
        // Accepted even with nothing selected, so the copy key does not travel on to a parent
        // widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ResilientSelectionArea::openContextMenu(const QPointF& globalPosition) {
    const std::shared_ptr<ContextMenuService> menus = *m_container.read(contextMenuServiceProvider);
    if (!menus) return;
    const AppLocalizations& texts = activeAppLocalizations();
    ContextMenuItem copy;
    copy.label = texts.menuCopy();
    copy.enabled = m_selected.has_value();
    copy.shortcut = QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText);
    // The menu stays open while other code runs, so both actions check that the area still exists.
    // Copy takes the selection as it is when picked.
    copy.onTap = [self = QPointer<ResilientSelectionArea>(this)] {
        if (self) fireAndForget(self->copySelection(), QStringLiteral("copy selection"));
    };
    ContextMenuItem selectAll;
    selectAll.label = texts.menuSelectAll();
    selectAll.onTap = [self = QPointer<ResilientSelectionArea>(this)] {
        if (!self || self->m_records.isEmpty()) return;
        // Finds the lowest and highest ordinal among the remembered rows, including those scrolled
        // out. Setting just these two ends selects everything between them.
        auto first = self->m_records.cbegin();
        auto last = first;
        for (auto it = self->m_records.cbegin(); it != self->m_records.cend(); ++it) {
            if (it->ordinal < first->ordinal) first = it;
            if (it->ordinal > last->ordinal) last = it;
        }
        self->m_anchor = End{first.key(), 0};
        self->m_focus = End{last.key(), int(last->text.size())};
        self->selectionChanged();
    };
    fireAndForget(menus->showDesktopContextMenu(this, globalPosition, {copy, selectAll}), QStringLiteral("selection menu"));
}

SelectableTextRow::SelectableTextRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("selectableTextRow"));
    setCursor(Qt::IBeamCursor);
    // The right button is handled in mousePressEvent. This policy also keeps the context menu
    // event from being passed to a parent, which could open a second menu.
    setContextMenuPolicy(Qt::PreventContextMenu);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] {
        // A new theme can bring another font and so another height, which a repaint alone would
        // not pass on to the layout.
        updateGeometry();
        update();
    });
}

SelectableTextRow::~SelectableTextRow() {
    if (m_area) m_area->rowGone(this);
}

// Looked up on demand and cached once found, since a row may be given its parent after
// construction. While none is found, each call searches again.
ResilientSelectionArea* SelectableTextRow::area() {
    if (!m_area) {
        for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
            if (auto* found = qobject_cast<ResilientSelectionArea*>(up)) {
                m_area = found;
                break;
            }
        }
    }
    return m_area;
}

void SelectableTextRow::setContent(const QString& key, int ordinal, const QString& text) {
    m_key = key;
    m_ordinal = ordinal;
    m_text = text;
    updateGeometry();
    update();
    // Comes last because the area reads the key, ordinal and text back from the row.
    if (ResilientSelectionArea* selection = area()) selection->rowBound(this);
}

void SelectableTextRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Registers a row whose content was set before it stood inside an area.
    if (ResilientSelectionArea* selection = area()) selection->rowBound(this);
}

namespace {

// Measuring, hit testing and painting share this layout, so that a clicked character is the one
// drawn there. Changing the font or wrapping in one place alone would shift the selection against
// the text.
void layOutRowText(QTextLayout& layout, qreal width) {
    layout.setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A widget without a width yet still gets a positive line width.
        line.setLineWidth(std::max<qreal>(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

}  // namespace

int SelectableTextRow::heightForWidth(int width) const {
    // A space stands in for empty text, so an empty row keeps the height of one line.
    QTextLayout layout(m_text.isEmpty() ? QStringLiteral(" ") : m_text);
    layOutRowText(layout, width);
    return int(std::ceil(layout.boundingRect().height()));
}

QSize SelectableTextRow::sizeHint() const { return {240, heightForWidth(240)}; }

int SelectableTextRow::positionAt(const QPointF& localPosition) const {
    QTextLayout layout(m_text);
    layOutRowText(layout, width());
    if (layout.lineCount() == 0) return 0;
    if (localPosition.y() < 0) return 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (localPosition.y() < line.y() + line.height()) return line.xToCursor(localPosition.x());
    }
    return int(m_text.size());
}

void SelectableTextRow::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    QTextLayout layout(m_text);
    layOutRowText(layout, width());
    if (m_area) {
        // Filled before the text is drawn, so the characters stay on top of the highlight.
        if (const auto range = m_area->selectedRange(m_key)) {
            paintRowSelection(painter, layout, range->first, range->second, withOpacity(palette.selection, 0.3));
        }
    }
    painter.setPen(palette.textPrimary);
    layout.draw(&painter, QPointF(0, 0));
}

void SelectableTextRow::mousePressEvent(QMouseEvent* event) {
    ResilientSelectionArea* selection = area();
    if (!selection || m_key.isEmpty()) {
        // The base class ignores the press, which lets a parent widget handle it.
        QWidget::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        selection->beginSelection({m_key, positionAt(event->position())});
    } else if (event->button() == Qt::RightButton) {
        // The selection is left untouched, so Copy in the menu applies to what was selected before
        // the right click.
        selection->openContextMenu(event->globalPosition());
    }
    event->accept();
}

void SelectableTextRow::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    // Qt keeps sending moves to the row that took the press, even outside its bounds. The global
    // position lets the area find the row now under the pointer.
    if (ResilientSelectionArea* selection = area()) selection->extendSelection(event->globalPosition());
}

}  // namespace ostrel
