// What the Glimlet windows report back: discussing a page with its owner agent, forwarding its
// link, taking over a downloaded file (only one the host made in its own folder), and failures.
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/glimlet/glimlet_entries_controller.h"
#include "app/core/services/glimlet/glimlet_windows.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/features/downloads/data/download_service.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/glimlet/logic/glimlet_window_callbacks.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/fakes/fake_feature_services.h"
#include "tests/support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QWidget>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Keeps each message with its type in the order shown and ignores the widget and the duration, so
// tests can compare the whole list.
class RecordingSnacks final : public AppSnackService {
public:
    void showAppSnack(QWidget*, const QString& message, AppSnackType type, std::optional<std::chrono::milliseconds>) override {
        shown.append({message, type});
    }
    QList<std::pair<QString, AppSnackType>> shown;
};

// The host is the label followed by the configured suffix. The tests build the host key from the
// same two parts, so they agree whatever the suffix is.
QString glimletUrl(const QString& label) { return QStringLiteral("https://") + label + Env::glimletHostSuffix() + QStringLiteral("/"); }

// A failed open ends only this helper, with the path in the message; the calling test goes on. The
// file is closed on return, so its content is complete before a callback looks at it.
void writeGlimletFile(const QString& path, const QByteArray& bytes = QByteArrayLiteral("content")) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Wires the callbacks to a real downloads service and real preferences under a temporary root,
// with recorders for snacks, questions and forwarded text. The fields initialise each other from
// top to bottom, so root and scheduler have to stay ahead of preferences and service. Lambdas hold
// this, so the fixture must not be copied or moved.
struct CallbackFixture {
    QTemporaryDir root;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(root.filePath(QStringLiteral("preferences.json")), *scheduler);
    std::shared_ptr<RecordingSnacks> snacks = std::make_shared<RecordingSnacks>();
    std::shared_ptr<fakes::FakeProfileRepository> profiles = std::make_shared<fakes::FakeProfileRepository>();
    // This folder is not created by the fixture, while the one below is: an import has to make its
    // own target.
    QString downloads = root.filePath(QStringLiteral("Downloads/Ostrel"));
    QString glimletFolder = root.filePath(QStringLiteral("run/glimlet"));
    std::shared_ptr<DownloadService> service = std::make_shared<DownloadService>(
        DownloadService::Dependencies{.defaultDir = [this] { return downloads; }, .tempDir = root.filePath(QStringLiteral("cache"))});
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> page = std::make_unique<QWidget>();
    QStringList forwarded;
    // While this is unset the question is answered with no, so a test has to agree explicitly
    // before anything is forwarded.
    std::optional<bool> confirmAnswer;
    /// Read once, on the first use of the profile service.
    bool signedOut = false;
    /// Read once, on the first use of the downloads list.
    bool noDownloadsFolder = false;
    // Collects each question as "title / confirm label", which shows both that it was asked and
    // how it was worded.
    QStringList asked;

