/*
 * Shows the first listed background sync task as a small animated glyph in the rail and as a card
 * in a modal sheet. Both views watch activeSyncActivitiesProvider: SyncStatusIcon keeps one
 * SyncStatusGlyph and feeds it new statuses, while SyncMonitorBody builds a fresh card per render.
 * A SyncTempoBuilder turns movement of the pushed count into a tempo, which the glyph stores and
 * applies when its next turn starts. A left click on the icon runs openSyncMonitor, which puts the
 * body in a SyncMonitorDesktop and waits for the sheet. Colours are chosen as palette roles and
 * looked up late, so a theme change needs no rebuild.
 */
#include "app/features/history_sync/presentation/sync_monitor.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/history_sync_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/history_sync/logic/sync_history_rules.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_subscription.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/l10n/app_localizations.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace ostrel {

namespace {

// The glyph is centred in the square box, and the pad is added above and below it but not at the
// sides: the entry is 40 wide and 40 + 2 × 4 = 48 high.
constexpr int kMonitorRailGlyph = 22;
constexpr int kMonitorRailBox = 40;
constexpr int kMonitorRailPad = 4;
constexpr std::chrono::milliseconds kMonitorStatusFade{150};

/// A turn: the rotation over the first 82 parts, eased (0.645, 0.045, 0.355, 1.0), then a rest at
/// the full turn for 18.
QEasingCurve turnCurve() {
    // The bezier is wrapped in a second, custom curve because the rest at the end is not part of
    // the easing. At t = 0.41 the turn is halfway through its eased part; from t = 0.82 on the
    // value stays at 1 until the animation ends.
    QEasingCurve ease(QEasingCurve::BezierSpline);
    ease.addCubicBezierSegment(QPointF(0.645, 0.045), QPointF(0.355, 1.0), QPointF(1.0, 1.0));
    QEasingCurve curve;
    // setCustomType takes a plain function pointer, so the lambda below can't capture anything.
    // The static gives it a curve to reach that also outlives this call.
    static const QEasingCurve kEase = ease;
    curve.setCustomType([](qreal t) { return motion::interval(t, 0.0, 82.0 / 100.0, kEase); });
    return curve;
}

// Returns which palette member to use, not a colour, so that the caller reads the current theme's
// value at the moment it paints.
QColor AppPalette::*glyphRole(SyncActivityStatus status) {
    switch (status) {
    case SyncActivityStatus::waiting:
    case SyncActivityStatus::running: return &AppPalette::textSecondary;
    case SyncActivityStatus::done: return &AppPalette::success;
    case SyncActivityStatus::error: return &AppPalette::danger;
    }
    // Reached just for a value outside the enumerators. The switch has no default, which lets the
    // compiler point out a status added later without a case.
    return &AppPalette::textSecondary;
}

int glyphIcon(SyncActivityStatus status) {
    switch (status) {
    case SyncActivityStatus::waiting:
    case SyncActivityStatus::running: return icons::kSync;
    case SyncActivityStatus::done: return icons::kCheckAlt;
    case SyncActivityStatus::error: return icons::kSyncProblem;
    }
    return icons::kSync;
}

// A wrapping label for text that may need several lines. The theme callback holds `style` by
// reference, so the style passed in has to outlive the label; `role` is a member pointer and is
// copied.
QLabel* monitorLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    followTheme(label, [label, &style, role] {
        label->setFont(ThemeContext::instance().font(style));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
    return label;
}

// The one-line counterpart of monitorLabel: long text is elided instead of wrapped, which keeps
// the rows under the bar at a fixed height. It is coloured through setColor, not through the
// widget's palette.
ElidedLabel* monitorLineLabel(const QString& text, QColor AppPalette::*role) {
    auto* label = new ElidedLabel(text);
    followTheme(label, [label, role] {
        label->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
        label->setColor(ThemeContext::instance().palette().*role);
    });
    return label;
}

/// The card's cancel: a 26 × 26 icon button.
class MonitorCancelButton final : public QAbstractButton {
public:
    // `onPressed` is called without a check, and an empty std::function would throw on the click.
    // monitorTaskCard therefore creates the button only when the activity has a cancel callback.
    explicit MonitorCancelButton(std::function<void()> onPressed) {
        setObjectName(QStringLiteral("syncMonitorCancel"));
        setToolTip(activeAppLocalizations().commonCancel());
        setAccessibleName(activeAppLocalizations().commonCancel());
        setFixedSize(26, 26);
        setCursor(Qt::PointingHandCursor);
        connect(this, &QAbstractButton::clicked, this, [onPressed = std::move(onPressed)] { onPressed(); });
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Reads the colour and the pixel ratio on each paint, so a repaint is enough after a theme
        // change or a move to another screen. The 20 px icon sits (26 - 20) / 2 = 3 px from each
        // edge.
        const QPixmap icon = AppIcons::pixmap(icons::kCloseAlt, 20, ThemeContext::instance().palette().textTertiary,
                                              devicePixelRatioF());
        painter.drawPixmap(QPoint((width() - 20) / 2, (height() - 20) / 2), icon);
    }
};

/// The first task's card: status and actions, the bar and its line while active, the error.
QWidget* monitorTaskCard(const SyncActivity& activity, const std::optional<QString>& conversationName,
                  const std::optional<QString>& detailLine) {
    const AppLocalizations& l10n = activeAppLocalizations();
    const bool active = isSyncActive(activity.status);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    auto* status = monitorLabel(syncStatusLabel(activity), AppTextStyles::bodyMedium(),
                               activity.status == SyncActivityStatus::error ? &AppPalette::danger : &AppPalette::textPrimary);
    status->setObjectName(QStringLiteral("syncMonitorStatus"));
    // The stretch of 1 gives the status text the spare width and pushes the cancel or retry button
    // to the far edge. An activity is either active or in error, so at most one of the two buttons
    // appears.
    header->addWidget(status, 1, Qt::AlignVCenter);
    if (active && activity.onCancel) header->addWidget(new MonitorCancelButton(activity.onCancel), 0, Qt::AlignVCenter);
    if (activity.status == SyncActivityStatus::error) {
        auto* retry = AppButton::ghost(l10n.commonRetry(), activity.onRetry, {.size = AppButtonSize::small});
        retry->setObjectName(QStringLiteral("syncMonitorRetry"));
        header->addWidget(retry, 0, Qt::AlignVCenter);
    }
    column->addLayout(header);

    if (active) {
        column->addSpacing(12);
        auto* bar = new LinearProgressIndicator(4);
        bar->setObjectName(QStringLiteral("syncMonitorBar"));
        bar->setRadius(8);
        bar->setValue(syncProgressValue(activity));
        followTheme(bar, [bar] {
            const AppPalette& palette = ThemeContext::instance().palette();
            bar->setColors(palette.surfaceMuted, palette.accent);
        });
        column->addWidget(bar);
        const bool hasPositiveTotal = activity.totalCount && *activity.totalCount > 0;
        // The detail line wins over the conversation name, and with neither there is just the bar.
        // The two rows treat the total differently: here the count needs a total above zero, as in
        // "3 / 10", while the conversation row shows its count for a total of 0 too.
        if (detailLine) {
            column->addSpacing(8);
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto* detail = monitorLineLabel(*detailLine, &AppPalette::textSecondary);
            detail->setObjectName(QStringLiteral("syncMonitorDetail"));
            // The text takes the stretch and the count keeps its natural width, so in a narrow
            // sheet it is the text that gets elided and the numbers stay readable.
            row->addWidget(detail, 1);
            if (hasPositiveTotal) {
                auto* count = monitorLineLabel(QString::number(activity.doneCount) + QStringLiteral(" / ") +
                                            QString::number(*activity.totalCount),
                                        &AppPalette::textTertiary);
                count->setObjectName(QStringLiteral("syncMonitorCount"));
                row->addWidget(count);
            }
            column->addLayout(row);
        } else if (conversationName) {
            column->addSpacing(8);
            auto* row = new QHBoxLayout;
            row->setSpacing(0);
            auto* current = monitorLineLabel(l10n.syncMonitorCurrent(*conversationName), &AppPalette::textSecondary);
            current->setObjectName(QStringLiteral("syncMonitorCurrent"));
            row->addWidget(current, 1);
            if (activity.totalCount) {
                row->addSpacing(8);
                auto* count = monitorLineLabel(l10n.syncMonitorCount(activity.doneCount, *activity.totalCount),
                                        &AppPalette::textTertiary);
                count->setObjectName(QStringLiteral("syncMonitorCount"));
                row->addWidget(count);
            }
            column->addLayout(row);
        }
    }

    // An error without a message still gets the red status and the retry button from the header;
    // just this paragraph is left out.
    if (activity.status == SyncActivityStatus::error && activity.errorMessage) {
        column->addSpacing(8);
        auto* message = monitorLabel(*activity.errorMessage, AppTextStyles::bodySmall(), &AppPalette::textSecondary);
        message->setObjectName(QStringLiteral("syncMonitorError"));
        column->addWidget(message);
    }
    auto* card = new PanelCard({content});
    card->setObjectName(QStringLiteral("syncMonitorCard"));
    return card;
}

}  // namespace

// ---- tempo ----

SyncTempoBuilder::SyncTempoBuilder(ProviderContainer& container, std::function<void(double)> builder, QObject* parent)
    : QObject(parent), m_scheduler(*container.read(schedulerProvider)), m_builder(std::move(builder)) {
    // The callback goes back to the container for the present count instead of using its argument,
    // so the container has to outlive this object.
    ProviderContainer* owner = &container;
    // No first call: the count the sync already stands at is not progress seen here.
    m_subscription = std::make_unique<ProviderSubscription>(container.listen(
        historySyncControllerProvider,
        [this, owner](const auto&) { onCount(owner->read(historySyncControllerProvider).state().pushed); }));
    // Runs inside the constructor, so whatever the builder touches must exist before the
    // SyncTempoBuilder is made. SyncStatusIcon creates its glyph first for that reason.
    if (m_builder) m_builder(m_tempo);
}

// Defined here because the header only forward-declares ProviderSubscription, and destroying the
// unique_ptr needs the complete type.
SyncTempoBuilder::~SyncTempoBuilder() = default;

void SyncTempoBuilder::onCount(qint64 pushed) {
    // A notification that repeats the noted count stops here and leaves the running hold alone, so
    // changes in other parts of the sync state don't prolong the lively tempo.
    if (m_count == pushed) return;
    m_count = pushed;
    // The builder hears about the flip to 1.0, not about further moves while the tempo is already
    // there.
    if (m_tempo != 1.0) {
        m_tempo = 1.0;
        if (m_builder) m_builder(m_tempo);
    }
    // Each move puts a new wait in place of the former one. With moves at 0 s and 1 s and a hold
    // of 1.6 s, the builder gets 1.0 at 0 s and 0.0 at 2.6 s.
    m_hold = m_scheduler->singleShot(kSyncTempoHold, this, [this] {
        m_tempo = 0.0;
        if (m_builder) m_builder(m_tempo);
    });
}

// ---- glyph ----

SyncStatusGlyph::SyncStatusGlyph(SyncActivityStatus status, int size, double tempo, QWidget* parent)
    : QWidget(parent), m_status(status), m_size(size), m_tempo(tempo), m_ctl(new QVariantAnimation(this)),
      m_fade(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("syncStatusGlyph"));
    setFixedSize(size, size);
    // Lets clicks fall through to the widget below; in the rail that is SyncStatusIcon, which
    // opens the monitor.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The animation covers a single turn and is started anew from its finished signal instead of
    // looping, which is what gives each turn its own duration.
    m_ctl->setStartValue(0.0);
    m_ctl->setEndValue(1.0);
    m_ctl->setEasingCurve(turnCurve());
    m_ctl->setDuration(int(syncTurnDuration(m_tempo).count()));
    connect(m_ctl, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // The speed only changes between turns, so the rotation never jumps.
    connect(m_ctl, &QVariantAnimation::finished, this, [this] {
        if (spinning()) startTurn();
    });
    // The fade runs linearly over 0..1; paintEvent applies the easing to the incoming icon itself.
    // When it ends, clearing m_previous makes the paint draw a single icon at full opacity.
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(int(kMonitorStatusFade.count()));
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        m_previous.reset();
        update();
    });
    repaintOnThemeChange(this);
    // Comes last, since it may start the first turn and needs the duration, the curve and the
    // finished handler in place.
    syncRunState();
}

