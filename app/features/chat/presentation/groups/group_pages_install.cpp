/*
 * Connects the group pages to the two builder providers, so code that opens a page needs only the
 * builder interface and not the page class. One class serves both interfaces, and each override
 * creates its own instance from the container of the ref it is given.
 */
#include "app/features/chat/presentation/groups/group_pages_install.h"

#include "app/features/chat/logic/conversation_detail_pages.h"
#include "app/features/chat/logic/create_group_page.h"
#include "app/features/chat/presentation/groups/create_group_page.h"
#include "app/features/chat/presentation/groups/group_info_page.h"
#include "app/framework/state/providers.h"

namespace ostrel {

namespace {

class GroupPagesBuilder final : public CreateGroupPageBuilder, public GroupInfoPageBuilder {
public:
    explicit GroupPagesBuilder(ProviderContainer& container) : m_container(container) {}

    // No parent is passed to the page here, so the caller has to take it over.
    QWidget* buildDesktopCreateGroupPage() override { return new CreateGroupPageDesktop(m_container); }
    QWidget* buildGroupInfoPage(const QString& chatId, const QString& title) override {
        return new GroupInfoPage(m_container, chatId, title);
    }

private:
    // Held by reference, so the container must outlive the builder.
    ProviderContainer& m_container;
};

}  // namespace

std::vector<Override> groupPageOverrides() {
    std::vector<Override> overrides;
    overrides.push_back(createGroupPageBuilderProvider.overrideWith(
        [](Ref& ref) -> std::shared_ptr<CreateGroupPageBuilder> { return std::make_shared<GroupPagesBuilder>(ref.container()); }));
    overrides.push_back(groupInfoPageBuilderProvider.overrideWith(
        [](Ref& ref) -> std::shared_ptr<GroupInfoPageBuilder> { return std::make_shared<GroupPagesBuilder>(ref.container()); }));
    return overrides;
}

}  // namespace ostrel
