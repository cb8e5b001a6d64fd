/*
 * Builds the rows, cards, switches and scaffold that settings panes are put together from, all as
 * plain Qt widgets. Small helpers make the labels, icons and hover surfaces, and colours come from
 * ThemeContext, largely inside followTheme callbacks or paint handlers, so a theme change can
 * reapply them. The input controls do not change their own value: a tap hands the wanted value to
 * the caller's callback, and the caller then builds a new widget or, for the segmented control,
 * calls setSelected. The mute tile instead reads the chat list itself and swaps in a new switch
 * when its chat's flag changes. Rows that copy text do so in a coroutine that may outlive the row,
 * so they hold it through a QPointer.
 */
#include "app/core/widgets/settings_panel_kit.h"

#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/anchored_card.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/status_marks.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_subscription.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

namespace ostrel {

namespace {

using PaletteRole = QColor AppPalette::*;

// The colour is passed as a pointer to an AppPalette member rather than as a QColor, so each theme
// callback looks it up in the palette of that moment. A given weight overrides the weight in the
// style; without one the style is used as it is.
QLabel* panelLabel(const QString& text, const AppTextStyle& style, PaletteRole role, QWidget* parent,
                   std::optional<int> weight = std::nullopt, bool wrap = false) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(wrap);
    // Style, role and weight are captured by value because the callback can run long after this
    // function has returned, when the caller's references may be gone.
    followTheme(label, [label, style, role, weight] {
        label->setFont(ThemeContext::instance().font(weight ? style.copyWith({.weight = *weight}) : style));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
    return label;
}

/// A wrapping label that asks for one line when the row has room. QLabel's own hint for wrapped
/// text folds even a short label into a narrow block ("Delete account / permanently"), and a row
/// that centres the label between stretches would keep it folded however wide it is.
class OneLineFirstLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // Asks for the full width of the unwrapped text plus margins, with one spare pixel so that
    // rounding does not push the last word to a second line. A text 100 wide without margins asks
    // for 101, and heightForWidth(101) then gives the height of one line. This is only a wish: a
    // narrower layout still wraps the text.
    QSize sizeHint() const override {
        const QMargins margins = contentsMargins();
        const int oneLine = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 2 * margin() + 1;
        return {oneLine, heightForWidth(oneLine)};
    }
};

/// An icon in a fixed slot, recoloured with the theme.
QLabel* panelIcon(int codePoint, int iconSize, int slot, PaletteRole role, QWidget* parent) {
    auto* icon = new QLabel(parent);
    // The slot sets the width that text beside the icon lines up with, whatever the icon's size:
    // an 18 icon in a 36 slot sits centred in 36 by 36. The height grows past the slot only if the
    // icon is larger than it.
    icon->setFixedSize(slot, std::max(slot, iconSize));
    icon->setAlignment(Qt::AlignCenter);
    followTheme(icon, [icon, codePoint, iconSize, role] {
        // The pixmap is rendered anew on each run, since its colour is part of the picture. The
        // device pixel ratio is passed along so the icon is drawn at the label's screen density.
        icon->setPixmap(AppIcons::pixmap(codePoint, iconSize, ThemeContext::instance().palette().*role,
                                         icon->devicePixelRatioF()));
    });
    return icon;
}

/// The shared row ink: inset 8 and 2, a rounded hover in the row hover colour, the content padded.
QWidget* panelRowInk(Scheduler& scheduler, QWidget* content, InkCallbacks callbacks, QMargins padding, QWidget* parent) {
    // The inset has to sit on a widget outside the ink surface: margins put here stay free of the
    // hover, while the padding handed to InkSurface belongs to it. With padding 12 and 8 the
    // content starts 20 from the left and 10 from the top, the sums PanelPopupShell repeats to
    // line up with these rows.
    auto* outer = new QWidget(parent);
    auto* layout = new QVBoxLayout(outer);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->addWidget(new InkSurface(scheduler, content, std::move(callbacks),
                                     {.borderRadius = 8, .padding = padding, .hover = InkHover::neutral}, outer));
    return outer;
}

// Gives the owner its layout, so call it once and only for a widget that has none yet: Qt does not
// replace a layout that is already set. The child becomes the owner's child and is deleted with
// it.
void fillParent(QWidget* owner, QWidget* child) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

/// Title with an optional subtitle 2 below it.
QWidget* panelTitleBlock(const QString& title, const QString& subtitle, const AppTextStyle& titleStyle, PaletteRole titleRole,
                         QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(panelLabel(title, titleStyle, titleRole, block, std::nullopt, true));
    // An empty subtitle adds no label at all. An empty label would still take a line's height and
    // the spacing of 2, and push the title off the row's centre.
    if (!subtitle.isEmpty()) {
        column->addWidget(panelLabel(subtitle, AppTextStyles::bodySmall(), &AppPalette::textSecondary, block, std::nullopt, true));
    }
    return block;
}

// The first dereference gives the provider's value, the second the scheduler behind it. Callers
// get a reference and no ownership, so the scheduler has to outlive the widgets built with it.
Scheduler& panelScheduler(ProviderContainer& container) { return **container.read(schedulerProvider); }

}  // namespace

// Shows the value it was built with and never flips m_value in this code. An empty onChanged gives
// the muted colours of a disabled switch. The box is the same size while loading, so a row does
// not shift when the spinner takes the switch's place.
AppSwitch::AppSwitch(bool value, std::function<void(bool)> onChanged, bool loading, qreal scale, QWidget* parent)
    : QWidget(parent), m_value(value), m_onChanged(std::move(onChanged)), m_loading(loading), m_scale(scale) {
    setObjectName(QStringLiteral("appSwitch"));
    // The size depends on m_scale, which the initialiser list has already set by now. The spinner
    // below is centred in the same box.
    setFixedSize(sizeHint());
    setAccessibleName(value ? QStringLiteral("on") : QStringLiteral("off"));
    if (enabledForInput()) setCursor(Qt::PointingHandCursor);
    if (m_loading) {
        auto* spinner = new CircularProgressIndicator(20, 2, this);
        spinner->setColor(ThemeContext::instance().palette().accent);
        const QSize box = sizeHint();
        // At scale 1 the box is 52 by 32, which puts the 20 wide spinner at 16, 6. At scale 0.8
        // the box is 42 by 26 and the spinner keeps its size, at 11, 3.
        spinner->setGeometry((box.width() - 20) / 2, (box.height() - 20) / 2, 20, 20);
    }
    repaintOnThemeChange(this);
}

// Rounds to whole pixels: at 0.8 the sides 41.6 and 25.6 become 42 and 26.
QSize AppSwitch::sizeHint() const { return {int(std::lround(52 * m_scale)), int(std::lround(32 * m_scale))}; }

void AppSwitch::paintEvent(QPaintEvent*) {
    // While loading nothing is painted here, so the spinner child stands alone in the box.
    if (m_loading) return;
    const AppPalette palette = ThemeContext::instance().palette();
    const bool enabled = bool(m_onChanged);
    QColor track = palette.surfaceMuted;
    QColor thumb = enabled ? palette.textTertiary : palette.border;
    if (m_value) {
        track = enabled ? palette.accent : palette.accentSoft;
        thumb = enabled ? palette.onAccent : palette.surface;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on everything is drawn in the unscaled 52 by 32 space, so the numbers below hold
    // at any scale.
    painter.scale(m_scale, m_scale);
    painter.setBrush(track);
    if (m_value) {
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0, 0, 52, 32), 16, 16);
    } else {
        // The muted track is the card's own tone in the dark theme: an outline keeps the switch seen.
        painter.setPen(QPen(palette.border, 1.5));
        // A stroke is centred on its path, so the path is moved in by 0.75, half of the 1.5 pen,
        // to keep the outline inside the 52 by 32 box. The radius shrinks by the same amount, from
        // 16 to 15.25.
        painter.drawRoundedRect(QRectF(0.75, 0.75, 50.5, 30.5), 15.25, 15.25);
        painter.setPen(Qt::NoPen);
    }
    const qreal diameter = m_value ? 24 : 16;
    // On, the thumb is 24 wide around x = 36 and ends at 48, 4 short of the right edge. Off, it is
    // 16 wide around x = 16 and starts at 8. The centre is thus 16 from the nearer end in both
    // states.
    const qreal centreX = m_value ? 52 - 16 : 16;
    painter.setBrush(thumb);
    painter.drawEllipse(QPointF(centreX, 16), diameter / 2, diameter / 2);
}