bool SyncStatusGlyph::spinning() const { return isSyncActive(m_status); }

// Read from the animation and not computed from m_tempo, which may already hold the tempo meant
// for the next turn.
std::chrono::milliseconds SyncStatusGlyph::turnDuration() const { return std::chrono::milliseconds(m_ctl->duration()); }

double SyncStatusGlyph::turns() const {
    if (m_ctl->state() != QAbstractAnimation::Running && !spinning()) return 0.0;
    return m_ctl->currentValue().toDouble();
}

void SyncStatusGlyph::setStatus(SyncActivityStatus status) {
    if (status == m_status) return;
    // If a fade is still running, the icon that was fading out is dropped at once and the one that
    // was fading in becomes the outgoing one.
    m_previous = m_status;
    m_status = status;
    // start() does nothing on a running animation, so it has to be stopped first. Stopping midway
    // emits no finished signal, so the m_previous just set survives.
    m_fade->stop();
    m_fade->start();
    syncRunState();
    update();
}

// Stores the value without touching the animation; startTurn reads it.
void SyncStatusGlyph::setTempo(double tempo) { m_tempo = tempo; }

// The one place where the tempo becomes a duration. The turn is stopped and rewound around the
// change, so a new length can't shift the angle of a turn in progress.
void SyncStatusGlyph::startTurn() {
    m_ctl->stop();
    m_ctl->setDuration(int(syncTurnDuration(m_tempo).count()));
    m_ctl->setCurrentTime(0);
    m_ctl->start();
}

