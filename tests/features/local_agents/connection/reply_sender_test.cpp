// The outbound side of an agent's connection on its own: the typing heartbeat, the envelopes of
// mentions, reactions and media, and the transcript records of what the agent said.
#include "app/core/network/ws/envelope.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/channel/reply_sender.h"
#include "app/features/local_agents/logic/channel/turn_tools.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "app/l10n/app_localizations.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Runs a real ReplySender on fake time with its link, upload and agent identity replaced by
// lambdas, so that each test calls the sender and then reads what reached `sent`, `uploads` or the
// transcript folder. The link lambda returns false while `linkUp` is false, which is how a test
// plays a lost connection. Members initialise in declaration order: the transcripts need the
// folder and the scheduler's clock, and the sender needs the transcripts, so `sender` has to stay
// last. The lambdas hold `this`, so a rig must stay where it was built.
struct SenderRig {
    SenderRig()
        : transcripts(folder.path(), std::shared_ptr<const Clock>(scheduler, &scheduler->clock())),
          sender(
              *scheduler,
              [this](const Envelope& envelope) {
                  // A refused envelope is not kept, so `sent` holds just what really went out.
                  if (!linkUp) return false;
                  sent.push_back(envelope);
                  return true;
              },
              transcripts, [] { return std::pair<QString, QString>(QStringLiteral("agent-user"), QStringLiteral("Helper")); },
              [this](QByteArray bytes, QString name, QString mime) -> QCoro::Task<UploadedMedia> {
                  // The name is noted as soon as an upload begins, so an empty list proves that
                  // none was tried.
                  uploads.push_back(name);
                  co_return UploadedMedia{QStringLiteral("image"), QStringLiteral("https://media.example/1"), name, mime,
                                          bytes.size()};
              }) {}

    // Picks the envelopes of one event and keeps their sending order, so tests can index the
    // result.
    QList<Envelope> sentOf(const QString& event) const {
        QList<Envelope> result;
        for (const Envelope& envelope : sent)
            if (envelope.event == event) result.push_back(envelope);
        return result;
    }
    // Reads back through the store itself, so a test sees what was really recorded for the chat,
    // oldest first.
    QList<TranscriptEntry> recent(const QString& chatId) {
        return runTask(transcripts.recent(chatId, TranscriptStore::kDefaultBudgetChars));
    }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    QTemporaryDir folder;
    TranscriptStore transcripts;
    bool linkUp = true;
    QList<Envelope> sent;
    QStringList uploads;
    ReplySender sender;
};

TEST(ReplySender, typing_beats_every_four_seconds_pauses_for_the_owner_and_stops) {
    SenderRig rig;
    // Gives the flags of the typing frames since `sent` was last cleared, so each expected list
    // below repeats the earlier beats and adds the new ones.
    const auto beats = [&rig] {
        QList<bool> values;
        for (const Envelope& envelope : rig.sentOf(QStringLiteral("typing.update")))
            values.push_back(envelope.payload.get()["is_typing"].get<bool>());
        return values;
    };
    rig.sender.setWaitingForOwner(true);
    EXPECT_TRUE(rig.sent.isEmpty()) << "nothing without a typing target";

    // The wait set above, before there was a target, does not hold back this start: one beat goes
    // out at once, then one at 4 s and one at 8 s, three in all.
    rig.sender.startTyping(TypingTarget{QStringLiteral("g1"), QStringLiteral("g1"), true});
    rig.scheduler->advance(8s);
    EXPECT_EQ(beats(), (QList<bool>{true, true, true}));
    const Envelope first = rig.sentOf(QStringLiteral("typing.update")).first();
    ASSERT_TRUE(first.to.has_value());
    EXPECT_EQ(first.to->type, QStringLiteral("group"));

    // Pausing sends a single false straight away, and the following 12 s, room for three beats,
    // add nothing.
    rig.sender.setWaitingForOwner(true);
    rig.scheduler->advance(12s);
    EXPECT_EQ(beats(), (QList<bool>{true, true, true, false}));
    // Resuming sends true at once instead of waiting for the next beat, and the 4 s after it bring
    // the second true.
    rig.sender.setWaitingForOwner(false);
    rig.scheduler->advance(4s);
    EXPECT_EQ(beats(), (QList<bool>{true, true, true, false, true, true}));

    // Stopping sends one last false and ends the heartbeat, so 12 more seconds stay silent.
    rig.sender.stopTyping(TypingTarget{QStringLiteral("g1"), QStringLiteral("g1"), true});
    rig.scheduler->advance(12s);
    EXPECT_EQ(beats(), (QList<bool>{true, true, true, false, true, true, false}));

    rig.sent.clear();
    rig.sender.startTyping(TypingTarget{QStringLiteral("dm-1"), QString(), false});
    EXPECT_FALSE(rig.sent.first().to.has_value()) << "no peer, no \"to\"";
}