// Acts on release and only inside the switch, so dragging off before letting go cancels the tap.
// An event not taken goes to QWidget's handler, which ignores it and so lets it travel on to the
// parent.
void AppSwitch::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !enabledForInput() || !rect().contains(event->position().toPoint())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Reports the opposite of the shown value and touches no member afterwards. The callback may
    // lead to this switch being replaced, as it can in MuteSwitchTile, so keep this call last.
    m_onChanged(!m_value);
}

TriStateSegmented::TriStateSegmented(QList<TriStateSegment> segments, QVariant selected,
                                     std::function<void(const QVariant&)> onChanged, QWidget* parent)
    : QWidget(parent), m_segments(std::move(segments)), m_selected(std::move(selected)), m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("triStateSegmented"));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The pill starts on the selected segment without sliding in. The index is 0 when no segment
    // matches, which merely gives a later animation a valid start, since the pill is not painted
    // without a selection.
    m_pillIndex = std::max(0, selectedIndex());
    m_pill = new QVariantAnimation(this);
    m_pill->setDuration(150);
    m_pill->setEasingCurve(QEasingCurve::OutCubic);
    // The index is a real number, so halfway between segments 0 and 1 it is 0.5 and the pill is
    // drawn between them. The labels do not wait for it: their colour and weight follow m_selected
    // at once.
    connect(m_pill, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_pillIndex = value.toReal();
        update();
    });
    repaintOnThemeChange(this);
}

// Finds the segment by value. With duplicate values the first one wins, and -1 means that no
// segment has the selected value.
int TriStateSegmented::selectedIndex() const {
    for (int i = 0; i < m_segments.size(); ++i) {
        if (m_segments[i].value == m_selected) return i;
    }
    return -1;
}

// Moves the selection from outside and does not call m_onChanged, so an owner can call it from its
// own change handler without a loop.
void TriStateSegmented::setSelected(const QVariant& selected) {
    m_selected = selected;
    const int index = selectedIndex();
    if (index < 0) return;
    m_pill->stop();
    // Starts from where the pill stands now, not from the old segment. If a move from 0 to 2 is
    // interrupted at 0.8 by a new choice of 0, the pill turns back from 0.8 without a jump.
    m_pill->setStartValue(m_pillIndex);
    m_pill->setEndValue(qreal(index));
    m_pill->start();
}

