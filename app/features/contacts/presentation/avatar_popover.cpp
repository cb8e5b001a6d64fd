/*
 * Shows a small user card next to a click, inside an overlay route. showAvatarPopover() creates
 * route and card, links them through closeRequested and renders once before the push, so the route
 * has a size to place. render() rebuilds the widgets only when a key made from the displayed data
 * changes, and followContentSize() then sets the card's size, at once the first time and animated
 * later unless motion is reduced. The buttons close the card through closeRequested: before the
 * profile opens, but only after a chat has been resolved and selected.
 */
#include "app/features/contacts/presentation/avatar_popover.h"

#include "app/core/providers/chat_list_direct_chats.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/router/desktop_router.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/contacts/presentation/contacts_kit.h"
#include "app/features/contacts/presentation/user_profile_page.h"
#include "app/features/moments/presentation/moment_hide.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace ostrel {

namespace {

// Distance between the click and the card's nearest corner, on both axes.
constexpr qreal kPopoverGap = 8;
// Distance kept to the left, right and bottom edges of the stack.
constexpr qreal kPopoverMargin = 16;
constexpr qreal kPopoverTopMargin = 24;

/// The popover's route: a transparent barrier that closes it on a click outside the card or on
/// Escape, with the card placed at the click.
class AvatarPopoverRoute final : public OverlayRoute {
public:
    explicit AvatarPopoverRoute(QPointF anchorInStack)
        : OverlayRoute(OverlayRouteOptions{.barrier = Qt::transparent, .barrierDismissible = true,
                                           .escapeDismisses = true, .duration = std::chrono::milliseconds(150)}),
          m_anchor(anchorInStack) {
        setObjectName(QStringLiteral("avatarPopoverRoute"));
        setAccessibleName(QStringLiteral("Dismiss"));
    }

protected:
    QRect contentGeometry(const QRect& area) const override {
        QSize size = content() ? content()->sizeHint() : QSize(AvatarPopoverCard::kMaxWidth, 120);
        size.setWidth(std::min(size.width(), AvatarPopoverCard::kMaxWidth));
        // The 40 equals the top margin of 24 plus the bottom margin of 16, so a capped card just
        // fits: in an area 600 high it gets 560 and lands at top 24. The outer max keeps the
        // height from going negative in an area lower than 40.
        size.setHeight(std::max(0, std::min(size.height(), area.height() - 40)));
        // toAlignedRect() rounds outwards, so a fractional position does not cut off the card's
        // edge.
        return placeAvatarPopover(QSizeF(area.size()), QSizeF(size), m_anchor).toAlignedRect();
    }

private:
    QPointF m_anchor;
};

}  // namespace

// Prefers the lower right of the anchor and flips each axis on its own when the card would pass
// the margin. On an 800 by 600 screen, a 280 by 300 card for a click at (700, 100) would end at
// 988, beyond 784, so left becomes 700 - 8 - 280 = 412. Its bottom at 408 stays within 584, so top
// remains 108.
QRectF placeAvatarPopover(const QSizeF& screen, const QSizeF& card, const QPointF& anchor) {
    const qreal w = card.width();
    const qreal h = card.height();
    qreal left = anchor.x() + kPopoverGap;
    if (left + w > screen.width() - kPopoverMargin) left = anchor.x() - kPopoverGap - w;
    qreal top = anchor.y() + kPopoverGap;
    if (top + h > screen.height() - kPopoverMargin) top = anchor.y() - kPopoverGap - h;
    // On a screen smaller than the card plus its margins the bounds cross: the card keeps to the
    // left and top margins, where its beginning (the avatar and the name) stays readable.
    const qreal maxLeft = screen.width() - w - kPopoverMargin;
    const qreal maxTop = screen.height() - h - kPopoverMargin;
    // The crossing is tested first because std::clamp is undefined when the lower bound exceeds
    // the upper. A 280 wide card on a 290 wide screen gives maxLeft = -6, so left becomes 16.
    left = maxLeft < kPopoverMargin ? kPopoverMargin : std::clamp(left, kPopoverMargin, maxLeft);
    top = maxTop < kPopoverTopMargin ? kPopoverTopMargin : std::clamp(top, kPopoverTopMargin, maxTop);
    return {QPointF(left, top), card};
}

