// The conversation launcher against state: where the popover opens, which tiles a conversation
// gets and how they lay out, what a picked tile opens (once the popover is gone), the agent
// console's token, the apps mark against golden images, and screenshots of the popover.
// OSTREL_WRITE_GOLDEN=1 rewrites the goldens.
#include "app/core/network/session_tokens.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/services/glimlet/glimlet_identity_providers.h"
#include "app/core/services/prefs/group_announcement_prefs_notifier.h"
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/providers/agent_page_openers.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/presentation/groups/group_announcement_page.h"
#include "app/features/chat/presentation/launcher/conversation_apps_mark.h"
#include "app/features/chat/presentation/launcher/conversation_launcher.h"
#include "app/features/chat/presentation/launcher/conversation_launcher_entry.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/features/chat/presentation/wallpaper/chat_wallpaper_page.h"
#include "app/features/viewer/logic/tessly_agent_page.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/widgets/ink_response.h"
#include "tests/features/chat/presentation/extras_a/extras_a_fixture.h"
#include "tests/support/fakes/fake_platform_services.h"

#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <cmath>

namespace ostrel::test {
namespace {

using Action = ConversationLauncherAction;

// SetUp signs this id in, so a profile whose ownerId equals it counts as the user's own agent and
// a chat with this id as peer is the self chat. The expected tiles depend on that: an agent owned
// by usr_me gets the manage tile, the one owned by usr_bea doesn't.
const QString kLauncherSelf = QStringLiteral("usr_me");
const QString kLauncherChat = QStringLiteral("cnv_1");

// The expected corners encode the rule: the box's right edge sits on the anchor's x and its top 8
// below it, at least 16 from the left, right and bottom edges and 24 from the top. For an anchor
// at (1000, 60) and a 300 wide box that gives 1000 - 300 = 700 and 60 + 8 = 68.
TEST(ConversationLauncherPlacement, the_box_hangs_under_the_anchor_and_stays_clear_of_the_edges) {
    struct Case {
        const char* name;
        QSizeF screen;
        QSizeF box;
        QPointF anchor;
        QPointF topLeft;
    };
    // The limits show in the numbers. Anchor x 1195 would put the left at 895, so it is pulled
    // back to 1200 - 16 - 300 = 884. Anchor y 576 still fits below, since 584 + 200 = 784 is
    // exactly 800 - 16. Anchor y 700 doesn't fit, so the box ends 8 above the anchor, at 700 - 8 -
    // 200 = 492.
    const Case cases[] = {
        {"right edge under the anchor, 8 below", {1200, 800}, {300, 200}, {1000, 60}, {700, 68}},
        {"anchor near the right edge", {1200, 800}, {300, 200}, {1195, 60}, {884, 68}},
        {"anchor near the left edge", {1200, 800}, {300, 200}, {200, 60}, {16, 68}},
        {"no room below: opens upwards", {1200, 800}, {300, 200}, {600, 700}, {300, 492}},
        {"exactly room below", {1200, 800}, {300, 200}, {600, 576}, {300, 584}},
        {"upwards but not above 24 from the top", {1200, 300}, {300, 250}, {600, 200}, {300, 24}},
        {"taller than the screen allows: the top wins", {1200, 260}, {300, 250}, {600, 40}, {300, 24}},
    };
    for (const Case& c : cases) {
        const QRectF placed = placeConversationLauncher(c.screen, c.box, c.anchor);
        EXPECT_EQ(placed.topLeft(), c.topLeft) << c.name;
        // The size must come back unchanged in every case, even where the box can't fit between
        // the margins. Placement only moves the box; limiting its size is left to
        // conversationLauncherMaxBox.
        EXPECT_EQ(placed.size(), c.box) << c.name;
    }
    // The height allowed is the screen's less the margins of 24 above and 16 below: 800 - 40 =
    // 760. A screen 30 high would give -10, which has to be clamped to 0 rather than reach the
    // layout as a negative size.
    EXPECT_EQ(conversationLauncherMaxBox({1200, 800}), QSizeF(320, 760));
    EXPECT_EQ(conversationLauncherMaxBox({1200, 30}), QSizeF(320, 0));
}

/// A signed JWT-shaped token whose claims say when it was issued and when it runs out.
QString launcherToken(qint64 iat, qint64 exp) {
    // JWT segments use the URL-safe base64 alphabet without trailing padding, so both options are
    // needed for a reader that follows the format.
    constexpr auto url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    const QByteArray header = QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(url);
    const QByteArray claims = QByteArray::fromStdString(Json{{"iat", iat}, {"exp", exp}}.dump()).toBase64(url);
    // The last segment is the same constant for every token, so two tokens from this helper differ
    // only by their iat and exp claims. Both are seconds, not milliseconds.
    return QString::fromLatin1(header + '.' + claims + '.' + QByteArray("c2ln"));
}

// The name doubles as the id, so two apps made with the same name also share an id. Give the apps
// of one agent different names unless the clash is wanted.
GlimletApp launcherApp(const QString& name, const QString& url) {
    return GlimletApp{JsonValue(Json{{"id", name.toStdString()}, {"name", name}, {"url", url}, {"icon_url", ""}})};
}

// Stands in for the page that manages an agent: it notes which profile it was asked to open and
// finishes at once, without showing a window that a test would then have to close.
class RecordingManageOpener final : public AgentManageOpener {
public:
    QCoro::Task<bool> openForProfile(PageContext, UserProfile profile) override {
        opened.append(profile.id);
        co_return false;
    }
    QStringList opened;
};

// Takes the place of the system's URL opener, so no browser starts during the tests. It reports
// success, and the URLs it was given can be compared in order.
class RecordingLinkOpener final : public SystemUrlOpener {
public:
    bool openUrl(const QUrl& url) override {
        opened.append(url.toString());
        return true;
    }
    QStringList opened;
};

// Runs the launcher against providers that answer from this fixture's fields. A test fills
// profiles, apps, groupAgents and the rest first, then builds a bare grid with grid() or opens the
// whole popover with openLauncher() and clicks with tap(). Answers are computed when a provider is
// built, so a field changed after that needs an invalidate on the container to be seen.
class ConversationLauncherTest : public ExtrasFixture {
protected:
    // Two kinds of override are mixed here. Those with a lambda read the fixture's field when the
    // provider is built, so a test may set the field later. Those with overrideWithValue copy the
    // pointer now, so files and links must exist already, which their member initializers ensure,
    // and assigning a new object to them afterwards has no effect on the container.
    std::vector<Override> extraOverrides() override {
        std::vector<Override> overrides;
        overrides.push_back(userProfileProvider.overrideWith([this](Ref, QString id) -> QCoro::Task<UserProfile> {
            // An id that no test registered fails the way an unknown user would. The "an unknown
            // peer" case relies on it: the launcher must still offer the tiles of a plain person
            // when the profile can't be loaded.
            if (!profiles.contains(id)) throw AppException(QStringLiteral("unknown user"));
            co_return profiles.value(id);
        }));
        overrides.push_back(agentGlimletProvider.overrideWith(
            [this](Ref, QString agentId) -> QCoro::Task<QList<GlimletApp>> { co_return apps.value(agentId); }));
        overrides.push_back(agentGroupSettingsProvider.overrideWith(
            [this](Ref, QString chatId) -> QCoro::Task<QList<OwnerAgentSettings>> { co_return groupAgents.value(chatId); }));
        overrides.push_back(conversationDetailsProvider.overrideWith([this](Ref, QString id) -> QCoro::Task<ConversationDetails> {
            ConversationDetails details;
            details.id = id;
            details.announcementRevision = announcementRevision;
            co_return details;
        }));
        overrides.push_back(groupAnnouncementsProvider.overrideWith(
            [](Ref, QString) -> QCoro::Task<QList<GroupAnnouncement>> { co_return QList<GroupAnnouncement>(); }));
        // The apps' pages say nothing about themselves, and their icons cannot be fetched.
        overrides.push_back(glimletIdentityFetchProvider.overrideWith(
            [](Ref, QString) -> QCoro::Task<GlimletIdentity> { co_return GlimletIdentity{}; }));
        overrides.push_back(fileCacheProvider.overrideWithValue(std::shared_ptr<FileCache>(files)));
        overrides.push_back(systemUrlOpenerProvider.overrideWithValue(std::shared_ptr<SystemUrlOpener>(links)));
        overrides.push_back(agentManageOpenerProvider.overrideWith([this](Ref&) { return manageOpener; }));
        overrides.push_back(tesslyAgentPageProvider.overrideWith([this](Ref&) { return consoleFactory; }));
        overrides.push_back(sessionTokensProvider.overrideWith([this](Ref&) { return tokens; }));
        return overrides;
    }
    // The base SetUp has to come first: it provides the container, and makeTokens uses the prefs,
    // scheduler and roots of the base. Until the last line has run, tokens is null, so nothing may
    // read sessionTokensProvider before that.
    void SetUp() override {
        ExtrasFixture::SetUp();
        setCurrentUserId(*container, kLauncherSelf);
        tokens = makeTokens();
    }

