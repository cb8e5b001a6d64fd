/*
 * Shows a group's announcements as a one-line strip that steps through them on a timer and folds
 * to zero height when there is nothing to show. render() reads the visibility setting and the
 * list, picks the entry at m_index and gives it to present(), which swaps two overlaid labels,
 * with or without a transition. maybeStart() arms the first timer; advance() then moves the index,
 * renders and arms the next one. placeTexts() does all positioning of the labels, for the
 * animation as well as for resizes.
 */
#include "app/features/chat/presentation/groups/group_announcement_banner.h"

#include "app/core/services/prefs/group_announcement_banner_provider.h"
#include "app/core/services/prefs/group_announcement_prefs_notifier.h"
#include "app/core/text/markdown_text.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/presentation/groups/group_announcement_page.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kBannerGlyph = 16;

/// The announcement glyph in the warning colour.
class BannerGlyph final : public QWidget {
public:
    explicit BannerGlyph(QWidget* parent) : QWidget(parent) {
        setFixedSize(kBannerGlyph, kBannerGlyph);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        AppIcons::paint(painter, QRectF(rect()), icons::kCampaign, ThemeContext::instance().palette().warning);
    }
};

/// The hide control: a close glyph in a round hover ink.
class BannerHideButton final : public QAbstractButton {
public:
    explicit BannerHideButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("announcement-banner-hide"));
        setAccessibleName(activeAppLocalizations().chatGroupAnnouncementDismiss());
        // Reads back the accessible name, so that has to be set first.
        setToolTip(accessibleName());
        setCursor(Qt::PointingHandCursor);
        setFixedSize(24, 24);
        // Makes Qt send the hover events that event() below turns into repaints; without them the
        // round ink would not follow the pointer.
        setAttribute(Qt::WA_Hover);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette colours = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colours.inkHover);
            painter.drawEllipse(QRectF(rect()));
        }
        // A margin of 4 on each side of the 16 pixel glyph fills the 24 pixel button, so the glyph
        // sits in the centre.
        AppIcons::paint(painter, QRectF(4, 4, kBannerGlyph, kBannerGlyph), icons::kCloseAlt, colours.textSecondary);
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
        return QAbstractButton::event(event);
    }
};

ElidedLabel* bannerText(QWidget* parent) {
    auto* label = new ElidedLabel(QString(), parent);
    followTheme(label, [label] {
        label->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
        label->setColor(ThemeContext::instance().palette().textPrimary);
    });
    return label;
}

}  // namespace