/// The watch() of the card for the display helpers of the providers.
struct PopoverWatcher {
    AvatarPopoverCard* self;
    template <typename P>
    typename P::Value watch(const P& provider) {
        return self->watchFor(provider);
    }
};

AvatarPopoverCard::AvatarPopoverCard(ProviderContainer& container, QString userId, AvatarPopoverCta cta, QWidget* parent)
    : ConsumerWidget(container, parent), m_userId(std::move(userId)), m_cta(cta) {
    setObjectName(QStringLiteral("avatarPopoverCard"));
    m_resize = new QVariantAnimation(this);
    m_resize->setDuration(int(kResizeDuration.count()));
    m_resize->setEasingCurve(QEasingCurve::OutCubic);
    // The animation only runs a progress from 0 to 1; m_from and m_to give it meaning, so a new
    // target needs no new animation values.
    m_resize->setStartValue(0.0);
    m_resize->setEndValue(1.0);
    // Interpolates between the two sizes: at t = 0.5, a height going from 100 to 160 is 130.
    // updateGeometry() announces that sizeHint() now returns something else.
    connect(m_resize, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const qreal t = value.toReal();
        m_shown = QSize(int(m_from.width() + (m_to.width() - m_from.width()) * t),
                        int(m_from.height() + (m_to.height() - m_from.height()) * t));
        updateGeometry();
    });
    // A repaint is enough for the card's own surface, since paintEvent() reads the palette afresh.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
    m_content = new QWidget(this);
    m_column = new QVBoxLayout(m_content);
    m_column->setSpacing(0);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_content);
    m_content->installEventFilter(this);
}

QSize AvatarPopoverCard::sizeHint() const {
    // Reports the animated size instead of the layout's, so the geometry the route computes
    // follows the resize. Until the first measurement a placeholder height of 72 is used.
    return m_shown.isValid() ? m_shown : QSize(kMaxWidth, 72);
}

bool AvatarPopoverCard::event(QEvent* event) { return ConsumerWidget::event(event); }

bool AvatarPopoverCard::eventFilter(QObject* watched, QEvent* event) {
    // The content's parts settle their sizes over the next turns (avatars, switches, buttons).
    if (watched == m_content && event->type() == QEvent::LayoutRequest) followContentSize();
    return ConsumerWidget::eventFilter(watched, event);
}

void AvatarPopoverCard::followContentSize() {
    // Brings the layout up to date now, so the size hints read below include widgets added a
    // moment ago.
    m_column->activate();
    // The upper limit is applied last and therefore wins. Content that asks for 180 still gets
    // 240.
    const int width = std::min(kMaxWidth, std::max(240, m_content->sizeHint().width()));
    // Wrapped texts (the bio, the caption) are as tall as the card's width makes them.
    const QSize natural(width, std::max(m_content->sizeHint().height(), m_content->heightForWidth(width)));
    // Compared with the target, not with the shown size, so layout requests that arrive during an
    // animation do not restart it while the content's size is unchanged.
    if (natural == m_to) return;
    if (!m_shown.isValid() || motion::reducedMotion()) {
        // The first size shows at once; only changes of the content animate.
        m_resize->stop();
        m_shown = m_to = natural;
        updateGeometry();
        return;
    }
    // Starts from what is on screen, so a change in mid-animation does not jump: at 130 on the way
    // to 160, a new target of 200 runs from 130 to 200.
    m_from = m_shown;
    m_to = natural;
    m_resize->stop();
    m_resize->start();
}

void AvatarPopoverCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    painter.setPen(QPen(palette.border, 0.5));
    painter.setBrush(palette.surface);
    // The half-pixel inset keeps the border's stroke inside the widget, where it is not clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