    // Each call builds a new store over the same secrets.json under the fixture's root, so a token
    // written through an earlier store can still be found by a later one. A test that wants no
    // token has to remove it, not merely make new tokens. The file backend is chosen explicitly to
    // stay off the system's own secret store.
    std::shared_ptr<SessionTokens> makeTokens() {
        SecureStore::Options options;
        options.backend = SecretBackendKind::file;
        options.filePath = roots.path() + QStringLiteral("/secrets.json");
        return std::make_shared<SessionTokens>(std::make_shared<SecureStore>(prefs, scheduler, options));
    }

    // The reference points into the hash, and a later insert may move the entries. Use it right
    // away and don't hold on to it across another person() or agent() call.
    UserProfile& person(const QString& id, const QString& name) {
        UserProfile profile;
        profile.id = id;
        profile.nickname = name;
        profiles.insert(id, profile);
        return profiles[id];
    }
    // Builds on person() and edits the stored profile in place. Three different ids meet here: id
    // is the user id the chat has as its peer, agentId is the key under which the apps are looked
    // up, and external is what the console page is opened with. Leaving external empty means no
    // console tile.
    UserProfile& agent(const QString& id, const QString& name, const QString& owner, const QString& agentId = {},
                       const QString& external = {}) {
        UserProfile& profile = person(id, name);
        profile.type = QStringLiteral("agent");
        profile.ownerId = owner;
        profile.agentId = agentId;
        profile.thirdPartyAgentId = external;
        return profile;
    }

