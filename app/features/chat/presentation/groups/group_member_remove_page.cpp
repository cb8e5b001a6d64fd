#include "app/features/chat/presentation/groups/group_member_remove_page.h"

#include "app/core/network/api_exception.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/page_navigator.h"
#include "app/core/utils/human_error.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_snack.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/data/group_repository.h"
#include "app/features/chat/presentation/groups/group_member_batch.h"
#include "app/features/chat/presentation/groups/group_page_chrome.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QStackedLayout>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kRemoveNoneGlyph = 0xF005D;

QString removalFailureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException&) {
        return humanError(failure);
    } catch (...) {
        return activeAppLocalizations().chatRemoveMemberFailed();
    }
}

}  // namespace

QList<ConversationParticipant> removableGroupMembers(const QList<ConversationParticipant>& participants,
                                                     const QString& myId) {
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

QCoro::Task<void> runGroupMemberRemoval(QPointer<GroupMemberRemovePage> page, QStringList userIds) {
    ProviderContainer* container = &page->container();
    const QString chatId = page->m_chatId;
    const std::shared_ptr<GroupRepository> groups = *container->read(groupRepositoryProvider);
    auto removing = runGroupMemberBatch(userIds, [groups, chatId](QString userId) {
        return groups->removeMember(chatId, std::move(userId));
    });
    const GroupMemberBatchOutcome outcome = co_await std::move(removing);
    if (!outcome.done.isEmpty() && !container->isDisposed()) container->invalidate(conversationDetailsProvider(chatId));
    if (!page) co_return;
    page->finish(outcome);
}

GroupMemberRemovePage::GroupMemberRemovePage(ProviderContainer& container, QString chatId, QWidget* parent)
    : ConsumerWidget(container, parent), m_chatId(std::move(chatId)), m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("groupMemberRemovePage"));
    fillWithPaletteRole(this, &AppPalette::surface);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

QString GroupMemberRemovePage::title() const {
    const AppLocalizations& texts = activeAppLocalizations();
    return m_selected.isEmpty() ? texts.chatRemoveMembers() : texts.chatRemoveMembersTitleCount(m_selected.size());
}

void GroupMemberRemovePage::render() {
    const AppLocalizations& texts = activeAppLocalizations();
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
    const std::optional<ConversationDetails> details = [this]() -> std::optional<ConversationDetails> {
        const auto data = watch(conversationDetailsProvider(m_chatId)).valueOrNull();
        return data ? std::optional<ConversationDetails>(*data) : std::nullopt;
    }();
    if (!details) return;
    const QList<ConversationParticipant> removable = removableGroupMembers(details->participants,
                                                                           *watch(currentUserIdProvider));
    if (removable.isEmpty()) {
        if (!m_none) {
            m_none = new EmptyState(kRemoveNoneGlyph, texts.chatRemoveMemberNoneRemovable());
            m_stack->addWidget(m_none);
        }
        m_stack->setCurrentWidget(m_none);
        m_footer->hide();
        m_selected.clear();
        sync();
        return;
    }
    QList<PickerEntry> entries;
    for (const ConversationParticipant& participant : removable) {
        const AsyncValue<SessionPeer> peer = watch(userPeerProvider(participant.userId));
        PickerEntry entry{.id = participant.userId, .kind = QStringLiteral("friend")};
        if (const auto known = peer.valueOrNull()) {
            entry.name = effectiveGroupName(participant.groupNickname, known->nickname);
            if (!known->avatarUrl.isEmpty()) entry.avatarUrl = known->avatarUrl;
            if (known->type == QLatin1String("agent")) entry.kind = QStringLiteral("agent");
        } else if (peer.isLoading()) {
            entry.name = texts.chatRemoveMemberLoadingName();
        } else {
            entry.name = effectiveGroupName(participant.groupNickname, participant.userId);
        }
        entries.append(entry);
    }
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
    sync();
}

void GroupMemberRemovePage::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    if (m_chromePlaced) return;
    m_chromePlaced = true;
    m_bar = placeGroupPageChrome(container(), this, m_column, title());
    sync();
}

void GroupMemberRemovePage::toggle(const QString& userId) {
    if (m_submitting) return;
    if (!m_selected.removeOne(userId)) m_selected.append(userId);
    sync();
}

void GroupMemberRemovePage::sync() {
    if (m_body) m_body->setSelectedIds(QSet<QString>(m_selected.cbegin(), m_selected.cend()));
    if (m_confirm) m_confirm->setLoading(m_submitting);
    setGroupSheetTitle(container(), this, title());
    if (m_bar) m_bar->setTitle(title());
}

void GroupMemberRemovePage::confirm() {
    if (m_submitting) return;
    if (m_selected.isEmpty()) {
        showPageSnack(container(), groupPageContext(this), activeAppLocalizations().chatSelectAtLeastOneMember(),
                      AppSnackType::warning);
        return;
    }
    m_submitting = true;
    sync();
    fireAndForget(runGroupMemberRemoval(QPointer<GroupMemberRemovePage>(this), m_selected),
                  QStringLiteral("group_member_remove.remove"));
}

void GroupMemberRemovePage::finish(const GroupMemberBatchOutcome& outcome) {
    m_submitting = false;
    for (const QString& removed : outcome.done) m_selected.removeOne(removed);
    sync();
    const AppLocalizations& texts = activeAppLocalizations();
    const PageContext page = groupPageContext(this);
    if (outcome.failures.isEmpty()) {
        showPageSnack(container(), page, texts.chatRemoveMemberSuccess(outcome.done.size()), AppSnackType::success);
        if (const std::shared_ptr<PageNavigator> navigator = *container().read(pageNavigatorProvider))
            navigator->popRoot(this, QVariant());
        return;
    }
    const QString reason = removalFailureText(outcome.failures.first().error);
    const QString message = outcome.done.isEmpty()
                                ? texts.chatRemoveMemberAllFailed(reason)
                                : texts.chatRemoveMemberPartialFailed(outcome.done.size(), outcome.failures.size(), reason);
    showPageSnack(container(), page, message, AppSnackType::error);
}

}  // namespace ostrel