void AvatarPopoverCard::clearContent() {
    // takeAt() gives up only the layout item, while the widget remains a child of m_content, so
    // both are deleted. A spacing item has a null widget, for which delete does nothing.
    while (QLayoutItem* item = m_column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Cleared along with the widgets they refer to; render() sets again only those that the new
    // content has.
    m_primary = nullptr;
    m_caption = nullptr;
    m_viewDetails = nullptr;
    m_hideRow = nullptr;
}

// Gathers the data, condenses it into a key and stops if the key is the same as before. This
// spares the widgets, and any interaction with them, when a watched provider changes in a way this
// card does not show.
void AvatarPopoverCard::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const AsyncValue<UserProfile> live = watch(userProfileProvider(m_userId));
    const std::shared_ptr<UserCache> users = *watch(userCacheProvider);
    const QString me = *watch(currentUserIdProvider);
    const auto friends = watch(friendsProvider).state().valueOrNull();
    std::optional<UserProfile> profile = live.hasValue() ? std::optional<UserProfile>(live.value()) : std::nullopt;
    // The cached profile fills in while the live one is loading or has failed, so the spinner and
    // the failure text appear only when neither source has a profile.
    if (!profile && users) profile = users->peekProfile(m_userId);

    QString key;
    QString ownerName;
    QString shownName;
    bool sharedStranger = false;
    // Nullopt stands both for a friend list without a value and for an id that is not in it; the
    // code below treats the two alike.
    const auto friendName = [&friends](const QString& id) -> std::optional<QString> {
        if (!friends) return std::nullopt;
        for (const Friendship& f : *friends)
            if (f.id == id) return f.displayName();
        return std::nullopt;
    };
    if (!profile) {
        // An error with a new attempt already running counts as loading, so the failure text waits
        // for that attempt to end.
        key = live.hasError() && !live.isLoading() ? QStringLiteral("failed") : QStringLiteral("loading");
    } else {
        const bool mine = !profile->ownerId.isEmpty() && profile->ownerId == me;
        // Someone else's agent that is not in the friend list, on a card meant for messaging: it
        // gets a caption about its owner in place of the primary button.
        sharedStranger = m_cta == AvatarPopoverCta::sendMessage && profile->isAgent() && !mine && !friendName(profile->id);
        if (sharedStranger) ownerName = friendName(profile->ownerId).value_or(QString());
        PopoverWatcher names{this};
        shownName = watchFriendDisplay(names, m_userId).name;
        if (shownName.isEmpty()) shownName = profile->nickname;
        // Data that newly affects the widgets has to join this key, or its changes will not be
        // drawn. The user's own id is part of it because the ownership and self checks depend on
        // it. The line breaks also keep the key distinct from "loading" and "failed".
        key = shownName + QLatin1Char('\n') + profile->avatarUrl + QLatin1Char('\n') + profile->bio +
              QLatin1Char('\n') + profile->type + (sharedStranger ? QStringLiteral("\ns:") + ownerName : QString()) +
              QLatin1Char('\n') + me;
    }
    if (key == m_key) return;
    m_key = key;
    clearContent();
    if (!profile) {
        m_column->setContentsMargins(24, 24, 24, 24);
        if (key == QLatin1String("loading")) {
            m_column->addWidget(new CircularProgressIndicator(20, 2, m_content), 0, Qt::AlignCenter);
        } else {
            auto* failed = contactsLabel(l10n.profileLoadFailed(), AppTextStyles::bodyMedium(), &AppPalette::textSecondary, m_content);
            failed->setObjectName(QStringLiteral("popoverFailed"));
            m_column->addWidget(failed, 0, Qt::AlignCenter);
        }
        followContentSize();
        return;
    }
    // Stored for startChat(), which runs later from a button press without a profile at hand. It
    // is the nickname, which can differ from the name shown on the card.
    m_name = profile->nickname;
    m_isAgent = profile->isAgent();
    m_column->setContentsMargins(24, 24, 24, 20);
    UnifiedAvatarOptions avatar;
    avatar.name = shownName;
    avatar.isAgent = profile->isAgent();
    avatar.size = 72;
    avatar.avatarUrl = profile->avatarUrl;
    avatar.toneKey = profile->id;
    m_column->addWidget(new UnifiedAvatar(container(), avatar, m_content), 0, Qt::AlignHCenter);
    m_column->addSpacing(12);
    auto* nameLine = new QWidget(m_content);
    auto* nameRow = new QHBoxLayout(nameLine);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(8);
    auto* name = contactsLabel(shownName.isEmpty() ? l10n.profileUnknownUser() : shownName,
                               AppTextStyles::titleMedium().copyWith({.weight = 600}), &AppPalette::textPrimary, nameLine);
    name->setObjectName(QStringLiteral("popoverName"));
    // The 48 is the two side margins of 24; an agent's name gives up another 64 for the badge
    // beside it.
    name->setMaximumWidth(kMaxWidth - 48 - (profile->isAgent() ? 64 : 0));
    nameRow->addStretch(1);
    nameRow->addWidget(name);
    if (profile->isAgent()) nameRow->addWidget(new AgentBadge(l10n.agentKindGeneric(), nameLine), 0, Qt::AlignVCenter);
    nameRow->addStretch(1);
    m_column->addWidget(nameLine);
    if (!profile->bio.isEmpty()) {
        m_column->addSpacing(8);
        auto* bio = contactsLabel(profile->bio, AppTextStyles::bodySmall().copyWith({.height = 1.5}), &AppPalette::textSecondary,
                                  m_content);
        bio->setObjectName(QStringLiteral("popoverBio"));
        bio->setWordWrap(true);
        bio->setAlignment(Qt::AlignHCenter);
        m_column->addWidget(bio);
    }
    m_column->addSpacing(20);
    // The button callbacks hold this guarded pointer, which becomes null if the card is destroyed
    // before they run.
    QPointer<AvatarPopoverCard> self(this);
    if (sharedStranger) {
        m_caption = contactsLabel(ownerName.isEmpty() ? l10n.profileAgentSharedByFriend() : l10n.profileAgentSharedBy(ownerName),
                                  AppTextStyles::bodySmall(), &AppPalette::textTertiary, m_content);
        m_caption->setObjectName(QStringLiteral("popoverCaption"));
        m_caption->setWordWrap(true);
        m_caption->setAlignment(Qt::AlignHCenter);
        m_column->addWidget(m_caption);
    } else {
        const bool send = m_cta == AvatarPopoverCta::sendMessage;
        m_primary = AppButton::primary(send ? l10n.profileSendMessage() : l10n.profileViewProfile(), [self, send] {
            if (!self) return;
            if (send) {
                self->startChat();
            } else {
                self->viewProfile();
            }
        }, {.fullWidth = true, .size = AppButtonSize::medium}, m_content);
        m_primary->setObjectName(QStringLiteral("popoverPrimary"));
        m_column->addWidget(m_primary);
    }
    // Also applies to a shared agent, which has no primary button but still offers the hide switch
    // and the profile. With the other action the primary button already opens the profile, so this
    // block is left out.
    if (m_cta == AvatarPopoverCta::sendMessage && !m_userId.isEmpty() && m_userId != me) {
        m_column->addSpacing(16);
        m_hideRow = new MomentHideSwitchRow(container(), m_userId, m_content);
        m_column->addWidget(m_hideRow);
        m_column->addSpacing(8);
        m_viewDetails = AppButton::ghost(l10n.profileViewProfile(), [self] {
            if (self) self->viewProfile();
        }, {.size = AppButtonSize::small}, m_content);
        m_viewDetails->setObjectName(QStringLiteral("popoverViewDetails"));
        m_column->addWidget(m_viewDetails, 0, Qt::AlignHCenter);
    }
    // Measures right away, so sizeHint() is correct as soon as render() returns and does not wait
    // for a layout request.
    followContentSize();
}