    /// The grid as the popover builds it, with its providers settled.
    ConversationLauncherGrid* grid(const QString& peer, bool isGroup, bool selfChat, bool showSearch = false,
                                   const QString& chat = kLauncherChat) {
        ConversationLauncherGridArgs args;
        args.peerId = peer;
        args.chatId = chat;
        args.isGroup = isGroup;
        args.selfChat = selfChat;
        args.tileColor = Qt::lightGray;
        args.showSearch = showSearch;
        // The grids are held by pointer so that the raw pointer handed to the test stays valid
        // when the vector grows. They live until the fixture goes, so one test can build several
        // and compare them.
        grids.push_back(std::make_unique<ConversationLauncherGrid>(*container, args, 320));
        grids.back()->show();
        settle();
        return grids.back().get();
    }
    // App tiles carry no action and are left out, which is why the tests get the number of apps by
    // subtracting the actions from all entries.
    static QList<Action> actionsOf(const ConversationLauncherGrid& grid) {
        QList<Action> actions;
        for (const ConversationLauncherGrid::Entry& entry : grid.entries())
            if (entry.action) actions << *entry.action;
        return actions;
    }
    static QStringList labelsOf(const ConversationLauncherGrid& grid) {
        QStringList labels;
        for (const ConversationLauncherGrid::Entry& entry : grid.entries()) {
            // An entry's widget is one of two kinds. What isn't an action tile is taken to be an
            // app tile without a check, so a third kind of entry would need its own branch here
            // before the cast.
            if (auto* tile = qobject_cast<ConversationLauncherTile*>(entry.widget)) labels << tile->label();
            else labels << static_cast<ConversationLauncherAppTile*>(entry.widget)->tile()->label();
        }
        return labels;
    }

    /// Opens the launcher under a point near the window's top right, as the room does.
    void openLauncher(ConversationLauncherArgs args) {
        if (!window) showWindow({900, 680});
        args.onClosed = [this] {
            // The callback also records whether one of the pages is already in the window at this
            // moment. That is how a test can tell the order: the flag must stay false if the
            // popover reports its closing before the picked page opens.
            ++closedCount;
            sheetOpenAtClose = window->findChild<ChatWallpaperPage*>() != nullptr ||
                               window->findChild<GroupAnnouncementPage*>() != nullptr;
        };
        const QPointF anchor = QPointF(window->mapToGlobal(QPoint(860, 50)));
        launching = std::make_unique<QCoro::Task<void>>(openConversationLauncher(*container, origin, anchor, std::move(args)));
        settle();
    }
    ConversationLauncherGrid* shownGrid() { return window->findChild<ConversationLauncherGrid*>(); }
    // Clicks through the tile's InkResponse, the child that takes the mouse, and settles
    // afterwards. A failed assertion in here returns only from this helper and the calling test
    // goes on, so later failures in the same test may just follow from a tile that wasn't there.
    void tap(Action action) {
        ConversationLauncherGrid* shown = shownGrid();
        ASSERT_NE(shown, nullptr);
        for (const ConversationLauncherGrid::Entry& entry : shown->entries()) {
            // App tiles hold an empty optional, which compares unequal to every action, so they
            // are passed over without a check of their own.
            if (entry.action != action) continue;
            QWidget* target = entry.widget->findChild<InkResponse*>();
            QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
            settle();
            return;
        }
        FAIL() << "no tile for action " << int(action);
    }
    ConversationLauncherArgs direct(const QString& peer) {
        ConversationLauncherArgs args;
        args.chatId = kLauncherChat;
        args.peerId = peer;
        args.name = QStringLiteral("Chat");
        return args;
    }

