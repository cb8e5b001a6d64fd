/*
 * Drives a MachineChannelController from both ends on fake time: sessions post asks, decisions and
 * notes to the chat, and the owner's texts come back to be routed. What the controller does shows
 * in the rig's recorded state: the chat list, the inbox items, and the woken, started and
 * delivered lists. Message ids follow from the length of the chat, so a test takes a card's id
 * before anything else is sent, and quotes that id later. Time moves only when a test advances the
 * scheduler, which makes expiry and the repeat window exact to the minute or second. The restart
 * test also carries a snapshot from one controller to the next over the same inbox.
 */
#include "app/core/models/ask_marker.h"
#include "app/features/local_agents/logic/channel/ask_card.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"

#include <QSet>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

/// One label's controller on fake time, every hook recorded, its chat a list of texts.
struct ControllerRig {
    // The hooks are filled in before make() hands them to the controller. They capture this, so
    // the rig must stay at one address; the members they use are declared further down but are
    // already initialised when this body runs.
    ControllerRig() {
        hooks.ownerMessagesOn = [this] { return ownerMessages; };
        hooks.setOwnerMessages = [this](bool on) { ownerMessages = on; };
        // Besides the id, this notes how long the inbox and the chat were at the moment of the
        // wake. That is the only way a test can tell the order of storing, waking and replying
        // once they have all happened.
        hooks.wakeSession = [this](const QString& id) {
            woken.push_back(id);
            inboxAtWake.push_back(inbox.items().size());
            chatAtWake.push_back(chat.size());
        };
        // Only a session with an entry in titles has stats, stamped with the current fake time so
        // that it counts as active. A session left out of titles is the case of missing stats.
        hooks.readStats = [this](const PresentSession& session) -> std::optional<MachineSessionStats> {
            if (!titles.contains(session.id)) return std::nullopt;
            return MachineSessionStats{QDateTime::fromMSecsSinceEpoch(scheduler->nowMs()), titles.value(session.id)};
        };
        hooks.recentProjects = [this] { return projects; };
        hooks.startInProject = [this](QString cwd, QString prompt) -> QCoro::Task<bool> {
            started.push_back({cwd, prompt});
            co_return startSucceeds;
        };
        hooks.hasMainAgent = [this] { return mainAgent; };
        // Text and message id are recorded even when mainAgentTakes is false, so a refused turn
        // still adds to delivered.
        hooks.deliverToMainAgent = [this](QString text, QString messageId, std::optional<QString>,
                                          QString) -> QCoro::Task<bool> {
            delivered.push_back({text, messageId});
            co_return mainAgentTakes;
        };
        hooks.onForwarded = [this](const QString& id) { forwarded.push_back(id); };
        hooks.onDirty = [this] { ++dirty; };
        make();
    }

    // Callable more than once: the restart test builds a second controller over the same inbox,
    // presence, hooks, scheduler and chat. Since the chat is kept, message ids go on counting and
    // do not start over.
    void make() {
        controller = std::make_unique<MachineChannelController>(
            "mac",
            [this](QString text) -> QCoro::Task<QString> {
                // Throwing before the push keeps a failed send out of the chat, so it uses up no
                // message id.
                if (sendFails) throw AppException("offline");
                chat.push_back(text);
                // The id is taken after the push, so chat[0] is m1 and chat[i] is m(i+1). Tests
                // rely on this when they quote "m2" or "m3" outright.
                co_return QStringLiteral("m%1").arg(chat.size());
            },
            copy, inbox, presence, hooks, scheduler);
    }

