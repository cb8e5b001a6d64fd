/*
 * Connects the contacts pages with the features that open them, in both directions. Two small
 * builder classes let other features obtain a profile or add-friend page through an interface,
 * without naming the concrete widget. The remaining overrides hand out callbacks: three give the
 * contacts side the agent page, text forwarding and moderation, and one opens the avatar popover
 * from a moment card. Builders and callbacks hold the container's address without owning it, so
 * they must not be used once it is gone.
 */
#include "app/main/contacts_overrides.h"

#include "app/features/chat/logic/conversation_detail_pages.h"
#include "app/features/chat/logic/forward_operations.h"
#include "app/features/chat/presentation/chat_list_links.h"
#include "app/features/chat/presentation/moderation/user_moderation_sheet.h"
#include "app/features/contacts/logic/add_friend_page.h"
#include "app/features/contacts/presentation/avatar_popover.h"
#include "app/features/contacts/presentation/contacts_links.h"
#include "app/features/contacts/presentation/friend_request_pages.h"
#include "app/features/contacts/presentation/user_profile_page.h"
#include "app/features/moments/presentation/moment_card.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"

namespace ostrel {

namespace {

// Makes profile pages for callers that know only the interface. A call builds a new page and keeps
// no pointer to it, so the caller takes the widget over, for example by handing it to a modal.
class ContactsProfilePageBuilder final : public UserProfilePageBuilder {
public:
    explicit ContactsProfilePageBuilder(ProviderContainer* container) : m_container(container) {}
    QWidget* buildUserProfilePage(const QString& userId) override { return new UserProfilePage(*m_container, userId); }

private:
    ProviderContainer* m_container;
};

// The same arrangement for the add-friend page: a new widget per call, left to the caller to place
// and own.
class ContactsAddFriendPageBuilder final : public AddFriendPageBuilder {
public:
    explicit ContactsAddFriendPageBuilder(ProviderContainer* container) : m_container(container) {}
    QWidget* buildDesktopAddFriendPage() override { return new AddFriendPageDesktop(*m_container); }

private:
    ProviderContainer* m_container;
};

}  // namespace

std::vector<Override> contactsPageOverrides() {
    std::vector<Override> overrides;
    // The return type is spelled out because the lambda would otherwise deduce a shared_ptr to the
    // concrete builder instead of the interface.
    overrides.push_back(userProfilePageBuilderProvider.overrideWith([](Ref& ref) -> std::shared_ptr<UserProfilePageBuilder> {
        return std::make_shared<ContactsProfilePageBuilder>(&ref.container());
    }));
    overrides.push_back(addFriendPageBuilderProvider.overrideWith([](Ref& ref) -> std::shared_ptr<AddFriendPageBuilder> {
        return std::make_shared<ContactsAddFriendPageBuilder>(&ref.container());
    }));
    overrides.push_back(contactsRegisterAgentOpenerProvider.overrideWith([](Ref& ref) {
        // Watched, not just read, so that a change of the create-agent opener rebuilds this one.
        // An empty opener gives a default-constructed ContactsPageOpener, not a wrapper around
        // something that cannot be called.
        const ChatListPageOpener open = *ref.watch(createAgentPageOpenerProvider);
        return open ? ContactsPageOpener(open) : ContactsPageOpener();
    }));
    overrides.push_back(contactTextForwarderProvider.overrideWith([](Ref& ref) {
        // The callback runs long after this factory has returned, so it captures the container and
        // not the Ref.
        ProviderContainer* container = &ref.container();
        return ContactTextForwarder([container](PageContext page, QString text) {
            return forwardText(std::move(page), container, std::move(text));
        });
    }));
    overrides.push_back(contactModerationOpenerProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return ContactModerationOpener([container](QWidget* context, QString userId, QString displayName) {
            return showUserModerationSheet(*container, context, std::move(userId), std::move(displayName));
        });
    }));
    overrides.push_back(momentAvatarTapProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return MomentAvatarTap([container](QWidget* context, QPoint globalPosition, const QString& authorId) {
            // A card can still deliver a tap while the application is closing; the popover needs a
            // live container, so the tap is dropped then.
            if (container->isDisposed()) return;
            fireAndForget(showAvatarPopover(*container, context, globalPosition, authorId),
                          QStringLiteral("moment avatar popover"));
        });
    }));
    return overrides;
}

}  // namespace ostrel
