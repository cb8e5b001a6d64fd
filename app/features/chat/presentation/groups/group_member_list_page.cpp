/*
 * Shows a group's participants as a searchable list that follows the conversation details and the
 * peer data. render() turns the watched data into entries, and rebuildList() filters them by the
 * query and replaces the body below the search field. The body is a loading view, a message or the
 * scrolled rows, and m_listed tells whether it was last built from entries. Typing goes through
 * applyQuery() to the same rebuild, without reading the data again.
 */
#include "app/features/chat/presentation/groups/group_member_list_page.h"

#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/network/human_error.h"
#include "app/core/utils/search_match.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/search_fields.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/conversation_detail_pages.h"
#include "app/features/chat/presentation/groups/group_list_divider.h"
#include "app/features/chat/presentation/groups/group_page_chrome.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ostrel {

namespace {

QLabel* memberListMessage(const QString& text) {
    auto* label = new QLabel(text);
    // message() recognises the label by this object name, so the two must change together.
    label->setObjectName(QStringLiteral("member-list-message"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(20, 20, 20, 20);
    followTheme(label, [label] {
        label->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textSecondary);
        label->setPalette(colours);
    });
    return label;
}

}  // namespace

// ---- Row -------------------------------------------------------------------------------------

GroupMemberListRow::GroupMemberListRow(ProviderContainer& container, const GroupMemberEntry& entry,
                                       std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("member-") + entry.participant.userId);
    fillWithPaletteRole(this, &AppPalette::surface);
    const AppLocalizations& texts = activeAppLocalizations();
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The page puts a fallback in place of an empty name, so the "?" serves entries built without
    // one. The tone is keyed by the user id, not by the name, which can change.
    row->addWidget(new UnifiedAvatar(container, {.name = entry.name.isEmpty() ? QStringLiteral("?") : entry.name,
                                                 .isAgent = entry.isAgent,
                                                 .size = 44,
                                                 .avatarUrl = entry.avatarUrl,
                                                 .gone = entry.gone,
                                                 .toneKey = entry.participant.userId}),
                   0, Qt::AlignVCenter);
    row->addSpacing(16);
    auto* name = new ElidedLabel(entry.name);
    followTheme(name, [name] {
        name->setFont(ThemeContext::instance().font(AppTextStyles::bodyLarge()));
        name->setColor(ThemeContext::instance().palette().textPrimary);
    });
    // The stretch gives the name the spare width, which pushes the badge and the role label to the
    // right edge.
    row->addWidget(name, 1);
    if (entry.isAgent) {
        row->addSpacing(8);
        row->addWidget(new AgentBadge(texts.agentKindGeneric()), 0, Qt::AlignVCenter);
    }
    const QString& role = entry.participant.role;
    // Compared with the raw role string; other values add no label and leave m_roleLabel empty.
    if (role == QLatin1String("owner") || role == QLatin1String("admin")) {
        const bool owner = role == QLatin1String("owner");
        m_roleLabel = owner ? texts.chatGroupRoleOwner() : texts.chatGroupRoleAdmin();
        auto* label = new QLabel(m_roleLabel);
        // The owner flag is captured by value, because the styling can run again after the
        // constructor has returned.
        followTheme(label, [label, owner] {
            label->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall().copyWith({.weight = 500})));
            QPalette colours = label->palette();
            const AppPalette& palette = ThemeContext::instance().palette();
            colours.setColor(QPalette::WindowText, owner ? palette.accent : palette.textSecondary);
            label->setPalette(colours);
        });
        row->addSpacing(8);
        row->addWidget(label, 0, Qt::AlignVCenter);
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* ink = new InkSurface(**container.read(schedulerProvider), content, {.onTap = [this] { activate(); }},
                               {.padding = QMargins(16, 12, 16, 12), .hover = InkHover::neutral}, this);
    ink->setAccessibleName(entry.name);
    ink->setAccessibleDescription(texts.contactsViewProfile());
    outer->addWidget(ink);
}

void GroupMemberListRow::activate() {
    // Calling an empty std::function would throw.
    if (m_onTap) m_onTap();
}

// ---- Page ------------------------------------------------------------------------------------

GroupMemberListPage::GroupMemberListPage(ProviderContainer& container, QString chatId, QWidget* parent)
    : ConsumerWidget(container, parent), m_chatId(std::move(chatId)), m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("groupMemberListPage"));
    fillWithPaletteRole(this, &AppPalette::canvas);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

QList<GroupMemberListRow*> GroupMemberListPage::rows() const {
    // A loading view or a message has no such children, so the result is empty then as well.
    return m_body ? m_body->findChildren<GroupMemberListRow*>() : QList<GroupMemberListRow*>();
}

QWidget* GroupMemberListPage::message() const {
    // A loading view has another name and gives null, as does a page that has not rendered yet.
    return m_body && m_body->objectName() == QLatin1String("member-list-message") ? m_body.data() : nullptr;
}