QSize TriStateSegmented::sizeHint() const {
    // Measures in weight 600, which the selected label is painted with, so a segment has room for
    // its label in either state.
    const QFontMetricsF metrics(ThemeContext::instance().font(AppTextStyles::bodySmall().copyWith({.size = 12, .weight = 600})));
    qreal widest = 0;
    for (const TriStateSegment& segment : m_segments) {
        widest = std::max(widest, metrics.horizontalAdvance(segment.label) + (segment.icon ? 20 : 0));
    }
    // Every segment gets the width of the widest one, because segmentRect divides the space
    // evenly. Three labels without icons, the widest 60, ask for (60 + 24) * 3 + 8 = 260: 12 of
    // padding on both sides of each label and 4 around the track.
    return {int(std::ceil((widest + 24) * std::max<qsizetype>(1, m_segments.size()) + 8)),
            int(std::ceil(metrics.height() + 16 + 8))};
}

// One source for both label placement and hit testing, so a tap lands on the segment the user
// sees. A control 308 wide with three segments gives each 100, starting at 4, 104 and 204. The
// lower bound of 1 avoids dividing by zero when the list is empty.
QRectF TriStateSegmented::segmentRect(int index) const {
    const qreal width = (this->width() - 8.0) / std::max<qsizetype>(1, m_segments.size());
    return {4 + width * index, 4, width, height() - 8.0};
}

void TriStateSegmented::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintBoxDecoration(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                       {.color = palette.surfaceMuted, .radius = 10, .borderColor = palette.border, .borderWidth = 0.5});
    if (selectedIndex() >= 0) {
        const qreal width = (this->width() - 8.0) / std::max<qsizetype>(1, m_segments.size());
        // Repeats the segmentRect arithmetic because the index may be fractional here. With
        // segments 100 wide and an index of 0.5 the pill starts at 54. Change both together, or
        // the pill will come to rest beside its segment.
        const QRectF pill(4 + width * m_pillIndex, 4, width, height() - 8.0);
        // In dark mode the card tone is the track's own, so the pill is lifted to the border tone.
        const QColor raised = ThemeContext::instance().brightness() == Brightness::dark ? palette.border : palette.card;
        paintBoxDecoration(painter, pill,
                           {.color = raised, .radius = 8, .shadows = {{withOpacity(palette.black, 0.08), QPointF(0, 0.5), 1}}});
    }
    for (int i = 0; i < m_segments.size(); ++i) {
        const TriStateSegment& segment = m_segments[i];
        const bool selected = i == selectedIndex();
        const QFont font = ThemeContext::instance().font(
            AppTextStyles::bodySmall().copyWith({.size = 12, .weight = selected ? 600 : 400}));
        const QRectF box = segmentRect(i).adjusted(12, 0, -12, 0);
        const QFontMetricsF metrics(font);
        const qreal iconWidth = segment.icon ? 18 : 0;
        const QColor colour = selected ? palette.textPrimary : palette.textSecondary;
        // A label too long for its segment takes two lines where the control was given the height.
        if (!segment.icon && metrics.horizontalAdvance(segment.label) > box.width() &&
            box.height() >= 2 * metrics.lineSpacing()) {
            painter.save();
            painter.setFont(font);
            painter.setPen(colour);
            // Text that needs more than the lines that fit would run over the track or the next
            // segment, so it is clipped to its own box. The save and restore keep the clip from
            // reaching the segments drawn after this one.
            painter.setClipRect(box);
            painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, segment.label);
            painter.restore();
            continue;
        }
        // The icon's share comes off before eliding, so icon and text together never exceed the
        // box. The share is 18: the icon's 14 and a gap of 4.
        const QString text = metrics.elidedText(segment.label, Qt::ElideRight, box.width() - iconWidth);
        const qreal total = metrics.horizontalAdvance(text) + iconWidth;
        // Centres icon and text as one block. With 40 of text and an icon the total is 58, so the
        // block starts 29 left of the box's centre and the text 18 after that.
        qreal x = box.center().x() - total / 2;
        if (segment.icon) {
            AppIcons::paint(painter, QRectF(x, box.center().y() - 7, 14, 14), segment.icon, colour);
            x += iconWidth;
        }
        painter.setFont(font);
        painter.setPen(colour);
        // The extra 1 leaves room for rounding, so the last glyph is not cut.
        painter.drawText(QRectF(x, box.top(), total - iconWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
}

// Gets moves without a pressed button because the constructor turns mouse tracking on. The
// selected segment shows a plain arrow, and the 4 wide rim around the segments belongs to none, so
// the cursor is reset there.
void TriStateSegmented::mouseMoveEvent(QMouseEvent* event) {
    for (int i = 0; i < m_segments.size(); ++i) {
        if (segmentRect(i).contains(event->position())) {
            setCursor(i == selectedIndex() ? Qt::ArrowCursor : Qt::PointingHandCursor);
            return;
        }
    }
    unsetCursor();
}

void TriStateSegmented::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    for (int i = 0; i < m_segments.size(); ++i) {
        if (segmentRect(i).contains(event->position())) {
            // Reports the segment under the release point, even if it is the selected one already,
            // so the callback has to cope with a repeated value. m_selected stays as it is: the
            // pill moves only when the owner calls setSelected.
            if (m_onChanged) m_onChanged(m_segments[i].value);
            return;
        }
    }
}

