/*
 * Shows a message sender's avatar and turns mouse input on it into the callbacks given in the
 * options. Rendering looks up the user's name, picture and status through watched providers and
 * replaces the inner UnifiedAvatar only when something visible has changed. The looked-up name is
 * kept in m_displayName, which the mouse handlers read: right click and long press need a known
 * name, a tap does not. A long press that has fired suppresses the tap of the same press.
 */
#include "app/features/chat/presentation/bubbles/sender_avatar.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/widgets/avatars.h"
#include "app/framework/time/time_providers.h"

#include <QHBoxLayout>
#include <QMouseEvent>

namespace ostrel {

/// The profile helpers take a watcher; this one re-renders the avatar.
struct SenderAvatarWatcher {
    SenderAvatar& avatar;
    template <ProviderLike P>
    typename P::Value watch(const P& provider) {
        return avatar.watch(provider);
    }
};

SenderAvatar::SenderAvatar(ProviderContainer& container, SenderAvatarOptions options, QWidget* parent)
    : ConsumerWidget(container, parent), m_options(std::move(options)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Rounded up so that a fractional size is not cut off: 32.5 takes 33 pixels.
    const int side = int(std::ceil(m_options.size));
    setFixedSize(side, side);
    if (hasCallbacks()) setCursor(Qt::PointingHandCursor);
}

QString SenderAvatar::shownName() const { return m_displayName.isEmpty() ? QStringLiteral("?") : m_displayName; }

QSize SenderAvatar::sizeHint() const {
    const int side = int(std::ceil(m_options.size));
    return {side, side};
}

bool SenderAvatar::hasCallbacks() const {
    return bool(m_options.onTapUp) || bool(m_options.onSecondaryTap) || bool(m_options.onLongPress);
}

void SenderAvatar::render() {
    const ChatListState& chats = watch(chatListProvider).state();
    // The friend's display is used only if the chat is in the loaded list and is direct; an empty
    // or unknown chat id leads to the plain profile.
    const bool direct = !m_options.chatId.isEmpty() && chats.itemsById.contains(m_options.chatId) &&
                        chats.itemsById.value(m_options.chatId).isDirect();
    SenderAvatarWatcher watcher{*this};
    const UserDisplay display =
        direct ? watchFriendDisplay(watcher, m_options.userId) : watchProfileDisplay(watcher, m_options.userId);
    const bool gone = *watch(userGoneProvider(m_options.userId));
    // An empty user id is not taken for oneself, even if the current user's id is empty too.
    const bool self = !m_options.userId.isEmpty() && *watch(currentUserIdProvider) == m_options.userId;
    m_displayName = display.name;

    UnifiedAvatarOptions options;
    options.name = shownName();
    options.avatarUrl = display.avatarUrl;
    options.isAgent = display.isAgent;
    options.size = m_options.size;
    options.gone = gone;
    options.toneKey = m_options.userId;
    // One's own monogram carries the accent ring, so one tells one's own messages apart at a glance.
    options.accentRing = self;

    if (m_avatar) {
        const UnifiedAvatarOptions& shown = m_avatar->options();
        // Size and tone key are not compared because both come from m_options, which is set in the
        // constructor only. An option that could change later would have to be added here.
        if (shown.name == options.name && shown.avatarUrl == options.avatarUrl && shown.isAgent == options.isAgent &&
            shown.gone == options.gone && shown.accentRing == options.accentRing)
            return;
        delete m_avatar;
    }
    m_avatar = new UnifiedAvatar(container(), options, this);
    // The avatar is drawn only; presses belong to this widget.
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout()->addWidget(m_avatar);
}

void SenderAvatar::mousePressEvent(QMouseEvent* event) {
    // Without callbacks the event passes to the parent, as if the avatar were part of its
    // surroundings.
    if (!hasCallbacks()) {
        event->ignore();
        return;
    }
    event->accept();
    m_longPressFired = false;
    // A right click acts on the press, not the release, and starts no long-press timer.
    if (event->button() == Qt::RightButton) {
        if (m_options.onSecondaryTap && !m_displayName.isEmpty()) m_options.onSecondaryTap(m_displayName);
        return;
    }
    if (event->button() != Qt::LeftButton || !m_options.onLongPress) return;
    Scheduler& scheduler = **container().read(schedulerProvider);
    m_longPress = scheduler.singleShot(kLongPress, this, [this] {
        // The name is checked when the timer fires, so one that arrived during the press counts.
        // If there is still none the flag stays unset, and the release is treated as a tap.
        if (m_displayName.isEmpty()) return;
        m_longPressFired = true;
        m_options.onLongPress(m_displayName);
    });
}

void SenderAvatar::mouseReleaseEvent(QMouseEvent* event) {
    if (!hasCallbacks()) {
        event->ignore();
        return;
    }
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // The timer is stopped before the tap is judged, so one press cannot give both a tap and a
    // later long press.
    m_longPress.cancel();
    if (!m_longPressFired && rect().contains(event->position().toPoint()) && m_options.onTapUp)
        m_options.onTapUp(event->globalPosition().toPoint());
    m_longPressFired = false;
}

}  // namespace ostrel
