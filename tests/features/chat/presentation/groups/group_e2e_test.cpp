// Three people and one stand-in service: Alice creates a group with her two friends on the create
// page, renames it and changes its picture on the info page, posts an announcement that Bob's room
// banner shows, makes Bob an administrator and removes Carol, and Bob leaves from his own info page.
#include "app/core/network/api_client.h"
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/network/session_tokens.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/device/device_identity.h"
#include "app/core/services/platform/image_picker.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/core/widgets/image_crop_view.h"
#include "app/core/widgets/image_cropper_page.h"
#include "app/core/widgets/markdown/markdown_text_sheet.h"
#include "app/features/chat/data/group_repository.h"
#include "app/features/chat/presentation/groups/create_group_page.h"
#include "app/features/chat/presentation/groups/group_announcement_banner.h"
#include "app/features/chat/presentation/groups/group_announcement_page.h"
#include "app/features/chat/presentation/groups/group_info_member_grid.h"
#include "app/features/chat/presentation/groups/group_info_page.h"
#include "tests/features/chat/presentation/groups/group_page_harness.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QPainter>
#include <QTextEdit>
#include <QUrlQuery>

namespace ostrel::test {
namespace {

/// A photo with a square subject, as the system picker would hand it over.
struct PickedPicture {
    static PickedImage make() {
        QImage picture(640, 480, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        // The 320 pixel square is centred: 160 + 320 + 160 = 640 across and 80 + 320 + 80 = 480
        // down. The painter is a temporary, so it has finished with the picture before the
        // encoding below.
        QPainter(&picture).fillRect(160, 80, 320, 320, QColor(250, 200, 40));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        // The writer needs an open device. The encoded PNG lands in `bytes`, so the page receives
        // file contents to decode, not a ready image.
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "png").write(picture);
        return PickedImage{QStringLiteral("sunset.png"), bytes};
    }
};

/// A second person on the same service: their own tokens, client and pages.
class OtherMember {
public:
    // Builds the chain from the bottom up: folder, preferences, secret store, tokens, client, then
    // the container whose providers are overridden with these objects. Files go into a folder of
    // their own, so this person's tokens and device id do not mix with Alice's. Service and
    // scheduler are shared through `env`.
    OtherMember(RestTestEnv& env, const QString& userId, const QString& folder) {
        QDir().mkpath(env.roots.path() + folder);
        preferences = std::make_shared<Preferences>(env.roots.path() + folder + QStringLiteral("/preferences.json"), *env.scheduler);
        SecureStore::Options options;
        options.backend = SecretBackendKind::file;
        options.filePath = env.roots.path() + folder + QStringLiteral("/secrets.json");
        store = std::make_shared<SecureStore>(preferences, env.scheduler, options);
        tokens = std::make_shared<SessionTokens>(store);
        deviceIds = std::make_shared<PreferencesDeviceIdProvider>(preferences);
        client = std::make_shared<ApiClient>(ServiceEndpoints(env.service.baseUrl()), tokens, deviceIds, env.scheduler);
        env.run(tokens->load());
        // The store is loaded first and the token set afterwards, so that loading an empty store
        // cannot wipe it. The token is issued for this user, which is how the service tells the
        // two people apart.
        env.run(tokens->setAccessToken(env.service.accessToken(userId)));
        std::vector<Override> overrides;
        overrides.push_back(contextMenuServiceProvider.overrideWith([](Ref&) { return makeContextMenuService(); }));
        overrides.push_back(
            desktopModalSheetServiceProvider.overrideWith([](Ref&) { return makeDesktopModalSheetService(); }));
        overrides.push_back(
            desktopModalScopeLookupProvider.overrideWith([](Ref&) { return makeDesktopModalScopeLookup(); }));
        overrides.push_back(pageNavigatorProvider.overrideWith([](Ref&) { return makeOverlayPageNavigator(); }));
        // The same scheduler as Alice's side, so advancing fake time moves both people's timers
        // and requests together.
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(env.scheduler)));
        overrides.push_back(apiClientProvider.overrideWithValue(client));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        overrides.push_back(userFetcherOverride());
        // Without cache repositories for profiles and friends, these pages have no stored copies
        // to show in place of the service's answers.
        overrides.push_back(userProfileCacheRepositoryProvider.overrideWithValue(nullptr));
        overrides.push_back(friendsCacheRepositoryProvider.overrideWithValue(nullptr));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        setCurrentUserId(*container, userId);
        window = makeKitCanvas();
        anchor = new QLabel(QStringLiteral("Room"), window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(anchor);
        window->resize(720, 640);
        window->show();
    }
    ~OtherMember() {
        // The window goes before the container because the widgets in it were given a reference to
        // that container and may still use it while being destroyed.
        window.reset();
        container.reset();
    }

    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<SecureStore> store;
    std::shared_ptr<SessionTokens> tokens;
    std::shared_ptr<PreferencesDeviceIdProvider> deviceIds;
    std::shared_ptr<ApiClient> client;
    // Created by its initializer, so it already exists when the constructor body hands it to the
    // snack provider.
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> window;
    // Owned by the window, so it dangles once the window is gone. Sheets for this person are
    // opened from it.
    QLabel* anchor = nullptr;
};

class GroupEndToEnd : public GroupPageHarness {
protected:
    // Prepares the answer of the fake picker in advance, so tapping the avatar leads straight to
    // the cropper with this picture.
    GroupEndToEnd() { imagePicker->next = PickedPicture::make(); }

