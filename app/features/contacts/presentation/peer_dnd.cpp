/*
 * Shows and changes what is silenced for one peer: the direct chat's messages, the peer's moments,
 * and the moments of the peer's agents. A summary row on the profile reads the chat list and the
 * moment preferences, and tapping it pushes a page with the switches. Both widgets read the same
 * providers, so no state is passed back from the page to the row. The page builds its fixed
 * switches once, in the constructor, and only the agents' section is replaced by later renders. A
 * switch there writes to the preferences and changes nothing on the page itself.
 */
#include "app/features/contacts/presentation/peer_dnd.h"

#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/contacts/presentation/contacts_kit.h"
#include "app/features/moments/logic/moment_author_prefs.h"
#include "app/features/moments/presentation/moment_hide.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ostrel {

namespace {

/// The mute row's icon slot: its text starts this far in.
constexpr int kDndIconSlot = 36;

// Writes one author's hidden flag without waiting for the result. The disposed check comes first
// because reading a provider needs a live container.
void setPeerMomentsHidden(ProviderContainer& container, const QString& authorId, bool hidden) {
    if (container.isDisposed()) return;
    fireAndForget(container.read(momentAuthorPrefsProvider).setIgnored(authorId, hidden), QStringLiteral("dnd hide moments"));
}

}  // namespace

// Muted chat and hidden moments give the combined text, one of the two gives its own text, and
// neither gives an empty string, which leaves the row without a summary.
QString peerDndSubtitle(bool muted, bool hidden, const AppLocalizations& l10n) {
    if (muted && hidden) return l10n.profileDndBothOn();
    if (muted) return l10n.profileDndMessagesOn();
    if (hidden) return l10n.momentsTitle();
    return {};
}

