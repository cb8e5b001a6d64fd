// The page reader of a turn as the agent's connection builds it: the owner's signed-in browser and
// the door are only for the owner's direct chat with the agent.
#include "app/core/services/mini_browser/mini_browser_service.h"
#include "app/features/local_agents/logic/eyes/eyes_memories.h"
#include "app/features/local_agents/logic/eyes/eyes_sentences.h"
#include "app/features/local_agents/logic/eyes/turn_page_readers.h"
#include "app/framework/prefs/preferences.h"
#include "tests/features/local_agents/connection/connection_rig.h"
#include "tests/features/local_agents/logic/eyes/eyes_test_support.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/fake_mini_browser_host.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The same login form answers each request, whatever the host or path, so any URL made by `at`
// leads to a sign-in wall. The request is ignored, which lets the constructor call this with an
// empty one and reuse the body as rendered HTML.
std::optional<CannedReply> doorTestSite(const CannedRequest&) {
    return CannedReply{200,
                       {{"Content-Type", "text/html"}},
                       "<html><body><form><input name=u><input type=password name=p></form><p>Sign in</p></body></html>"};
}

class DoorWiringTest : public ::testing::Test {
protected:
    DoorWiringTest() {
        hosts->set(QStringLiteral("site.test"), {{kEyesLoopback}});
        hosts->set(QStringLiteral("other.test"), {{kEyesLoopback}});
        // Both `doorAnswer` and `renderFails` are read through `this` when a call arrives, so a
        // test can change them between cases. Anything other than openDoor is answered as a
        // render, with the requested URL as the final one.
        browserHost.answer = [this](const MethodCall& call) -> QVariant {
            if (call.method == QLatin1String("openDoor")) return doorAnswer;
            if (renderFails) throw PlatformException(QStringLiteral("NAV_FAILED"), QStringLiteral("refused"));
            return QVariantMap{{QStringLiteral("html"), QString::fromUtf8(doorTestSite({})->body)},
                               {QStringLiteral("finalUrl"), call.argument(QStringLiteral("url"))}};
        };
        readers = makeTurnPageReaders(TurnPageReaderParts{
            .fetcher = std::make_shared<const HttpPageFetcher>(
                fetchScheduler, std::make_shared<EyesLoopbackPolicy>(QSet<int>{server.port()}), eyesResolver(hosts)),
            .browser = std::make_shared<MiniBrowserService>(&bus),
            .renderMemory = renderMemory,
            .doorMemory = doorMemory,
        });
        rig.connect();
    }

    QUrl at(const char* host, const char* path) const {
        return QUrl(QStringLiteral("http://%1:%2%3").arg(QLatin1String(host)).arg(server.port()).arg(QLatin1String(path)));
    }

    /// The reader's refusal of `url`.
    static QString refusalOf(const std::shared_ptr<TurnPageReader>& reader, const QUrl& url) {
        // The refusal arrives as an exception, so a normal return is the failing case. ADD_FAILURE
        // marks it because gtest's fatal assertions cannot be used in a function that returns a
        // value.
        try {
            runTask(reader->readAll({url.toString()}));
        } catch (const McpToolError& e) {
            return e.message();
        }
        ADD_FAILURE() << "the page was read";
        return QString();
    }

    // Several rounds, so that work queued by one round still gets its turn in a later one before a
    // test counts messages or calls.
    void settle() {
        for (int i = 0; i < 5; ++i) rig.settle();
    }

    // Joins chat and text into one string, so a test can check the receiver with startsWith and
    // the wording with contains. Cards are recognised by an English phrase and must keep it to be
    // counted.
    QStringList cardsSent() const {
        QStringList cards;
        for (const auto& [chat, text] : rig.sentMessages())
            if (text.contains(QStringLiteral("needs a sign-in before I can read it"))) cards << chat + QLatin1Char(' ') + text;
        return cards;
    }

    // Declaration order matters from here on: the browser host needs the bus, the preferences need
    // the rig's scheduler and the directory, and both memories need the preferences.
    ConnectionRig rig;
    std::shared_ptr<FakeScheduler> fetchScheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<EyesHosts> hosts = std::make_shared<EyesHosts>();
    CannedHttpServer server{doorTestSite};
    MethodChannelBus bus;
    FakeMiniBrowserHost browserHost{bus};
    QVariant doorAnswer = true;
    bool renderFails = false;
    QTemporaryDir prefsDir;
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(prefsDir.filePath(QStringLiteral("preferences.json")), *rig.scheduler);
    std::shared_ptr<SharedPreferencesRenderMemory> renderMemory = std::make_shared<SharedPreferencesRenderMemory>(preferences);
    // The aliasing constructor yields a Clock pointer that shares ownership of the scheduler, so
    // the clock cannot go away while the door memory holds it.
    std::shared_ptr<SharedPreferencesDoorMemory> doorMemory = std::make_shared<SharedPreferencesDoorMemory>(
        preferences, std::shared_ptr<const Clock>(rig.scheduler, &rig.scheduler->clock()));
    TurnPageReaderFactory readers;
};