SelectableOptionRow::SelectableOptionRow(Scheduler& scheduler, const QString& title, const QString& subtitle,
                                         bool selected, std::function<void()> onTap, bool compact, QWidget* parent)
    : QWidget(parent), m_selected(selected) {
    setObjectName(QStringLiteral("selectableOptionRow"));
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    const int vertical = compact ? 12 : 16;
    row->setContentsMargins(16, vertical, 16, vertical);
    row->setSpacing(12);
    // The stretch of 1 gives the title block all the spare width and thereby holds the check mark
    // at the right edge.
    row->addWidget(panelTitleBlock(title, subtitle, compact ? AppTextStyles::bodyMedium() : AppTextStyles::bodyLarge(),
                                   &AppPalette::textPrimary, content),
                   1);
    // The check mark exists only in a selected row, so a change of selection takes a new row.
    // Without it the title block also gets the mark's width.
    if (selected) {
        const int size = compact ? 16 : 20;
        row->addWidget(panelIcon(icons::kCheckAlt, size, size, &AppPalette::accent, content));
    }
    auto* surface = new InkSurface(scheduler, content, {.onTap = std::move(onTap)},
                                   {.desktopRow = compact, .hover = InkHover::material}, this);
    // The check mark is only a picture, so the state is also given as text for screen readers.
    surface->setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    fillParent(this, surface);
}

OptionRowSeparator::OptionRowSeparator(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    repaintOnThemeChange(this);
}

void OptionRowSeparator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(ThemeContext::instance().palette().border, 0.5));
    // The widget is one pixel high, and y = 0.5 runs the line through the middle of that pixel.
    painter.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
}

DangerActionCell::DangerActionCell(Scheduler& scheduler, int icon, const QString& label, std::function<void()> onTap,
                                   bool busy, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("dangerActionCell"));
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    // The equal stretches on both sides centre the icon and the label together, and neither of the
    // two takes any of the spare width.
    row->addStretch(1);
    // The spinner has the same size of 18 as the icon it replaces, so the label does not move when
    // the cell turns busy.
    if (busy) {
        auto* spinner = new CircularProgressIndicator(18, 2, content);
        followTheme(spinner, [spinner] { spinner->setColor(ThemeContext::instance().palette().danger); });
        row->addWidget(spinner, 0, Qt::AlignVCenter);
    } else {
        row->addWidget(panelIcon(icon, 18, 18, &AppPalette::danger, content), 0, Qt::AlignVCenter);
    }
    // One line while it fits; a narrower cell wraps it, its lines centred, so icon and text stay
    // centred as one block.
    auto* text = new OneLineFirstLabel(label, content);
    text->setObjectName(QStringLiteral("dangerActionLabel"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    followTheme(text, [text] {
        text->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium().copyWith({.weight = 500})));
        QPalette colours = text->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().danger);
        text->setPalette(colours);
    });
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // A busy cell passes an empty callback, so a second tap cannot start the action again while
    // the first is running.
    auto* surface = new InkSurface(scheduler, content, {.onTap = busy ? std::function<void()>() : std::move(onTap)},
                                   {.borderRadius = 8, .hover = InkHover::neutral}, this);
    surface->setAccessibleName(label);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface);
    // Without this the Window colour set below would not be painted, since a child widget does not
    // fill its own background by default.
    setAutoFillBackground(true);
    followTheme(this, [this] {
        QPalette colours = palette();
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().surface);
        setPalette(colours);
    });
}

