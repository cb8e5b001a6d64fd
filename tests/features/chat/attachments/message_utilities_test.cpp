// File kinds, download names, the voice recorder and message time labels.
#include "app/core/utils/file_type.h"
#include "app/features/chat/logic/agent_thinking.h"
#include "app/features/chat/logic/chat_download_names.h"
#include "app/features/chat/logic/message_timestamp.h"
#include "app/features/chat/logic/voice_recorder_state.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/qt_printers.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(FileTypeSlug, name_endings_first_then_mime_parts_row_by_row) {
    struct Case {
        std::optional<QString> mime;
        std::optional<QString> name;
        QString slug;
    };
    // Kinds are tried in a fixed order, so the name does not always beat the MIME type: "x.txt"
    // with text/markdown gives "md", although "notes.TXT" alone gives "doc". In the same way
    // application/pdf wins over ".mp3". An unknown ending such as ".bin" leaves the choice to the
    // MIME type, and "file" is the result when neither says anything.
    const QList<Case> cases{
        {std::nullopt, QStringLiteral("notes.TXT"), "doc"},
        {QStringLiteral("application/json"), QStringLiteral("data.bin"), "code"},
        {QStringLiteral("text/csv"), std::nullopt, "sheet"},
        {QStringLiteral("text/markdown"), QStringLiteral("x.txt"), "md"},
        {QStringLiteral("application/pdf"), QStringLiteral("song.mp3"), "pdf"},
        {QStringLiteral("application/x-7z-compressed"), QStringLiteral("a"), "archive"},
        {QStringLiteral("application/vnd.ms-powerpoint"), std::nullopt, "slides"},
        {std::nullopt, QStringLiteral("main.CPP"), "code"},
        {QStringLiteral("video/mp4"), QStringLiteral("clip"), "video"},
        {std::nullopt, QStringLiteral("archive.tar.gz"), "archive"},
        {QStringLiteral("application/octet-stream"), QStringLiteral("blob"), "file"},
        {std::nullopt, std::nullopt, "file"},
    };
    for (const Case& c : cases) EXPECT_EQ(fileTypeSlug(c.mime, c.name), c.slug) << c.name.value_or("-").toStdString();

    // Only the ending after the last dot counts, in any letter case. A bare "png" has no dot and
    // so no ending.
    EXPECT_TRUE(isImageAttachmentName("IMG_0001.HEIC"));
    EXPECT_TRUE(isImageAttachmentName("a.b.webp"));
    EXPECT_FALSE(isImageAttachmentName("png"));
    EXPECT_FALSE(isImageAttachmentName("photo.png.zip"));
}

TEST(ChatDownloadNames, label_and_completed_copies) {
    Chat titled;
    titled.id = QStringLiteral("cnv_T");
    titled.title = QStringLiteral("Team");
    // This chat has no title, so its label must come from the peer's nickname.
    Chat direct;
    direct.id = QStringLiteral("cnv_D");
    direct.peer = ChatPeer{.id = "usr_a", .nickname = "Ann"};
    const QList<Chat> chats{titled, direct};
    EXPECT_EQ(downloadConversationLabel(chats, "cnv_T"), "Team");
    EXPECT_EQ(downloadConversationLabel(chats, "cnv_D"), "Ann");
    // An unknown chat is labelled with the last six characters of its id: "cnv_ABCDEFGH" gives
    // "CDEFGH". The shorter "c1" below is used whole.
    EXPECT_EQ(downloadConversationLabel(chats, "cnv_ABCDEFGH"), "chat_CDEFGH");
    EXPECT_EQ(downloadConversationLabel(chats, "c1"), "chat_c1");

    fakes::FakeFileArchiver archiver;
    Message message;
    message.chatId = QStringLiteral("cnv_T");
    message.emittedAt = 42;
    const MediaFragment image{.kind = "image", .url = "/m.png"};
    const QString expected = expectedChatDownloadName(archiver, chats, image, message);
    EXPECT_EQ(expected, "Team_42.image");

    // All three entries carry the expected name, but only the last one qualifies: the first is
    // still downloading, and the second is completed without a path. Matching by name alone would
    // return the partial file.
    const QList<DownloadItem> downloads{{{}, expected, "/dl/partial", DownloadStatus::downloading},
                                        {{}, expected, "", DownloadStatus::completed},
                                        {{}, expected, "/dl/Team_42.image", DownloadStatus::completed}};
    EXPECT_EQ(downloadedCopyPath(downloads, expected), "/dl/Team_42.image");
    EXPECT_EQ(downloadedCopyPath(downloads, "other"), std::nullopt);
    // Here the name is derived again from the chat, fragment and message, so lookup and download
    // must build it in the same way. The result carries the found path as its `localPath`.
    EXPECT_EQ(downloadedChatMediaCopy(archiver, downloads, chats, image, message)->localPath, "/dl/Team_42.image");
}