void SyncStatusGlyph::syncRunState() {
    if (spinning()) {
        // A change from waiting to running arrives here in mid-turn. Leaving a running turn alone
        // keeps the mark rotating smoothly instead of snapping back to the start.
        if (m_ctl->state() != QAbstractAnimation::Running) startTurn();
        return;
    }
    // Rewinding leaves the controller at 0, so the check or warning mark stands upright and a
    // later sync begins from there.
    m_ctl->stop();
    m_ctl->setCurrentTime(0);
    update();
}

QPixmap SyncStatusGlyph::iconFor(SyncActivityStatus status) const {
    return AppIcons::pixmap(glyphIcon(status), m_size, ThemeContext::instance().palette().*glyphRole(status),
                            devicePixelRatioF());
}

void SyncStatusGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double fade = m_previous ? m_fade->currentValue().toDouble() : 1.0;
    // One angle serves both icons. Once the new status no longer spins it is 0, so the outgoing
    // sync mark fades away upright.
    const double rotation = spinning() ? m_ctl->currentValue().toDouble() : 0.0;
    const auto draw = [&](SyncActivityStatus status, double opacity) {
        painter.save();
        painter.setOpacity(opacity);
        // The origin moves to the centre before the rotation, otherwise the icon would swing
        // around the widget's corner. save and restore keep one icon's transform and opacity from
        // reaching the next.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(rotation * 360.0);
        painter.drawPixmap(QPointF(-m_size / 2.0, -m_size / 2.0), iconFor(status));
        painter.restore();
    };
    // The old icon fades linearly and lies below; the new one is eased in over it. Halfway through
    // the fade the old one is drawn at 0.5.
    if (m_previous) draw(*m_previous, 1.0 - fade);
    draw(m_status, m_previous ? motion::easeOutCubic().valueForProgress(fade) : 1.0);
}

