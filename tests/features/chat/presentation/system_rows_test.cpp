// The centred system rows: the leading status glyph, the recall notice's two minutes, blank system
// texts, and the placeholder of history-synced media.
#include "app/core/widgets/ink_surface.h"
#include "app/features/chat/logic/recall_notice_row.h"
#include "app/features/chat/presentation/bubbles/system_rows.h"
#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/chat/presentation/media_bubble_window.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Checks that a known glyph at the very start is taken off and returned as an icon, together with
// what follows it. Text without a leading glyph must come back unchanged.
TEST(SplitLeadingStatusGlyph, a_leading_glyph_becomes_the_icon) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<int> icon;
        const char* rest;
    };
    // The warning case drops the variation selector U+FE0F and both spaces along with the sign.
    // The no-entry sign and the lock lie above U+FFFF and take two QChars each, so comparing only
    // the first QChar would miss them. "  plain" keeps its leading spaces because nothing was
    // split off.
    const QList<Case> cases = {
        {"check mark and a space", "\u2705 Approved", 0xE15A, "Approved"},
        {"warning with a variation selector", "\u26A0\uFE0F  Careful", 0xF02A0, "Careful"},
        {"cross", "\u274C Denied", 0xEF28, "Denied"},
        {"no-entry sign outside the basic plane", "\U0001F6AB blocked", 0xE0E1, "blocked"},
        {"hourglass without a space", "\u23F3waiting", 0xE556, "waiting"},
        {"lock", "\U0001F512 Locked", 0xE3AE, "Locked"},
        {"a glyph only at the end", "Done \u2705", std::nullopt, "Done \u2705"},
        {"no glyph", "  plain", std::nullopt, "  plain"},
        {"the glyph alone", "\u2139", 0xE33D, ""},
    };
    for (const Case& c : cases) {
        const LeadingStatusGlyph split = splitLeadingStatusGlyph(QString::fromUtf8(c.text));
        EXPECT_EQ(split.icon, c.icon) << c.name;
        EXPECT_EQ(split.text, QString::fromUtf8(c.rest)) << c.name;
    }
}

// Units step by 1024: 1023 is still bytes, 2048 / 1024 gives 2.0 KB and 1572864 / 1048576 gives
// 1.5 MB. Zero reads the same as a missing size, not as "0 B".
TEST(PlaceholderSizeLabel, sizes_read_in_bytes_kilobytes_and_megabytes) {
    EXPECT_EQ(placeholderSizeLabel(std::nullopt), QStringLiteral("Unknown size"));
    EXPECT_EQ(placeholderSizeLabel(0), QStringLiteral("Unknown size"));
    EXPECT_EQ(placeholderSizeLabel(1023), QStringLiteral("1023 B"));
    EXPECT_EQ(placeholderSizeLabel(2048), QStringLiteral("2.0 KB"));
    EXPECT_EQ(placeholderSizeLabel(1572864), QStringLiteral("1.5 MB"));
}

class SystemRowsTest : public ::testing::Test {
protected:
    // Only the recall time and the recalled text vary between tests; the other arguments are fixed
    // so that a difference between two rows comes from these two.
    Message recallNotice(qint64 recalledAt, std::optional<QString> text) {
        return buildRecallNoticeRow(QStringLiteral("cnv_a"), 1000, QStringLiteral("m1"), recalledAt,
                                    QStringLiteral("usr_me"), text);
    }
    test::MediaBubbleWindow env;
};