// Keeps no truth of its own: m_muted is merely the last value shown. A tap asks the notifier to
// toggle, the notifier's change reaches the listener, and the listener calls refresh when the flag
// differs. A mute made elsewhere in the app takes the same path.
MuteSwitchTile::MuteSwitchTile(ProviderContainer& container, QString chatId, QWidget* parent)
    : QWidget(parent), m_container(container), m_chatId(std::move(chatId)) {
    setObjectName(QStringLiteral("muteSwitchTile"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(0);
    row->addWidget(panelIcon(icons::kNotificationsOff, 18, 36, &AppPalette::textSecondary, this));
    row->addWidget(panelLabel(activeAppLocalizations().chatMuteNotifications(), AppTextStyles::bodyLarge(),
                              &AppPalette::textPrimary, this, 500),
                   1);
    row->addSpacing(16);
    m_subscription = std::make_unique<ProviderSubscription>(
        container.listen(chatListProvider, [this](ChatListNotifier& notifier) {
            // The listener hears of any chat list change, so it compares first. When another chat
            // is muted this chat's flag still equals m_muted, and the switch is not rebuilt.
            if (notifier.state().mutedIds.contains(m_chatId) != m_muted) refresh();
        }));
    refresh();
}

// Defaulted in this file, where ProviderSubscription is a complete type, as destroying the
// unique_ptr to it requires.
MuteSwitchTile::~MuteSwitchTile() = default;

// Also serves as the first fill: the constructor calls it with no switch yet, and the new one is
// then appended at the end of the row.
void MuteSwitchTile::refresh() {
    m_muted = m_container.read(chatListProvider).state().mutedIds.contains(m_chatId);
    auto* next = new AppSwitch(m_muted, [this](bool) {
        // The value the switch offers is ignored, because toggleMute works from the stored state
        // and needs only the chat id.
        fireAndForget(m_container.read(chatListProvider).toggleMute(m_chatId), QStringLiteral("toggle mute"));
    });
    if (m_switch) {
        layout()->replaceWidget(m_switch, next);
        // The old switch may be the one whose mouse handler is still running, since its tap can
        // lead back here through the listener. Deleting it at once would destroy it under its own
        // call, so it goes when the event loop gets control again.
        m_switch->deleteLater();
    } else {
        layout()->addWidget(next);
    }
    m_switch = next;
}

void usePanelScrollBar(QAbstractScrollArea* area) {
    // There is no sideways scrolling, so content given to such an area has to wrap or elide to the
    // width it gets.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A pane ends at the settings window's rounded corners: the handle keeps clear of them.
    useCardScrollBar(area, QMargins(4, 14, 4, 14));
}

// Header and children scroll together, while the footer sits below the scroll area under a
// hairline and stays in view. A null header or footer leaves out its spacing or line as well. The
// widgets passed in are put into layouts here and so become owned by the scaffold's widget tree.
PanelScaffold::PanelScaffold(QWidget* header, QList<QWidget*> children, QWidget* footer, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("panelScaffold"));
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the body follow the viewport's width. Otherwise it would keep its own hint, and wrapped
    // labels would not adapt to the pane.
    scroll->setWidgetResizable(true);
    usePanelScrollBar(scroll);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 24);
    // The scaffold puts no gaps between the children, so callers have to bring their own spacing.
    column->setSpacing(0);
    if (header) {
        column->addWidget(header);
        column->addSpacing(16);
    }
    for (QWidget* child : children) column->addWidget(child);
    // Takes up the spare height, so a short list stays at the top instead of being spread over the
    // pane.
    column->addStretch(1);
    // The scroll area takes ownership of the body and makes it fill its own background, which is
    // why the body needs the surface colour below. The layout is filled before this call, so the
    // body has its proper size when it is handed over.
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    if (footer) {
        auto* bar = new QWidget(this);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(32, 16, 32, 16);
        row->addStretch(1);
        row->addWidget(footer);
        outer->addWidget(new OptionRowSeparator(this));
        outer->addWidget(bar);
    }
    followTheme(this, [this, body, scroll] {
        QPalette colours = palette();
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().surface);
        setPalette(colours);
        body->setPalette(colours);
        // The viewport is a widget of its own behind the body, so it gets the same colour and no
        // other tone shows around the content.
        scroll->viewport()->setPalette(colours);
    });
}

PanelHeader::PanelHeader(const QString& title, QWidget* trailing, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // The title's stretch pushes the trailing widget to the right edge.
    row->addWidget(panelLabel(title, AppTextStyles::titleMedium(), &AppPalette::textPrimary, this, 600), 1);
    if (trailing) row->addWidget(trailing);
}

PanelSectionTitle::PanelSectionTitle(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 0, 8);
    row->addWidget(panelLabel(text, AppTextStyles::bodySmall(), &AppPalette::textPrimary, this, 600));
}

PanelCard::PanelCard(QList<QWidget*> children, bool framed, QWidget* parent) : QWidget(parent), m_framed(framed) {
    auto* column = new QVBoxLayout(this);
    // A framed card keeps 4 free above and below, which holds the first and last row off the
    // rounded border. An unframed one adds nothing and only stacks its children.
    column->setContentsMargins(0, framed ? 4 : 0, 0, framed ? 4 : 0);
    column->setSpacing(0);
    for (QWidget* child : children) column->addWidget(child);
    repaintOnThemeChange(this);
}

void PanelCard::paintEvent(QPaintEvent*) {
    if (!m_framed) return;
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The path moves in by 0.25, half of the 0.5 border, so the stroke stays inside the widget.
    paintBoxDecoration(painter, QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25),
                       {.color = palette.card, .radius = 12, .borderColor = palette.border, .borderWidth = 0.5});
}

// The options are moved into m_options before the body runs, so everything below has to read the
// member and not the parameter. The theme callback reads it again later as well.
PanelInfoRow::PanelInfoRow(ProviderContainer& container, PanelInfoRowOptions options, QWidget* parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)) {
    setObjectName(QStringLiteral("panelInfoRow"));
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (m_options.icon) {
        row->addWidget(panelIcon(m_options.icon, 16, 16, &AppPalette::textTertiary, content));
        row->addSpacing(8);
    }
    row->addWidget(panelLabel(m_options.label, AppTextStyles::bodySmall(), &AppPalette::textSecondary, content));
    row->addSpacing(16);
    m_value = new ElidedLabel(m_options.value, content);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_value, 1);
    followTheme(m_value, [this] {
        QFont font = ThemeContext::instance().font(AppTextStyles::bodyMedium());
        // Only the family is swapped for the system's fixed one; size and weight still come from
        // the text style.
        if (m_options.monospace) font.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
        m_value->setFont(font);
        // A caller's own value colour holds in every theme, and the text colour of the current
        // palette is used only when none was given.
        m_value->setColor(m_options.valueColour.value_or(ThemeContext::instance().palette().textPrimary));
    });
    if (m_options.copyable) {
        row->addSpacing(8);
        m_ack = new AckSwap(
            panelScheduler(container), [](bool copied, std::function<void()>) -> QWidget* { return new CopyAckGlyph(copied, 16); },
            content);
        row->addWidget(m_ack);
    }
    InkCallbacks callbacks;
    // A row that can be neither copied nor tapped leaves the callback empty, so its surface gets
    // nothing to run on a tap.
    if (m_options.copyable || m_options.onTap) callbacks.onTap = [this] { activate(); };
    fillParent(this, panelRowInk(panelScheduler(container), content, std::move(callbacks), QMargins(12, 8, 12, 8), this));
}