void AvatarPopoverCard::viewProfile() {
    // Copies out all that the posted callback needs, because closing the route may destroy the
    // card before it runs.
    ProviderContainer* owner = &container();
    QPointer<QWidget> window(this->window());
    const QString userId = m_userId;
    Q_EMIT closeRequested();
    // After the frame: the popover's route is gone before the modal takes the window.
    postMicrotask(window.data(), [owner, window, userId] {
        // The window may be destroyed or the container disposed by the time this runs. The owner
        // is a plain pointer, so the container object itself must still exist.
        if (!window || owner->isDisposed()) return;
        fireAndForget(pushAsModal(*owner, window, new UserProfilePage(*owner, userId),
                                  activeAppLocalizations().profileModalTitle()),
                      QStringLiteral("popover view details"));
    });
}

void AvatarPopoverCard::startChat() {
    // m_starting swallows further presses while the chat id is being resolved; runStartChat()
    // resets it on success and on failure.
    if (m_starting || m_userId.isEmpty()) return;
    m_starting = true;
    fireAndForget(runStartChat(this, &container(), m_userId, m_name, m_isAgent), QStringLiteral("popover start chat"));
}

// Static, with copies of the card's data, because the card may be destroyed during the await. It
// is reached only through the QPointer, which is tested after resuming.
QCoro::Task<void> AvatarPopoverCard::runStartChat(QPointer<AvatarPopoverCard> self, ProviderContainer* container,
                                                  QString peerId, QString name, bool isAgent) {
    QString chatId;
    try {
        auto resolving = resolveDirectChatIdIn(container, peerId);
        chatId = co_await std::move(resolving);
    } catch (...) {
        // The popover stays, so the user may press again.
        qDebug().noquote() << QStringLiteral("[popover] opening the chat with %1 failed: %2")
                                  .arg(peerId, describeException(std::current_exception()));
        if (self) self->m_starting = false;
        co_return;
    }
    // If the card is gone by now, the resolved id is dropped: no chat is selected and the tab
    // stays as it is.
    if (!self || container->isDisposed()) co_return;
    self->m_starting = false;
    // Comes before the selection is set, so the selected id already has its entry in the chat
    // list.
    container->read(chatListProvider).ensureChatPresent(chatId, isAgent, name, peerId);
    container->set(selectedChatProvider, ChatSelectionRef(std::make_shared<const ChatSelection>(ChatSelection{
                                             .sessionId = chatId, .name = name, .isAgent = isAgent, .peerId = peerId})));
    // Without a router the chat is still selected and the popover still closes; only the tab
    // switch is left out.
    if (const std::shared_ptr<AppRouter> router = *container->read(appRouterProvider)) switchPrimaryTab(*router, 0);
    // Kept last because the connected handler closes the route that holds this card.
    Q_EMIT self->closeRequested();
}

QCoro::Task<void> showAvatarPopover(ProviderContainer& container, QWidget* context, QPoint anchor, QString userId,
                                    AvatarPopoverCta cta) {
    OverlayStack* stack = OverlayStack::of(context);
    // Checked before anything is allocated, so returning here leaves no route or card behind.
    if (!stack || container.isDisposed()) co_return;
    // The anchor arrives in global coordinates, while contentGeometry() places the card within the
    // stack's own area.
    auto* route = new AvatarPopoverRoute(QPointF(stack->mapFromGlobal(anchor)));
    auto* card = new AvatarPopoverCard(container, std::move(userId), cta);
    QPointer<AvatarPopoverRoute> guard(route);
    QObject::connect(card, &AvatarPopoverCard::closeRequested, route, [guard] {
        // A request may come when the route is gone or already closing, for example from a second
        // press; both cases are ignored.
        if (guard && !guard->isClosing()) guard->close();
    });
    route->setContent(card);
    // Must precede the push: the route then reads a measured size for its first placement instead
    // of the placeholder.
    card->renderNow();
    auto pushing = stack->push(route);
    co_await std::move(pushing);
}

}  // namespace ostrel
