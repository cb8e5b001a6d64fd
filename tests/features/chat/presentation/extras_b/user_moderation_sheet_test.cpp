// Reporting or blocking a user against the stand-in service: the menu as it was at opening, the
// confirmation naming the user (by id when the name is blank), a cancelled block changing nothing,
// and a confirmed block reaching the service's list.
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/features/chat/presentation/moderation/user_moderation_sheet.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"
#include "service/accounts/dev_accounts.h"
#include "service/store/service_store.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Runs the sheet as Ann against an in-process service, with fakes for the stored blocks and the
// snacks. Tests compare two views of a block: blocked() reads the app's state and serviceBlocks()
// reads the service's own table.
class UserModerationSheetTest : public ::testing::Test {
protected:
    // The order matters: the accounts must exist before a token is made for Ann, and she must be
    // the current user before the block state is first read.
    void SetUp() override {
        // This setting is global, so TearDown puts it back for the tests that follow.
        motion::setReducedMotion(true);
        service::createDevUser(env.service.service(), QStringLiteral("Ann"), ann);
        service::createDevUser(env.service.service(), QStringLiteral("Bob"), bob);
        env.run(env.tokens->setAccessToken(env.service.accessToken(ann)));
        // The container shares the environment's scheduler, so moving the fake clock also moves
        // the app's timers.
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(env.scheduler)),
            apiClientProvider.overrideWithValue(env.client),
            appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)),
            userBlockPrefsStoreProvider.overrideWithValue(std::shared_ptr<UserBlockPrefs>(stored)),
        });
        setCurrentUserId(*container, ann);
        // Reading the provider here creates the block state early, and settle() lets its first
        // requests finish before a test opens a menu.
        container->read(userBlockPrefsProvider);
        settle();
        window = test::makeKitCanvas();
        page = new QLabel(QStringLiteral("Profile"), window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(page);
        window->resize(640, 560);
        window->show();
        // The Escape test sends its key to the application's focus widget, so this window has to
        // be the active one.
        QApplication::setActiveWindow(window.get());
        test::frames(2);
    }
    void TearDown() override {
        // The window goes first, because a sheet still open over the page was given a reference to
        // the container.
        window.reset();
        container.reset();
        motion::setReducedMotion(false);
    }

    /// A few slices of fake time for requests already on their way.
    void settle() {
        // Twenty slices of 20 ms make 400 ms of fake time. Events are processed after each slice
        // so that replies can arrive and start the next step.
        for (int i = 0; i < 20; ++i) {
            env.scheduler->advance(std::chrono::milliseconds(20));
            QCoreApplication::processEvents();
        }
    }
    // The sheet's task is not awaited, since the test itself has to make the choices that let it
    // go on.
    void open(const QString& userId, const QString& displayName) {
        fireAndForget(showUserModerationSheet(*container, page, userId, displayName), QStringLiteral("test sheet"));
        test::frames(2);
    }
    // Null when nothing is open over the page.
    OverlayRoute* top() { return OverlayStack::of(page)->top(); }
    QList<ContextMenuItem> menuItems() {
        QList<ContextMenuItem> items;
        if (!top()) return items;
        for (ContextMenuRow* row : top()->findChildren<ContextMenuRow*>()) items << row->item();
        return items;
    }
    // Clicks the entry with exactly this label. A missing menu or entry fails the test but only
    // leaves this helper, so the calling test still runs on.
    void choose(const QString& label) {
        ASSERT_TRUE(top());
        for (ContextMenuRow* row : top()->findChildren<ContextMenuRow*>()) {
            if (row->item().label == label) {
                QTest::mouseClick(row, Qt::LeftButton);
                test::frames(3);
                // Returns at once, because the click may close the menu and destroy the rows still
                // in the list.
                return;
            }
        }
        FAIL() << "no entry " << label.toStdString();
    }
    DialogFrame* dialog() { return top() ? qobject_cast<DialogFrame*>(top()->content()) : nullptr; }
    QStringList dialogTexts() {
        QStringList texts;
        if (dialog()) {
            for (QLabel* label : dialog()->findChildren<QLabel*>()) texts << label->text();
        }
        return texts;
    }
    // Button 0 cancels and button 1 confirms.
    void answer(bool confirm) {
        ASSERT_TRUE(dialog());
        QTest::mouseClick(dialog()->actions()->buttons()[confirm ? 1 : 0], Qt::LeftButton);
        test::frames(3);
    }
    // Reads the service's table directly, so it shows what really arrived and not what the app
    // assumes.
    QStringList serviceBlocks() {
        QStringList ids;
        for (const QVariantMap& row : env.service.service().store().query(
                 QStringLiteral("SELECT blocked_id FROM user_blocks WHERE user_id = ?"), {ann})) {
            ids << row.value(QStringLiteral("blocked_id")).toString();
        }
        return ids;
    }
    bool blocked(const QString& id) { return container->read(userBlockPrefsProvider).state().isBlocked(id); }

    test::RestTestEnv env;
    const QString ann = QStringLiteral("usr_ann");
    const QString bob = QStringLiteral("usr_bob");
    // The test keeps its own pointers to the fakes it hands to the container, so it can look into
    // them afterwards.
    std::shared_ptr<fakes::FakeUserBlockPrefs> stored = std::make_shared<fakes::FakeUserBlockPrefs>();
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> window;
    QLabel* page = nullptr;
};