    QHash<QString, UserProfile> profiles;
    QHash<QString, QList<GlimletApp>> apps;
    QHash<QString, QList<OwnerAgentSettings>> groupAgents;
    // Reported by the conversation details. Set it before the details are first read, because the
    // provider keeps the value it was built with.
    qint64 announcementRevision = 0;
    std::shared_ptr<fakes::FakeFileCache> files = std::make_shared<fakes::FakeFileCache>();
    std::shared_ptr<RecordingLinkOpener> links = std::make_shared<RecordingLinkOpener>();
    // Null until a test installs one, which is the state in which the manage page isn't available.
    // consoleFactory below starts out empty in the same way.
    std::shared_ptr<AgentManageOpener> manageOpener;
    TesslyAgentPageFactory consoleFactory;
    std::shared_ptr<SessionTokens> tokens;
    std::vector<std::unique_ptr<ConversationLauncherGrid>> grids;
    std::unique_ptr<QCoro::Task<void>> launching;
    // Adds up over all launches of a test, as openLauncher doesn't reset it. A test that opens the
    // launcher in a loop has to set it back to 0 itself.
    int closedCount = 0;
    bool sheetOpenAtClose = false;
};

// The tiles follow from who the peer is, and the layout follows from their number: one row up to
// four tiles, four columns beyond that. Five tiles make 2 rows; four actions and nine apps make 13
// tiles and so 4 rows, which is more than the two that show whole.
TEST_F(ConversationLauncherTest, each_conversation_gets_its_tiles_in_order_and_columns) {
    person(QStringLiteral("usr_bea"), QStringLiteral("Bea"));
    person(kLauncherSelf, QStringLiteral("Me"));
    agent(QStringLiteral("usr_other_bot"), QStringLiteral("Helper"), QStringLiteral("usr_bea"), QStringLiteral("agt_h"),
          QStringLiteral("ext_h"));
    agent(QStringLiteral("usr_my_bot"), QStringLiteral("Scribe"), kLauncherSelf, QStringLiteral("agt_s"));
    QList<GlimletApp> nine;
    for (int i = 1; i <= 9; ++i)
        nine << launcherApp(QStringLiteral("App %1").arg(i), QStringLiteral("https://a%1.example.org/").arg(i));
    apps.insert(QStringLiteral("agt_s"), nine);
    // Another owner's agent lists apps too; they are not offered in its chat.
    apps.insert(QStringLiteral("agt_h"), nine);
    OwnerAgentSettings member;
    member.agentId = QStringLiteral("agt_x");
    // Only this group has an agent among its members. grp_plain has no entry, so its lookup gives
    // an empty list and the group agents tile must be missing.
    groupAgents.insert(QStringLiteral("grp_agents"), {member});

    struct Case {
        const char* name;
        QString peer;
        bool isGroup;
        bool selfChat;
        bool showSearch;
        QString chat;
        QList<Action> actions;
        int apps;
        int columns;
        int rows;
        bool scrolls;
    };
    const Case cases[] = {
        {"self chat", kLauncherSelf, false, true, false, kLauncherChat, {Action::files, Action::chatWallpaper}, 0, 2, 1, false},
        {"a person", QStringLiteral("usr_bea"), false, false, false, kLauncherChat,
         {Action::profile, Action::files, Action::chatWallpaper}, 0, 3, 1, false},
        {"a person, with search", QStringLiteral("usr_bea"), false, false, true, kLauncherChat,
         {Action::profile, Action::search, Action::files, Action::chatWallpaper}, 0, 4, 1, false},
        {"a group without agents", {}, true, false, false, QStringLiteral("grp_plain"),
         {Action::profile, Action::groupAnnouncement, Action::files, Action::chatWallpaper}, 0, 4, 1, false},
        {"a group with agents", {}, true, false, false, QStringLiteral("grp_agents"),
         {Action::profile, Action::groupAnnouncement, Action::groupAgents, Action::files, Action::chatWallpaper}, 0, 4, 2,
         false},
        {"another owner's agent with a console", QStringLiteral("usr_other_bot"), false, false, false, kLauncherChat,
         {Action::profile, Action::files, Action::chatWallpaper, Action::tesslyConsole}, 0, 4, 1, false},
        {"one's own agent with nine apps", QStringLiteral("usr_my_bot"), false, false, false, kLauncherChat,
         {Action::profile, Action::manage, Action::files, Action::chatWallpaper}, 9, 4, 4, true},
        {"an unknown peer", QStringLiteral("usr_gone"), false, false, false, kLauncherChat,
         {Action::profile, Action::files, Action::chatWallpaper}, 0, 3, 1, false},
    };
    for (const Case& c : cases) {
        ConversationLauncherGrid* shown = grid(c.peer, c.isGroup, c.selfChat, c.showSearch, c.chat);
        EXPECT_EQ(actionsOf(*shown), c.actions) << c.name;
        // For the other owner's agent this is the check that matters: nine apps are registered
        // under agt_h, yet the count has to be 0.
        EXPECT_EQ(shown->entries().size() - c.actions.size(), c.apps) << c.name;
        EXPECT_EQ(shown->columns(), c.columns) << c.name;
        EXPECT_EQ(shown->rows(), c.rows) << c.name;
        EXPECT_EQ(shown->scrolls(), c.scrolls) << c.name;
        // Every tile of a row lies on one line: as many tiles share the first tile's top as there are columns.
        const int firstTop = shown->entries().first().widget->y();
        const auto onFirstRow = std::count_if(shown->entries().begin(), shown->entries().end(),
                                              [firstTop](const auto& e) { return e.widget->y() == firstTop; });
        EXPECT_EQ(onFirstRow, c.columns) << c.name;
    }

    // Up to two rows show whole; more scroll within two and a half rows.
    ConversationLauncherGrid* mine = grid(QStringLiteral("usr_my_bot"), false, false);
    ASSERT_NE(mine->scrollArea(), nullptr);
    // One row takes the label's line plus 64, here 17.94 + 64 = 81.94. Two and a half rows and 32
    // more give 236.85, rounded up to 237. Rounding down would cut a fraction of a pixel off the
    // visible part.
    const qreal line = 13 * 1.38;
    EXPECT_EQ(mine->scrollArea()->height(), int(std::ceil((line + 64) * 2.5 + 32)));
    EXPECT_GT(mine->scrollArea()->widget()->height(), mine->scrollArea()->height());
    EXPECT_LE(mine->sizeHint().width(), 320);
    // Apps come after all the actions, in the order the agent lists them. Other tests build on
    // this: mid(4) skips the actions and entries().last() is an app.
    EXPECT_EQ(labelsOf(*mine).mid(0, 5),
              (QStringList{texts.profileModalTitle(), texts.conversationLauncherManage(), texts.downloadsTitle(),
                           texts.chatWallpaperTitle(), QStringLiteral("App 1")}));
    // A group with agents: stretched tiles fill the 320 box less the padding.
    ConversationLauncherGrid* group = grid({}, true, false, false, QStringLiteral("grp_agents"));
    // With the numbers put in, (320 - 40 - 56) / 3 = 74.67, and less 12 that leaves 62.67 for a
    // tile. The width is fractional, hence EXPECT_NEAR, and the grid as a whole may end up to 4
    // short of the 320.
    EXPECT_NEAR(group->tileWidth(), (320 - 2 * 20 - 56) / 3.0 - 12, 0.01);
    EXPECT_LE(group->sizeHint().width(), 320);
    EXPECT_GE(group->sizeHint().width(), 316);
}

// A name that merely repeats the host of the app's URL tells the user nothing, so it is treated
// like an empty one and gets the generic label. A name stays as it is when the URL can't be
// parsed, as there is no host to compare it with.
TEST_F(ConversationLauncherTest, an_app_named_only_by_its_host_reads_App) {
    agent(QStringLiteral("usr_my_bot"), QStringLiteral("Scribe"), kLauncherSelf, QStringLiteral("agt_s"));
    apps.insert(QStringLiteral("agt_s"),
                {launcherApp(QStringLiteral("Notes"), QStringLiteral("https://notes.example.org/")),
                 launcherApp(QStringLiteral("notes.example.org"), QStringLiteral("https://notes.example.org/x")),
                 launcherApp(QString(), QStringLiteral("https://plain.example.org/")),
                 launcherApp(QStringLiteral("Broken"), QStringLiteral("not a url"))});
    ConversationLauncherGrid* shown = grid(QStringLiteral("usr_my_bot"), false, false);
    // The first four labels belong to the actions of one's own agent: profile, manage, files and
    // wallpaper.
    EXPECT_EQ(labelsOf(*shown).mid(4), (QStringList{QStringLiteral("Notes"), texts.chatAppButtonUnnamed(),
                                                    texts.chatAppButtonUnnamed(), QStringLiteral("Broken")}));
}

// Each way of leaving the popover goes through the same checks: the callback has run exactly once,
// no page was open by then, and the launcher's task has ended. Only the picked tile may leave a
// page behind.
TEST_F(ConversationLauncherTest, on_closed_runs_once_before_the_picked_page_and_a_dismissal_opens_nothing) {
    person(QStringLiteral("usr_bea"), QStringLiteral("Bea"));
    struct Case {
        const char* name;
        std::function<void()> act;
        bool staysOpen;
        bool opensWallpaper;
    };
    const Case cases[] = {
        {"the background tile", [this] { tap(Action::chatWallpaper); }, false, true},
        {"Escape", [this] { QTest::keyClick(top(), Qt::Key_Escape); }, false, false},
        {"a click outside the box",
         [this] { QTest::mouseClick(top(), Qt::LeftButton, {}, QPoint(40, 600)); }, false,
         false},
        // Clicks on the box itself, between its tiles, never close it.
        {"a click on the box between tiles",
         [this] {
             QWidget* box = window->findChild<QWidget*>(QStringLiteral("conversationLauncherBox"));
             QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, 36));
         },
         true, false},
    };
    for (const Case& c : cases) {
        closedCount = 0;
        openLauncher(direct(QStringLiteral("usr_bea")));
        ASSERT_NE(shownGrid(), nullptr) << c.name;
        c.act();
        settle();
        // The popover is still up in this case, so it is checked first and then closed with
        // Escape. After that the common checks below hold for it too, with a closedCount of 1 that
        // comes from the Escape and not from the click.
        if (c.staysOpen) {
            EXPECT_NE(shownGrid(), nullptr) << c.name;
            EXPECT_EQ(closedCount, 0) << c.name;
            QTest::keyClick(top(), Qt::Key_Escape);
            settle();
        }
        EXPECT_EQ(closedCount, 1) << c.name;
        EXPECT_FALSE(sheetOpenAtClose) << c.name;
        EXPECT_EQ(shownGrid(), nullptr) << c.name;
        auto* page = window->findChild<ChatWallpaperPage*>();
        EXPECT_EQ(page != nullptr, c.opensWallpaper) << c.name;
        if (page) {
            // The wallpaper page is closed before the task is checked, so that the launcher has
            // nothing left to wait for and the next case starts with an empty window.
            popModalResult(*container, page, QVariant());
            settle();
        }
        EXPECT_TRUE(launching->isReady()) << c.name;
    }
}