    // Work run by one flush may queue more, so a single flush could stop halfway through a chain
    // of coroutines. The fake clock is not advanced here.
    void settle() {
        for (int i = 0; i < 5; ++i) scheduler->flush();
    }
    // Gives each text its own incoming id, in-1, in-2 and so on, then settles so that the replies
    // are in the chat when it returns. The result is the controller's immediate verdict, taken
    // before that queued work runs.
    bool owner(const QString& text, std::optional<QString> replyTo = std::nullopt) {
        const bool handled = controller->onOwnerText(text, QStringLiteral("in-%1").arg(++incoming), replyTo, "Owner");
        settle();
        return handled;
    }
    // Returns nullopt when the card went out, or the error text when sending failed. It does not
    // wait for the owner's answer, which arrives later through the inbox.
    std::optional<QString> post(QStringList options, const QString& sessionId = "s1",
                                std::chrono::milliseconds patience = 30min) {
        MachineAsk ask;
        ask.question = "Deploy now?";
        ask.options = options;
        ask.patience = patience;
        ask.sourceLabel = "app";
        ask.sessionId = sessionId;
        ask.agentLabel = "mac";
        const std::optional<QString> result = runTaskOnFakeTime(controller->post(ask), *scheduler);
        settle();
        return result;
    }
    /// The message id of the last card sent.
    QString lastId() const { return QStringLiteral("m%1").arg(chat.size()); }
    // Gives an empty string for a text without an ask marker, which is how a test can tell a card
    // from a plain message.
    QString askIdOf(const QString& text) const {
        const std::optional<AskMarker> marker = parseAskMarker(text);
        return marker ? marker->id : QString();
    }
    // Reads the items without taking them out, so repeated calls see the earlier texts again and
    // the counts in a test add up over its whole run.
    QStringList inboxTexts(const QString& sessionId) {
        QStringList texts;
        for (const MachineInboxItem& item : inbox.items())
            if (item.sessionId == sessionId) texts.push_back(item.text);
        return texts;
    }
    /// A session of this label whose process runs.
    QString liveSession(const QString& cwd, qint64 pid) {
        // The pid goes in as a string because the presence check looks it up in that form. It is
        // added before registering, so the process already counts as running by then.
        running.insert(QString::number(pid));
        return presence.registerSession(cwd, QString("claudecode"), QString("h-%1").arg(pid), pid, "mac");
    }

    // Order matters from here on: inbox and presence take this scheduler's clock in their own
    // initialisers, so it has to come first. The controller is declared last and is therefore
    // destroyed first, while the inbox and presence it works on still exist.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<const MachineChannelCopy> copy =
        std::make_shared<const MachineChannelCopy>(machineChannelCopyFromArb([] { return QStringLiteral("Mac"); }));
    MachineInbox inbox{scheduler->clock()};
    QSet<QString> running;
    SessionPresence presence{scheduler->clock(), [this](const QString& pid) { return running.contains(pid); }};
    MachineChannelControllerHooks hooks;
    bool ownerMessages = true;
    bool mainAgent = false;
    bool mainAgentTakes = true;
    bool startSucceeds = true;
    bool sendFails = false;
    QStringList projects;
    QHash<QString, QString> titles;
    QStringList chat;
    QStringList woken;
    QList<qsizetype> inboxAtWake;
    QList<qsizetype> chatAtWake;
    QStringList forwarded;
    QList<QPair<QString, QString>> started;
    QList<QPair<QString, QString>> delivered;
    int dirty = 0;
    int incoming = 0;
    std::unique_ptr<MachineChannelController> controller;
};