// Members are initialised in the order the class declares them, so m_strip has to be declared
// before m_textBox, and m_textBox before the two labels that take it as parent. The strip starts
// without a parent and is handed to the ink surface below.
GroupAnnouncementBanner::GroupAnnouncementBanner(ProviderContainer& container, QString chatId, std::function<void()> onTap,
                                                 std::function<void()> onDismiss, QWidget* parent)
    : ConsumerWidget(container, parent),
      m_chatId(std::move(chatId)),
      m_onTap(std::move(onTap)),
      m_onDismiss(std::move(onDismiss)),
      m_strip(new QWidget),
      m_textBox(new QWidget(m_strip)),
      m_incoming(bannerText(m_textBox)),
      m_outgoing(bannerText(m_textBox)),
      m_incomingFade(new QGraphicsOpacityEffect(m_incoming)),
      m_outgoingFade(new QGraphicsOpacityEffect(m_outgoing)),
      m_hide(new BannerHideButton(m_strip)),
      m_switch(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("groupAnnouncementBanner"));
    m_incoming->setGraphicsEffect(m_incomingFade);
    m_outgoing->setGraphicsEffect(m_outgoingFade);
    m_outgoing->hide();
    // The labels are placed by hand and not by a layout, so the box would have no height of its
    // own without this minimum of one text line.
    m_textBox->setMinimumHeight(m_incoming->sizeHint().height());
    m_textBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // For the same reason a resize of the box has to be caught, so that the labels can be placed
    // again.
    m_textBox->installEventFilter(this);

    auto* row = new QHBoxLayout(m_strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new BannerGlyph(m_strip), 0, Qt::AlignVCenter);
    row->addWidget(m_textBox, 1, Qt::AlignVCenter);
    row->addWidget(m_hide, 0, Qt::AlignVCenter);
    connect(m_hide, &QAbstractButton::clicked, this, [this] {
        if (m_onDismiss) m_onDismiss();
    });

    auto* surface = new InkSurface(**container.read(schedulerProvider), m_strip,
                                   {.onTap = [this] {
                                       if (m_onTap) m_onTap();
                                   }},
                                   {.padding = QMargins(16, 8, 16, 8), .hover = InkHover::material}, this);
    surface->setCursor(Qt::PointingHandCursor);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);
    fillWithPaletteRole(this, &AppPalette::warningSoft);

    m_switch->setDuration(kSwitchMs);
    m_switch->setStartValue(0.0);
    m_switch->setEndValue(1.0);
    m_switch->setEasingCurve(QEasingCurve::Linear);
    connect(m_switch, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { placeTexts(value.toDouble()); });
    // Reached when the animation runs to its end, not when present() stops it early; the label
    // that has faded out is hidden here.
    connect(m_switch, &QVariantAnimation::finished, this, [this] {
        m_outgoing->hide();
        placeTexts(1.0);
    });
    // The strip starts folded and stays so until render() finds something to show.
    setFixedHeight(0);
}

// Cancels the pending step so that the timer does not call into a destroyed banner.
GroupAnnouncementBanner::~GroupAnnouncementBanner() { m_dwell.cancel(); }

QString GroupAnnouncementBanner::shownText() const { return m_incoming->text(); }

QSize GroupAnnouncementBanner::sizeHint() const {
    // The hint is zero while nothing is shown, so a surrounding layout reserves no room for the
    // strip.
    return m_showing ? QSize(320, layout()->sizeHint().height()) : QSize(0, 0);
}

QSize GroupAnnouncementBanner::minimumSizeHint() const { return m_showing ? QSize(120, 0) : QSize(0, 0); }

void GroupAnnouncementBanner::render() {
    const bool visible = *watch(groupAnnouncementBannerVisibleProvider(m_chatId));
    const AsyncValue<QList<GroupAnnouncement>> loaded = watch(groupAnnouncementsProvider(m_chatId));
    // A list without a value, for instance while it loads, counts as empty and folds the strip.
    const QList<GroupAnnouncement> list = loaded.hasValue() ? loaded.value() : QList<GroupAnnouncement>();
    if (!visible || list.isEmpty()) {
        if (m_showing) {
            m_showing = false;
            setFixedHeight(0);
            updateGeometry();
        }
        return;
    }
    const int count = int(list.size());
    maybeStart(count);
    // Folds the index into the current list, which may have shrunk since the last step: index 3
    // with two entries left gives ((3 % 2) + 2) % 2 = 1. The check for an empty list above keeps
    // count from being zero here.
    const GroupAnnouncement& current = list[((m_index % count) + count) % count];
    // Remembered before the flag changes, because only a strip that was already open animates to
    // another entry. One that has just opened shows its text at once.
    const bool wasShowing = m_showing;
    if (!m_showing) {
        m_showing = true;
        setFixedHeight(layout()->sizeHint().height());
        updateGeometry();
    }
    present(current, wasShowing && !m_shownId.isEmpty() && current.id != m_shownId);
}

void GroupAnnouncementBanner::maybeStart(int count) {
    // Called on each render, so these checks keep a second timer from starting beside the first. A
    // single announcement needs no rotation.
    if (count <= 1 || m_started || m_dwell.isActive()) return;
    m_started = true;
    Scheduler& scheduler = **container().read(schedulerProvider);
    m_dwell = scheduler.singleShot(kDwell, this, [this] { advance(); });
}