// Opens the menu twice around a block made elsewhere: the first menu keeps "Block", and only the
// second offers "Unblock".
TEST_F(UserModerationSheetTest, the_menu_lists_the_reasons_and_the_block_state_at_opening) {
    open(bob, QStringLiteral("Bob"));
    QStringList labels;
    for (const ContextMenuItem& item : menuItems()) {
        // Dividers are skipped for the label list but still count in the indexes used on
        // menuItems() below.
        if (!item.divider) labels << item.label;
    }
    EXPECT_EQ(labels, (QStringList{"Report or block", "Sexual content or nudity", "Harassment or abuse",
                                   "Hate or discrimination", "Violence or threats", "Spam or scam", "Other", "Block"}));
    EXPECT_TRUE(menuItems().last().destructive);
    EXPECT_FALSE(menuItems()[2].destructive);

    // Blocking elsewhere while the menu is open leaves the offered entry as it was.
    env.run(container->read(userBlockPrefsProvider).setBlocked(bob, true));
    test::frames(2);
    EXPECT_EQ(menuItems().last().label, "Block");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    test::frames(2);
    // The first menu must be gone, otherwise the next checks could read its entries instead of the
    // new ones.
    ASSERT_EQ(top(), nullptr);

    open(bob, QStringLiteral("Bob"));
    EXPECT_EQ(menuItems().last().label, "Unblock");
    EXPECT_FALSE(menuItems().last().destructive);
    choose(QStringLiteral("Unblock"));
    // Unblocking asks for no confirmation. The wait covers both the state and the snack, as the
    // two need not change at the same moment.
    ASSERT_TRUE(env.waitFor([&] { return !blocked(bob) && !snacks->snacks.isEmpty(); }));
    EXPECT_EQ(snacks->snacks.last().message, "Unblocked");
}

// A name of three spaces counts as blank, so the title and the body text both fall back to the id.
TEST_F(UserModerationSheetTest, a_cancelled_block_changes_nothing_and_a_blank_name_reads_as_the_id) {
    open(bob, QStringLiteral("   "));
    choose(QStringLiteral("Block"));
    EXPECT_TRUE(dialogTexts().contains("Block usr_bob?")) << dialogTexts().join('|').toStdString();
    EXPECT_TRUE(dialogTexts().join('|').contains("moments from usr_bob,"));
    EXPECT_EQ(dialog()->actions()->buttons().last()->kind(), AppButtonKind::danger);
    answer(false);
    // Gives a request sent by mistake the time to arrive, so that the empty results below mean
    // something.
    settle();
    EXPECT_FALSE(blocked(bob));
    EXPECT_TRUE(snacks->snacks.isEmpty());
    EXPECT_TRUE(serviceBlocks().isEmpty());
}

// The spaces around " Bob " are trimmed for the question. After confirming, the test waits for the
// row in the service's table before it checks the app's state and the single snack.
TEST_F(UserModerationSheetTest, a_confirmed_block_reaches_the_service) {
    open(bob, QStringLiteral(" Bob "));
    choose(QStringLiteral("Block"));
    EXPECT_TRUE(dialogTexts().contains("Block Bob?"));
    answer(true);
    ASSERT_TRUE(env.waitFor([&] { return serviceBlocks() == QStringList{bob}; }));
    EXPECT_TRUE(blocked(bob));
    ASSERT_EQ(snacks->snacks.size(), 1);
    EXPECT_EQ(snacks->snacks[0].message, "Blocked");
    EXPECT_EQ(snacks->snacks[0].type, AppSnackType::success);
}

// Takes two pictures in each look, the open menu and the confirmation, and checks only that they
// were saved.
TEST_F(UserModerationSheetTest, gallery) {
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        // The window from SetUp or from the previous look is dropped first, so the new one is
        // built entirely under the current look. It takes the old page with it, so the page
        // pointer is set again below.
        window.reset();
        window = test::makeKitCanvas();
        page = new QLabel(window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(page);
        window->resize(560, 480);
        window->show();
        QApplication::setActiveWindow(window.get());
        test::frames(2);
        open(bob, QStringLiteral("Bob"));
        EXPECT_FALSE(test::saveSnapshot(*window, QStringLiteral("moderation_menu_") + QLatin1String(look.suffix)).isEmpty());
        // The label comes from the active localizations, so the entry is found in whichever
        // language is in use.
        choose(activeAppLocalizations().profileBlockUser());
        EXPECT_FALSE(test::saveSnapshot(*window, QStringLiteral("moderation_confirm_") + QLatin1String(look.suffix)).isEmpty());
        // Cancelling leaves Bob unblocked, so the next look finds "Block" in the menu again.
        answer(false);
    }
}

}  // namespace
}  // namespace ostrel