TEST_F(SystemRowsTest, edit_again_is_offered_for_two_minutes_after_the_recall) {
    // The time comes from the test's scheduler, the same one advanced below, so the limit can be
    // tested to the millisecond.
    const qint64 now = env.scheduler->nowMs();
    QList<QString> reedited;
    const auto onReedit = [&](const Message& message) { reedited << recallNoticeText(message).value_or(QString()); };
    struct Case {
        const char* name;
        qint64 recalledAt;
        std::optional<QString> text;
        bool offered;
    };
    // The limit is 2 * 60 * 1000 = 120000 ms and is inclusive: an age of 120000 still offers the
    // action, 120001 does not. The two cases without usable text were recalled just now, so only
    // the text can be what rules them out.
    const QList<Case> cases = {
        {"exactly two minutes ago", now - 120000, QStringLiteral("oops"), true},
        {"two minutes and 1 ms ago", now - 120001, QStringLiteral("oops"), false},
        {"blank text", now, QStringLiteral("   "), false},
        {"no text", now, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SystemLinePill* row = env.add(makeRecallNoticeRow(env.container, recallNotice(c.recalledAt, c.text), onReedit));
        EXPECT_EQ(row->shownText(), QStringLiteral("You recalled a message")) << c.name;
        EXPECT_EQ(row->action() != nullptr, c.offered) << c.name;
        // Only a row that offers the action is clicked; the click goes to the action's response
        // surface, just inside its corner.
        if (row->action()) QTest::mouseClick(row->action()->response(), Qt::LeftButton, {}, QPoint(4, 4));
    }
    // A single entry shows that the one offered row called back once and that the message it
    // passed on still carried the recalled text.
    EXPECT_EQ(reedited, QList<QString>{QStringLiteral("oops")});

    // Built exactly at the limit, so the 1 ms advance below takes the notice past it to an age of
    // 120001 ms.
    SystemLinePill* fresh = env.add(makeRecallNoticeRow(env.container, recallNotice(now - 120000, "oops"), onReedit));
    env.scheduler->advance(1ms);
    test::frames(1);
    EXPECT_NE(fresh->action(), nullptr) << "the row keeps what it decided when it was built";
    EXPECT_EQ(env.add(makeRecallNoticeRow(env.container, recallNotice(now - 120000, "oops"), onReedit))->action(),
              nullptr)
        << "a rebuild 1 ms later no longer offers it";
}

TEST_F(SystemRowsTest, a_recall_row_takes_a_new_language_at_once) {
    const qint64 now = env.scheduler->nowMs();
    SystemLinePill* row = env.add(makeRecallNoticeRow(env.container, recallNotice(now, "oops"), [](const Message&) {}));
    ASSERT_NE(row->action(), nullptr);
    // Changing the locale is only half of it: the row learns of the change through the
    // LanguageChange event, which the test sends itself.
    setActiveLocale(QLocale(QStringLiteral("ja")));
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers at once, before it returns, so the checks below need no frame in between.
    QApplication::sendEvent(row, &change);
    const AppLocalizations& japanese = activeAppLocalizations();
    EXPECT_EQ(row->shownText(), japanese.chatRecallNoticeSelf());
    QStringList labels;
    // The whole list of labels is compared, so an English label left behind next to the Japanese
    // one would fail too.
    for (const QLabel* label : row->action()->findChildren<QLabel*>()) labels << label->text();
    EXPECT_EQ(labels, QStringList{japanese.chatRecallReedit()});
    // The active locale is shared beyond this test, and other tests here compare English texts, so
    // it is put back.
    setActiveLocale(QLocale(QStringLiteral("en")));
}

TEST_F(SystemRowsTest, system_texts_show_as_pills_and_blank_ones_take_no_space) {
    Message blank;
    blank.id = QStringLiteral("s1");
    // Two fragments, both only whitespace, so the text is still blank once they are joined.
    blank.fragments = {TextFragment{"   "}, TextFragment{" \n"}};
    QWidget* nothing = env.add(makeSystemMessageBubble(env.container, blank));
    EXPECT_EQ(nothing->size(), QSize(0, 0));
    // A blank message gives some other widget of size 0 by 0, not an empty pill, so callers must
    // not assume the cast succeeds.
    EXPECT_EQ(qobject_cast<SystemLinePill*>(nothing), nullptr);

    Message status = blank;
    status.fragments = {TextFragment{"\u2705 "}, TextFragment{"Task done"}};
    auto* pill = qobject_cast<SystemLinePill*>(env.add(makeSystemMessageBubble(env.container, status)));
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->shownText(), QStringLiteral("Task done"));
    EXPECT_EQ(pill->shownIcon(), 0xE15A);

    Message joined;
    joined.id = QStringLiteral("s2");
    joined.metadata = JsonValue(Json{{"kind", "member_joined"}, {"member_name", "Ann"}});
    SystemLinePill* event = env.add(makeSystemEventBubble(env.container, joined));
    EXPECT_TRUE(event->shownText().contains(QStringLiteral("Ann"))) << event->shownText().toStdString();

    Message unknownEvent;
    unknownEvent.metadata = JsonValue(Json{{"kind", "something_new"}});
    // For a kind the app does not know, the row falls back to the message's own fragments, joined
    // without a separator: "Fallback " + "text".
    unknownEvent.fragments = {TextFragment{"Fallback "}, TextFragment{"text"}};
    EXPECT_EQ(env.add(makeSystemEventBubble(env.container, unknownEvent))->shownText(), QStringLiteral("Fallback text"));

    EXPECT_EQ(env.add(makeSystemNoticeBubble(env.container, QStringLiteral("encrypted_unsupported")))->shownText(),
              QString::fromUtf8("Encrypted message — update the app to view"));
    SystemLinePill* notice = env.add(makeSystemNoticeBubble(env.container, QStringLiteral("encrypted_undelivered")));
    EXPECT_EQ(notice->shownText(), QString::fromUtf8("Encrypted message — view it on another device"));
    // The same icon value that the lock glyph maps to in the splitting test above.
    EXPECT_EQ(notice->shownIcon(), 0xE3AE);
}

TEST_F(SystemRowsTest, only_a_synced_picture_opens_on_a_tap) {
    // Builds a message with a single media fragment in which only the kind varies, so the video
    // and the image below are otherwise alike.
    const auto synced = [](const char* kind) {
        Message message;
        message.id = QStringLiteral("h1");
        MediaFragment media;
        media.kind = QString::fromLatin1(kind);
        media.url = QStringLiteral("/media/h1");
        media.size = 2048;
        message.fragments = {media};
        return message;
    };
    auto* video = env.add(new MediaPlaceholderBubble(env.container, synced("video"), false));
    EXPECT_FALSE(video->opensOnTap());
    // Nothing is checked after the click; it runs the tap path of a placeholder that does not
    // open, which has to get through without a crash.
    QTest::mouseClick(video, Qt::LeftButton, {}, QPoint(30, 20));
    EXPECT_TRUE(env.add(new MediaPlaceholderBubble(env.container, synced("image"), true))->opensOnTap());
    // A message without fragments has no picture to open, so the answer is false even though the
    // last argument is the same as for the image.
    Message empty;
    EXPECT_FALSE(env.add(new MediaPlaceholderBubble(env.container, empty, true))->opensOnTap());
}

}  // namespace
}  // namespace ostrel