void GroupAnnouncementBanner::advance() {
    // Reads the list without watching it, as this runs from the timer and not from a render.
    const AsyncValue<QList<GroupAnnouncement>> loaded = container().read(groupAnnouncementsProvider(m_chatId));
    const int count = loaded.hasValue() ? int(loaded.value().size()) : 0;
    if (count <= 1) return;
    // Wraps around at the end: with three entries, index 2 goes to 0.
    m_index = (m_index + 1) % count;
    renderNow();
    Scheduler& scheduler = **container().read(schedulerProvider);
    // The timer fires once, so each step arms the next, after the new entry has been rendered.
    m_dwell = scheduler.singleShot(kDwell, this, [this] { advance(); });
}

void GroupAnnouncementBanner::present(const GroupAnnouncement& announcement, bool animate) {
    const QString text = flattenMarkdownForPreview(announcement.content);
    // The same announcement again, perhaps with edited text, is updated in place, and a running
    // transition goes on undisturbed.
    if (announcement.id == m_shownId) {
        m_incoming->setText(text);
        return;
    }
    // The old text has to be copied before the incoming label is overwritten, or both labels would
    // show the new one.
    m_outgoing->setText(m_incoming->text());
    m_incoming->setText(text);
    m_shownId = announcement.id;
    // Cuts short a transition still under way, so the new one starts from the beginning.
    m_switch->stop();
    if (!animate) {
        m_outgoing->hide();
        placeTexts(1.0);
        return;
    }
    m_outgoing->show();
    // Puts the labels at their starting places before the animation runs, so the new text does not
    // flash up at full strength.
    placeTexts(0.0);
    m_switch->start();
}

// Sets both labels for a progress from 0 to 1. In a box 20 high with a line of 16, the resting top
// is 2. At 0 the incoming text is at 10 and the outgoing one at 2; at 0.5 both are at 6 with half
// opacity; at 1 they have traded places.
void GroupAnnouncementBanner::placeTexts(qreal progress) {
    const int width = m_textBox->width();
    const int height = m_textBox->height();
    const int line = m_incoming->sizeHint().height();
    const int top = (height - line) / 2;
    // The incoming text rises from half its height below while it fades in; the outgoing one
    // leaves the same way downwards.
    m_incoming->setGeometry(0, top + int(std::lround((1.0 - progress) * line / 2.0)), width, line);
    m_incomingFade->setOpacity(progress);
    m_outgoing->setGeometry(0, top + int(std::lround(progress * line / 2.0)), width, line);
    m_outgoingFade->setOpacity(1.0 - progress);
}

bool GroupAnnouncementBanner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_textBox && event->type() == QEvent::Resize)
        placeTexts(m_switch->state() == QAbstractAnimation::Running ? m_switch->currentValue().toDouble() : 1.0);
    return ConsumerWidget::eventFilter(watched, event);
}

// The banner is returned without a parent, so the caller has to place it. Its callbacks may run
// late, so they check that the container is not disposed, and opening the announcements also needs
// the room to exist still.
GroupAnnouncementBanner* makeRoomAnnouncementBanner(ProviderContainer& container, const QString& chatId, QWidget* room) {
    ProviderContainer* owner = &container;
    const QPointer<QWidget> page(room);
    return new GroupAnnouncementBanner(
        container, chatId,
        [owner, page, chatId] {
            if (!page || owner->isDisposed()) return;
            fireAndForget(openGroupAnnouncementPage(*owner, PageContext{page.data(), QPointer<QObject>(page.data())}, chatId),
                          QStringLiteral("room.announcements"));
        },
        [owner, chatId] {
            if (owner->isDisposed()) return;
            const AsyncValue<ConversationDetails> details = owner->read(conversationDetailsProvider(chatId));
            // The dismissal is stored with the announcement revision from the loaded details, or
            // with 0 when they have no value yet.
            owner->read(groupAnnouncementPrefsProvider).dismiss(chatId, details.hasValue() ? details.value().announcementRevision : 0);
        });
}

}  // namespace ostrel