    // Searches from the end of the child list, so when several widgets of the type exist, the last
    // visible one wins. Returns null when none is visible, which lets the callers poll with it.
    template <typename W>
    W* visible(QWidget* root) {
        const QList<W*> found = root->findChildren<W*>();
        for (auto it = found.crbegin(); it != found.crend(); ++it)
            if ((*it)->isVisible()) return *it;
        return nullptr;
    }
    // Fetches the participants directly from the service with Alice's client, past the container,
    // so a cached copy in her pages cannot hide a missing change.
    QList<ConversationParticipant> members(const QString& chatId) {
        return env.run(fetchConversationDetails(env.client, chatId)).participants;
    }
};

TEST_F(GroupEndToEnd, three_people_run_a_group_from_creation_to_leaving) {
    // Alice creates the group with both friends, keeping the default name.
    auto* create = new CreateGroupPageDesktop(container);
    showInSheet(create, QStringLiteral("Create group"));
    ASSERT_TRUE(waitFor([create] { return create->picker() && create->picker()->shownIds().size() == 2; }));
    create->toggle(bob);
    create->toggle(carol);
    click(create->createButton());
    ASSERT_TRUE(waitFor([this] { return !router->pushed.isEmpty(); }));
    // Takes the id out of the location: for "/chat/cnv_x?name=y", the part before the question
    // mark is "/chat/cnv_x". Split at slashes it gives an empty section 0, "chat" as 1 and "cnv_x"
    // as 2.
    const QString chatId = router->pushed.last().section(QLatin1Char('?'), 0, 0).section(QLatin1Char('/'), 2);
    ASSERT_TRUE(chatId.startsWith(QStringLiteral("cnv_"))) << chatId.toStdString();
    EXPECT_EQ(members(chatId).size(), 3);

    // The info page: rename, then a new picture through the cropper.
    auto* info = new GroupInfoPage(container, chatId, QString());
    showInSheet(info, QStringLiteral("Group info"));
    ASSERT_TRUE(waitFor([info] { return info->shownDetails() && info->memberGrid(); }));
    info->renameGroup();
    frames(2);
    answerInput(QStringLiteral("Ridge runners"));
    // The title is read from the page's own details, so this passes only once the new name has
    // come back to the page.
    ASSERT_TRUE(waitFor([info] { return info->shownDetails()->title == "Ridge runners"; }));

    info->tapAvatar();
    ImageCropperPage* cropper = nullptr;
    ASSERT_TRUE(waitFor([&] {
        cropper = visible<ImageCropperPage>(window.get());
        // The cropper can be visible before its picture is there, and pressing Done is only
        // meaningful once there is something to crop.
        return cropper && cropper->cropView()->hasImage();
    }));
    saveSnapshot(*window, QStringLiteral("group_e2e_cropper_light_en"));
    click(cropper->doneButton());
    // The address of the picture and the end of the upload are both awaited, so the snack texts
    // are read after the whole operation and not halfway through.
    ASSERT_TRUE(waitFor([info] { return info->shownDetails()->avatarUrl.size() > 0 && !info->uploadingAvatar(); }));
    EXPECT_TRUE(snackTexts().contains(QStringLiteral("Group avatar updated")));
    EXPECT_FALSE(snackTexts().join(' ').contains(QStringLiteral("Couldn't")));

    // An announcement, posted through the editor.
    info->openAnnouncements();
    GroupAnnouncementPage* announcements = nullptr;
    ASSERT_TRUE(waitFor([&] {
        announcements = visible<GroupAnnouncementPage>(window.get());
        return announcements && announcements->addAction() && announcements->addAction()->isVisible();
    }));
    click(announcements->addAction());
    MarkdownTextSheet* editor = nullptr;
    ASSERT_TRUE(waitFor([&] {
        editor = visible<MarkdownTextSheet>(window.get());
        return editor != nullptr;
    }));
    editor->editor()->setPlainText(QStringLiteral("Trail closes at **6 pm**"));
    frames(1);
    editor->save();
    // The editor has to be gone for the page to be visible again, and the new card has to be
    // loaded. Only then is the announcement known to be stored for Bob to fetch.
    ASSERT_TRUE(waitFor([announcements] { return announcements->isVisible() && announcements->cards().size() == 1; }));

    // Bob's room shows it as a banner.
    OtherMember bobSide(env, bob, QStringLiteral("/bob"));
    // The banner uses Bob's container and window, so its text has to travel through the service.
    // Its two callbacks are left empty because this banner is only looked at.
    auto* banner = new GroupAnnouncementBanner(*bobSide.container, chatId, {}, {}, bobSide.window.get());
    bobSide.window->layout()->addWidget(banner);
    ASSERT_TRUE(waitFor([banner] { return banner->showing(); }));
    EXPECT_EQ(banner->shownText(), "Trail closes at 6 pm");

    // Alice makes Bob an administrator and removes Carol.
    GroupRepository groups(env.client);
    // The lambda captures nothing on purpose: its parameters are copied into the coroutine frame,
    // whereas captures would stay behind in the temporary lambda object. The repository is passed
    // as a pointer and outlives the call, being a local of the test.
    env.run([](GroupRepository* repository, QString chat, QString user) -> QCoro::Task<bool> {
        auto promoting = repository->setMemberRole(chat, user, QStringLiteral("admin"));
        co_await std::move(promoting);
        co_return true;
    }(&groups, chatId, bob));
    // Runs after the promotion has completed, so both changes are in place when Bob's details are
    // fetched again.
    env.run([](GroupRepository* repository, QString chat, QString user) -> QCoro::Task<bool> {
        auto removing = repository->removeMember(chat, user);
        co_await std::move(removing);
        co_return true;
    }(&groups, chatId, carol));

    // Bob sees himself as an administrator (the realtime layer would invalidate his copy), then
    // leaves.
    bobSide.container->invalidate(conversationDetailsProvider(chatId));
    auto* bobInfo = new GroupInfoPage(*bobSide.container, chatId, QString());
    // Shared between the capture of the modal's result and the wait at the end, so either side can
    // outlast the other.
    auto bobSheet = std::make_shared<detail::TaskOutcome<QVariant>>();
    detail::capture(pushAsModal(*bobSide.container, bobSide.anchor, bobInfo, QStringLiteral("Group info")), bobSheet);
    // Until the refetch arrives the page shows the cached details.
    ASSERT_TRUE(waitFor([bobInfo] {
        // The cached details still list three people, so a count of two marks the arrival of the
        // new copy. The same copy carries Bob's new role, which is checked next.
        return bobInfo->shownDetails() && bobInfo->memberGrid() && bobInfo->shownDetails()->participants.size() == 2;
    }));
    EXPECT_TRUE(bobInfo->gating().isAdmin);
    EXPECT_TRUE(bobInfo->memberGrid()->removeTile()) << "an administrator may remove members";
    EXPECT_FALSE(bobInfo->part(QStringLiteral("group-manage"))) << "management stays the owner's";
    EXPECT_EQ(bobInfo->shownDetails()->title, "Ridge runners");
    saveSnapshot(*bobSide.window, QStringLiteral("group_e2e_admin_info_light_en"));
    bobInfo->leaveGroup();
    frames(2);
    OverlayRoute* route = OverlayStack::of(bobSide.anchor)->top();
    // The dialog is looked for on top of Bob's overlay stack. An empty stack or other content both
    // give null and stop at the ASSERT, before the buttons are touched.
    auto* confirm = route ? qobject_cast<DialogFrame*>(route->content()) : nullptr;
    ASSERT_TRUE(confirm);
    // The second button is the one that confirms leaving. The sheet closing afterwards is the sign
    // that it went through.
    QTest::mouseClick(confirm->actions()->buttons()[1], Qt::LeftButton);
    ASSERT_TRUE(waitFor([bobSheet] { return bobSheet->done; }));

    QStringList left;
    for (const ConversationParticipant& member : members(chatId)) left << member.userId;
    // Carol was removed and Bob has left, so only the creator remains. The question is asked with
    // Alice's client, since she is still a member.
    EXPECT_EQ(left, QStringList{me});
}

}  // namespace
}  // namespace ostrel::test