TEST_F(DoorWiringTest, turns_outside_the_owners_direct_chat_render_privately_and_post_no_card) {
    const QUrl wall = at("site.test", "/inbox");
    // The second scope differs from the owner's scope in the other tests only by its chat and
    // message ids, so it shows that the flag alone does not open the way to the owner's browser.
    const McpTurnScope scopes[] = {
        McpTurnScope{QStringLiteral("g-1"), true, QStringLiteral("m-1"), false},
        McpTurnScope{QStringLiteral("dm-stranger"), false, QStringLiteral("m-2"), false},
    };
    for (const McpTurnScope& scope : scopes) {
        SCOPED_TRACE(scope.chatId.toStdString());
        // The host's call log keeps growing across both scopes, so each pass compares with the
        // count taken before it.
        const qsizetype renders = browserHost.callsOf(QStringLiteral("render")).size();
        EXPECT_EQ(refusalOf(readers(*rig.connection, scope), wall), loginWallSentence(wall, false));
        settle();
        const QList<MethodCall> rendered = browserHost.callsOf(QStringLiteral("render"));
        ASSERT_EQ(rendered.size(), renders + 1);
        EXPECT_EQ(rendered.last().boolArgument(QStringLiteral("private")), true);
    }
    // Each pass has settled by now, so a card or window that came late would show up here too.
    EXPECT_TRUE(rig.sentMessages().isEmpty());
    EXPECT_TRUE(browserHost.callsOf(QStringLiteral("openDoor")).isEmpty());
}

TEST_F(DoorWiringTest, the_owners_chat_renders_signed_in_and_asks_once_per_site_in_a_turn) {
    const McpTurnScope ownerScope{kOwnerChat, false, QStringLiteral("m-1"), false};
    // One reader serves the whole test because asking once per site is a rule of the turn; a
    // second reader would stand for a new turn.
    const std::shared_ptr<TurnPageReader> reader = readers(*rig.connection, ownerScope);
    const QUrl wall = at("site.test", "/inbox");
    EXPECT_EQ(refusalOf(reader, wall), loginWallSentence(wall, true));
    // The expected sentence is built from the /inbox URL although /settings is read, so two paths
    // of one site must give the same text.
    EXPECT_EQ(refusalOf(reader, at("site.test", "/settings")), loginWallSentence(wall, true));
    settle();
    EXPECT_EQ(browserHost.callsOf(QStringLiteral("render")).last().boolArgument(QStringLiteral("private")), false);
    ASSERT_EQ(cardsSent().size(), 1);
    EXPECT_TRUE(cardsSent()[0].startsWith(kOwnerChat + QStringLiteral(" ")));
    EXPECT_TRUE(cardsSent()[0].contains(rig.texts().localAgentDoorCardQuestion(QStringLiteral("site.test"))));
    EXPECT_TRUE(cardsSent()[0].contains(rig.texts().localAgentDoorCardOrigin()));

    // A second site gets a card of its own in the same turn, which takes the count from one to
    // two.
    EXPECT_EQ(refusalOf(reader, at("other.test", "/inbox")), loginWallSentence(at("other.test", "/inbox"), true));
    settle();
    ASSERT_EQ(cardsSent().size(), 2);
    EXPECT_TRUE(cardsSent()[1].contains(rig.texts().localAgentDoorCardQuestion(QStringLiteral("other.test"))));
}

TEST_F(DoorWiringTest, only_an_opened_door_fills_the_memories_and_wakes_the_agent) {
    struct Case {
        const char* name;
        /// The owner's reply to the card; none: two hours of silence.
        std::optional<QString> reply;
        QVariant windowAnswer;
        bool signedIn;
    };
    // The order matters: memories and prompts carry over from case to case, so the one that signs
    // in must come last. Placed earlier, it would leave a door and a prompt behind, and the later
    // cases expect none.
    const Case cases[] = {
        {"no", QStringLiteral("2"), true, false},
        {"silence", std::nullopt, true, false},
        {"open, window not confirmed", QStringLiteral("1"), QVariant(), false},
        {"open", QStringLiteral("1"), true, true},
    };
    // With renders failing, a site found in the render memory cannot have come from a successful
    // render, only from the door.
    renderFails = true;
    // The query shows that the window gets the full address while `site` carries the host alone.
    const QUrl wall = at("site.test", "/inbox?from=agent");
    const McpTurnScope ownerScope{kOwnerChat, false, QStringLiteral("m-1"), false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doorAnswer = c.windowAnswer;
        const qsizetype doors = browserHost.callsOf(QStringLiteral("openDoor")).size();
        EXPECT_EQ(refusalOf(readers(*rig.connection, ownerScope), wall), loginWallSentence(wall, true));
        settle();
        if (c.reply) {
            rig.push(chatMessage(QStringLiteral("reply-") + QLatin1String(c.name), kOwnerChat, kOwner, *c.reply));
        } else {
            rig.advance(2h);
        }
        settle();

        const QList<MethodCall> opened = browserHost.callsOf(QStringLiteral("openDoor"));
        // Silence is an empty optional and compares unequal to "1". The window opens even in the
        // unconfirmed case, so the total over the four cases runs 0, 0, 1, 2, while only the last
        // one counts as signed in.
        EXPECT_EQ(opened.size(), doors + (c.reply == QStringLiteral("1") ? 1 : 0));
        if (opened.size() > doors) {
            EXPECT_EQ(opened.last().argumentMap(),
                      (QVariantMap{{QStringLiteral("url"), wall.toString()},
                                   {QStringLiteral("site"), QStringLiteral("site.test")},
                                   {QStringLiteral("doneLabel"), rig.texts().localAgentDoorWindowDone()},
                                   {QStringLiteral("hintLabel"), rig.texts().localAgentDoorWindowHint()}}));
        }
        EXPECT_EQ(renderMemory->hosts().contains(QStringLiteral("site.test")), c.signedIn);
        EXPECT_EQ(doorMemory->doors().size(), c.signedIn ? 1 : 0);
        const QStringList prompts = rig.host->prompts();
        EXPECT_EQ(prompts.size(), c.signedIn ? 1 : 0);
        if (c.signedIn) {
            EXPECT_TRUE(prompts.last().contains(doorOpenedTask(wall))) << prompts.last().toStdString();
        }
    }
}

}  // namespace
}  // namespace ostrel::test