// ---- rail entry ----

SyncStatusIcon::SyncStatusIcon(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("syncStatusIcon"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(0, 0);
    hide();
    renderNow();
}

QSize SyncStatusIcon::sizeHint() const {
    return m_shown ? QSize(kMonitorRailBox, kMonitorRailBox + 2 * kMonitorRailPad) : QSize(0, 0);
}

// Compares the list with the last state and creates, updates or removes the glyph. The glyph is
// kept from render to render, because a new one would lose the current angle and the cross-fade.
void SyncStatusIcon::render() {
    const QList<SyncActivity> activities = *watch(activeSyncActivitiesProvider);
    const bool shown = !activities.isEmpty();
    setToolTip(activeAppLocalizations().syncMonitorTitle());
    setAccessibleName(activeAppLocalizations().syncMonitorTitle());
    if (!shown) {
        // The tempo source goes before the glyph it feeds. m_glyph is a QPointer and clears itself
        // on deletion, whereas the raw m_tempo has to be reset by hand.
        delete m_tempo;
        m_tempo = nullptr;
        delete m_glyph;
        setFixedSize(0, 0);
        hide();
    } else {
        const SyncActivityStatus status = activities.first().status;
        if (!m_glyph) {
            m_glyph = new SyncStatusGlyph(status, kMonitorRailGlyph, 0.0, this);
            // Centres the glyph: x = (40 - 22) / 2 = 9 and y = 4 + 9 = 13.
            m_glyph->move((kMonitorRailBox - kMonitorRailGlyph) / 2, kMonitorRailPad + (kMonitorRailBox - kMonitorRailGlyph) / 2);
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            m_glyph->show();
            const QPointer<SyncStatusGlyph> glyph = m_glyph;
            m_tempo = new SyncTempoBuilder(container(), [glyph](double tempo) {
                if (glyph) glyph->setTempo(tempo);
            }, this);
        } else {
            m_glyph->setStatus(status);
        }
        setFixedSize(kMonitorRailBox, kMonitorRailBox + 2 * kMonitorRailPad);
        show();
    }
    // Comes after the size and visibility are set, and m_shown changes before the signal, so a
    // listener that asks for sizeHint gets the new size. Renders that change just the status emit
    // nothing.
    if (shown != m_shown) {
        m_shown = shown;
        Q_EMIT shownChanged();
    }
}

void SyncStatusIcon::open() {
    fireAndForget(openSyncMonitor(container(), this), QStringLiteral("sync_monitor.open"));
}

// Accepting the press makes this widget the one that receives the release, and keeps the press
// from reaching the parent.
void SyncStatusIcon::mousePressEvent(QMouseEvent* event) { event->accept(); }

void SyncStatusIcon::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Acts on release inside the bounds, so dragging off the icon before letting go cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
}