TEST(VoiceRecorder, stop_rounds_to_whole_seconds_between_1_and_60_or_cancels) {
    VoiceRecorderState recorder;
    // Times are in milliseconds. 10,400 - 10,000 = 400 ms is zero whole seconds, which is raised
    // to the minimum of 1.
    recorder.start(10'000, "/tmp/a.m4a");
    EXPECT_EQ(recorder.phase, VoiceRecorderPhase::recording);
    EXPECT_EQ(recorder.stop(10'400), VoiceRecorderStop(StopSend{1}));
    EXPECT_EQ(recorder.phase, VoiceRecorderPhase::idle);

    recorder.start(0, "/tmp/b.m4a");
    // 75 seconds is capped at 60; the recording is still sent, not dropped.
    EXPECT_EQ(recorder.stop(75'000), VoiceRecorderStop(StopSend{60}));

    recorder.start(0, "/tmp/c.m4a");
    // The fraction is cut off: 12,900 ms gives 12, not 13.
    EXPECT_EQ(recorder.stop(12'900), VoiceRecorderStop(StopSend{12}));

    recorder.start(0, "/tmp/d.m4a");
    // A pending cancel request turns the stop into a cancel. The stop also clears the flag, or the
    // next recording would be cancelled as well.
    recorder.cancelRequested = true;
    EXPECT_EQ(recorder.stop(5'000), VoiceRecorderStop(StopCancel{}));
    EXPECT_FALSE(recorder.cancelRequested);

    recorder.start(0, "/tmp/e.m4a");
    // The second argument cancels this one stop without the flag being set.
    EXPECT_EQ(recorder.stop(5'000, true), VoiceRecorderStop(StopCancel{}));
    EXPECT_EQ(recorder.stop(5'000), VoiceRecorderStop(StopCancel{})) << "stopping without a start cancels";
}

// Builds the instant from local wall-clock time, so the expected labels hold in whatever time zone
// the tests run.
qint64 local(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime).toMSecsSinceEpoch();
}

TEST(MessageTimestamp, today_yesterday_and_other_days_in_local_time) {
    const AppLocalizations& en = lookupAppLocalizations(u"en");
    const qint64 now = local(2026, 3, 10, 9, 0);
    // Zero stands for "no time" and gives an empty label, not a date in 1970.
    EXPECT_EQ(formatMessageTimestamp(0, now, en), "");
    EXPECT_EQ(formatMessageTimestamp(local(2026, 3, 10, 0, 5), now, en), "00:05");
    // Calendar days decide, not elapsed hours: this is only about nine hours before `now`, yet it
    // counts as yesterday.
    EXPECT_EQ(formatMessageTimestamp(local(2026, 3, 9, 23, 59), now, en), "Yesterday at 23:59");
    EXPECT_EQ(formatMessageTimestamp(local(2026, 3, 8, 23, 59), now, en), "Mar 8 23:59");
    EXPECT_EQ(formatMessageTimestamp(local(2025, 12, 25, 14, 30), now, en), "Dec 25 14:30") << "no year";
    EXPECT_EQ(formatMessageTimestamp(local(2026, 3, 11, 8, 0), now, en), "Mar 11 08:00") << "a later day";

    // A day runs from midnight up to, but not including, the next midnight. Zero is not the same
    // day as anything, not even as itself.
    EXPECT_TRUE(isSameLocalDay(local(2026, 3, 10, 0, 0), local(2026, 3, 10, 23, 59)));
    EXPECT_FALSE(isSameLocalDay(local(2026, 3, 9, 23, 59), local(2026, 3, 10, 0, 0)));
    EXPECT_FALSE(isSameLocalDay(0, 0));
}

TEST(AgentThinking, only_unexpired_typing_entries_of_this_very_chat_count) {
    // Keys join chat id and user id with "::", and the value is the expiry time. "cnv_1" is a
    // prefix of "cnv_10", whose entry lives longer. A plain prefix match would therefore find
    // "cnv_1" still typing at 1,000, when its own entry has just expired.
    const QHash<QString, qint64> typing{{"cnv_10::usr_a", 5'000}, {"cnv_1::usr_b", 1'000}};
    EXPECT_FALSE(chatHasTypingEntry(typing, "cnv_1", 1'000)) << "expired at its expiry time";
    EXPECT_TRUE(chatHasTypingEntry(typing, "cnv_1", 999));
    EXPECT_TRUE(chatHasTypingEntry(typing, "cnv_10", 4'000));
    EXPECT_FALSE(chatHasTypingEntry(typing, "cnv_", 0)) << "a chat id is matched whole, up to the separator";

    UserProfile bound;
    bound.thirdPartyAgentId = QStringLiteral("tp_1");
    // Either sign is enough alone: an agent id on the profile, or a non-empty list. With an empty
    // profile and an empty list the answer is no.
    EXPECT_TRUE(conversationHasGlimlet(bound, QStringList{}));
    EXPECT_TRUE(conversationHasGlimlet(std::nullopt, QStringList{"app"}));
    EXPECT_FALSE(conversationHasGlimlet(UserProfile{}, QStringList{}));
}

}  // namespace
}  // namespace ostrel