TEST_F(ConversationLauncherTest, the_announcements_tile_dismisses_the_banner_of_the_current_revision_first) {
    announcementRevision = 7;
    // Reads the details ahead of the launch so that the revision is already loaded when the tile
    // is tapped. The tap then has 7 at hand to store as the dismissed revision of this chat.
    container->read(conversationDetailsProvider(kLauncherChat));
    settle();
    ConversationLauncherArgs args;
    args.chatId = kLauncherChat;
    args.isGroup = true;
    args.name = QStringLiteral("Team");
    openLauncher(args);
    tap(Action::groupAnnouncement);
    EXPECT_EQ(container->read(groupAnnouncementPrefsProvider).state().value(kLauncherChat), 7);
    EXPECT_NE(window->findChild<GroupAnnouncementPage*>(), nullptr);
    EXPECT_EQ(closedCount, 1);
}

// Covers what decides whether the console opens: a stored token that hasn't run out. Otherwise the
// factory must not be called at all and the user gets one error message instead of a page.
TEST_F(ConversationLauncherTest, the_console_gets_a_fresh_token_from_the_session_or_asks_to_sign_in_again) {
    agent(QStringLiteral("usr_other_bot"), QStringLiteral("Helper"), QStringLiteral("usr_bea"), QStringLiteral("agt_h"),
          QStringLiteral("ext_h"));
    QList<QPair<QString, QString>> made;
    // Assigned before the first launch, so the provider picks it up when it is first built and
    // needs no invalidate. The label it returns carries an object name by which the test finds the
    // page in the window.
    consoleFactory = [&made](const QString& agentId, const QString& token) -> QWidget* {
        made.append({agentId, token});
        auto* page = new QLabel(QStringLiteral("console"));
        page->setObjectName(QStringLiteral("fakeConsole"));
        return page;
    };
    // The scheduler's clock gives milliseconds and the claims hold seconds. Taking the time from
    // the fake scheduler keeps the expiry independent of the real clock.
    const qint64 now = scheduler->nowMs() / 1000;
    const QString fresh = launcherToken(now - 60, now + 3600);
    struct Case {
        const char* name;
        std::optional<QString> token;
        bool opens;
    };
    const Case cases[] = {
        {"no token stored", std::nullopt, false},
        // Run out, and no refresh token to renew it with.
        {"an expired token that cannot be refreshed", launcherToken(now - 7200, now - 3600), false},
        {"a fresh token", fresh, true},
    };
    for (const Case& c : cases) {
        made.clear();
        snacks->snacks.clear();
        tokens = makeTokens();
        // Both branches write to the store explicitly, since all cases share one secrets file and
        // would otherwise see the token of the case before. The invalidate that follows makes the
        // container drop the SessionTokens object it has cached and take the new one.
        if (c.token) runTaskOnFakeTime(tokens->setAccessToken(*c.token), *scheduler);
        else runTaskOnFakeTime(tokens->removeAccessToken(), *scheduler);
        container->invalidate(sessionTokensProvider);
        openLauncher(direct(QStringLiteral("usr_other_bot")));
        tap(Action::tesslyConsole);
        settle();
        auto* console = window->findChild<QLabel*>(QStringLiteral("fakeConsole"));
        EXPECT_EQ(console != nullptr, c.opens) << c.name;
        if (c.opens) {
            // The page must get the agent's external id, ext_h, and not its user id or agent id,
            // together with the very token that was stored.
            EXPECT_EQ(made, (QList<QPair<QString, QString>>{{QStringLiteral("ext_h"), fresh}})) << c.name;
            EXPECT_TRUE(snackTexts().isEmpty()) << c.name;
            popModalResult(*container, console, QVariant());
            settle();
        } else {
            EXPECT_TRUE(made.isEmpty()) << c.name;
            EXPECT_EQ(snackTexts(), QStringList{texts.agentConsoleNeedLogin()}) << c.name;
            EXPECT_EQ(snacks->snacks.value(0).type, AppSnackType::error) << c.name;
        }
    }
}

