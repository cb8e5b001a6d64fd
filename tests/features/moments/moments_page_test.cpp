// The moments tab's pieces against a fake repository: time and size labels, pictures, the
// composer's keys, the menus of each author combination, the post dialog and the feed's footer.
#include "app/core/models/user.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/image_cache_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/services/files/local_file_forwarder.h"
#include "app/core/services/prefs/moment_author_prefs.h"
#include "app/core/utils/time_labels.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/elided_label.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/moments/logic/moment_author_prefs.h"
#include "app/features/moments/logic/moment_feed.h"
#include "app/features/moments/presentation/moment_card.h"
#include "app/features/moments/presentation/moment_format.h"
#include "app/features/moments/presentation/moment_media.h"
#include "app/features/moments/presentation/moments_page.h"
#include "app/features/moments/presentation/publish_moment_dialog.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/image_cache.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/moments/moment_fakes.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

TEST(MomentLabels, time_labels_follow_whole_units_of_the_age) {
    const AppLocalizations& en = lookupAppLocalizations(u"en");
    const qint64 now = 1767225600000;  // 2026-01-01
    constexpr qint64 s = 1000;
    constexpr qint64 min = 60 * s;
    constexpr qint64 h = 60 * min;
    constexpr qint64 d = 24 * h;
    struct Case {
        qint64 age;
        QString text;
    };
    // Ages are rounded down to whole units: 47 h is one whole day and reads "Yesterday", 48 h is
    // two. "Yesterday" thus depends on the age and not on the calendar date. A time 5 minutes
    // ahead of `now` counts as just now.
    const Case cases[] = {
        {-5 * min, "Just now"},    {59 * s, "Just now"},      {min, "1 minute ago"}, {59 * min, "59 minutes ago"},
        {h, "1 hour ago"},         {23 * h, "23 hours ago"},  {25 * h, "Yesterday"}, {47 * h, "Yesterday"},
        {48 * h, "2 days ago"},    {6 * d, "6 days ago"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatMomentTime(now - c.age, now, en), c.text) << c.age;
    // Zero stands for no time at all and gives an empty label, not a date in 1970.
    EXPECT_EQ(formatMomentTime(0, now, en), "") << "unknown";
    // From seven days on the label is a date. The expected text goes through local time as well,
    // so the test does not depend on the machine's time zone.
    const qint64 weekAgo = now - 7 * d;
    EXPECT_EQ(formatMomentTime(weekAgo, now, en),
              formatMonthDay(en, QDateTime::fromMSecsSinceEpoch(weekAgo).toLocalTime().date()));
}

TEST(MomentLabels, sizes_and_download_names) {
    // Units are steps of 1024 with one decimal: 1536 / 1024 gives 1.5KB. Below 1024 the bytes are
    // shown whole.
    const std::pair<qint64, const char*> sizes[] = {
        {512, "512B"}, {1023, "1023B"}, {1024, "1.0KB"}, {1536, "1.5KB"}, {1048576, "1.0MB"}, {2 * 1048576, "2.0MB"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(formatMomentFileSize(bytes), text) << bytes;

    struct Case {
        const char* url;
        const char* name;
        const char* saved;
    };
    // A given name goes before the one in the URL, and just its last segment is kept, with either
    // kind of slash as separator. The query is cut off and control characters are dropped. An
    // empty result or ".." becomes "file", while "%2e%2e" stays as written because the URL's name
    // is not decoded.
    const Case names[] = {
        {"http://h/uploads/a.png?x=1", "", "a.png"},
        {"http://h/uploads/", "", "file"},
        {"uploads/r.pdf", "report.pdf", "report.pdf"},
        {"u", "../../etc/passwd", "passwd"},
        {"u", "..\\..\\boot.ini", "boot.ini"},
        {"u", "..", "file"},
        {"u", "a\tb\u0007.txt", "ab.txt"},
        {"http://h/x/%2e%2e", "", "%2e%2e"},
    };
    for (const Case& c : names) EXPECT_EQ(momentMediaFileName(c.url, c.name), c.saved) << c.url << " " << c.name;
}

class FakeAuthorStoreForPages final : public MomentAuthorPrefs {
public:
    // The user id is ignored here and below, as the page tests sign in a single user; nobody is
    // hidden at the start.
    QCoro::Task<QSet<QString>> loadIgnored(const QString&) override { co_return {}; }
    QCoro::Task<void> setIgnored(const QString&, const QSet<QString>& ids) override {
        stored = ids;
        co_return;
    }
    QSet<QString> stored;
};

// Shows the real page on fake services. A test first sets extraOverrides if it needs them and then
// calls start() with the moments of the first page; card(), settle() and the page need that call
// first.
class MomentPagesTest : public ::testing::Test {
protected:
    MomentPagesTest() : scheduler(std::make_shared<FakeScheduler>()) {
        repository = std::make_shared<FakeMomentRepository>(scheduler);
        users = UserCache::create(nullptr, nullptr, std::make_shared<FakeClock>());
    }

    // Queues the page before the container exists, since showing the page makes the feed load. The
    // null feed cache and ignore sync leave the fake repository and the author store as the
    // sources.
    void start(QList<MomentItem> firstPage) {
        repository->pages = {{std::move(firstPage)}};
        std::vector<Override> overrides{
            schedulerProvider.overrideWithValue(std::static_pointer_cast<Scheduler>(scheduler)),
            momentRepositoryProvider.overrideWithValue(std::static_pointer_cast<MomentRepository>(repository)),
            momentFeedCacheProvider.overrideWithValue(std::shared_ptr<MomentFeedCache>()),
            momentAuthorPrefsStoreProvider.overrideWithValue(std::static_pointer_cast<MomentAuthorPrefs>(authors)),
            momentIgnoreSyncRepositoryProvider.overrideWithValue(std::shared_ptr<MomentIgnoreSyncRepository>()),
            blockedUserIdsProvider.overrideWithValue(QSet<QString>()),
            userCacheProvider.overrideWithValue(users),
            userProfileProvider.overrideWith([](Ref, QString id) -> QCoro::Task<UserProfile> {
                UserProfile p;
                p.id = id;
                // Cuts off the "usr_" prefix, so "usr_b" goes by "B" and names on a card can be
                // told from ids.
                p.nickname = id == "usr_me" ? QStringLiteral("Me") : id.mid(4).toUpper();
                co_return p;
            }),
            imageCacheProvider.overrideWithValue(std::shared_ptr<ImageCache>()),
            fileCacheProvider.overrideWithValue(std::shared_ptr<FileCache>()),
            contextMenuServiceProvider.overrideWithValue(std::static_pointer_cast<ContextMenuService>(menus)),
            appSnackServiceProvider.overrideWithValue(std::static_pointer_cast<AppSnackService>(snacks)),
            desktopModalSheetServiceProvider.overrideWithValue(std::static_pointer_cast<DesktopModalSheetService>(sheets)),
        };
        // The overrides are moved out, so extraOverrides has to be set afresh before another
        // start().
        for (Override& extra : extraOverrides) overrides.push_back(std::move(extra));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        setCurrentUserId(*container, QStringLiteral("usr_me"));
        page = std::make_unique<MomentsPageDesktop>(*container);
        // Sized and shown before settling, so that cards get a real layout; tests read widths and
        // tile positions from it.
        page->resize(900, 800);
        page->show();
        settle();
    }

    // Finished tasks can change widgets, and widgets can start new tasks, so both get several
    // turns. The number of rounds is fixed: a longer chain of steps needs another settle().
    void settle() {
        for (int i = 0; i < 4; ++i) {
            scheduler->flush();
            frames(2);
        }
    }

    // A missing card is reported, but the null pointer is still returned because EXPECT does not
    // stop the test. Use ASSERT_TRUE on the result where the following lines depend on it.
    MomentCardDesktop* card(const QString& id) {
        MomentCardDesktop* c = page->card(id);
        EXPECT_NE(c, nullptr) << id.toStdString();
        return c;
    }

    std::shared_ptr<FakeScheduler> scheduler;
    std::shared_ptr<FakeMomentRepository> repository;
    std::shared_ptr<FakeAuthorStoreForPages> authors = std::make_shared<FakeAuthorStoreForPages>();
    std::shared_ptr<UserCache> users;
    std::shared_ptr<fakes::FakeContextMenuService> menus = std::make_shared<fakes::FakeContextMenuService>();
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<fakes::FakeDesktopModalSheetService> sheets = std::make_shared<fakes::FakeDesktopModalSheetService>();
    /// Added to the page's overrides by start().
    std::vector<Override> extraOverrides;
    // Declared before the page, which is built on it: members are destroyed in reverse order, so
    // the page goes first.
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<MomentsPageDesktop> page;
};

/// Downloads that finish at once under a name of their own choosing, as a folder that already
/// holds the name makes the real ones do.
class InstantDownloads final : public DownloadsNotifier {
public:
    using DownloadsNotifier::DownloadsNotifier;
    // For "report.pdf" the path is "/downloads/2 report.pdf". A caller that put the path together
    // from the requested name would therefore be caught.
    QCoro::Task<QString> download(QString url, QString fileName) override {
        requested.append(url);
        co_return QStringLiteral("/downloads/2 ") + fileName;
    }
    QStringList requested;
};

MomentItem momentWith(int number, const QString& author, QList<CommentItem> comments = {}) {
    MomentItem m = feedMoment(number, author);
    m.comments = std::move(comments);
    // Counted from the moment's own list, because `comments` has been moved from by now.
    m.commentCount = int(m.comments.size());
    return m;
}

TEST_F(MomentPagesTest, a_short_feed_ends_at_once_and_an_empty_one_offers_to_post) {
    // Two moments are fewer than a full page of 30, so the footer reaches its end state without a
    // further request.
    start({momentWith(2, "usr_me"), momentWith(1, "usr_b")});
    EXPECT_EQ(page->body(), MomentsPageDesktop::Body::list);
    EXPECT_EQ(page->listedIds(), (QStringList{"2", "1"}));
    EXPECT_EQ(page->footer(), MomentsPageDesktop::Footer::noMore);
    saveSnapshot(*page, "moments_page_short_feed");

    // start() replaces the container before the page, so the old page has to go first or it would
    // outlive the container it was built on.
    page.reset();
    start({});
    EXPECT_EQ(page->body(), MomentsPageDesktop::Body::empty);
}

TEST_F(MomentPagesTest, menus_follow_who_wrote_the_moment_and_the_comment) {
    const QList<CommentItem> comments{CommentItem{"10", "usr_me", std::nullopt, std::nullopt, "mine", 1},
                                      CommentItem{"11", "usr_b", std::nullopt, std::nullopt, "theirs", 2}};
    // Both moments carry the same two comments, so the signed-in usr_me is tried in each
    // combination of moment author and comment author.
    start({momentWith(2, "usr_me", comments), momentWith(1, "usr_c", comments)});
    struct Case {
        const char* moment;
        int comment;
        bool deletable;
    };
    // Being the author of either the moment or the comment is enough to delete; just the last row
    // has neither.
    const Case cases[] = {
        {"2", 0, true},   // mine under mine
        {"2", 1, true},   // someone else's under mine
        {"1", 0, true},   // mine under someone else's
        {"1", 1, false},  // someone else's under someone else's
    };
    for (const Case& c : cases) {
        MomentCardDesktop* moment = card(c.moment);
        ASSERT_TRUE(moment);
        EXPECT_EQ(moment->comments()->canDelete(c.comment), c.deletable) << c.moment << "/" << c.comment;
        // Cleared for each row, since otherwise a menu that does not open would leave the items of
        // the row before and pass for one that did.
        menus->lastItems.clear();
        moment->comments()->openRowMenu(c.comment, QPointF(10, 10));
        EXPECT_EQ(!menus->lastItems.isEmpty(), c.deletable) << c.moment << "/" << c.comment;
    }

    EXPECT_NE(card("2")->moreButton(), nullptr);
    EXPECT_EQ(card("1")->moreButton(), nullptr) << "no More on another author's card";
    card("1")->openMenu(QPointF(5, 5));
    ASSERT_EQ(menus->lastItems.size(), 1);
    EXPECT_EQ(menus->lastItems[0].label, activeAppLocalizations().momentsHideAuthor()) << "only hiding";
    // The choice goes through the menu entry itself, so the rest checks the whole path from the
    // click to the list on the page and the stored ids.
    ASSERT_TRUE(menus->choose(activeAppLocalizations().momentsHideAuthor()));
    settle();
    EXPECT_EQ(page->listedIds(), QStringList{"2"}) << "the author's moments go at once";
    EXPECT_EQ(authors->stored, QSet<QString>{"usr_c"});
}

TEST_F(MomentPagesTest, a_friend_goes_by_the_remark_on_the_card_and_in_comments) {
    const QList<CommentItem> comments{CommentItem{"11", "usr_b", std::nullopt, std::nullopt, "theirs", 2},
                                      CommentItem{"12", "usr_me", QStringLiteral("11"), QStringLiteral("usr_b"), "back", 3}};
    // The page is up before the friend list is set below, so the names have to change on cards
    // that already exist. Until then usr_b goes by the profile's nickname.
    start({momentWith(1, "usr_b", comments)});
    Friendship bea;
    bea.id = QStringLiteral("usr_b");
    bea.nickname = QStringLiteral("B");
    bea.remark = QStringLiteral("Bea (work)");
    container->set(friendListValueProvider, std::optional<QList<Friendship>>(QList<Friendship>{bea}));
    settle();
    EXPECT_EQ(card("1")->nameLabel()->text(), QStringLiteral("Bea (work)")) << "the author";
    QStringList shown;
    for (const QLabel* label : card("1")->findChildren<QLabel*>()) shown << label->text();
    const QString all = shown.join(u'|');
    // usr_b wrote comment 11 and is the one answered in comment 12, which makes two. Comment 12
    // itself is by usr_me.
    EXPECT_EQ(all.count(QStringLiteral("Bea (work)")), 2) << "a comment's writer and the one replied to: "
                                                           << all.toStdString();
}

TEST_F(MomentPagesTest, a_click_beside_the_post_sheet_asks_before_a_draft_is_thrown_away) {
    start({});
    QWidget window;
    window.resize(800, 600);
    window.show();
    OverlayStack* stack = OverlayStack::of(&window);
    const auto open = [&] {
        // With a dismissible barrier, dismiss() takes the same way as a click beside the sheet, so
        // the test needs no mouse position.
        auto* route = new OverlayRoute(OverlayRouteOptions{.barrierDismissible = true});
        auto* form = new PublishMomentForm(*container);
        route->setContent(form);
        return std::make_pair(route, form);
    };

    auto [empty, blank] = open();
    // The task ends when the route closes. It is kept without being awaited, so that the test can
    // act on the open sheet and collect the result afterwards.
    auto first = stack->push(empty);
    frames(2);
    // True means the route agreed to close. With a draft the same call returns false, and the
    // question is put on top in its place.
    EXPECT_TRUE(empty->dismiss()) << "nothing typed: the sheet goes";
    runTask(std::move(first));

    auto [drafted, form] = open();
    auto second = stack->push(drafted);
    frames(2);
    form->textField()->setPlainText(QStringLiteral("Two pictures from the hike"));
    EXPECT_FALSE(drafted->dismiss()) << "a draft stays";
    frames(2);
    ASSERT_NE(stack->top(), drafted) << "a question over the sheet";
    // A second click while the question is open must not stack another one; the check after "keep
    // editing" would then find a question on top and not the sheet.
    EXPECT_FALSE(drafted->dismiss()) << "asked once";
    // Looks at whatever is on top when called. If that is not a DialogFrame the list is empty, so
    // the size check fails before a button is touched.
    const auto answers = [&] {
        auto* frame = qobject_cast<DialogFrame*>(stack->top()->content());
        return frame ? frame->actions()->buttons() : QList<AppButton*>();
    };
    // The first button keeps editing and the last one discards.
    QList<AppButton*> buttons = answers();
    ASSERT_EQ(buttons.size(), 2);
    // Keep editing: the draft stays open.
    buttons.first()->click();
    frames(4);
    EXPECT_EQ(stack->top(), drafted);
    EXPECT_FALSE(drafted->isClosing());
    EXPECT_EQ(form->textField()->toPlainText(), QStringLiteral("Two pictures from the hike"));

    // Asked again, Discard closes the sheet.
    EXPECT_FALSE(drafted->dismiss());
    frames(2);
    // Fetched again, as the earlier buttons belonged to the question that has been answered.
    buttons = answers();
    ASSERT_EQ(buttons.size(), 2);
    buttons.last()->click();
    frames(4);
    EXPECT_TRUE(drafted->isClosing());
    // A discarded sheet ends without a result, which arrives as an invalid value.
    EXPECT_FALSE(runTask(std::move(second)).isValid());
}

TEST_F(MomentPagesTest, the_composer_sends_on_ctrl_enter_only) {
    start({momentWith(1, "usr_b")});
    CommentsSectionDesktop* comments = card("1")->comments();
    comments->openComposer();
    // The field is asked for after this, once the opened composer has had its turns to be built.
    settle();
    QPlainTextEdit* field = comments->field();
    ASSERT_TRUE(field);
    field->setFocus();
    QTest::keyClicks(field, "hello");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(repository->sentComments.isEmpty());
    EXPECT_EQ(field->toPlainText(), "hello\n") << "plain Enter is a newline";

    // An input method composing a candidate: its Enter only commits it.
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    // Sent straight to the field, so the test works without an input method installed. The text
    // "ni" is now a candidate and not yet part of the document.
    QCoreApplication::sendEvent(field, &composing);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(repository->sentComments.isEmpty()) << "an input-method commit";
    // Neither sent nor followed by a newline: this Enter was used up by the candidate, unlike the
    // plain one above.
    EXPECT_EQ(field->toPlainText(), "hello\nni") << "the candidate is committed as typed";

    // The keypad's key is Key_Enter and carries its own modifier, while the main one is
    // Key_Return. Comparing the modifiers for exactly Ctrl would miss the keypad; the second
    // comment below covers the other key.
    QTest::keyClick(field, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    settle();
    ASSERT_EQ(repository->sentComments.size(), 1) << "the keypad's Ctrl+Enter";
    EXPECT_EQ(repository->sentComments[0], "hello\nni");
    // The card is asked for again here and below, so the checks do not rest on a pointer taken
    // before the feed changed.
    EXPECT_FALSE(card("1")->comments()->composerOpen()) << "closed after sending";
    EXPECT_EQ(card("1")->moment().commentCount, 1);

    card("1")->comments()->openComposer();
    settle();
    QTest::keyClicks(card("1")->comments()->field(), "again");
    QTest::keyClick(card("1")->comments()->field(), Qt::Key_Return, Qt::ControlModifier);
    settle();
    EXPECT_EQ(repository->sentComments.size(), 2);
}

TEST_F(MomentPagesTest, pictures_resolve_against_the_origin_and_two_become_thumbnails) {
    MomentItem one = momentWith(2, "usr_b");
    one.images = {"uploads/a.png"};
    MomentItem two = momentWith(1, "usr_b");
    two.images = {"https://cdn.example/x.png", "/media/y.png"};
    start({one, two});
    MomentImageGrid* single = card("2")->imageGrid();
    ASSERT_TRUE(single);
    // Resolving "/" gives the origin with its closing slash, so the relative "uploads/a.png" can
    // be appended as it is.
    const QString origin = Env::resolveFileUrl("/");
    EXPECT_EQ(single->resolvedUrls(), QStringList{origin + "uploads/a.png"});
    EXPECT_EQ(single->tileRect(0).width(), single->width()) << "one picture spans the card";

    // The list is virtual and creates cards near the visible part; without scrolling, the second
    // moment might have no card to look at.
    page->list()->ensureVisible("1", 0);
    settle();
    MomentImageGrid* grid = card("1")->imageGrid();
    ASSERT_TRUE(grid);
    // An address with its own host is left unchanged, and a path from the root is put behind the
    // origin.
    EXPECT_EQ(grid->resolvedUrls(), (QStringList{"https://cdn.example/x.png", Env::resolveFileUrl("/media/y.png")}));
    EXPECT_EQ(grid->tileRect(0).size(), QSize(100, 100));
    // The second tile starts at 104: a tile of 100 and a gap of 4.
    EXPECT_EQ(grid->tileRect(1).topLeft(), QPoint(104, 0));
}

TEST_F(MomentPagesTest, forwarding_a_moments_file_hands_the_downloaded_copy_to_the_installed_forwarder) {
    QStringList forwarded;
    // Given as a factory and not as a value, since the notifier needs the container's ref to be
    // built.
    extraOverrides.push_back(downloadsProvider.overrideWith([](Ref& ref) { return std::make_unique<InstantDownloads>(ref); }));
    extraOverrides.push_back(localFileForwarderProvider.overrideWithValue(
        LocalFileForwarder([&forwarded](PageContext, QString path) -> QCoro::Task<void> {
            forwarded.append(path);
            co_return;
        })));
    start({momentWith(1, "usr_b")});
    // Opens the menu directly for a file address, so the moment itself needs no attachment.
    showMomentMediaMenu(*container, card("1"), QPointF(10, 10), QStringLiteral("https://f.test/uploads/report.pdf"),
                        QStringLiteral("report.pdf"));
    ASSERT_TRUE(menus->choose(activeAppLocalizations().commonForward()));
    settle();
    // The cast holds because the override above makes the container build an InstantDownloads.
    EXPECT_EQ(static_cast<InstantDownloads&>(container->read(downloadsProvider)).requested,
              QStringList{"https://f.test/uploads/report.pdf"});
    EXPECT_EQ(forwarded, QStringList{"/downloads/2 report.pdf"}) << "the path the download ended at, not a guess";
}

TEST_F(MomentPagesTest, the_post_button_waits_for_content) {
    start({});
    PublishMomentForm form(*container);
    EXPECT_FALSE(form.postButton()->isEnabled());
    // The text is judged without its outer blanks: spaces and a newline count as nothing, while "
    // hi " below is enough to post.
    form.textField()->setPlainText("   \n ");
    EXPECT_FALSE(form.postButton()->isEnabled()) << "blanks only";
    form.textField()->setPlainText(" hi ");
    EXPECT_TRUE(form.postButton()->isEnabled());
    saveSnapshot(form, "moments_post_dialog");
}

}  // namespace
}  // namespace ostrel::test
