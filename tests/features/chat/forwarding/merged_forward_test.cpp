/*
 * Checks how a list of chat messages becomes one Markdown record, along with the helpers for
 * export file names, Markdown escaping and sender labels. mergedMsg and mergedMedia build the
 * input, a callback turns a message into its label, and buildMergeForwardMarkdown joins everything
 * into the text. The first test compares a whole record with a stored golden file, while the
 * others pin single lines or single results. Running the first test with OSTREL_WRITE_GOLDEN set
 * rewrites the golden file before the comparison.
 */
#include "app/features/chat/logic/merged_forward.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/fakes/fake_shell_services.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Reads the parts as local time because the expected texts hold local clock times. Fixed UTC
// values would make the results depend on the machine's time zone.
qint64 localMs(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toMSecsSinceEpoch();
}

Message mergedMsg(const QString& id, const QString& sender, qint64 at, QList<Fragment> fragments,
            std::optional<QString> nickname = std::nullopt) {
    Message m;
    m.id = id;
    m.chatId = QStringLiteral("c1");
    m.senderId = sender;
    m.senderDisplayName = std::move(nickname);
    m.emittedAt = at;
    m.fragments = std::move(fragments);
    return m;
}

MediaFragment mergedMedia(const QString& kind, std::optional<qint64> duration = std::nullopt) {
    MediaFragment m;
    m.kind = kind;
    m.url = QStringLiteral("/f");
    m.duration = duration;
    return m;
}

// The directory and the suffix are adjacent literals joined at compile time, so OSTREL_TESTS_DIR
// must expand to a quoted string.
QString goldenDir() { return QStringLiteral(OSTREL_TESTS_DIR "/features/chat/forwarding/golden/"); }

// A file that cannot be opened yields a marker with its name, so the comparison fails with a
// readable cause instead of an empty string.
QString readGolden(const QString& name) {
    QFile file(goldenDir() + name);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing golden ") + name + QLatin1Char('>');
    return QString::fromUtf8(file.readAll());
}