TEST_F(ConversationLauncherTest, pages_that_are_not_installed_yet_open_nothing_and_say_nothing) {
    agent(QStringLiteral("usr_my_bot"), QStringLiteral("Scribe"), kLauncherSelf, QStringLiteral("agt_s"),
          QStringLiteral("ext_s"));
    // A valid token is stored so that the console gets past the sign-in check. If nothing opens
    // now, it is because the factory is empty, and the sign-in message would show up as a failure.
    runTaskOnFakeTime(tokens->setAccessToken(launcherToken(scheduler->nowMs() / 1000, scheduler->nowMs() / 1000 + 3600)),
                      *scheduler);
    for (Action action : {Action::manage, Action::tesslyConsole}) {
        openLauncher(direct(QStringLiteral("usr_my_bot")));
        tap(action);
        EXPECT_TRUE(launching->isReady()) << int(action);
        EXPECT_EQ(top(), nullptr) << int(action);
        EXPECT_TRUE(snackTexts().isEmpty()) << int(action);
    }
    auto opener = std::make_shared<RecordingManageOpener>();
    manageOpener = opener;
    // The loop above has already made the container build the provider with a null opener. Without
    // the invalidate it would keep that one and the new opener would not be asked.
    container->invalidate(agentManageOpenerProvider);
    openLauncher(direct(QStringLiteral("usr_my_bot")));
    tap(Action::manage);
    EXPECT_EQ(opener->opened, QStringList{QStringLiteral("usr_my_bot")});
}

