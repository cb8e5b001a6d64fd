/*
 * Decides per group whether the announcement banner shows, from three watched sources handed to
 * groupAnnouncementBannerVisible. A dismissal travels from groupAnnouncementPrefsProvider through
 * the group's own revision to the visibility, so watchers of the banner need no separate signal.
 */
#include "app/core/services/prefs/group_announcement_banner_provider.h"

#include "app/core/services/prefs/group_announcement_prefs_notifier.h"
#include "app/features/chat/data/conversation_providers.h"

namespace ostrel {

const ProviderFamily<qint64, QString> dismissedAnnouncementRevisionProvider{
    QStringLiteral("dismissedAnnouncementRevisionProvider"), [](Ref& ref, const QString& groupId) {
        return ref.watch(groupAnnouncementPrefsProvider).state().value(groupId, 0);
    },
    ProviderOptions{.autoDispose = true}};

const ProviderFamily<bool, QString> groupAnnouncementBannerVisibleProvider{
    QStringLiteral("groupAnnouncementBannerVisibleProvider"), [](Ref& ref, const QString& groupId) {
        const AsyncValue<QList<GroupAnnouncement>> announcements = ref.watch(groupAnnouncementsProvider(groupId));
        const AsyncValue<ConversationDetails> details = ref.watch(conversationDetailsProvider(groupId));
        const qint64 dismissed = *ref.watch(dismissedAnnouncementRevisionProvider(groupId));
        const bool hasAnnouncements = announcements.hasValue() && !announcements.value().isEmpty();
        const qint64 revision = details.hasValue() ? details.value().announcementRevision : 0;
        // With revision 4 and 3 dismissed the banner shows; once 4 is dismissed, 4 > 4 is false
        // and it stays hidden until revision 5.
        return groupAnnouncementBannerVisible(hasAnnouncements, revision, dismissed);
    },
    ProviderOptions{.autoDispose = true}};

}  // namespace ostrel