TEST(MergedForward, DocumentMatchesGoldenRecord) {
    fakes::FakeStickerCatalog stickers;
    stickers.known = {QStringLiteral("cats.wave")};
    const QString me = QStringLiteral("usr_01HZZZZZZZZZZZZZZZZZZZZZZZ");
    const QString peer = QStringLiteral("usr_01HPEERPEERPEERPEERPEERPEE");
    // The messages cross a year boundary and mix text, files, audio with and without a duration, a
    // sticker code and a link. The nickname on m1 differs from the peer name passed below, so a
    // label taken from the wrong source would change the record.
    const QList<Message> messages = {
        mergedMsg("m1", peer, localMs(2025, 12, 31, 23, 58), {TextFragment{QStringLiteral("  Last year *bold* [x]  ")}},
            QStringLiteral("Someone Else")),
        mergedMsg("m2", me, localMs(2026, 3, 7, 9, 5),
            {mergedMedia(QStringLiteral("image")), mergedMedia(QStringLiteral("file")), TextFragment{QStringLiteral("two files")}}),
        mergedMsg("m3", peer, localMs(2026, 3, 7, 9, 6), {mergedMedia(QStringLiteral("audio"), 4600)}),
        mergedMsg("m4", peer, localMs(2026, 3, 7, 9, 7), {TextFragment{QStringLiteral("[vask:cats.wave]")}}),
        mergedMsg("m5", me, localMs(2026, 3, 7, 9, 8), {LinkPreviewFragment{QStringLiteral("https://example.org")}}),
        mergedMsg("m6", me, localMs(2026, 3, 7, 9, 9), {mergedMedia(QStringLiteral("audio"))}),
    };
    // Keyed by message id, with one name for each of the two media fragments of m2.
    const QHash<QString, QStringList> names = {{"m2", {"report.pdf", "report (2).pdf"}}};
    const auto sender = [&](const Message& m) {
        return resolveExportSenderName(false, m, me, QStringLiteral("me_self"), QStringLiteral("Ann [work]"));
    };
    const QString doc = buildMergeForwardMarkdown(names, QStringLiteral("Direct chat with Ann [work]"),
                                                  QStringLiteral("Chat history with Ann [work]"),
                                                  QDateTime::fromMSecsSinceEpoch(localMs(2026, 3, 8, 10, 0)),
                                                  lookupAppLocalizations(u"en"), messages, sender, &stickers);
    // The inner scope closes and flushes the file before readGolden opens it again. The golden
    // directory must already exist, as QFile does not create it.
    if (qEnvironmentVariableIsSet("OSTREL_WRITE_GOLDEN")) {
        QFile out(goldenDir() + QStringLiteral("direct_record.md"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(doc.toUtf8());
    }
    EXPECT_EQ(doc, readGolden(QStringLiteral("direct_record.md")));
}

TEST(MergedForward, HeaderShowsOneTimeWhenFirstAndLastShareTheMinute) {
    const qint64 t = localMs(2026, 1, 2, 3, 4);
    // The second message is 30 seconds later, at 03:04:30, so both ends of the range print as the
    // same minute. Without a sender callback the label is the plain id u.
    const QList<Message> messages = {mergedMsg("a", "u", t, {TextFragment{"x"}}), mergedMsg("b", "u", t + 30000, {TextFragment{"y"}})};
    const QString doc = buildMergeForwardMarkdown({}, "c", "t", QDateTime::fromMSecsSinceEpoch(t),
                                                  lookupAppLocalizations(u"en"), messages, {}, nullptr);
    EXPECT_TRUE(doc.contains(QStringLiteral("\n- Time: 2026-01-02 03:04\n"))) << doc.toStdString();
    EXPECT_TRUE(doc.contains(QStringLiteral("**u**  01-02 03:04\n\nx\n"))) << doc.toStdString();
}

TEST(MergedForward, FileNames) {
    const qint64 t = localMs(2026, 4, 9, 12, 0);
    EXPECT_EQ(mergeForwardFileName(QStringLiteral("Chat history with Ann"), t), QStringLiteral("Chat history with Ann_2026-04-09.md"));
    // The cap of 40 applies to the title alone: 42 characters lose two, and the date and extension
    // follow in full.
    EXPECT_EQ(mergeForwardFileName(QString(42, QLatin1Char('x')), t), QString(40, QLatin1Char('x')) + "_2026-04-09.md");
    EXPECT_EQ(sanitizeExportFileName(QStringLiteral("a/b:c")), QStringLiteral("a_b_c"));
    // Replaced characters still count as a name. Only blank input, as in the next check, falls
    // back to chat.
    EXPECT_EQ(sanitizeExportFileName(QStringLiteral("/:*")), QStringLiteral("___"));
    EXPECT_EQ(sanitizeExportFileName(QStringLiteral("   ")), QStringLiteral("chat"));
    // Forty code points, not forty UTF-16 units: emoji are not split.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // 41 emoji are 82 UTF-16 units and the result keeps 80. A cut at 40 units would leave just 20
    // emoji.
    EXPECT_EQ(sanitizeExportFileName(emoji.repeated(41)), emoji.repeated(40));
    EXPECT_EQ(mergeForwardArchiveName(QStringLiteral("a.b.md")), QStringLiteral("a.b.zip"));
    // Removing the extension here would leave an empty stem, so .zip is appended instead.
    EXPECT_EQ(mergeForwardArchiveName(QStringLiteral(".md")), QStringLiteral(".md.zip"));
    EXPECT_EQ(escapeMarkdownInline(QStringLiteral("a\\b`c*d_e[f]g#")), QStringLiteral("a\\\\b\\`c\\*d\\_e\\[f\\]g#"));
}

TEST(MergedForward, SenderLabels) {
    const QString me = QStringLiteral("usr_ME");
    const QString bareId = QStringLiteral("usr_01ABCDEFGHJKMNPQRSTVWXYZ12");
    // Asserted first because the bare id case below relies on it: a nickname that looks like an id
    // is passed over, and the label becomes the first eight characters, usr_01AB.
    ASSERT_TRUE(looksLikeUserId(bareId));
    EXPECT_FALSE(looksLikeUserId(QStringLiteral("usr_01abcdefghjkmnpqrstvwxyz12")));
    struct Case {
        const char* name;
        bool isGroup;
        Message message;
        QString peerName;
        QHash<QString, QString> resolved;
        QString expected;
    };
    // Together the cases fix the order of choice. Own messages come first, then the peer name in a
    // direct chat; a group tries the looked-up name, the carried nickname and finally the id.
    const QList<Case> cases = {
        {"own", false, mergedMsg("1", me, 0, {}), "Peer", {}, "Me"},
        {"direct peer beats nickname", false, mergedMsg("1", "usr_X", 0, {}, QStringLiteral("Other")), "Peer", {}, "Peer"},
        {"group looked up", true, mergedMsg("1", "usr_X", 0, {}, QStringLiteral("Nick")), "", {{"usr_X", "Looked"}}, "Looked"},
        {"group carried nickname", true, mergedMsg("1", "usr_X", 0, {}, QStringLiteral("Nick")), "", {}, "Nick"},
        {"bare id nickname falls back to id prefix", true, mergedMsg("1", bareId, 0, {}, bareId), "", {}, "usr_01AB"},
        {"short id", true, mergedMsg("1", "usr_7", 0, {}), "", {}, "usr_7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveExportSenderName(c.isGroup, c.message, me, QStringLiteral("Me"), c.peerName, c.resolved), c.expected)
            << c.name;
}

}  // namespace
}  // namespace ostrel