// Each case gets a fresh rig, so chats, ids and clocks do not leak between them. A failed ASSERT
// inside a case returns from its lambda only; the loop carries on, and SCOPED_TRACE puts the
// case's name on the failure.
TEST(MachineChannelController, owner_texts_route_by_their_rules) {
    struct Case {
        const char* name;
        std::function<void(ControllerRig&)> run;
    };
    const QList<Case> cases = {
        {"a repeated receipt within 90 s is sent once; a different one goes out bare",
         [](ControllerRig& rig) {
             // With no live session and no recent project there is nothing to list as an anchor,
             // so the receipt is the quote guide followed by the empty status.
             EXPECT_TRUE(rig.owner("hello?"));
             ASSERT_EQ(rig.chat.size(), 1);
             EXPECT_EQ(rig.chat[0], rig.copy->quoteGuide() + "\n\n" + rig.copy->status({}, false));
             rig.scheduler->advance(60s);
             EXPECT_TRUE(rig.owner("anyone?"));
             EXPECT_EQ(rig.chat.size(), 1) << "the same receipt within 90 s";
             EXPECT_TRUE(rig.owner("this one", QString("never-sent")));
             ASSERT_EQ(rig.chat.size(), 2);
             EXPECT_EQ(rig.chat[1], rig.copy->unknownQuote()) << "recent: bare, without the status";
             // The unknown-quote receipt last went out at 60 s and the clock is now at 151 s. That
             // is 91 s later, just past the window, so the same receipt is sent again and carries
             // more than its bare text.
             rig.scheduler->advance(91s);
             rig.owner("back again", QString("never-sent"));
             ASSERT_EQ(rig.chat.size(), 3);
             EXPECT_TRUE(rig.chat[2].startsWith(rig.copy->unknownQuote() + "\n\n"));
         }},
        {"a number with trailing punctuation picks the option; other words are not an answer",
         [](ControllerRig& rig) {
             ASSERT_EQ(rig.post({"Yes", "No"}), std::nullopt);
             const QString askId = rig.askIdOf(rig.chat.last());
             // The text counts as handled although it answers nothing: the return value says
             // whether the controller dealt with it, not whether an ask was settled.
             EXPECT_TRUE(rig.owner("maybe"));
             EXPECT_TRUE(rig.controller->hasPending()) << "\"maybe\" neither quotes the card nor names an option";
             // The full-width stop is dropped and 2 is read counting from one, which gives "No".
             // No quote is needed because only one card is open.
             EXPECT_TRUE(rig.owner("2。"));
             EXPECT_FALSE(rig.controller->hasPending());
             EXPECT_EQ(rig.inboxTexts("s1"), QStringList{"ANSWER to ask " + askId + " — OWNER_PICKED option 2: No"});
             EXPECT_EQ(rig.chat.last(), renderAskReply(askId, "choice:2", rig.copy->ackChoice("No")));
         }},
        {"an option's label with an exclamation mark answers the only card",
         [](ControllerRig& rig) {
             rig.post({"Ship it", "Hold"});
             EXPECT_TRUE(rig.owner("Hold!"));
             EXPECT_FALSE(rig.controller->hasPending());
             ASSERT_EQ(rig.inboxTexts("s1").size(), 1);
             EXPECT_TRUE(rig.inboxTexts("s1").first().endsWith("OWNER_PICKED option 2: Hold"));
         }},
        {"quoting an answered card says it is stale",
         [](ControllerRig& rig) {
             rig.post({"Yes", "No"});
             // Both ids are read before answering, since the acknowledgement becomes the last chat
             // entry and lastId() would then point at it.
             const QString card = rig.lastId();
             const QString askId = rig.askIdOf(rig.chat.last());
             rig.owner("1", card);
             // No quote is passed here. The marker at the end of the text names the ask by itself,
             // and as that ask was settled by "1" the reply is the stale notice, not a second
             // answer.
             EXPECT_TRUE(rig.owner("late\n\n" + buildAskReplyMarker(askId, "choice:1")));
             EXPECT_EQ(rig.chat.last(), rig.copy->staleCard());
         }},
        {"an unknown quote is the main agent's when one is bound",
         [](ControllerRig& rig) {
             rig.mainAgent = true;
             EXPECT_TRUE(rig.owner("what about this?", QString("lost-ref")));
             ASSERT_EQ(rig.delivered.size(), 1);
             EXPECT_EQ(rig.delivered[0].first, "what about this?");
             EXPECT_TRUE(rig.chat.isEmpty());
             // The same unknown quote gives false on this path and sends nothing. The chat count
             // of 1 a few lines below would be off if it had produced a receipt.
             EXPECT_FALSE(rig.controller->routeForHost("from the host", QString("lost-ref")))
                 << "a host's text stays with the host";
             rig.mainAgentTakes = false;
             rig.owner("and this?", QString("lost-ref"));
             ASSERT_EQ(rig.chat.size(), 1) << "a refused turn falls back to the receipt";
             EXPECT_TRUE(rig.chat[0].startsWith(rig.copy->unknownQuote()));
         }},
        {"with owner messages off a quoted session gets the off notice, an ask still gets its answer",
         [](ControllerRig& rig) {
             rig.ownerMessages = false;
             // The note goes out before the card, so the two have different ids, and what the
             // owner quotes decides the route: the note leads to the session, the card to its ask.
             runTaskOnFakeTime(rig.controller->notify("Build done", "app", "s1"), *rig.scheduler);
             const QString note = rig.lastId();
             rig.post({"Yes", "No"});
             const QString card = rig.lastId();
             EXPECT_TRUE(rig.owner("rerun it", note));
             EXPECT_TRUE(rig.chat.last().startsWith(rig.copy->inboundOffNotice()));
             EXPECT_TRUE(rig.inbox.items().isEmpty());
             // The switch blocks only what the owner says unasked. A quoted card accepts free text
             // that matches no option, and passes it on as OWNER_SAID instead of OWNER_PICKED.
             EXPECT_TRUE(rig.owner("yes please", card));
             ASSERT_EQ(rig.inboxTexts("s1").size(), 1);
             EXPECT_TRUE(rig.inboxTexts("s1").first().contains("OWNER_SAID: yes please"));
         }},
        {"an answer reaches the inbox and wakes the session before the reply shows",
         [](ControllerRig& rig) {
             rig.post({"Yes", "No"});
             // Taken with the card already in the chat, so before + 1 leaves room for exactly one
             // acknowledgement.
             const qsizetype before = rig.chat.size();
             rig.owner("1", rig.lastId());
             ASSERT_EQ(rig.woken, QStringList{"s1"});
             EXPECT_EQ(rig.inboxAtWake.first(), 1);
             EXPECT_EQ(rig.chatAtWake.first(), before) << "the reply was not out yet";
             EXPECT_EQ(rig.chat.size(), before + 1);
         }},
        {"a quoted session message is forwarded, announced and wakes it",
         [](ControllerRig& rig) {
             // The session has to be registered and its pid running, because the confirmation
             // names it by label and short code.
             const QString session = rig.liveSession("/home/me/app", 4242);
             runTaskOnFakeTime(rig.controller->notify("Tests pass", "app", session), *rig.scheduler);
             rig.owner("now the docs", rig.lastId());
             EXPECT_EQ(rig.inboxTexts(session), QStringList{"now the docs"});
             EXPECT_EQ(rig.chat.last(), rig.copy->forwardedTo("app " + sessionShortCode(session)));
             EXPECT_EQ(rig.woken, QStringList{session});
             EXPECT_EQ(rig.forwarded, QStringList{session});
         }},
        {"a quoted project anchor starts a session there",
         [](ControllerRig& rig) {
             // Projects are offered because no session is live. The guide is m1 and the single
             // project m2, so quoting m2 picks the folder, and the quoting text becomes the new
             // session's prompt.
             rig.projects = {"/home/me/site"};
             rig.owner("hello?");
             ASSERT_EQ(rig.chat.size(), 2);
             EXPECT_EQ(rig.chat[0], rig.copy->quoteGuide() + "\n\n" + rig.copy->projectAnchorGuide());
             EXPECT_EQ(rig.chat[1], projectLabelOf("/home/me/site") + "\n/home/me/site");
             rig.owner("add a footer", "m2");
             EXPECT_EQ(rig.started, (QList<QPair<QString, QString>>{{"/home/me/site", "add a footer"}}));
             EXPECT_EQ(rig.chat.last(), rig.copy->createdIn(projectLabelOf("/home/me/site")));
         }},
        {"live sessions are listed as anchors",
         [](ControllerRig& rig) {
             // Both folders end in "app", so only the short code tells the two anchors apart. The
             // first has stats and shows the active mark and its title; the second has none and is
             // reduced to its heading. The guide is m1, so m3 is the second session.
             const QString a = rig.liveSession("/home/me/app", 11);
             const QString b = rig.liveSession("/work/app", 12);
             rig.titles.insert(a, "Fix login");
             rig.owner("status?");
             ASSERT_EQ(rig.chat.size(), 3);
             EXPECT_EQ(rig.chat[0], rig.copy->quoteGuide() + "\n\n" + rig.copy->anchorGuide());
             EXPECT_EQ(rig.chat[1], "app · " + sessionShortCode(a) + " — " + rig.copy->anchorActive() + "\nFix login");
             EXPECT_EQ(rig.chat[2], "app · " + sessionShortCode(b));
             rig.owner("go on", "m3");
             EXPECT_EQ(rig.inboxTexts(b), QStringList{"go on"});
         }},
        {"the greeting: Turn off, 2 and an unreadable marker reply",
         [](ControllerRig& rig) {
             runTaskOnFakeTime(rig.controller->sendGreeting(), *rig.scheduler);
             const QString greeting = rig.askIdOf(rig.chat.last());
             ASSERT_FALSE(greeting.isEmpty());
             // The greeting behaves as a card with two options. Its label, typed out in full
             // without a quote, works like a tap and switches owner messages off.
             EXPECT_TRUE(rig.owner(rig.copy->greetingOff()));
             EXPECT_FALSE(rig.ownerMessages);
             EXPECT_EQ(rig.chat.last(), renderAskReply(greeting, "choice:2", rig.copy->greetingAckOff()));

             rig.ownerMessages = true;
             runTaskOnFakeTime(rig.controller->sendGreeting(), *rig.scheduler);
             rig.owner("2");
             EXPECT_FALSE(rig.ownerMessages);

             rig.ownerMessages = true;
             runTaskOnFakeTime(rig.controller->sendGreeting(), *rig.scheduler);
             const QString third = rig.askIdOf(rig.chat.last());
             // The greeting has only two options, so choice:9 fits neither. It is taken as choice
             // 1, which leaves the switch on; a garbled reply must not turn the channel off.
             rig.owner("whatever\n\n" + buildAskReplyMarker(third, "choice:9"));
             EXPECT_TRUE(rig.ownerMessages);
             EXPECT_EQ(rig.chat.last(), renderAskReply(third, "choice:1", rig.copy->greetingAckTried()));
         }},
        {"an ask retires the open greeting",
         [](ControllerRig& rig) {
             runTaskOnFakeTime(rig.controller->sendGreeting(), *rig.scheduler);
             const QString greeting = rig.askIdOf(rig.chat.last());
             // Three messages are in the chat after this: the greeting, its cancelled reply at
             // index 1, and the new card. Were the greeting still open, a bare "2" could mean
             // either card.
             rig.post({"Yes", "No"});
             EXPECT_EQ(rig.chat[1], renderAskReply(greeting, "cancelled", rig.copy->greetingRetired()));
             EXPECT_TRUE(rig.owner("2"));
             EXPECT_TRUE(rig.ownerMessages) << "\"2\" answered the card, not the retired greeting";
         }},
        {"with a main agent the greeting is its introduction",
         [](ControllerRig& rig) {
             rig.mainAgent = true;
             runTaskOnFakeTime(rig.controller->sendGreeting(), *rig.scheduler);
             // The introduction is plain text and opens no ask, so the next unquoted text goes
             // straight to the main agent.
             EXPECT_EQ(rig.chat, QStringList{rig.copy->mainAgentIntro()});
             EXPECT_TRUE(rig.owner("hi there"));
             EXPECT_EQ(rig.delivered.size(), 1);
         }},
        {"an unanswered ask expires into the inbox without a wake",
         [](ControllerRig& rig) {
             rig.post({"Yes", "No"}, "s1", 5min);
             const QString askId = rig.askIdOf(rig.chat.last());
             // Counted before the clock moves, to show that expiry adds nothing to the chat. The
             // session finds the NO_ANSWER text when it next reads its inbox.
             const qsizetype sent = rig.chat.size();
             rig.scheduler->advance(5min);
             rig.settle();
             EXPECT_FALSE(rig.controller->hasPending());
             ASSERT_EQ(rig.inboxTexts("s1").size(), 1);
             EXPECT_TRUE(rig.inboxTexts("s1").first().startsWith("NO_ANSWER: your question (ask " + askId +
                                                                ") expired after 5 minutes"));
             EXPECT_TRUE(rig.woken.isEmpty());
             EXPECT_EQ(rig.chat.size(), sent);
         }},
        {"a failed send stores nothing",
         [](ControllerRig& rig) {
             rig.sendFails = true;
             // The exception does not leave post(); it comes back as the result, with its message
             // after the SEND_FAILED prefix, so the asking session learns that no card is open.
             EXPECT_EQ(rig.post({"Yes"}), QString("SEND_FAILED: offline"));
             EXPECT_FALSE(rig.controller->hasPending());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        c.run(rig);
    }
}

// Three decisions run on one rig, so the inbox, woken and decisions counts are cumulative: an
// approval that works, one whose callback throws, and one that expires.
TEST(MachineChannelController, decisions_reach_their_callback_and_the_session) {
    ControllerRig rig;
    QList<MachineDecision> decisions;
    // The decision is recorded before the throw, so a failing call still counts. Choice counts
    // from zero: the owner's "1" arrives as 0, and "2" as 1, which is the one that fails.
    const auto decide = [&decisions](MachineDecision decision) -> QCoro::Task<QString> {
        decisions.push_back(decision);
        if (decision.choice == 1) throw AppException("disk full");
        co_return QStringLiteral("PIPE_CREATED");
    };
    const QList<AskOption> options{{"Allow", false}, {"Deny", true}};
    // The last argument is sent as a message of its own ahead of the card. That makes the
    // explanation m1 and the card m2, the id quoted below.
    EXPECT_EQ(runTaskOnFakeTime(rig.controller->postDecision("pipe_create", decide, options, 10min, "Create a pipe?",
                                                             "s1", "app", "Here is why."),
                                *rig.scheduler),
              std::nullopt);
    ASSERT_EQ(rig.chat.size(), 2);
    EXPECT_EQ(rig.chat[0], "Here is why.");
    rig.owner("1", "m2");
    ASSERT_EQ(decisions.size(), 1);
    EXPECT_EQ(decisions[0], (MachineDecision{true, false, std::nullopt, 0}));
    // The text the callback returns is what lands in the session's inbox. When it throws, the
    // session gets an error text naming the request and the exception's message instead.
    EXPECT_EQ(rig.inboxTexts("s1"), QStringList{"PIPE_CREATED"});
    EXPECT_EQ(rig.woken, QStringList{"s1"});

    runTaskOnFakeTime(rig.controller->postDecision("request_transcript", decide, options, 2h, "Read?", "s1", "app"),
                      *rig.scheduler);
    rig.owner("2");
    ASSERT_EQ(rig.inboxTexts("s1").size(), 2);
    EXPECT_EQ(rig.inboxTexts("s1").last(),
              "OWNER_ASSETS_ERROR: the approved request_transcript failed while executing: disk full. Nothing was "
              "exported or applied.");

    runTaskOnFakeTime(rig.controller->postDecision("pipe_suggest", decide, options, 10min, "Line?", "s1", "app"),
                      *rig.scheduler);
    // Exactly the decision's patience. The callback runs on expiry too, with the expiry value, so
    // it can tell a lapse from a choice.
    rig.scheduler->advance(10min);
    rig.settle();
    ASSERT_EQ(decisions.size(), 3);
    EXPECT_EQ(decisions.last(), MachineDecision::expiry());
    EXPECT_EQ(rig.woken.size(), 2) << "an expiry wakes nobody";
}

// Sets up the fates a saved ask can meet on restore: s1 has time left, s2 runs out while no
// controller exists, and s3 waits on a callback that does not survive.
TEST(MachineChannelController, a_restart_brings_back_live_asks_and_settles_the_rest) {
    ControllerRig rig;
    runTaskOnFakeTime(rig.controller->sendGreeting(), *rig.scheduler);
    rig.post({"Yes", "No"}, "s1", 60min);
    const QString live = rig.askIdOf(rig.chat.last());
    rig.post({}, "s2", 10min);
    // The callback is code and cannot go into the JSON; only the name request_prompts is saved.
    // After a restart nothing could carry out an approval, which is why this one is cancelled
    // though most of its two hours remain.
    runTaskOnFakeTime(rig.controller->postDecision(
                          "request_prompts", [](MachineDecision) -> QCoro::Task<QString> { co_return QString(); },
                          {{"Allow", false}, {"Deny", false}}, 2h, "Prompts?", "s3", "app"),
                      *rig.scheduler);
    const QString decisionId = rig.askIdOf(rig.chat.last());
    const Json saved = rig.controller->snapshotState();
    std::vector<std::string> keys;
    for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"pending", "sent"})) << "a retired greeting is not saved";
    EXPECT_EQ(saved["pending"][2]["decision"], "request_prompts");

    // The old controller goes before the clock moves. Otherwise it could expire the s2 ask itself
    // during the 20 minutes, and the restore would not be what is tested.
    rig.controller.reset();
    rig.scheduler->advance(20min);
    rig.make();
    rig.controller->restoreState(saved);
    // Pending asks are saved in the order they were posted, so index 1 is the s2 question.
    const QString openAskId = QString::fromStdString(saved["pending"][1]["id"].get<std::string>());
    // No settle() comes between the restore and these checks: the cancelled and expired asks reach
    // the inbox within restoreState itself.
    EXPECT_EQ(rig.inboxTexts("s3"),
              QStringList{"CANCELLED: the approval card for your request_prompts request (ask " + decisionId +
                          ") was invalidated by an app restart. Nothing was exported or applied — call the tool "
                          "again if you still need it."});
    ASSERT_EQ(rig.inboxTexts("s2").size(), 1);
    EXPECT_TRUE(rig.inboxTexts("s2").first().startsWith("NO_ANSWER: your question (ask " + openAskId +
                                                        ") expired after 10 minutes"));
    EXPECT_TRUE(rig.controller->hasPending());
    // Of the 60 minutes 20 passed during the restart, so 40 are left: 39 keep the ask open and one
    // more ends it. The final text still says 60, the original patience, not the remainder.
    rig.scheduler->advance(39min);
    EXPECT_TRUE(rig.controller->hasPending()) << "the live ask keeps its remaining 40 minutes";
    rig.scheduler->advance(1min);
    rig.settle();
    EXPECT_FALSE(rig.controller->hasPending());
    ASSERT_EQ(rig.inboxTexts("s1").size(), 1);
    EXPECT_TRUE(rig.inboxTexts("s1").first().contains("(ask " + live + ") expired after 60 minutes"));
}

TEST(MachineChannelController, references_keep_the_newest_500) {
    ControllerRig rig;
    // Each note is one chat message, giving m1 to m502. With room for 500 the first two drop out,
    // so the saved list runs from m3 to m502, oldest first.
    for (int i = 0; i < 502; ++i) runTaskOnFakeTime(rig.controller->notify("note", "app", "s1"), *rig.scheduler);
    const Json saved = rig.controller->snapshotState();
    ASSERT_EQ(saved["sent"].size(), 500u);
    EXPECT_EQ(saved["sent"][0]["id"], "m3");
    EXPECT_EQ(saved["sent"][499]["id"], "m502");
    rig.owner("who?", QString("m2"));
    EXPECT_TRUE(rig.chat.last().startsWith(rig.copy->unknownQuote())) << "the oldest were forgotten";
    // m3 is the oldest reference kept, and it still leads to s1 even after the receipt for m2 was
    // sent. The session was never registered as live, so forwarding does not depend on that.
    rig.owner("still there?", QString("m3"));
    EXPECT_EQ(rig.inboxTexts("s1"), QStringList{"still there?"});
}

}  // namespace
}  // namespace ostrel