QString PanelInfoRow::shownValue() const { return m_value->shownText(); }

bool PanelInfoRow::acknowledging() const { return m_ack && m_ack->copied(); }

// One tap can do both: a copyable row with an onTap starts the copy and then runs onTap without
// waiting for the copy's result. The full value from the options is copied, even where the label
// had to elide it.
void PanelInfoRow::activate() {
    if (m_options.copyable) {
        // The lambda captures nothing and gets all it needs as parameters. A coroutine keeps its
        // parameters in its frame, while captures live in the lambda object, which is gone after
        // this statement. The container is held by reference and has to outlive the copy.
        fireAndForget(
            [](ProviderContainer& container, QPointer<PanelInfoRow> self, QString value) -> QCoro::Task<void> {
                auto copying = copyTextResiliently(container, QPointer<QWidget>(self.data()), value);
                const bool copied = co_await std::move(copying);
                // The row may have been deleted during the wait, so the QPointer is tested before
                // m_ack is touched. A failed copy shows no acknowledgement.
                if (copied && self && self->m_ack) self->m_ack->trigger();
            }(m_container, QPointer<PanelInfoRow>(this), m_options.value),
            QStringLiteral("copy info row"));
    }
    if (m_options.onTap) m_options.onTap();
}

PanelActionRow::PanelActionRow(Scheduler& scheduler, const QString& title, const QString& subtitle, int icon,
                               bool destructive, bool chevron, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // A destructive action colours only the icon and the title. The subtitle, if any, stays in the
    // secondary text colour.
    row->addWidget(panelIcon(icon, 16, 20, destructive ? &AppPalette::danger : &AppPalette::textSecondary, content));
    row->addWidget(panelTitleBlock(title, subtitle, AppTextStyles::bodyMedium(),
                                   destructive ? &AppPalette::danger : &AppPalette::textPrimary, content),
                   1);
    if (chevron) row->addWidget(panelIcon(icons::kChevronRight, 16, 16, &AppPalette::textTertiary, content));
    content->setAccessibleName(title);
    fillParent(this, panelRowInk(scheduler, content, {.onTap = std::move(onTap)}, QMargins(12, 8, 12, 8), this));
}

// Switch and row both lead to onChanged with the opposite of the value given here. A row built
// with true sends false, and sends false again on a second tap, until the owner builds a new row.
// Unless disabled is set, onChanged must not be empty: the row's tap calls it without a test, and
// an empty std::function throws.
PanelToggleRow::PanelToggleRow(Scheduler& scheduler, const QString& title, const QString& subtitle, bool value,
                               std::function<void(bool)> onChanged, bool disabled, QWidget* parent)
    : QWidget(parent) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(panelTitleBlock(title, subtitle, AppTextStyles::bodyMedium(), &AppPalette::textPrimary, content), 1);
    // The callback is copied and not moved, because the row's own tap below needs it too. At scale
    // 0.8 the switch is 42 by 26.
    m_switch = new AppSwitch(value, disabled ? std::function<void(bool)>() : onChanged, false, 0.8, content);
    row->addWidget(m_switch);
    InkCallbacks callbacks;
    if (!disabled) callbacks.onTap = [onChanged, value] { onChanged(!value); };
    content->setAccessibleName(title);
    fillParent(this, panelRowInk(scheduler, content, std::move(callbacks), QMargins(12, 8, 12, 8), this));
}

// An unknown current value falls back to the first option's label, and an empty list gives an
// empty string. With options A and B and a current value of C the button reads A, while the menu
// checks neither, since it compares the values itself.
QString panelPopupCurrentLabel(const QList<PanelPopupOption>& options, const QVariant& current) {
    for (const PanelPopupOption& option : options) {
        if (option.value == current) return option.label;
    }
    return options.isEmpty() ? QString() : options.first().label;
}

PanelPopupShell::PanelPopupShell(const QString& label, QWidget* child, bool enabled, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    // Written as sums to show their parts: the outer inset of 8 and 2 plus the padding of 12 and 8
    // from panelRowInk. Without a hover surface of its own the shell still lines up with the rows
    // that have one.
    row->setContentsMargins(8 + 12, 2 + 8, 8 + 12, 2 + 8);
    row->setSpacing(12);
    row->addWidget(panelLabel(label, AppTextStyles::bodyMedium(), &AppPalette::textPrimary, this), 1);
    row->addWidget(child);
    // Disabling the shell also disables the child inside it, so the button stops taking clicks.
    // The opacity effect likewise dims label and child together.
    setEnabled(enabled);
    if (!enabled) {
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.5);
        setGraphicsEffect(effect);
    }
}

PanelPopupButton::PanelPopupButton(const QString& text, bool emphasis, bool monospace, int width,
                                   std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_text(text), m_emphasis(emphasis), m_monospace(monospace), m_width(width), m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("panelPopupButton"));
    setCursor(Qt::PointingHandCursor);
    // The caller fixes the width and the font gives the height. A long label is therefore elided
    // and never widens the button, which keeps buttons of equal width in line.
    setFixedSize(sizeHint());
    repaintOnThemeChange(this);
}