TEST(ReplySender, mention_reaction_and_media_messages) {
    SenderRig rig;
    rig.sender.sendMention(QStringLiteral("g1"), true,
                           {{QStringLiteral("u-2"), QStringLiteral("Ann")}, {QStringLiteral("u-3"), QStringLiteral("Bo")}},
                           QStringLiteral("  over to you  "));
    // A blank text adds no text fragment, so this message carries the mention alone.
    rig.sender.sendMention(QStringLiteral("g1"), true, {{QStringLiteral("u-2"), QStringLiteral("Ann")}}, QStringLiteral(" "));
    rig.sender.react(QStringLiteral("g1"), true, QStringLiteral("👍"), QStringLiteral("m-9"));
    runTask(rig.sender.sendMedia(QByteArray("PNGDATA"), QStringLiteral("dm-1"), false, QStringLiteral("chart.png"),
                                           QStringLiteral("image/png"), QStringLiteral(" the chart "), 1500));

    const QList<Envelope> messages = rig.sentOf(QStringLiteral("message.send"));
    ASSERT_EQ(messages.size(), 3);
    const Json ann = {{"kind", "mention"}, {"user_id", "u-2"}, {"display", "Ann"}};
    const Json bo = {{"kind", "mention"}, {"user_id", "u-3"}, {"display", "Bo"}};
    // The text is trimmed and then given one leading space, which keeps it apart from the name
    // before it: "  over to you  " becomes " over to you".
    EXPECT_EQ(messages[0].payload.get()["message"]["body"]["fragments"],
              Json::array({ann, bo, Json{{"kind", "text"}, {"text", " over to you"}}}));
    EXPECT_EQ(messages[0].payload.get()["message"]["context"]["mentions"], Json::array({ann, bo}));
    EXPECT_EQ(messages[1].payload.get()["message"]["body"]["fragments"], Json::array({ann}));
    // The caption comes first, trimmed, and the uploaded file follows. The size 7 is the length of
    // "PNGDATA", taken from the upload's result.
    EXPECT_EQ(messages[2].payload.get()["message"]["body"]["fragments"],
              Json::array({Json{{"kind", "text"}, {"text", "the chart"}},
                           Json{{"kind", "image"}, {"url", "https://media.example/1"}, {"name", "chart.png"},
                                {"mime", "image/png"}, {"size", 7}, {"duration", 1500}}}));

    // A reaction travels as an event of its own, which is why four calls leave three entries under
    // message.send.
    const QList<Envelope> reactions = rig.sentOf(QStringLiteral("message.reaction"));
    ASSERT_EQ(reactions.size(), 1);
    EXPECT_EQ(reactions[0].payload.get(), (Json{{"target_message_id", "m-9"}, {"emoji", "👍"}, {"removed", false}}));

    // Media is recorded under the chat it went to, with the trimmed caption as the text and the
    // file listed beside it.
    const QList<TranscriptEntry> recorded = rig.recent(QStringLiteral("dm-1"));
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].text, QStringLiteral("the chart"));
    EXPECT_EQ(recorded[0].role, TranscriptRole::self);
    ASSERT_EQ(recorded[0].files.size(), 1);
    EXPECT_EQ(recorded[0].files[0].bytes, 7);
    EXPECT_TRUE(rig.recent(QStringLiteral("g1")).isEmpty()) << "mentions are not recorded";
}

