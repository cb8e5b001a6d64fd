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
#include "tests/core/widgets/kit_looks.h"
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

class GroupPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        motion::setReducedMotion(true);
        service::Service& s = env.service.service();
        service::createDevUser(s, QStringLiteral("Ann"), ann);
        service::createDevUser(s, QStringLiteral("Bob"), bob);
        service::createDevUser(s, QStringLiteral("Cleo"), cleo);
        service::createDevUser(s, QStringLiteral("Dora"), dora);
        env.run(env.tokens->setAccessToken(env.service.accessToken(ann)));
        // The kit's real sheets and navigation; snacks are recorded instead of shown.
        std::vector<Override> overrides;
        overrides.push_back(contextMenuServiceProvider.overrideWith([](Ref&) { return makeContextMenuService(); }));
        overrides.push_back(
            desktopModalSheetServiceProvider.overrideWith([](Ref&) { return makeDesktopModalSheetService(); }));
        overrides.push_back(
            desktopModalScopeLookupProvider.overrideWith([](Ref&) { return makeDesktopModalScopeLookup(); }));
        overrides.push_back(pageNavigatorProvider.overrideWith([](Ref&) { return makeOverlayPageNavigator(); }));
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(env.scheduler)));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        overrides.push_back(apiClientProvider.overrideWithValue(env.client));
        overrides.push_back(userFetcherOverride());
        overrides.push_back(userProfileCacheRepositoryProvider.overrideWithValue(nullptr));
        overrides.push_back(friendsCacheRepositoryProvider.overrideWithValue(nullptr));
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

    /// A shown window whose page the sheets open over.
    void showWindow(QSize size = {720, 680}) {
        window = makeKitCanvas();
        origin = new QLabel(window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(origin);
        window->resize(size);
        window->show();
        QApplication::setActiveWindow(window.get());
        frames(1);
    }

    /// Opens `page` in a sheet titled `title` and lets it settle.
    template <typename Page>
    Page* openInSheet(Page* page, const QString& title) {
        if (!window) showWindow();
        sheet = std::make_unique<QCoro::Task<QVariant>>(pushAsModal(*container, origin, page, title));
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
    std::unique_ptr<QWidget> window;
    QLabel* origin = nullptr;
    std::unique_ptr<QCoro::Task<QVariant>> sheet;
    const AppLocalizations& texts = lookupAppLocalizations(u"en");
};

}  // namespace ostrel::test