TEST_F(ConversationLauncherTest, details_without_their_page_close_the_popover_under_a_resting_pointer) {
    // The pointer clicks a tile and stays there while the popover fades out: the tile is the last
    // widget the mouse reached, so its removal sends it a leave while it is being destroyed.
    motion::setReducedMotion(false);
    person(QStringLiteral("usr_bea"), QStringLiteral("Bea"));
    ConversationLauncherArgs group;
    group.chatId = kLauncherChat;
    group.isGroup = true;
    group.name = QStringLiteral("Team");
    for (const ConversationLauncherArgs& args : {direct(QStringLiteral("usr_bea")), group}) {
        openLauncher(args);
        ConversationLauncherGrid* shown = shownGrid();
        ASSERT_NE(shown, nullptr);
        // The tile is looked up by hand instead of with tap(), because the test has to wait for
        // the fade between finding the tile and clicking it, and the click has to come from
        // clickAsUser.
        QWidget* details = nullptr;
        for (const ConversationLauncherGrid::Entry& entry : shown->entries())
            if (entry.action == Action::profile) details = entry.widget->findChild<InkResponse*>();
        ASSERT_NE(details, nullptr);
        // Turns null when the grid is destroyed, which lets the test wait for the real removal
        // instead of a fixed time. The raw pointer can't be used for that, as it would dangle.
        QPointer<ConversationLauncherGrid> grid = shown;
        ASSERT_TRUE(waitUntil([this] { return top() && !top()->transition(); })) << "the popover has faded in";
        clickAsUser(details);
        EXPECT_TRUE(waitUntil([&grid] { return grid.isNull(); })) << args.isGroup;
        settle();
        EXPECT_TRUE(launching->isReady()) << args.isGroup;
        EXPECT_EQ(top(), nullptr) << args.isGroup;
        EXPECT_EQ(closedCount, 1) << args.isGroup;
        EXPECT_TRUE(snackTexts().isEmpty()) << args.isGroup;
        // The second round expects a count of 1 again, for the group this time.
        closedCount = 0;
    }
}

// Calls the popover directly rather than through openLauncher, because only its own task returns
// the picked action. An app tile must give nullopt, the same as a dismissal, so the caller opens
// no page of its own on top of the app.
TEST_F(ConversationLauncherTest, an_app_tile_closes_the_popover_without_an_action_and_opens_the_app) {
    agent(QStringLiteral("usr_my_bot"), QStringLiteral("Scribe"), kLauncherSelf, QStringLiteral("agt_s"));
    apps.insert(QStringLiteral("agt_s"), {launcherApp(QStringLiteral("Notes"), QStringLiteral("https://notes.example.org/"))});
    showWindow({900, 680});
    const QPointF anchor = QPointF(window->mapToGlobal(QPoint(860, 50)));
    QCoro::Task<std::optional<Action>> picking = showConversationLauncherPopover(
        *container, origin, anchor, kLauncherChat, false, false, QStringLiteral("usr_my_bot"));
    settle();
    ConversationLauncherGrid* shown = shownGrid();
    ASSERT_NE(shown, nullptr);
    QWidget* appTile = shown->entries().last().widget->findChild<InkResponse*>();
    QTest::mouseClick(appTile, Qt::LeftButton, {}, appTile->rect().center());
    settle();
    ASSERT_TRUE(picking.isReady());
    EXPECT_EQ(runTask(std::move(picking)), std::nullopt);
    EXPECT_EQ(links->opened, QStringList{QStringLiteral("https://notes.example.org/")});
}

// The mark stands for anything to launch, not just for apps: a console alone sets it, and an agent
// with neither leaves it off. usr_other_bot is given an empty agent id so that its mark can only
// come from the console.
TEST_F(ConversationLauncherTest, the_more_button_marks_an_agent_peers_apps_and_a_chat_without_a_peer_only_says_so) {
    person(QStringLiteral("usr_bea"), QStringLiteral("Bea"));
    agent(QStringLiteral("usr_my_bot"), QStringLiteral("Scribe"), kLauncherSelf, QStringLiteral("agt_s"));
    agent(QStringLiteral("usr_bare_bot"), QStringLiteral("Bare"), kLauncherSelf, QStringLiteral("agt_b"));
    agent(QStringLiteral("usr_other_bot"), QStringLiteral("Helper"), QStringLiteral("usr_bea"), QString(),
          QStringLiteral("ext_h"));
    apps.insert(QStringLiteral("agt_s"), {launcherApp(QStringLiteral("Notes"), QStringLiteral("https://notes.example.org/"))});
    struct Case {
        const char* name;
        QString peer;
        bool isGroup;
        bool hasApps;
    };
    const Case cases[] = {
        {"one's own agent with an app", QStringLiteral("usr_my_bot"), false, true},
        {"an agent without apps", QStringLiteral("usr_bare_bot"), false, false},
        {"an agent with a console", QStringLiteral("usr_other_bot"), false, true},
        {"a person", QStringLiteral("usr_bea"), false, false},
        {"a group", {}, true, false},
    };
    for (const Case& c : cases) {
        AppBarActionIcon button(0xE402, {}, {});
        // The button is the entry's parent and deletes it at the end of each round, so the raw
        // pointer is good only inside the loop body.
        auto* entry = new ConversationLauncherEntry(*container, {kLauncherChat, QStringLiteral("Chat"), c.isGroup, false, c.peer, {}},
                                                    &button);
        settle();
        EXPECT_EQ(button.child(), entry) << c.name;
        EXPECT_EQ(entry->mark()->hasApps(), c.hasApps) << c.name;
    }

    // Neither a group nor a peer: here the entry leaves the button without a child, whereas the
    // group above, which has no peer either, still gets its mark. Opening it must answer with an
    // info message instead of a popover.
    AppBarActionIcon button(0xE402, {}, {});
    auto* entry = new ConversationLauncherEntry(*container, {kLauncherChat, QStringLiteral("Chat"), false, false, {}, {}},
                                                &button);
    EXPECT_EQ(button.child(), nullptr) << "the plain glyph";
    runTask(entry->open());
    EXPECT_EQ(snackTexts(), QStringList{texts.chatNoPeerInfo()});
    EXPECT_EQ(snacks->snacks.value(0).type, AppSnackType::info);
}