// ---- monitor ----

SyncMonitorBody::SyncMonitorBody(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("syncMonitorBody"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    renderNow();
}

void SyncMonitorBody::render() {
    const QList<SyncActivity> activities = *watch(activeSyncActivitiesProvider);
    QWidget* next = nullptr;
    if (activities.isEmpty()) {
        auto* empty = new EmptyState(icons::kCheckCircle, activeAppLocalizations().syncMonitorEmptyDone());
        empty->setObjectName(QStringLiteral("syncMonitorEmpty"));
        next = new QWidget;
        auto* padded = new QVBoxLayout(next);
        padded->setContentsMargins(0, 64, 0, 64);
        padded->addWidget(empty);
    } else {
        const SyncActivity& first = activities.first();
        // Watched just while a task is listed. From then on a change in the chat list also renders
        // the card again, so a renamed conversation shows its new title.
        const ChatListState& chats = watch(chatListProvider).state();
        // Gives the title and the peer's nickname, which is empty when there is no peer, or
        // nothing for an unknown id. It borrows the chat state by reference and must not be kept
        // beyond this render.
        const SyncConversationLookup lookup = [&chats](const QString& id) -> std::optional<std::pair<QString, QString>> {
            const auto found = chats.itemsById.constFind(id);
            if (found == chats.itemsById.cend()) return std::nullopt;
            return std::make_pair(found->title, found->peer ? found->peer->nickname : QString());
        };
        // The export controller does not report its phase yet, so an export shows no detail line.
        next = monitorTaskCard(first, syncConversationName(first.currentLabel, lookup), syncDetailLine(first.kind, {}));
    }
    // Hiding takes the old card out of the layout at once. Its deletion waits for the event loop,
    // because this render may have been set off by a click on that card's own button, which is
    // then still on the call stack.
    if (m_shown) {
        m_shown->hide();
        m_shown->deleteLater();
    }
    m_shown = next;
    m_layout->addWidget(next);
}

SyncMonitorDesktop::SyncMonitorDesktop(ProviderContainer& container, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("syncMonitorDesktop"));
    fillWithPaletteRole(this, &AppPalette::canvas);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(0);
    column->addWidget(new SyncMonitorBody(container));
    // Takes the leftover height, so the card stays at the top of the sheet.
    column->addStretch(1);
}

QCoro::Task<void> openSyncMonitor(ProviderContainer& container, QWidget* context) {
    // The content is created without a parent and handed to the modal. `container` is held by
    // reference throughout, so it must live until the sheet has closed.
    auto opening = pushAsModal(container, context, new SyncMonitorDesktop(container), activeAppLocalizations().syncMonitorTitle(),
                               DesktopModalSize::standard, true);
    co_await std::move(opening);
}

}  // namespace ostrel
