/*
 * Shows one account as an avatar, an elided name and an optional trailing control, inside an ink
 * surface that takes the tap. The constructor builds all but the avatar and keeps its place with a
 * spacing of the same width. render() then fills in what is known of the account, and rebuilds the
 * avatar only when something it shows has changed.
 */
#include "app/features/chat/presentation/groups/group_peer_row.h"

#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

#include <QHBoxLayout>

namespace ostrel {

GroupPeerRow::GroupPeerRow(ProviderContainer& container, QString userId, int avatarSize, QWidget* trailing,
                           std::function<void()> onTap, QWidget* parent)
    : ConsumerWidget(container, parent), m_userId(std::move(userId)), m_avatarSize(avatarSize),
      m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("group-peer-") + m_userId);
    auto* content = new QWidget;
    m_row = new QHBoxLayout(content);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    // Must stay the first item, because the first render() takes out index 0 and puts the avatar
    // there.
    m_row->addSpacing(m_avatarSize);
    m_row->addSpacing(12);
    m_name = new ElidedLabel(m_userId, content);
    followTheme(m_name, [this] {
        m_name->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        m_name->setColor(ThemeContext::instance().palette().textPrimary);
    });
    m_row->addWidget(m_name, 1);
    if (trailing) {
        m_row->addSpacing(8);
        m_row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    InkCallbacks callbacks;
    if (m_onTap) callbacks.onTap = [this] { activate(); };
    outer->addWidget(new InkSurface(**container.read(schedulerProvider), content, std::move(callbacks),
                                    {.padding = QMargins(20, 12, 20, 12), .hover = InkHover::neutral}, this));
}

QString GroupPeerRow::shownName() const { return m_name->text(); }

void GroupPeerRow::activate() {
    if (m_onTap) m_onTap();
}

void GroupPeerRow::render() {
    // Both watches come before the early return below, so neither is skipped when nothing has
    // changed.
    const AsyncValue<SessionPeer> peer = watch(userPeerProvider(m_userId));
    const bool gone = *watch(userGoneProvider(m_userId));
    const std::shared_ptr<const SessionPeer> known = peer.valueOrNull();
    // A nickname of blanks only trims to nothing and falls back to the user id.
    const QString name = known && !known->nickname.trimmed().isEmpty() ? known->nickname.trimmed() : m_userId;
    const QString avatarUrl = known ? known->avatarUrl : QString();
    const bool agent = known && known->type == QLatin1String("agent");
    // The zero characters keep the parts apart: name "ab" with no URL must not equal name "a" with
    // URL "b". The two flags at the end mean the key is never empty, so the first render always
    // gets past the comparison with the empty m_shownKey.
    const QString key = name + QChar(0) + avatarUrl + QChar(0) + (agent ? u'a' : u'u') + (gone ? u'g' : u'-');
    if (key == m_shownKey) return;
    m_shownKey = key;
    m_name->setText(name);
    auto* avatar = new UnifiedAvatar(container(), {.name = name, .isAgent = agent, .size = qreal(m_avatarSize),
                                                   .avatarUrl = avatarUrl, .gone = gone, .toneKey = m_userId});
    if (m_avatar) {
        m_row->replaceWidget(m_avatar, avatar);
        delete m_avatar;
    } else {
        // The placeholder spacing held the avatar's place until the first render.
        delete m_row->takeAt(0);
        m_row->insertWidget(0, avatar, 0, Qt::AlignVCenter);
    }
    m_avatar = avatar;
}

}  // namespace ostrel