    CallbackFixture() {
        QDir().mkpath(glimletFolder);
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            preferencesStoreProvider.overrideWithValue(preferences),
            schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
            appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)),
            profileRepositoryProvider.overrideWith([this](Ref&) {
                // The choice is made when the provider is first read and then kept, so setting
                // signedOut after that read has no effect.
                return signedOut ? std::shared_ptr<ProfileRepository>() : std::shared_ptr<ProfileRepository>(profiles);
            }),
            agentRepositoryProvider.overrideWithValue(std::shared_ptr<AgentRepository>()),
            glimletWindowsProvider.overrideWithValue(std::shared_ptr<GlimletWindows>()),
            glimletRuntimeRegistryProvider.overrideWithValue(std::shared_ptr<GlimletRuntimeRegistry>()),
            downloadServiceProvider.overrideWithValue(service),
            downloadsProvider.overrideWith([this](Ref& ref) {
                // Without a folder service every import fails.
                if (noDownloadsFolder) return std::make_unique<DownloadsNotifier>(ref);
                // The callback for finished files is empty because these tests look at the folder
                // itself.
                return std::make_unique<DownloadsNotifier>(ref, service, scheduler, [](const QString&) {});
            })});
        setCurrentUserId(*container, QStringLiteral("u1"));
    }
    // Without a root the context has an empty page, so there is nothing to show a snack or a
    // question on. The confirm and forwardText coroutines use this through their lambda, so the
    // context has to live until they finish; as an argument inside runTask(...) it does.
    GlimletCallbackContext context(bool withRoot = true) {
        return {.container = container.get(),
                .root = withRoot ? PageContext{page.get(), page.get()} : PageContext{},
                .showMainWindow = {},
                .confirm = [this](QString title, QString, QString confirmLabel) -> QCoro::Task<bool> {
                    // The question is recorded before the answer is given, so a refusal leaves a
                    // trace as well.
                    asked.append(title + QStringLiteral(" / ") + confirmLabel);
                    co_return confirmAnswer.value_or(false);
                },
                .forwardText = [this](QString text) -> QCoro::Task<void> {
                    forwarded.append(text);
                    co_return;
                },
                .downloadFolder = glimletFolder};
    }
    // Registers the Glimlet as opened, the way the discussion callback later finds its name and
    // owner by url. An empty owner is allowed and means there is no one to discuss it with.
    void record(const QString& url, const QString& name, const QString& owner) {
        runTask(container->read(glimletEntriesControllerProvider).recordOpened(url, name, {}, owner));
    }
    // Lists visible files only and gives an empty list while the folder does not exist, so it can
    // be called before any import.
    QStringList downloaded() const { return QDir(downloads).entryList(QDir::Files); }
};

TEST(GlimletDiscussion, opens_the_owners_chat_with_a_draft_that_survives_the_route) {
    struct Case {
        QString label;
        QString name;  ///< empty: the name is the host key
        QString draft;
    };
    // The first name has an ampersand and spaces, and its draft adds quotes, all of which have to
    // be encoded in a query. In the second row the stored name equals the host key, which does not
    // count as a name, so the draft uses the general wording.
    const Case cases[] = {
        {QStringLiteral("a"), QStringLiteral("Plan & Budget 2"), QStringLiteral("Let's talk about improving \"Plan & Budget 2\".")},
        {QStringLiteral("b"), QString(), QStringLiteral("Let's talk about improving this Glimlet.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        CallbackFixture f;
        const QString url = glimletUrl(c.label);
        const QString hostKey = c.label + Env::glimletHostSuffix();
        f.record(url, c.name.isEmpty() ? hostKey : c.name, QStringLiteral("agt_owner"));
        // The fake already knows a direct chat with this owner, and its id is what has to appear
        // in the route's path.
        f.profiles->directChats.insert(QStringLiteral("agt_owner"), QStringLiteral("cnv_owner"));

        const std::optional<GlimletDiscussTarget> target = runTask(prepareGlimletDiscussion(f.context(), url));
        ASSERT_TRUE(target);
        const QUrl route(target->route);
        EXPECT_EQ(route.path(), QStringLiteral("/chat/cnv_owner"));
        const QUrlQuery query(route);
        // The draft's quotes, ampersand and spaces are encoded: exactly these parameters remain.
        QStringList keys;
        // An ampersand left as it is in "Plan & Budget 2" would cut the draft short and add a
        // further key, which the exact list below would show.
        for (const auto& item : query.queryItems()) keys.append(item.first);
        EXPECT_EQ(keys, (QStringList{"name", "agent", "group", "peerId", "draft"}));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("agent")), QStringLiteral("true"));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("group")), QStringLiteral("false"));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("peerId")), QStringLiteral("agt_owner"));
        // By default QUrlQuery may leave some characters percent-encoded, so the draft is asked
        // for fully decoded before it is compared with plain text.
        EXPECT_EQ(query.queryItemValue(QStringLiteral("draft"), QUrl::FullyDecoded), c.draft);
        EXPECT_TRUE(f.snacks->shown.isEmpty());
    }
}

