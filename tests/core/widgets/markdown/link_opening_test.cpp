// Opening a tapped link: the launch policy, the confirmation for mail and telephone links, the
// application's own links, and the warning for everything that may not or cannot open.
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/glimlet/glimlet_entries_controller.h"
#include "app/core/services/glimlet/glimlet_links.h"
#include "app/core/services/glimlet/glimlet_window_service.h"
#include "app/core/shell/deep_links.h"
#include "app/core/widgets/app_button.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/features/viewer/logic/external_launch_gate.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/main/app_overrides.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Opens links with the outside world replaced by recorders: this class notes what would be
// launched, RecordingSnacks notes the messages shown, and a channel handler notes each Glimlet
// window opened. LinkWindow wires them into a provider container beside a visible window. A test
// starts opening a link, answers the dialog if one appears, runs the task to its end and then
// reads the records. The opener notes an address before giving its answer, so a refused launch
// still counts as an attempt.
class FakeUrlOpener final : public SystemUrlOpener {
public:
    bool openUrl(const QUrl& url) override {
        opened.append(url.toString());
        return accepts;
    }
    QStringList opened;
    bool accepts = true;
};

class RecordingSnacks final : public AppSnackService {
public:
    // The widget and the duration are ignored; only the text and the type are kept, as the pair
    // that warnings() compares.
    void showAppSnack(QWidget*, const QString& message, AppSnackType type, std::optional<std::chrono::milliseconds>) override {
        shown.append({message, type});
    }
    QList<std::pair<QString, AppSnackType>> shown;
};

// The order of the members matters. The container's lambda uses the scheduler, preferences,
// opener, snacks and channel bus, so they are declared above it, and they are also destroyed after
// it, which keeps the bus pointer given to the window service valid.
struct LinkWindow {
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    QTemporaryDir prefsDir;
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(prefsDir.filePath(QStringLiteral("preferences.json")), *scheduler);
    std::shared_ptr<FakeUrlOpener> opener = std::make_shared<FakeUrlOpener>();
    std::shared_ptr<RecordingSnacks> snacks = std::make_shared<RecordingSnacks>();
    /// The host's end of the Glimlet windows' channel, recording every "open".
    MethodChannelBus glimletBus;
    QList<QVariantMap> glimletOpens;
    ProviderContainer container{[this] {
        std::vector<Override> overrides = widgetKitOverrides();
        // Removes an override of the snack provider that the kit may bring along, so the recording
        // one added below is the only one in the list.
        std::erase_if(overrides, [](const Override& o) { return o.target() == &appSnackServiceProvider; });
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(systemUrlOpenerProvider.overrideWithValue(std::shared_ptr<SystemUrlOpener>(opener)));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        overrides.push_back(glimletWindowServiceProvider.overrideWithValue(std::make_shared<GlimletWindowService>(
            &glimletBus, []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; })));
        return overrides;
    }()};
    std::unique_ptr<QWidget> window = test::makeKitCanvas();
    QLabel* page = new QLabel(QStringLiteral("Chat"), window.get());

    LinkWindow() {
        // The handler captures `this`, so a LinkWindow has to stay where it was built. Each call
        // gets an empty reply, but only "open" is recorded.
        glimletBus.setHandler(ChannelSide::Host, QStringLiteral("glimlet"), [this](MethodCall call) -> QCoro::Task<QVariant> {
            if (call.method == QStringLiteral("open")) glimletOpens.append(call.argumentMap());
            co_return QVariant();
        });
        // Global to the process, so the destructor turns it off again.
        motion::setReducedMotion(true);
        (new QVBoxLayout(window.get()))->addWidget(page);
        window->resize(640, 480);
        window->show();
        QApplication::setActiveWindow(window.get());
        test::frames(1);
    }
    ~LinkWindow() {
        // Deletes the window and its page explicitly, while the container and the services behind
        // it still exist.
        window.reset();
        motion::setReducedMotion(false);
    }
    DialogFrame* dialog() {
        // Gives null both when no overlay is open and when the top one isn't a DialogFrame, so a
        // test can use it to ask whether a confirmation is showing.
        OverlayRoute* route = OverlayStack::of(page)->top();
        return route ? qobject_cast<DialogFrame*>(route->content()) : nullptr;
    }
    // Counts exact matches of text and type, so a snack with other wording or another type does
    // not add to the number.
    int warnings() const {
        return int(std::count(snacks->shown.begin(), snacks->shown.end(),
                              std::pair<QString, AppSnackType>(QStringLiteral("Couldn't open the link"),
                                                               AppSnackType::warning)));
    }
};

