/*
 * Builds a clickable card for one user id and keeps its name and badge in step with the profile.
 * The constructor runs in a fixed order: beginAnnexLinkCard() supplies the content widget and head
 * row, the avatar, name and badge go into that row, and finishAnnexLinkCard() adds the label and
 * click action and returns the surface. After that, render() only updates the widgets already
 * there.
 */
#include "app/features/chat/presentation/bubbles/annex_cards/user_card_block.h"

#include "app/core/providers/user_profile_providers.h"
#include "app/core/shell/deep_links.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/chat/presentation/bubbles/annex_cards/annex_card_parts.h"
#include "app/features/chat/presentation/bubbles/sender_avatar.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace ostrel {

/// The profile helpers take a watcher; this one re-renders the card.
struct UserCardWatcher {
    UserCardBlock& card;
    template <ProviderLike P>
    typename P::Value watch(const P& provider) {
        return card.watch(provider);
    }
};

UserCardBlock::UserCardBlock(ProviderContainer& container, QString userId, QWidget* parent)
    : ConsumerWidget(container, parent), m_userId(std::move(userId)) {
    setObjectName(QStringLiteral("userCardBlock"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    const AnnexLinkCard parts = beginAnnexLinkCard(this);
    QWidget* content = parts.content;
    QHBoxLayout* head = parts.head;
    auto* avatar = new SenderAvatar(container, {.userId = m_userId, .size = 32}, content);
    head->addWidget(avatar, 0, Qt::AlignVCenter);
    head->addSpacing(8);
    m_name = makeAnnexLine(AppTextStyles::bodyLarge().copyWith({.weight = 500}), &AppPalette::textPrimary, content);
    m_name->setObjectName(QStringLiteral("userCardName"));
    // The id stands in as the name until render() has a display name.
    m_name->setText(m_userId);
    head->addWidget(m_name, 0, Qt::AlignVCenter);
    // The box carries the 4 pixel gap before the badge, so hiding it removes the gap together with
    // the badge.
    m_badgeBox = new QWidget(content);
    auto* badgeLayout = new QHBoxLayout(m_badgeBox);
    badgeLayout->setContentsMargins(4, 0, 0, 0);
    badgeLayout->addWidget(new AgentBadge(activeAppLocalizations().agentKindGeneric(), m_badgeBox));
    m_badgeBox->hide();
    head->addWidget(m_badgeBox, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps the badge right next to the name.
    head->addStretch(1);
    // The click action captures a copy of the id rather than `this`, so it does not depend on the
    // card's members.
    m_surface = finishAnnexLinkCard(parts, **container.read(schedulerProvider), activeAppLocalizations().chatUserCardLabel(), [userId = m_userId] { InAppDeepLinks::emitLink(QUrl(DeepLink::buildUserLink(userId))); });
}

QString UserCardBlock::shownName() const { return m_name->text(); }

// isHidden() reports the box's own hidden flag. isVisible() would also be false whenever a parent
// is not on screen.
bool UserCardBlock::showsAgentBadge() const { return !m_badgeBox->isHidden(); }

void UserCardBlock::render() {
    UserCardWatcher watcher{*this};
    const UserDisplay display = watchProfileDisplay(watcher, m_userId);
    // An empty display name falls back to the id, so the line is not left blank.
    m_name->setText(display.name.isEmpty() ? m_userId : display.name);
    m_badgeBox->setVisible(display.isAgent);
}

}  // namespace ostrel