QFont PanelPopupButton::textFont() const {
    QFont font = ThemeContext::instance().font(AppTextStyles::bodySmall().copyWith({.weight = m_emphasis ? 600 : 500}));
    if (m_monospace) font.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    return font;
}

QSize PanelPopupButton::sizeHint() const {
    const QFontMetricsF metrics(textFont());
    // The text may be lower than the 16 high icon, so the taller of the two counts: a text height
    // of 14 gives 16 + 8 = 24.
    return {m_width, int(std::ceil(std::max<qreal>(metrics.height(), 16) + 8))};
}

void PanelPopupButton::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintBoxDecoration(painter, QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25),
                       {.color = palette.card, .radius = 8, .borderColor = palette.border, .borderWidth = 0.5});
    // Leaves room for the icon on the right. At a width of 120 the text runs from 12 to 92, then
    // come a gap of 4, the icon from 96 to 112 and a margin of 8.
    const QRectF textBox(12, 4, width() - 12 - 8 - 4 - 16, height() - 8);
    const QFont font = textFont();
    painter.setFont(font);
    painter.setPen(m_emphasis ? palette.textPrimary : palette.textSecondary);
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetricsF(font).elidedText(m_text, Qt::ElideRight, textBox.width()));
    AppIcons::paint(painter, QRectF(width() - 8 - 16, (height() - 16) / 2.0, 16, 16), icons::kUnfoldMore, palette.textTertiary);
}

void PanelPopupButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
}

PanelPopupRow::PanelPopupRow(ProviderContainer& container, const QString& label, QList<PanelPopupOption> options,
                             QVariant current, std::function<void(const QVariant&)> onChanged, int buttonWidth,
                             bool monospace, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_options(std::move(options)),
      m_current(std::move(current)),
      m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("panelPopupRow"));
    // Reads the members, as both parameters have been moved from. The label is worked out only
    // here, so a new choice shows once the owner has built a new row.
    const QString shown = panelPopupCurrentLabel(m_options, m_current);
    m_button = new PanelPopupButton(shown, false, monospace, buttonWidth, [this] { openMenu(); });
    setAccessibleName(label + QStringLiteral(", ") + shown);
    fillParent(this, new PanelPopupShell(label, m_button, true, this));
}

// Builds the menu afresh on each tap, with the check on the option whose value equals the current
// one. If there is no menu service the tap does nothing.
void PanelPopupRow::openMenu() {
    const std::shared_ptr<ContextMenuService> menus = *m_container.read(contextMenuServiceProvider);
    if (!menus) return;
    QList<ContextMenuItem> items;
    for (const PanelPopupOption& option : std::as_const(m_options)) {
        ContextMenuItem item;
        item.label = option.label;
        item.isChecked = option.value == m_current;
        // Copies the callback and the value instead of capturing the row, so a choice still works
        // if the row is deleted while the menu is open.
        item.onTap = [onChanged = m_onChanged, value = option.value] {
            if (onChanged) onChanged(value);
        };
        items.append(item);
    }
    // The button's lower left corner in screen coordinates, so the menu opens right under the
    // button.
    const QPointF anchor = m_button->mapToGlobal(QPointF(0, m_button->height()));
    fireAndForget(menus->showDesktopContextMenu(m_button, anchor, items, {.alignLeft = true}), QStringLiteral("popup row menu"));
}

PanelEditableRow::PanelEditableRow(const QString& label, const QString& text, const QString& hint,
                                   std::function<void(const QString&)> onChanged, bool numeric, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(4);
    column->addWidget(panelLabel(label, AppTextStyles::bodySmall(), &AppPalette::textSecondary, this));
    m_field = new QLineEdit(text, this);
    m_field->setFrame(false);
    m_field->setPlaceholderText(hint);
    // Only a hint that lets an on-screen keyboard show digits. It filters nothing, so onChanged
    // can receive other characters and has to check the text.
    if (numeric) m_field->setInputMethodHints(Qt::ImhDigitsOnly);
    // Connected after the field has got its first text, so building the row does not report a
    // change. Later it fires on each edit, not just when editing ends.
    connect(m_field, &QLineEdit::textChanged, this, [onChanged](const QString& value) {
        if (onChanged) onChanged(value);
    });
    followTheme(m_field, [field = m_field] {
        const AppPalette palette = ThemeContext::instance().palette();
        field->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        QPalette colours = field->palette();
        // With a transparent base and no frame the field lets the pane's background through and
        // looks like plain text.
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Text, palette.textPrimary);
        colours.setColor(QPalette::PlaceholderText, palette.textTertiary);
        field->setPalette(colours);
    });
    column->addWidget(m_field);
}

PanelFootNote::PanelFootNote(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    // Aligned to the top, so the icon stays beside the first line when the note wraps.
    row->addWidget(panelIcon(icons::kInfoOutlineAlt, 16, 16, &AppPalette::textTertiary, this), 0, Qt::AlignTop);
    m_label = panelLabel(text, AppTextStyles::bodySmall().copyWith({.height = 1.5}), &AppPalette::textTertiary, this,
                         std::nullopt, true);
    row->addWidget(m_label, 1);
}