TEST(ReplySender, without_a_link_the_tool_sends_fail_and_nothing_is_uploaded) {
    SenderRig rig;
    rig.linkUp = false;
    EXPECT_THROW(rig.sender.sendMention(QStringLiteral("g1"), true, {{QStringLiteral("u-2"), QStringLiteral("Ann")}},
                                        std::nullopt),
                 McpToolError);
    EXPECT_THROW(rig.sender.react(QStringLiteral("g1"), true, QStringLiteral("👍"), QStringLiteral("m-1")), McpToolError);
    EXPECT_THROW(runTask(rig.sender.sendTextRecorded(QStringLiteral("dm-1"), false, QStringLiteral("hi"))),
                 McpToolError);
    // The link comes back after the disposal, so only the disposed sender can explain the next
    // failure. It has to refuse before it uploads, or the file would go out for a message that
    // can't follow.
    rig.sender.dispose();
    rig.linkUp = true;
    EXPECT_THROW(runTask(rig.sender.sendMedia(QByteArray("x"), QStringLiteral("dm-1"), false,
                                                        QStringLiteral("a.txt"), std::nullopt, std::nullopt, std::nullopt)),
                 McpToolError);
    EXPECT_TRUE(rig.uploads.isEmpty());
    // This covers the text refused for want of a link as well as the media: a failed send must not
    // enter the transcript as something the agent said.
    EXPECT_TRUE(rig.recent(QStringLiteral("dm-1")).isEmpty());
}

// The fake clock does not move between the three records, so they share one timestamp. A store
// that told entries apart by time alone would lose some of them, and one that sorted by time alone
// could mix their order.
TEST(ReplySender, replies_recorded_in_the_same_instant_are_all_kept) {
    SenderRig rig;
    runTask(rig.sender.recordOutbound(QStringLiteral("dm-1"), QStringLiteral("first")));
    runTask(rig.sender.recordOutbound(QStringLiteral("dm-1"), QStringLiteral("second")));
    // With an empty caption the entry's text is made from the file name, giving "[file] a.txt".
    runTask(rig.sender.recordOutboundMedia(QStringLiteral("dm-1"), QString(), QStringLiteral("a.txt"),
                                                     QByteArray("abc")));
    QStringList texts;
    for (const TranscriptEntry& entry : rig.recent(QStringLiteral("dm-1"))) texts.push_back(entry.text);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("[file] a.txt")}));
}

TEST(ReplySender, origin_lines_of_owner_cards) {
    const AppLocalizations& en = lookupAppLocalizations(QLocale(QLocale::English));
    // Runs of spaces, the line break and the tab each shrink to one space before the cut. What
    // remains is cut after 24 characters, "can you deploy the stagi", and an ellipsis follows.
    const OriginMessage longLine{QStringLiteral("Ann"), QStringLiteral("  can you\n\tdeploy   the staging build now  ")};
    struct Case {
        const char* name;
        bool group;
        // In a direct chat the quoted sender is called "you", whatever the name here; a group line
        // uses the name.
        std::optional<OriginMessage> last;
        // An empty title counts the same as none, so the line never shows a pair of empty quotes.
        std::optional<QString> title;
        QString expected;
    };
    const QList<Case> cases = {
        {"direct, nothing said", false, std::nullopt, std::nullopt, QStringLiteral("From this conversation")},
        {"direct, a long message", false, longLine, std::nullopt,
         QStringLiteral("From this conversation · you said \"can you deploy the stagi…\"")},
        {"direct, a short message", false, OriginMessage{QStringLiteral("Ann"), QStringLiteral("hi there")}, std::nullopt,
         QStringLiteral("From this conversation · you said \"hi there\"")},
        {"a named group", true, longLine, QStringLiteral("Ops"),
         QStringLiteral("From the \"Ops\" group · Ann said \"can you deploy the stagi…\"")},
        {"a group without a known title", true, std::nullopt, std::nullopt, QStringLiteral("From a group chat")},
        {"an empty title", true, std::nullopt, QString(), QStringLiteral("From a group chat")},
    };
    for (const Case& c : cases) EXPECT_EQ(renderOriginLine(c.group, c.last, c.title, en), c.expected) << c.name;
}

}  // namespace
}  // namespace ostrel::test