PeerDndTile::PeerDndTile(ProviderContainer& container, QString peerId, std::optional<QString> chatId, QWidget* parent)
    : ConsumerWidget(container, parent), m_peerId(std::move(peerId)), m_chatId(std::move(chatId)) {
    setObjectName(QStringLiteral("peerDndTile"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<PeerDndTile> self(this);
    // The callback holds a QPointer, so a tap that arrives after the tile is gone does nothing.
    m_row = new ProfileActionRow(icons::kNotificationsOff, activeAppLocalizations().profileDnd(), {}, [self] {
        if (self) self->open();
    });
    layout->addWidget(m_row);
}

void PeerDndTile::render() {
    // Without a chat id the test stops before the watch: the peer counts as not muted and this
    // render does not look at the chat list.
    const bool muted = m_chatId && watch(chatListProvider).state().mutedIds.contains(*m_chatId);
    const bool hidden = watch(momentAuthorPrefsProvider).state().isHidden(m_peerId);
    m_row->setSubtitle(peerDndSubtitle(muted, hidden, activeAppLocalizations()));
}

// Hands the same peer and chat id on to a new page. The tile itself serves as the context to push
// from, and nothing waits for the page to close.
void PeerDndTile::open() {
    fireAndForget(pushModalSubPage(container(), PageContext{this, this}, new PeerDndSubPage(container(), m_peerId, m_chatId),
                                   activeAppLocalizations().profileDnd()),
                  QStringLiteral("peer dnd open"));
}

/// The watch() of the page for the display helpers of the providers.
struct PeerDndWatcher {
    // Passes watch() calls from watchProfileDisplay on to the page. It is a friend of the page
    // because watchFor() is private, and it lives only as long as one render.
    PeerDndSubPage* self;
    template <typename P>
    typename P::Value watch(const P& provider) {
        return self->watchFor(provider);
    }
};

PeerDndSubPage::PeerDndSubPage(ProviderContainer& container, QString peerId, std::optional<QString> chatId, QWidget* parent)
    : ConsumerWidget(container, parent), m_peerId(std::move(peerId)) {
    setObjectName(QStringLiteral("peerDndSubPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* card = new ContactsCard;
    auto* inner = new QWidget(card);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    // With no direct chat there is nothing to mute, so both the mute row and its divider are left
    // out and the hide switch comes first.
    if (chatId) {
        auto* mute = new MuteSwitchTile(container, *chatId, inner);
        // The shared tile brings the side padding of a settings list; in this card the card's own
        // padding holds, so its switch lines up with the ones below.
        mute->layout()->setContentsMargins(0, 4, 0, 4);
        column->addWidget(mute);
        // The hairline starts under the texts, as it does in a settings list.
        column->addWidget(new ThemedDivider(kDndIconSlot, inner));
    }
    // The hide switch takes the mute row's shape: its icon in the same slot, its text where the
    // mute text starts, the same height.
    auto* hide = new QWidget(inner);
    hide->setObjectName(QStringLiteral("dndHideRow"));
    auto* hideLine = new QHBoxLayout(hide);
    hideLine->setContentsMargins(0, 4, 0, 4);
    hideLine->setSpacing(0);
    auto* slot = new QWidget(hide);
    slot->setFixedWidth(kDndIconSlot);
    auto* slotLine = new QHBoxLayout(slot);
    slotLine->setContentsMargins(0, 0, 0, 0);
    slotLine->addWidget(new ThemedIcon(icons::kBlock, 18, &AppPalette::textSecondary, slot), 0, Qt::AlignCenter);
    hideLine->addWidget(slot);
    hideLine->addWidget(new MomentHideSwitchRow(container, m_peerId, hide), 1);
    // The mute row is measured here, after its margins were changed above, so the hint already has
    // the final padding. Without a mute row the hide row keeps its natural height.
    if (QWidget* mute = inner->findChild<MuteSwitchTile*>()) hide->setMinimumHeight(mute->sizeHint().height());
    column->addWidget(hide);
    // An empty host keeps the place below the hide switch. render() puts the agents' section in it
    // or takes it out without touching the rows above.
    auto* agentsHost = new QWidget(inner);
    m_agentsLayout = new QVBoxLayout(agentsHost);
    m_agentsLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(agentsHost);
    card->addRow(inner);
    outer->addWidget(card);
    outer->addStretch(1);
}

void PeerDndSubPage::render() {
    const AsyncValue<QStringList> agents = watch(ownerHiddenMomentAgentsProvider(m_peerId));
    const MomentAuthorPrefsState& prefs = watch(momentAuthorPrefsProvider).state();
    QStringList shown;
    // While the list is loading without a value, or has failed, `shown` stays empty and the
    // section is left out; no error is displayed here.
    if (agents.hasValue() && !agents.hasError()) shown = agents.value();
    PeerDndWatcher watcher{this};
    QString key;
    QList<UserDisplay> displays;
    for (const QString& id : shown) {
        const UserDisplay display = watchProfileDisplay(watcher, id);
        displays.append(display);
        // The key holds all that a row draws, one line per agent. Agent "a1" named "Bo", with no
        // avatar and hidden, gives "a1", tab, "Bo", tab, "1", newline. Anything new that a row
        // displays has to go in here too, or a change of it will not redraw the section.
        key += id + QLatin1Char('\t') + display.name + QLatin1Char('\t') + display.avatarUrl +
               (prefs.isHidden(id) ? u'1' : u'0') + QLatin1Char('\n');
    }
    // The key alone is not enough: before the first section is built, m_agents is null and the
    // section must still be made. An empty list also passes this test, and then ends at the
    // isEmpty() check below.
    if (m_agents && key == m_agentsKey) return;
    m_agentsKey = key;
    m_shownAgents = shown;
    // Deleting the section clears the QPointer as well, so after an empty list m_agents reads as
    // null.
    delete m_agents;
    if (shown.isEmpty()) return;
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("dndAgentsSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new ThemedDivider(0, section));
    column->addWidget(contactsLabel(activeAppLocalizations().profileDndAgentsHeader(), AppTextStyles::bodySmall(),
                                    &AppPalette::textTertiary, section));
    ProviderContainer* owner = &container();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QString id = shown[i];
        auto* row = new QWidget(section);
        row->setObjectName(QStringLiteral("dndAgent-") + id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        UnifiedAvatarOptions options;
        options.name = displays[i].name;
        options.isAgent = true;
        options.size = 32;
        options.avatarUrl = displays[i].avatarUrl;
        options.toneKey = id;
        line->addWidget(new UnifiedAvatar(container(), options, row));
        auto* name = new ElidedLabel(displays[i].name.isEmpty() ? QStringLiteral("?") : displays[i].name, row);
        styleContactsText(name, AppTextStyles::bodyMedium(), &AppPalette::textPrimary);
        line->addWidget(name, 1);
        // The callback captures the container and a copy of the id, not the page or the loop's
        // variables. The switch starts from the same preferences that went into the key.
        line->addWidget(new AppSwitch(prefs.isHidden(id), [owner, id](bool on) { setPeerMomentsHidden(*owner, id, on); }));
        column->addWidget(row);
    }
    m_agents = section;
    m_agentsLayout->addWidget(section);
}

}  // namespace ostrel