// Replaces only the words; font, colour and wrapping stay as the constructor arranged them.
void PanelFootNote::setText(const QString& text) { m_label->setText(text); }

SettingsMenuRow::SettingsMenuRow(Scheduler& scheduler, int icon, const QString& title, bool showDot,
                                 std::function<void()> onTap, QWidget* parent)
    : QWidget(parent) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The 18 icon sits in a 36 wide slot, and with the spacing of 12 the title starts 48 into the
    // content.
    row->addWidget(panelIcon(icon, 18, 36, &AppPalette::textSecondary, content));
    row->addSpacing(12);
    row->addWidget(panelLabel(title, AppTextStyles::bodyLarge(), &AppPalette::textPrimary, content), 1);
    if (showDot) {
        // The dot's ring takes the surface colour, so it blends into the pane and reads as a gap
        // around the dot.
        row->addWidget(new UnreadBadge({.dot = true, .ringColor = ThemeContext::instance().palette().surface}, content));
        row->addSpacing(8);
    }
    row->addWidget(panelIcon(icons::kChevronRight, 20, 20, &AppPalette::textTertiary, content));
    content->setAccessibleName(title);
    fillParent(this, new InkSurface(scheduler, content, {.onTap = std::move(onTap)},
                                    {.padding = QMargins(16, 16, 16, 16), .hover = InkHover::material}, this));
}

// A long press copies and a tap runs onTap, each only if given. The copied text is separate from
// the shown one, so a shortened or formatted value can still copy the full text.
InfoValueRow::InfoValueRow(ProviderContainer& container, const QString& label, const QString& value,
                           const QString& copyValue, std::function<void()> onTap, bool multiLine, QWidget* parent)
    : QWidget(parent) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // A wrapped value can be several lines high, so label, value and chevron are then aligned at
    // the top. In a single line row they share one centre line.
    const Qt::Alignment align = multiLine ? Qt::AlignTop : Qt::AlignVCenter;
    row->addWidget(panelLabel(label, AppTextStyles::bodyMedium(), &AppPalette::textSecondary, content), 0, align);
    QWidget* shown = nullptr;
    if (multiLine) {
        auto* text = panelLabel(value, AppTextStyles::bodyMedium(), &AppPalette::textPrimary, content, std::nullopt, true);
        text->setAlignment(Qt::AlignRight | Qt::AlignTop);
        shown = text;
    } else {
        auto* text = new ElidedLabel(value, content);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        followTheme(text, [text] {
            text->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
            text->setColor(ThemeContext::instance().palette().textPrimary);
        });
        shown = text;
    }
    row->addWidget(shown, 1, align);
    // Has to come before onTap is moved into the callbacks: a moved-from std::function can no
    // longer tell whether there was a tap to announce with the chevron.
    if (onTap) row->addWidget(panelIcon(icons::kChevronRight, 20, 20, &AppPalette::textTertiary, content), 0, align);
    InkCallbacks callbacks{.onTap = std::move(onTap)};
    if (!copyValue.isEmpty()) {
        // The press comes later, so the handler keeps its own copy of the text and a QPointer to
        // the row. The container is captured by reference and must outlive the row.
        callbacks.onLongPress = [&container, copyValue, self = QPointer<InfoValueRow>(this)] {
            fireAndForget(
                [](ProviderContainer& container, QPointer<InfoValueRow> self, QString text) -> QCoro::Task<void> {
                    auto copying = copyTextResiliently(container, QPointer<QWidget>(self.data()), text);
                    const bool copied = co_await std::move(copying);
                    // The check mark is anchored to the row, so it is shown only if the copy
                    // worked and the row still exists after the wait.
                    if (copied && self) showInAnchorCheck(self, panelScheduler(container));
                }(container, self, copyValue),
                QStringLiteral("copy value row"));
        };
    }
    fillParent(this, new InkSurface(panelScheduler(container), content, std::move(callbacks),
                                    {.padding = QMargins(20, 16, 20, 16), .hover = InkHover::material}, this));
}

AudienceToggleRow::AudienceToggleRow(Scheduler& scheduler, const QString& title, const QString& subtitle, bool value,
                                     std::function<void(bool)> onChanged, bool enabled, QWidget* parent)
    : QWidget(parent) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(panelTitleBlock(title, subtitle, AppTextStyles::bodyMedium(), &AppPalette::textPrimary, content), 1);
    row->addWidget(new AppSwitch(value, enabled ? onChanged : std::function<void(bool)>(), false, 0.8, content));
    InkCallbacks callbacks;
    // The switch and the rest of the row ask for the same change, the opposite of the value passed
    // in. As in PanelToggleRow, an enabled row needs a callback that is not empty.
    if (enabled) callbacks.onTap = [onChanged, value] { onChanged(!value); };
    content->setAccessibleName(title);
    fillParent(this, new InkSurface(scheduler, content, std::move(callbacks), {.hover = InkHover::material}, this));
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

SectionCard::SectionCard(QWidget* child, QWidget* parent) : QWidget(parent) {
    // The card's colour is its Window palette colour, set again on theme changes, and a child
    // widget paints that only with this flag on. A child that fills its own background would cover
    // it.
    setAutoFillBackground(true);
    fillParent(this, child);
    followTheme(this, [this] {
        QPalette colours = palette();
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().surface);
        setPalette(colours);
    });
}

}  // namespace ostrel
