// The recall decisions of the chat screen, the recall outcome as the user sees it, and the
// actions menu of a failed send.
#include "app/core/providers/shell_service_providers.h"
#include "app/features/chat/logic/recall_actions.h"
#include "app/features/chat/logic/recall_notice_row.h"
#include "app/features/chat/presentation/recall_presentation.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/chat/logic/timeline/timeline_test_support.h"
#include "tests/support/fakes/fake_shell_services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The first tests feed tables of values to plain functions that decide about editing again,
// failure labels and menu entries. The fixture then runs the recall against a real timeline and a
// temporary database, with the uplink, the snacks, the menu and the clock replaced by objects the
// test can read or move. A recall leaves as a frame on the uplink, answer() sends an
// acknowledgement or an error back under the same trace id, and runTask finishes the task before
// the snacks are read. An answer therefore has to come after the recall has started.
Message withFragments(QList<Fragment> fragments) {
    Message m = storedText(QStringLiteral("m"), 1000, kMe);
    m.fragments = std::move(fragments);
    return m;
}

MediaFragment image() {
    MediaFragment media;
    media.kind = QStringLiteral("image");
    media.url = QStringLiteral("https://files.example/a.png");
    return media;
}

TEST(ReeditableText, only_plain_text_messages_give_their_text_back) {
    struct Case {
        const char* name;
        QList<Fragment> fragments;
        std::optional<QString> expected;
    };
    // One fragment that is not text makes the whole message unfit, even when other fragments hold
    // text. Blanks around real words are kept, but a text of blanks alone counts as no text.
    const QList<Case> cases = {
        {"joined without separator, blanks kept", {TextFragment{" one "}, TextFragment{"two "}}, QStringLiteral(" one two ")},
        {"empty fragments skipped", {TextFragment{""}, TextFragment{"x"}}, QStringLiteral("x")},
        {"text and image", {TextFragment{"look"}, image()}, std::nullopt},
        {"text and mention", {TextFragment{"hi "}, MentionFragment{QStringLiteral("usr_b"), QStringLiteral("Bob")}}, std::nullopt},
        {"blanks only", {TextFragment{"  \n "}}, std::nullopt},
        {"no fragments", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(reeditableTextOf(withFragments(c.fragments)), c.expected) << c.name;
}

TEST(ReeditableText, edit_again_lasts_120_seconds_after_the_recall) {
    const qint64 at = 1'700'000'000'000;
    struct Case {
        qint64 now;
        qint64 recalledAt;
        std::optional<QString> text;
        bool expected;
    };
    // The limit itself still counts: 120000 ms passes and 120001 ms does not. When the clock went
    // back the age is -5000 ms, which is inside the window. A missing text and a blank one both
    // rule out editing.
    const QList<Case> cases = {
        {at + 120000, at, QStringLiteral("hi"), true},
        {at + 120001, at, QStringLiteral("hi"), false},
        {at, at + 5000, QStringLiteral("hi"), true},  // the clock went back
        {at, at, QStringLiteral("   "), false},
        {at, at, std::nullopt, false},
        {at, 0, QStringLiteral("hi"), false},  // a notice without "recalled_at"
    };
    for (const Case& c : cases)
        EXPECT_EQ(canReeditRecalled(c.now, c.recalledAt, c.text), c.expected) << c.now - c.recalledAt;
}

TEST(FailedSendLabels, the_badge_names_an_upload_failure_apart) {
    const AppLocalizations& texts = activeAppLocalizations();
    EXPECT_EQ(failedReasonLabel(texts, FailedSendReason::uploadFailed), QStringLiteral("Attachment didn't upload"));
    EXPECT_EQ(failedReasonLabel(texts, FailedSendReason::notDelivered), QStringLiteral("Message not delivered"));
    // A failure without a known reason reads like one that was not delivered.
    EXPECT_EQ(failedReasonLabel(texts, std::nullopt), QStringLiteral("Message not delivered"));
}

TEST(FailedSendActions, entries_follow_the_text_and_the_resend_offer) {
    struct Case {
        QString text;
        bool canResend;
        QStringList labels;
    };
    // The copy entry depends on the text and the resend entry on its callback, each without regard
    // to the other. Delete remains when both are absent.
    const QList<Case> cases = {
        {QStringLiteral("hi"), true, {"Resend", "Copy all", "Delete"}},
        {QString(), true, {"Resend", "Delete"}},
        {QStringLiteral("hi"), false, {"Copy all", "Delete"}},
        {QString(), false, {"Delete"}},
    };
    const auto nothing = [] {};
    for (const Case& c : cases) {
        // An empty function means that no resend is offered. The explicit std::function gives both
        // branches of the conditional a common type.
        const QList<FailedMessageAction> entries = failedMessageActions(
            activeAppLocalizations(), c.text, nothing, nothing, c.canResend ? std::function<void()>(nothing) : nullptr, {});
        QStringList labels;
        for (const FailedMessageAction& e : entries) {
            labels << e.label;
            // Only the entry that removes the message may be marked destructive.
            EXPECT_EQ(e.destructive, e.kind == FailedMessageAction::Kind::remove) << e.label.toStdString();
        }
        EXPECT_EQ(labels, c.labels) << c.text.toStdString() << c.canResend;
    }
    // A text and a resend callback together give all three entries, so the indices 0 to 2 below
    // exist.
    const QList<FailedMessageAction> all =
        failedMessageActions(activeAppLocalizations(), QStringLiteral("x"), nothing, nothing, nothing, {});
    EXPECT_EQ((QList<int>{all[0].iconCodePoint, all[1].iconCodePoint, all[2].iconCodePoint}), (QList<int>{983273, 63084, 63126}));
}

/// A timeline over a temporary database on fake time, with a recording uplink and recording
/// shell services.
class RecallScreenTest : public ::testing::Test {
protected:
    // The overrides must be complete before the container is built, because the providers take
    // their values from it. The user is set before the timeline is first read, and waiting for the
    // seeding keeps a test from starting on a half-loaded timeline.
    void SetUp() override {
        std::vector<Override> overrides;
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(appDatabaseProvider.overrideWithValue(db));
        overrides.push_back(timelineUplinkProvider.overrideWithValue(uplink));
        // The API client is null here, so nothing in these tests can go through one.
        overrides.push_back(apiClientProvider.overrideWithValue(nullptr));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(snacks));
        overrides.push_back(contextMenuServiceProvider.overrideWithValue(menu));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        setCurrentUserId(*container, kMe);
        runTask(timeline().whenSeeded());
    }
    // The container goes first, so that the providers it holds are gone when the database closes.
    void TearDown() override {
        container.reset();
        closeNow(*db);
    }

    // The notifier belongs to the container, so the reference is good only until TearDown resets
    // it.
    MessageNotifier& timeline() { return container->read(messageProvider(kChat)); }
    // One widget serves both as the place to show things and as the object whose life stands for
    // the open page. The test of a closed page passes a separate object as the second.
    PageContext page() { return PageContext{&widget, &widget}; }
    // Besides collecting the texts, this checks that each snack was shown as an error.
    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& s : snacks->snacks) {
            EXPECT_EQ(s.type, AppSnackType::error);
            texts << s.message;
        }
        return texts;
    }
    /// Delivers a service answer for the last recall frame to the timeline.
    void answer(const std::optional<QString>& errorCode) {
        // There must be a sent frame to answer, so the recall has to be started while the uplink
        // is connected.
        ASSERT_FALSE(uplink->sent.isEmpty());
        const Envelope sent = uplink->sent.last();
        ASSERT_EQ(sent.event, QStringLiteral("message.recall"));
        // Both kinds of answer carry the trace id of the sent frame, which ties them to the recall
        // that is waiting.
        if (errorCode) {
            runTask(timeline().onMessageError(
                frame(QStringLiteral("message.error"), {{"code", *errorCode}, {"reason", "no"}},
                      {{"trace_id", *sent.traceId}, {"chat_id", kChat}})));
        } else {
            // The acknowledged id is read from the sent payload, so the answer names the message
            // the timeline really asked to recall.
            const QString target = jsonString(sent.payload.get(), "target_message_id");
            runTask(timeline().onAck(frame(QStringLiteral("message.ack"), {{"message_id", target}},
                                           {{"trace_id", *sent.traceId}, {"chat_id", kChat}})));
        }
    }

    // The directory is declared before the database handle because members are built in this order
    // and destroyed in reverse: the path exists when the database opens, and the directory is
    // removed after the handle is gone.
    QTemporaryDir dir;
    DatabaseHandle db = databaseIn(dir.path());
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<RecordingUplink> uplink = std::make_shared<RecordingUplink>();
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<fakes::FakeContextMenuService> menu = std::make_shared<fakes::FakeContextMenuService>();
    // Built in SetUp rather than here, because it needs the overrides made from the members above.
    std::unique_ptr<ProviderContainer> container;
    QWidget widget;
};