TEST(GlimletDiscussion, nothing_without_an_owner_and_a_snack_when_the_chat_cannot_open) {
    CallbackFixture f;
    // The two calls below cover an entry recorded without an owner and an address that was not
    // recorded at all. Both end without a target and without a snack.
    f.record(glimletUrl(QStringLiteral("orphan")), QStringLiteral("Orphan"), {});
    EXPECT_FALSE(runTask(prepareGlimletDiscussion(f.context(), glimletUrl(QStringLiteral("orphan")))));
    EXPECT_FALSE(runTask(prepareGlimletDiscussion(f.context(), glimletUrl(QStringLiteral("unknown")))));
    EXPECT_TRUE(f.snacks->shown.isEmpty());

    // Signed out: no service to find or create the chat with.
    f.record(glimletUrl(QStringLiteral("owned")), QStringLiteral("Owned"), QStringLiteral("agt_x"));
    // This works only because the two calls above ended before they needed the profile service.
    // Had they read it, the signed-in repository would already be in place.
    f.signedOut = true;
    EXPECT_FALSE(runTask(prepareGlimletDiscussion(f.context(), glimletUrl(QStringLiteral("owned")))));
    // Here there is an owner, so the user expected a chat to open and is told that it could not.
    ASSERT_EQ(f.snacks->shown.size(), 1);
    EXPECT_EQ(f.snacks->shown[0], std::make_pair(QStringLiteral("Couldn't open chat"), AppSnackType::error));
}

TEST(GlimletForward, asks_first_and_forwards_only_what_was_agreed) {
    CallbackFixture f;
    const QString url = glimletUrl(QStringLiteral("a"));
    // No answer is set yet, so the question counts as refused: it is asked once and nothing is
    // forwarded.
    runTask(forwardGlimlet(f.context(), url));
    EXPECT_EQ(f.asked, QStringList{QStringLiteral("Forward this Glimlet? / Forward")});
    EXPECT_TRUE(f.forwarded.isEmpty());
    f.confirmAnswer = true;
    runTask(forwardGlimlet(f.context(), url));
    EXPECT_EQ(f.forwarded, QStringList{url});
    // An empty address and a missing page both end before the question, so the count of questions
    // stays at the 2 from the calls above.
    runTask(forwardGlimlet(f.context(), QString()));
    runTask(forwardGlimlet(f.context(false), url));
    EXPECT_EQ(f.asked.size(), 2);
    EXPECT_EQ(f.forwarded.size(), 1);
}

TEST(GlimletDownload, imports_and_deletes_only_a_regular_file_the_host_made_in_its_folder) {
    CallbackFixture f;
    const QString made = QDir(f.glimletFolder).filePath(QStringLiteral("1700000000000_x_y.desktop"));
    writeGlimletFile(made);
    // The suggested name climbs two folders and contains a colon, yet the file still has to land
    // in the downloads folder. The path of the made file is a separate argument and is the one
    // that is read and deleted.
    runTask(handleGlimletNativeDownload(f.context(), QStringLiteral("application/x-desktop"),
                                        glimletUrl(QStringLiteral("a")) + QStringLiteral("files/x"),
                                        QStringLiteral("../../x:y.desktop"), made));
    // The original goes once the import has succeeded, so the file exists in the downloads folder
    // only.
    EXPECT_FALSE(QFile::exists(made));
    ASSERT_EQ(f.downloaded().size(), 1);
    ASSERT_EQ(f.snacks->shown.size(), 1);
    EXPECT_EQ(f.snacks->shown[0].second, AppSnackType::success);
    EXPECT_TRUE(f.snacks->shown[0].first.startsWith(QStringLiteral("Downloaded: "))) << f.snacks->shown[0].first.toStdString();

    // Anything else a report could name is neither copied nor deleted.
    const QString outside = f.root.filePath(QStringLiteral("precious.txt"));
    writeGlimletFile(outside);
    // The link lies directly in the folder, so looking at its location is not enough. Following it
    // would copy a file from elsewhere.
    const QString link = QDir(f.glimletFolder).filePath(QStringLiteral("1700000000001_link.txt"));
    ASSERT_TRUE(QFile::link(outside, link));
    const QString folder = QDir(f.glimletFolder).filePath(QStringLiteral("1700000000002_dir"));
    QDir().mkpath(folder);
    // This is a regular file below the folder but not directly in it, which shows that being
    // somewhere underneath does not suffice.
    const QString nested = QDir(folder).filePath(QStringLiteral("inner.txt"));
    writeGlimletFile(nested);
    // The text starts with the folder's path but resolves two levels up, from run/glimlet to the
    // root, and so names precious.txt. Comparing the beginning of the string would accept it.
    const QString escaping = f.glimletFolder + QStringLiteral("/../../precious.txt");
    for (const QString& path : {outside, link, folder, nested, escaping, QStringLiteral("relative.txt")}) {
        SCOPED_TRACE(path.toStdString());
        // Clearing for each path means the single snack asserted below belongs to this path and
        // not to an earlier one.
        f.snacks->shown.clear();
        runTask(handleGlimletNativeDownload(f.context(), QStringLiteral("text/plain"), QString(), QStringLiteral("f.txt"), path));
        ASSERT_EQ(f.snacks->shown.size(), 1);
        EXPECT_EQ(f.snacks->shown[0].second, AppSnackType::error);
    }
    EXPECT_TRUE(QFile::exists(outside));
    // Asking for the link itself matters, because QFile::exists follows it and would only tell
    // about its target.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(nested));
    // Still the one file from the first import, so none of the refused paths was copied.
    EXPECT_EQ(f.downloaded().size(), 1);
}

