#pragma once

// The group pages against the stand-in service over loopback: Ann (signed in) and a few other
// accounts, a container with the kit's real sheets on the client's fake time, snacks recorded,
// and a window the pages open in as sheets.
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/conversation_detail_pages.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/root_page_navigator.h"
#include "service/accounts/dev_accounts.h"
#include "service/conversations/conversation_store.h"
#include "service/social/friendship_store.h"
#include "service/store/service_store.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/features/chat/presentation/groups/group_page_overrides.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/sheet_host.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {

/// Stands in for the profile feature: a label naming the user, and the ids asked for.
class RecordingProfilePages final : public UserProfilePageBuilder {
public:
    QWidget* buildUserProfilePage(const QString& userId) override {
        opened.append(userId);
        return new QLabel(userId);
    }
    QStringList opened;
};

class GroupPagesTest : public ::testing::Test, protected SheetHost {
protected:
    void SetUp() override {
        motion::setReducedMotion(true);
        service::Service& s = env.service.service();
        service::createDevUser(s, QStringLiteral("Ann"), ann);
        service::createDevUser(s, QStringLiteral("Bob"), bob);
        service::createDevUser(s, QStringLiteral("Cleo"), cleo);
        service::createDevUser(s, QStringLiteral("Dora"), dora);
        env.run(env.tokens->setAccessToken(env.service.accessToken(ann)));
        std::vector<Override> overrides = groupPageOverrides(env.scheduler, env.client, snacks);
        for (Override& o : friendsOverrides()) overrides.push_back(std::move(o));
        overrides.push_back(
            userProfilePageBuilderProvider.overrideWithValue(std::shared_ptr<UserProfilePageBuilder>(profiles)));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        setCurrentUserId(*container, ann);
    }
    void TearDown() override {
        window.reset();
        container.reset();
        motion::setReducedMotion(false);
    }

    service::ConversationStore store() {
        return service::ConversationStore(env.service.service().store(), env.service.service().clock());
    }

    /// Opens `page` in a sheet titled `title` and lets it settle.
    template <typename Page>
    Page* openInSheet(Page* page, const QString& title) {
        openSheet(*container, page, title);
        settle();
        return page;
    }

    /// Lets requests and renders run until `done` holds.
    bool settleUntil(const std::function<bool()>& done) {
        const bool held = env.waitFor([&] {
            frames(1);
            return done();
        });
        frames(2);
        return held;
    }
    /// A few slices of time for what is already on its way.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            env.scheduler->advance(std::chrono::milliseconds(20));
            frames(1);
        }
    }

    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& snack : snacks->snacks) texts << snack.message;
        return texts;
    }

    /// The route on top of the window, or null.
    OverlayRoute* top() { return origin ? OverlayStack::of(origin)->top() : nullptr; }

    RestTestEnv env;
    const QString ann = QStringLiteral("usr_ann");
    const QString bob = QStringLiteral("usr_bob");
    const QString cleo = QStringLiteral("usr_cleo");
    const QString dora = QStringLiteral("usr_dora");
    std::shared_ptr<RecordingProfilePages> profiles = std::make_shared<RecordingProfilePages>();
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::unique_ptr<ProviderContainer> container;
    const AppLocalizations& texts = lookupAppLocalizations(u"en");
};

}  // namespace ostrel::test