TEST_F(RecallScreenTest, recall_is_offered_for_own_acknowledged_messages_within_110_seconds) {
    const qint64 now = scheduler->nowMs();
    // Builds a stored message that is `age` milliseconds old on the fake clock, with a client id
    // only where a case needs one.
    const auto own = [&](qint64 age, std::optional<QString> clientId = std::nullopt) {
        Message m = storedText(QStringLiteral("m-1"), now - age, kMe);
        m.clientMsgId = std::move(clientId);
        return m;
    };
    // The send of "cm-wait" has gone out but is not acknowledged yet.
    timeline().trackPendingSend(Message::draft(kChat, kMe, QStringLiteral("cm-wait"), now, {TextFragment{"x"}}),
                                QStringLiteral("t-wait"), nullptr);
    // An acknowledged message is known by its id, so one without an id cannot be named in a
    // recall.
    Message empty = own(0);
    empty.id.clear();
    Message sending = own(0);
    sending.localStatus = LocalStatus::sending;

    struct Case {
        const char* name;
        Message message;
        bool own;
        bool expected;
    };
    // 110000 ms is still inside the limit and 110001 ms is not. The message in the third case also
    // has kMe as its sender, so it is the flag that refuses it. A pending send blocks only the
    // message with the same client id: "cm-wait" is refused while "cm-done" is offered.
    const QList<Case> cases = {
        {"110 s old", own(110000), true, true},
        {"110.001 s old", own(110001), true, false},
        {"someone else's", own(1000), false, false},
        {"waiting for its acknowledgement", own(1000, QStringLiteral("cm-wait")), true, false},
        {"another send is waiting", own(1000, QStringLiteral("cm-done")), true, true},
        {"not acknowledged", sending, true, false},
        {"no id", empty, true, false},
    };
    for (const Case& c : cases) EXPECT_EQ(canOfferRecall(*container, c.message, c.own), c.expected) << c.name;
}