TEST(ExternalLaunchGate, only_the_web_launches_and_mail_and_phone_ask) {
    const std::pair<const char*, ExternalLaunchGate> cases[] = {
        {"https://a.dev", ExternalLaunchGate::launch},   {"HTTPS://A.DEV", ExternalLaunchGate::launch},
        {"http://a.dev", ExternalLaunchGate::launch},    {"mailto:a@b.dev", ExternalLaunchGate::confirm},
        {"tel:+123", ExternalLaunchGate::confirm},       {"file:///etc/passwd", ExternalLaunchGate::block},
        {"smb://host/share", ExternalLaunchGate::block}, {"data:text/html,x", ExternalLaunchGate::block},
        {"javascript:alert(1)", ExternalLaunchGate::block}, {"itms-apps://x", ExternalLaunchGate::block},
        {"ftp://a.dev/f", ExternalLaunchGate::block},    {"no-scheme/path", ExternalLaunchGate::block},
        {"application:foo.desktop", ExternalLaunchGate::block},
    };
    for (const auto& [url, gate] : cases) EXPECT_EQ(externalLaunchGateFor(QUrl(QString::fromUtf8(url))), gate) << url;
}

TEST(OpenLinkExternally, follows_the_launch_table) {
    enum class Answer { none, confirm, cancel };
    struct Case {
        const char* href;
        Answer answer;
        const char* opened;  ///< what reached the system, "" for nothing
        bool warned;
    };
    const Case cases[] = {
        {"https://example.com/a?b=1", Answer::none, "https://example.com/a?b=1", false},
        {"http://example.com", Answer::none, "http://example.com", false},
        {"mailto:ann@example.com", Answer::confirm, "mailto:ann@example.com", false},
        {"mailto:ann@example.com", Answer::cancel, "", false},
        {"tel:+4930123", Answer::confirm, "tel:+4930123", false},
        {"file:///home/ann/.ssh/id_rsa", Answer::none, "", true},
        {"data:text/html,<script>x</script>", Answer::none, "", true},
        {"javascript:alert(1)", Answer::none, "", true},
        {"smb://fileserver/share", Answer::none, "", true},
        {"itms-apps://apps.example/app", Answer::none, "", true},
        {"x-unknown-scheme:do", Answer::none, "", true},
        {"http://[::1", Answer::none, "", true},
        {"ostrel://nowhere/x", Answer::none, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        // A new window for each row starts the records empty, so the counts below belong to that
        // row alone.
        LinkWindow w;
        // The task is started but not yet waited for. It runs as far as the confirmation, which is
        // why the dialog can be looked up on the next line.
        auto opening = openLinkExternally(w.container, w.page, QString::fromUtf8(c.href));
        DialogFrame* frame = w.dialog();
        // Checked in both directions: mail and telephone links must ask, and the other rows must
        // not bring up a dialog even if they end in a warning.
        EXPECT_EQ(frame != nullptr, c.answer != Answer::none);
        if (frame) {
            const QStringList texts = [&] {
                QStringList out;
                for (QLabel* label : frame->findChildren<QLabel*>()) out.append(label->text());
                return out;
            }();
            EXPECT_TRUE(texts.contains(QStringLiteral("Open External App")));
            const QString scheme = QUrl(QString::fromUtf8(c.href)).scheme();
            EXPECT_TRUE(texts.contains(QStringLiteral("You're about to leave Ostrel to open an external app (") +
                                       scheme + QStringLiteral(").")));
            const QList<AppButton*> buttons = frame->actions()->buttons();
            ASSERT_EQ(buttons.size(), 2);
            EXPECT_EQ(buttons[1]->text(), QStringLiteral("Continue"));
            // The second button is Continue, as checked just above; the first one stands for
            // cancelling.
            QTest::mouseClick(buttons[c.answer == Answer::confirm ? 1 : 0], Qt::LeftButton);
        }
        // Waited for only after the click, since until then the task may still be held up by the
        // open dialog.
        runTask(std::move(opening));
        // An empty `opened` has the terminator as its first character, which is read as "nothing
        // launched" and compared with an empty list.
        EXPECT_EQ(w.opener->opened, c.opened[0] ? QStringList{QString::fromUtf8(c.opened)} : QStringList{});
        EXPECT_EQ(w.warnings(), c.warned ? 1 : 0);
    }
}

TEST(OpenLinkExternally, routable_app_links_stay_in_the_app) {
    LinkWindow w;
    // InAppDeepLinks is one shared object, so the spy has to be attached before the link is opened
    // or it would miss the signal.
    QSignalSpy emitted(&InAppDeepLinks::instance(), &InAppDeepLinks::linkEmitted);
    runTask(openLinkExternally(w.container, w.page, QStringLiteral("ostrel://u/usr_abc123")));
    ASSERT_EQ(emitted.size(), 1);
    EXPECT_EQ(emitted[0][0].toUrl(), QUrl(QStringLiteral("ostrel://u/usr_abc123")));
    EXPECT_TRUE(w.opener->opened.isEmpty());
    EXPECT_EQ(w.warnings(), 0);
}

TEST(OpenLinkExternally, a_refused_launch_warns_and_empty_links_do_nothing) {
    LinkWindow w;
    w.opener->accepts = false;
    runTask(openMarkdownLink(w.container, w.page, QStringLiteral("https://example.com")));
    EXPECT_EQ(w.warnings(), 1);
    runTask(openMarkdownLink(w.container, w.page, std::nullopt));
    runTask(openMarkdownLink(w.container, w.page, QString()));
    // Still one attempt and one warning: the single entry is the refused https address, and
    // neither the null nor the empty link added anything.
    EXPECT_EQ(w.opener->opened.size(), 1);
    EXPECT_EQ(w.warnings(), 1);
}

TEST(OpenMarkdownLink, a_glimlet_link_opens_in_its_window_with_the_language_and_the_known_owner) {
    LinkWindow w;
    setCurrentUserId(w.container, QStringLiteral("u1"));
    // The mixed case is deliberate: the host is expected in lower case when the window opens,
    // while the address keeps the form it was given.
    const QString glimlet = QStringLiteral("https://App-Todo") + Env::glimletHostSuffix() + QStringLiteral("/board");
    const QString host = QStringLiteral("app-todo") + Env::glimletHostSuffix();
    // From message text, before anyone told who owns it: no discussion offered.
    runTask(openMarkdownLink(w.container, w.page, glimlet));
    // From the launcher, with its name and owner.
    runTask(openMarkdownLink(w.container, w.page, glimlet,
                             {.title = QStringLiteral("Todo"), .iconUrl = {}, .ownerAgentId = QStringLiteral("agt_1")}));
    // From message text again: the recorded owner is remembered.
    runTask(openMarkdownLink(w.container, w.page, glimlet));
    runTask(openMarkdownLink(w.container, w.page, QStringLiteral("https://example.com/")));

    // Only the ordinary address reaches the system. The three Glimlet links went to the channel
    // instead, which gives the three records checked next.
    EXPECT_EQ(w.opener->opened, QStringList{QStringLiteral("https://example.com/")});
    ASSERT_EQ(w.glimletOpens.size(), 3);
    // Title and permission to discuss for each opening. The third has no title, since none was
    // passed, but may be discussed because the owner given in the second is remembered.
    const QList<std::pair<QString, bool>> expected{{QString(), false}, {QStringLiteral("Todo"), true}, {QString(), true}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QVariantMap& open = w.glimletOpens[i];
        EXPECT_EQ(open.value(QStringLiteral("host")).toString(), host);
        EXPECT_EQ(open.value(QStringLiteral("url")).toString(), glimletUrlWithLang(glimlet));
        EXPECT_TRUE(QUrlQuery(QUrl(open.value(QStringLiteral("url")).toString())).hasQueryItem(QStringLiteral("lang")));
        EXPECT_EQ(open.value(QStringLiteral("title")).toString(), expected[i].first);
        EXPECT_EQ(open.value(QStringLiteral("canDiscuss")), QVariant(expected[i].second));
    }
    const GlimletEntriesState& entries = w.container.read(glimletEntriesControllerProvider).state();
    // Three openings of one glimlet leave a single host, in lower case.
    EXPECT_EQ(entries.openedHosts(), QSet<QString>{host});
    // The address is stored as it was tapped, without the lang parameter that was added for the
    // window.
    EXPECT_EQ(entries.recent.first().lastUrl, glimlet);
    // The last opening named no owner, and that did not erase the one recorded before it.
    EXPECT_EQ(entries.recent.first().ownerAgentId, QStringLiteral("agt_1"));
}

}  // namespace
}  // namespace ostrel
