/*
 * Works out whom the user may take out of a group and shows those members as a multi-select list
 * with a remove button. render() goes from the loading view to either the empty state or the list,
 * creating each widget when it is first needed and keeping it in one stack. The removal itself is
 * described in pieces: batchStep() gives the request for one user, and successText() and
 * failureText() word the result. The selection links the two halves, so render() prunes it against
 * the current members before calling sync().
 */
#include "app/features/chat/presentation/groups/group_member_remove_page.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/data/group_repository.h"
#include "app/features/chat/presentation/groups/group_member_batch.h"
#include "app/features/chat/presentation/groups/group_page_chrome.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QStackedLayout>
#include <QVBoxLayout>

namespace ostrel {

QList<ConversationParticipant> removableGroupMembers(const QList<ConversationParticipant>& participants,
                                                     const QString& myId) {
    // The user's own role has to be known before anyone else can be judged, hence two passes. With
    // owner O, admins A and B and member M, O gets A, B and M, while A gets only M. If myId is not
    // among the participants, `me` stays null and counts as not the owner.
    const ConversationParticipant* me = nullptr;
    for (const ConversationParticipant& participant : participants) {
        if (participant.userId == myId) me = &participant;
    }
    const bool iAmOwner = me && me->role == QLatin1String("owner");
    QList<ConversationParticipant> removable;
    for (const ConversationParticipant& participant : participants) {
        if (participant.userId == myId || participant.role == QLatin1String("owner")) continue;
        if (!iAmOwner && participant.role == QLatin1String("admin")) continue;
        removable.append(participant);
    }
    return removable;
}

GroupMemberRemovePage::GroupMemberRemovePage(ProviderContainer& container, QString chatId, QWidget* parent)
    : GroupMemberBatchPage(container, std::move(chatId), QStringLiteral("groupMemberRemovePage"),
                           QStringLiteral("group_member_remove.remove"), parent) {}

QString GroupMemberRemovePage::title() const {
    const AppLocalizations& texts = activeAppLocalizations();
    return m_selected.isEmpty() ? texts.chatRemoveMembers() : texts.chatRemoveMembersTitleCount(m_selected.size());
}

std::function<QCoro::Task<void>(QString)> GroupMemberRemovePage::batchStep(std::shared_ptr<GroupRepository> groups) const {
    // The callable holds its own share of the repository and a copy of the chat id, and does not
    // capture the page, so it can still be called once the page is gone.
    return [groups = std::move(groups), chatId = chatId()](QString userId) {
        return groups->removeMember(chatId, std::move(userId));
    };
}

QString GroupMemberRemovePage::successText(qsizetype done) const {
    return activeAppLocalizations().chatRemoveMemberSuccess(done);
}

QString GroupMemberRemovePage::failureText(const GroupMemberBatchOutcome& outcome) const {
    const AppLocalizations& texts = activeAppLocalizations();
    // Needs at least one failure, since first() on an empty list is invalid. Only the first error
    // is quoted: with 2 removed and 3 failed, the partial text gets 2, 3 and the first reason.
    const QString reason = groupFailureText(outcome.failures.first().error, texts.chatRemoveMemberFailed());
    return outcome.done.isEmpty()
               ? texts.chatRemoveMemberAllFailed(reason)
               : texts.chatRemoveMemberPartialFailed(outcome.done.size(), outcome.failures.size(), reason);
}

void GroupMemberRemovePage::render() {
    const AppLocalizations& texts = activeAppLocalizations();
    // m_stack doubles as the mark that the fixed widgets exist. The loading view goes in first,
    // and a stacked layout makes its first widget the current one, so it shows until there are
    // details.
    if (!m_stack) {
        m_stack = new QStackedLayout;
        m_loading = new AppLoadingView(24);
        m_stack->addWidget(m_loading);
        m_column->addLayout(m_stack, 1);
        m_confirm = AppButton::primary(texts.chatRemoveMemberAction(), [this] { confirm(); },
                                       {.size = AppButtonSize::medium});
        m_footer = new DesktopModalFooter({}, m_confirm, this);
        m_footer->hide();
        m_column->addWidget(m_footer);
    }
    // The details are copied out, so the participants stay valid for the rest of the render.
    const std::optional<ConversationDetails> details = [this]() -> std::optional<ConversationDetails> {
        const auto data = watch(conversationDetailsProvider(chatId())).valueOrNull();
        return data ? std::optional<ConversationDetails>(*data) : std::nullopt;
    }();
    // The stack is left as it is: still loading at first, or the list or empty state of an earlier
    // render.
    if (!details) return;
    const QList<ConversationParticipant> removable = removableGroupMembers(details->participants,
                                                                           *watch(currentUserIdProvider));
    if (removable.isEmpty()) {
        if (!m_none) {
            m_none = new EmptyState(icons::kPeopleOutline, texts.chatRemoveMemberNoneRemovable());
            m_stack->addWidget(m_none);
        }
        m_stack->setCurrentWidget(m_none);
        m_footer->hide();
        // Nobody is left to remove, so no earlier choice may survive; sync() follows once the
        // selection is final.
        m_selected.clear();
        sync();
        return;
    }
    QList<PickerEntry> entries;
    for (const ConversationParticipant& participant : removable) {
        const AsyncValue<SessionPeer> peer = watch(userPeerProvider(participant.userId));
        PickerEntry entry{.id = participant.userId, .kind = QStringLiteral("friend")};
        // A known account is tried first, so it wins even if the peer also reports that it is
        // loading.
        if (const auto known = peer.valueOrNull()) {
            entry.name = effectiveGroupName(participant.groupNickname, known->nickname);
            if (!known->avatarUrl.isEmpty()) entry.avatarUrl = known->avatarUrl;
            if (known->type == QLatin1String("agent")) entry.kind = QStringLiteral("agent");
        } else if (peer.isLoading()) {
            entry.name = texts.chatRemoveMemberLoadingName();
        } else {
            // The lookup ended without an account. The user id takes the nickname's place, so the
            // member is still listed and can be picked.
            entry.name = effectiveGroupName(participant.groupNickname, participant.userId);
        }
        entries.append(entry);
    }
    // Built once and kept, so later renders only hand it new entries. The page is its parent,
    // which keeps the captured `this` valid for the callback.
    if (!m_body) {
        FriendMultiPickerOptions options;
        options.onToggle = [this](const QString& userId) { toggle(userId); };
        options.searchHint = texts.chatGroupMemberSearchHint();
        m_body = new FriendMultiPickerBody(container(), std::move(options), this);
        m_stack->addWidget(m_body);
    }
    m_body->setEntries(entries);
    m_stack->setCurrentWidget(m_body);
    m_footer->show();
    // Someone who left meanwhile cannot stay selected.
    m_selected.removeIf([&](const QString& id) {
        return std::none_of(entries.cbegin(), entries.cend(), [&](const PickerEntry& e) { return e.id == id; });
    });
    // Has to come after the pruning, because title() counts m_selected.
    sync();
}

}  // namespace ostrel