void GroupMemberListPage::render() {
    const AppLocalizations& texts = activeAppLocalizations();
    const AsyncValue<ConversationDetails> details = watch(conversationDetailsProvider(m_chatId));
    const std::shared_ptr<const ConversationDetails> data = details.valueOrNull();
    // Made once, and before the search field, whose position is worked out from the stack being
    // the last item.
    if (!m_stack) {
        m_stack = new QStackedLayout;
        m_column->addLayout(m_stack, 1);
    }
    if (!data) {
        // Stops applyQuery() from putting a list over the loading view or the error, and forces a
        // rebuild when data comes back, even if the entries are the same as before.
        m_listed = false;
        // An error is shown only when no load is running; during a retry the loading view takes
        // its place.
        QWidget* shown = details.hasError() && !details.isLoading()
                             ? static_cast<QWidget*>(memberListMessage(
                                   texts.chatLoadFailedWithError(humanError(details.error()))))
                             : new AppLoadingView(24);
        // Deleting the old body also takes it out of the stack, so the stack holds one page at a
        // time.
        delete m_body;
        m_body = shown;
        m_stack->addWidget(shown);
        m_stack->setCurrentWidget(shown);
        return;
    }
    // Counts all participants, whatever the search hides. It is kept in a member because data may
    // arrive before the first show, when there is no bar to set.
    m_title = texts.chatGroupMembersCount(data->participants.size());
    setGroupSheetTitle(container(), this, m_title);
    if (m_bar) m_bar->setTitle(m_title);

    // Created with the first data and then kept, so later renders don't lose the typed text. If
    // the stack is alone in the column, the count is 1 and the box goes in at index 0.
    if (!m_search) {
        m_search = new AppBarSearchField(texts.chatGroupMemberSearchHint(),
                                         [this](const QString& text) { applyQuery(text); });
        auto* searchBox = new QWidget;
        auto* searchLayout = new QVBoxLayout(searchBox);
        searchLayout->setContentsMargins(16, 16, 0, 16);
        searchLayout->addWidget(m_search);
        // Above the list, which is the last item of the column.
        m_column->insertWidget(m_column->count() - 1, searchBox);
    }

    QList<GroupMemberEntry> entries;
    for (const ConversationParticipant& participant : sortParticipantsByRole(data->participants)) {
        // Watched for each participant, so a name or avatar that arrives later renders the page
        // again. Until then the peer is null and the account name is empty.
        const std::shared_ptr<const SessionPeer> peer = watch(userPeerProvider(participant.userId)).valueOrNull();
        GroupMemberEntry entry{.participant = participant};
        entry.accountName = peer ? peer->nickname.trimmed() : QString();
        entry.name = effectiveGroupName(participant.groupNickname, entry.accountName);
        // Reached when there is neither a group nickname nor an account name. accountName stays
        // empty, so the search does not take the fallback for an account name.
        if (entry.name.isEmpty()) entry.name = texts.chatMentionUserFallback();
        entry.avatarUrl = peer ? peer->avatarUrl : QString();
        entry.isAgent = peer && peer->type == QLatin1String("agent");
        entry.gone = *watch(userGoneProvider(participant.userId));
        entries.append(std::move(entry));
    }
    // Unchanged entries keep the present widgets and with them the scroll position. The m_listed
    // test matters on the first run too: a group without participants equals the initial empty
    // m_entries, but its body must still be built.
    if (m_listed && entries == m_entries) return;
    m_entries = std::move(entries);
    rebuildList();
}

void GroupMemberListPage::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    if (m_chromePlaced) return;
    m_chromePlaced = true;
    // The title is still empty if no data has arrived; render() sets it on the bar later.
    m_bar = placeGroupPageChrome(container(), this, m_column, m_title);
}

void GroupMemberListPage::applyQuery(const QString& text) {
    const QString query = text.trimmed();
    // Compared after trimming, so going from "ann" to "ann " rebuilds nothing.
    if (query == m_query) return;
    m_query = query;
    // Without a list the query is only stored, and the rebuild that follows the data applies it.
    if (m_listed) rebuildList();
}

void GroupMemberListPage::rebuildList() {
    m_listed = true;
    m_shown.clear();
    for (const GroupMemberEntry& entry : m_entries) {
        // The account name is searched too: a member shown as "Boss" whose account is "Ann" is
        // found under either name.
        if (searchMatches(entry.name, m_query) ||
            (!entry.accountName.isEmpty() && searchMatches(entry.accountName, m_query)))
            m_shown.append(entry);
    }
    QWidget* shown = nullptr;
    if (m_shown.isEmpty()) {
        shown = memberListMessage(activeAppLocalizations().contactsNoMatch());
    } else {
        const auto [scroll, list, rows] = makeScrolledRows();
        for (int i = 0; i < m_shown.size(); ++i) {
            // Dividers go between rows only: three members give two.
            if (i > 0) rows->addWidget(new GroupListDivider(76, &AppPalette::surface));
            // The row keeps the id and not a reference into m_shown, which the next rebuild
            // clears.
            const QString userId = m_shown[i].participant.userId;
            rows->addWidget(new GroupMemberListRow(container(), m_shown[i], [this, userId] { openProfile(userId); }));
        }
        rows->addStretch(1);
        scroll->setWidget(list);
        shown = scroll;
    }
    delete m_body;
    m_body = shown;
    m_stack->addWidget(shown);
    m_stack->setCurrentWidget(shown);
}

void GroupMemberListPage::openProfile(const QString& userId) {
    const std::shared_ptr<UserProfilePageBuilder> builder = *container().read(userProfilePageBuilderProvider);
    // With no builder provided, a tap does nothing.
    if (!builder) return;
    fireAndForget(pushModalSubPage(container(), groupPageContext(this), builder->buildUserProfilePage(userId),
                                   activeAppLocalizations().profileModalTitle()),
                  QStringLiteral("group_member_list.profile"));
}

}  // namespace ostrel