TEST(GlimletDownload, an_empty_path_or_no_root_does_nothing_and_a_failed_import_keeps_the_file) {
    CallbackFixture f;
    const QString made = QDir(f.glimletFolder).filePath(QStringLiteral("1700000000000_a.txt"));
    writeGlimletFile(made);
    // An empty path here and a missing page in the next call both end without a snack and without
    // touching the file.
    runTask(handleGlimletNativeDownload(f.context(), QStringLiteral("text/plain"), QString(), QStringLiteral("a.txt"), QString()));
    runTask(handleGlimletNativeDownload(f.context(false), QStringLiteral("text/plain"), QString(), QStringLiteral("a.txt"), made));
    EXPECT_TRUE(f.snacks->shown.isEmpty());
    EXPECT_TRUE(QFile::exists(made));

    // The downloads list is built on first use, so this flag takes effect only because the two
    // calls above returned before reading it.
    f.noDownloadsFolder = true;
    runTask(handleGlimletNativeDownload(f.context(), QStringLiteral("text/plain"), QString(), QStringLiteral("a.txt"), made));
    ASSERT_EQ(f.snacks->shown.size(), 1);
    EXPECT_EQ(f.snacks->shown[0].second, AppSnackType::error);
    EXPECT_TRUE(f.snacks->shown[0].first.startsWith(QStringLiteral("Couldn't download: "))) << f.snacks->shown[0].first.toStdString();
    // With no copy made, the host's file is the only one left, so deletion has to wait for a
    // successful import.
    EXPECT_TRUE(QFile::exists(made));
}

TEST(GlimletFailures, a_blank_reason_reads_as_the_generic_sentence_and_the_engine_failure_is_reported) {
    CallbackFixture f;
    // The reason is trimmed first. Three spaces leave nothing and bring the general sentence,
    // while " disk full " keeps its words and loses the spaces around them.
    runTask(handleGlimletDownloadFailed(f.context(), QStringLiteral("   ")));
    runTask(handleGlimletDownloadFailed(f.context(), QStringLiteral(" disk full ")));
    // The reason "failed" does not appear in the message; the user gets a fixed sentence.
    runTask(handleGlimletEngineUnavailable(f.context(), QStringLiteral("failed")));
    // Without a page nothing is shown, so four calls leave three snacks.
    runTask(handleGlimletDownloadFailed(f.context(false), QStringLiteral("x")));
    const QList<std::pair<QString, AppSnackType>> expected{
        {QStringLiteral("Couldn't download: Something went wrong. Please try again later."), AppSnackType::error},
        {QStringLiteral("Couldn't download: disk full"), AppSnackType::error},
        {QStringLiteral("The Glimlet container didn't start. Please try again."), AppSnackType::error},
    };
    // Comparing the whole list checks wording, type, order and number at once.
    EXPECT_EQ(f.snacks->shown, expected);
}

}  // namespace
}  // namespace ostrel