// ---- the mark ---------------------------------------------------------------------------------

QString launcherGoldenPath(const QString& name) {
    // The macro is joined to the path as adjacent string literals at compile time, so it has to
    // expand to a quoted string.
    return QStringLiteral(OSTREL_TESTS_DIR "/features/chat/presentation/launcher/golden/") + name;
}

TEST(ConversationAppsMarkTest, each_state_matches_its_golden_image) {
    struct Case {
        const char* name;
        bool hasApps;
        bool open;
        bool hovered;
    };
    const Case cases[] = {
        {"plain", false, false, false},
        {"hovered", false, false, true},
        {"apps", true, false, false},
        {"apps_open", true, true, false},
    };
    for (const Case& c : cases) {
        ConversationAppsMark mark;
        mark.setHasApps(c.hasApps);
        mark.setOpen(c.open);
        mark.setHovered(c.hovered);
        // Puts both tweens at the end of their duration, so that the picture shows the state the
        // mark comes to rest in. Otherwise the image would depend on how far the animation had
        // got.
        for (motion::Tween* tween : {&mark.fill(), &mark.glyphScale()})
            tween->animation().setCurrentTime(int(ConversationAppsMark::kDuration.count()));
        EXPECT_EQ(mark.glyphScale().real(), c.open ? 1.2 : 1.0) << c.name;
        // Drawn at twice the size with a device pixel ratio of 2, so the mark still paints in its
        // own logical box of kBox. The ratio is set here and not taken from the screen, which
        // keeps the goldens the same size on every machine.
        QImage actual(ConversationAppsMark::kBox * 2, ConversationAppsMark::kBox * 2, QImage::Format_ARGB32_Premultiplied);
        actual.setDevicePixelRatio(2);
        // A new QImage holds undefined pixels, and DrawChildren alone doesn't paint the widget's
        // background, so the image needs a known colour first.
        actual.fill(Qt::white);
        mark.render(&actual, QPoint(), QRegion(), QWidget::DrawChildren);
        const QString path = launcherGoldenPath(QStringLiteral("apps_mark_%1.png").arg(QLatin1String(c.name)));
        // The file is written and then read back below, so in this mode the comparison is of the
        // image with itself. A plain run afterwards is what tests the new goldens.
        if (qEnvironmentVariableIsSet("OSTREL_WRITE_GOLDEN")) ASSERT_TRUE(actual.save(path));
        const QImage expected(path);
        ASSERT_FALSE(expected.isNull()) << "missing golden " << path.toStdString();
        const int differing = differingPixels(actual, expected.convertToFormat(actual.format()));
        // A negative count has to be caught on its own, since it would pass the upper limit below.
        // Up to 4 differing pixels are accepted.
        ASSERT_GE(differing, 0) << c.name;
        EXPECT_LE(differing, 4) << c.name;
    }
}

// ---- screenshots ------------------------------------------------------------------------------

TEST_F(ConversationLauncherTest, gallery_of_the_launcher_in_an_agent_chat_and_in_a_group) {
    agent(QStringLiteral("usr_my_bot"), QStringLiteral("Scribe"), kLauncherSelf, QStringLiteral("agt_s"),
          QStringLiteral("ext_s"));
    QList<GlimletApp> some;
    for (const char* name : {"Weather", "Notes", "Timer", "Flashcards", "Recipes", "Budget"})
        some << launcherApp(QString::fromLatin1(name),
                            QStringLiteral("https://%1.example.org/").arg(QString::fromLatin1(name).toLower()));
    apps.insert(QStringLiteral("agt_s"), some);
    OwnerAgentSettings member;
    member.agentId = QStringLiteral("agt_x");
    groupAgents.insert(QStringLiteral("grp_agents"), {member});
    for (const KitLook& look : kKitLooks) {
        // Covers the rest of the round, so both launchers are opened, painted and closed in the
        // same look.
        ScopedKitLook scoped(look);
        openLauncher(direct(QStringLiteral("usr_my_bot")));
        EXPECT_FALSE(saveSnapshot(*window, QStringLiteral("conversation_launcher_agent_%1").arg(QLatin1String(look.suffix)))
                         .isEmpty());
        // Closes the agent's launcher before the group's opens in the same window; otherwise the
        // second picture would show both.
        QTest::keyClick(top(), Qt::Key_Escape);
        settle();
        ConversationLauncherArgs group;
        group.chatId = QStringLiteral("grp_agents");
        group.isGroup = true;
        openLauncher(group);
        EXPECT_FALSE(saveSnapshot(*window, QStringLiteral("conversation_launcher_group_%1").arg(QLatin1String(look.suffix)))
                         .isEmpty());
        QTest::keyClick(top(), Qt::Key_Escape);
        settle();
    }
}

}  // namespace
}  // namespace ostrel::test