TEST_F(RecallScreenTest, each_outcome_shows_its_message) {
    struct Case {
        const char* name;
        std::optional<QString> errorCode;  ///< nullopt: acknowledged
        QStringList snacks;
    };
    // Two of the error codes have a text of their own; a refusal for the author and an unknown
    // error share the general one. A successful recall shows no snack.
    const QList<Case> cases = {
        {"acknowledged", std::nullopt, {}},
        {"too old", QStringLiteral("recall_window_expired"), {"This message is too old to recall."}},
        {"too many", QStringLiteral("recall_rate_limited"), {"Too many recalls. Try again in a minute."}},
        {"not the author", QStringLiteral("not_allowed"), {"This message can't be recalled."}},
        {"any other refusal", QStringLiteral("internal_error"), {"This message can't be recalled."}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The snack service is shared by the cases, so texts of the case before must go first.
        snacks->snacks.clear();
        // A new id for each case keeps the message acknowledged in the first case out of the later
        // ones.
        const Message message = storedText(QStringLiteral("m-%1").arg(++n), scheduler->nowMs(), kMe);
        // The call starts the recall and the answer arrives while the task is pending; only then
        // is the task run to its end.
        auto task = recallMessage(page(), container.get(), message);
        answer(c.errorCode);
        runTask(std::move(task));
        EXPECT_EQ(snackTexts(), c.snacks) << c.name;
    }
}

TEST_F(RecallScreenTest, no_connection_and_no_answer_read_the_same) {
    const QString unreachable = QStringLiteral("Couldn't reach the server. The message was not recalled.");
    const Message message = storedText(QStringLiteral("m-1"), scheduler->nowMs(), kMe);
    // Without a connection the recall fails at once and no frame goes out, so there is nothing
    // left behind to answer.
    uplink->connected = false;
    runTask(recallMessage(page(), container.get(), message));
    EXPECT_EQ(snackTexts(), QStringList{unreachable});
    EXPECT_TRUE(uplink->sent.isEmpty());

    snacks->snacks.clear();
    uplink->connected = true;
    auto task = recallMessage(page(), container.get(), message);
    // One millisecond before the 6 s limit the recall is still waiting and must not have reported
    // anything.
    scheduler->advance(5999ms);
    EXPECT_TRUE(snacks->snacks.isEmpty());
    // The watchdog fires; the tombstone probe after it waits on the database thread in real time.
    scheduler->advance(1ms);
    runTask(std::move(task));
    EXPECT_EQ(snackTexts(), QStringList{unreachable});
}

TEST_F(RecallScreenTest, the_first_answer_decides_and_a_closed_page_shows_nothing) {
    const Message message = storedText(QStringLiteral("m-1"), scheduler->nowMs(), kMe);
    // sendRecall is called directly here, as its outcome is the thing to check and not the snack.
    auto recall = timeline().sendRecall(message.id);
    answer(std::nullopt);
    // The error carries the same trace id as the acknowledgement before it. It comes too late to
    // change the outcome, and the notice row stays.
    answer(QStringLiteral("recall_window_expired"));
    EXPECT_EQ(runTask(std::move(recall)), RecallOutcome::ok);
    EXPECT_TRUE(timeline().state().itemById(recallNoticeRowId(message.id)));

    auto closed = std::make_unique<QObject>();
    auto task = recallMessage(PageContext{&widget, closed.get()}, container.get(),
                              storedText(QStringLiteral("m-2"), scheduler->nowMs(), kMe));
    // The page closes between the request and its answer. The same error shows a snack on an open
    // page, so the empty list below comes from the closed page.
    closed.reset();
    answer(QStringLiteral("recall_window_expired"));
    runTask(std::move(task));
    EXPECT_TRUE(snacks->snacks.isEmpty());
}

TEST_F(RecallScreenTest, the_failed_message_menu_copies_deletes_and_opens_where_asked) {
    int flashes = 0;
    int removals = 0;
    int resends = 0;
    // An emptied clipboard makes sure that the text read later was put there by the menu.
    QGuiApplication::clipboard()->clear();
    showFailedMessageActions(&widget, *container, QStringLiteral("lost words"), [&] { ++flashes; }, [&] { ++removals; },
                             [&] { ++resends; }, QPointF(40, 60));
    EXPECT_EQ(menu->lastPosition, QPointF(40, 60));
    ASSERT_EQ(menu->lastItems.size(), 3);
    // Delete is the last of the three entries, after Resend and Copy all.
    EXPECT_TRUE(menu->lastItems[2].destructive);
    for (const ContextMenuItem& item : menu->lastItems)
        EXPECT_FALSE(item.icon.pixmap(16).isNull()) << "drawn from the app's own icons: " << item.label.toStdString();
    // The menu object keeps the entries it was given, so several of them can be chosen from this
    // one opening.
    ASSERT_TRUE(menu->choose(QStringLiteral("Copy all")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("lost words"));
    EXPECT_EQ(flashes, 1) << "the bubble flashes to confirm the copy";
    ASSERT_TRUE(menu->choose(QStringLiteral("Delete")));
    ASSERT_TRUE(menu->choose(QStringLiteral("Resend")));
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(resends, 1);

    // Without a position the menu opens over the bubble's centre; without a laid-out bubble at 0,0.
    showFailedMessageActions(&widget, *container, QString(), {}, [] {});
    // The menu position is in screen coordinates, so the centre of the widget has to be mapped
    // before the comparison.
    EXPECT_EQ(menu->lastPosition, QPointF(widget.mapToGlobal(widget.rect().center())));
    QWidget unsized;
    unsized.resize(0, 0);
    showFailedMessageActions(&unsized, *container, QString(), {}, [] {});
    EXPECT_EQ(menu->lastPosition, QPointF(0, 0));
    // With neither a text nor a resend callback only Delete is left.
    EXPECT_EQ(menu->lastItems.size(), 1);
}

}  // namespace
}  // namespace ostrel::test
