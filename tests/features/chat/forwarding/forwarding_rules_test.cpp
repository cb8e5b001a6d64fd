/*
 * Checks the rules that decide how selected messages are forwarded and to whom. The first half
 * builds messages from small fragment helpers and covers the shape of a batch, the text and
 * captions taken from it, and the names given to its attachments. The second half builds chats and
 * friends and covers the list of targets offered, the target made from a chat, and when mentions
 * are available. The rules are called directly with plain values; a fake sticker catalogue is the
 * one service involved.
 */
#include "app/features/chat/logic/forward_targets.h"
#include "app/features/chat/logic/forwarding.h"
#include "app/features/chat/logic/message_accessors.h"
#include "tests/support/fakes/fake_shell_services.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// An empty name leaves the optional unset rather than set to an empty string.
MediaFragment media(const QString& kind, const QString& name = {}) {
    MediaFragment m;
    m.kind = kind;
    m.url = QStringLiteral("/files/") + name;
    if (!name.isEmpty()) m.name = name;
    return m;
}

Message msg(QList<Fragment> fragments, const QString& id = QStringLiteral("m")) {
    Message m;
    m.id = id;
    m.chatId = QStringLiteral("c1");
    m.senderId = QStringLiteral("usr_a");
    m.fragments = std::move(fragments);
    return m;
}

Message text(const QString& t) { return msg({TextFragment{t}}); }
// The caption becomes a text fragment after the image, and an empty one adds no fragment, so
// image() is a pure attachment.
Message image(const QString& caption = {}) {
    QList<Fragment> f{media(QStringLiteral("image"), QStringLiteral("a.png"))};
    if (!caption.isEmpty()) f.append(TextFragment{caption});
    return msg(f);
}
Message voice() { return msg({media(QStringLiteral("audio"), QStringLiteral("v.m4a"))}); }
// Puts n attachments into one message, which lets the cases tell a count of attachments from a
// count of messages.
Message images(int n) {
    QList<Fragment> f;
    for (int i = 0; i < n; ++i) f.append(media(QStringLiteral("image"), QStringLiteral("i.png")));
    return msg(f);
}

struct ShapeCase {
    const char* name;
    QList<Message> messages;
    BatchForwardShape expected;
};

// Fewer than two messages are "single" whatever they hold. For more, the attachments are added up
// across messages: 6 + 4 = 10 still go out as attachments, while 6 + 5 = 11 are zipped, with or
// without texts among them. Captions do not stop a batch from being attachments only, but a
// separate text message does. Voice does not count as an attachment, so text and voice stay
// markdown.
TEST(ForwardingRules, ClassifiesSelections) {
    fakes::FakeStickerCatalog stickers;
    // The catalogue must know p.s for "[vask:p.s]" to be taken as a sticker.
    stickers.known = {QStringLiteral("p.s")};
    const Message sticker = text(QStringLiteral("[vask:p.s]"));
    const QList<ShapeCase> cases = {
        {"one message", {image(QStringLiteral("hi"))}, BatchForwardShape::single},
        {"nothing", {}, BatchForwardShape::single},
        {"two images with text", {image(QStringLiteral("a")), image(QStringLiteral("b"))}, BatchForwardShape::attachmentsOnly},
        {"two texts", {text(QStringLiteral("a")), text(QStringLiteral("b"))}, BatchForwardShape::markdown},
        {"text and voice", {text(QStringLiteral("a")), voice()}, BatchForwardShape::markdown},
        {"sticker and image", {sticker, image()}, BatchForwardShape::markdownWithAttachments},
        {"text and image", {text(QStringLiteral("a")), image()}, BatchForwardShape::markdownWithAttachments},
        {"ten images", {images(6), images(4)}, BatchForwardShape::attachmentsOnly},
        {"ten images and a text", {images(6), images(4), text(QStringLiteral("x"))},
         BatchForwardShape::markdownWithAttachments},
        {"eleven images", {images(6), images(5)}, BatchForwardShape::zipped},
        {"eleven images among texts", {text(QStringLiteral("x")), images(11)}, BatchForwardShape::zipped},
        {"two blank link previews", {msg({LinkPreviewFragment{QStringLiteral("https://a")}}), text(QStringLiteral("  "))},
         BatchForwardShape::markdown},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyBatchForward(c.messages, &stickers), c.expected) << c.name;
}

// Checks single messages: which ones have content that needs a written record, which ones open the
// panel, and how many attachments can be carried along.
TEST(ForwardingRules, RecordNeedAndPanel) {
    fakes::FakeStickerCatalog stickers;
    stickers.known = {QStringLiteral("p.s")};
    EXPECT_TRUE(needsMarkdownRecord(text(QStringLiteral("[vask:p.s]")), &stickers));
    // Text beside an image goes along as its caption, so even a sticker code there needs no
    // record, whereas the same code alone does.
    EXPECT_TRUE(needsMarkdownRecord(msg({media(QStringLiteral("image")), TextFragment{QStringLiteral("[vask:p.s]")}}), &stickers) ==
                false);
    EXPECT_TRUE(needsMarkdownRecord(voice(), &stickers));
    EXPECT_FALSE(needsMarkdownRecord(image(QStringLiteral("caption")), &stickers));
    // Whitespace alone counts as no text.
    EXPECT_FALSE(needsMarkdownRecord(text(QStringLiteral(" \n")), &stickers));

    EXPECT_TRUE(forwardNeedsPanel(image(QStringLiteral("x"))));
    EXPECT_FALSE(forwardNeedsPanel(text(QStringLiteral("x"))));
    // An audio fragment next to the image is enough to turn the panel off.
    EXPECT_FALSE(forwardNeedsPanel(msg({media(QStringLiteral("image")), media(QStringLiteral("audio"))})));
    // The image counts 1, the voice message 0, and the video and file 1 each, which makes 3.
    EXPECT_EQ(carryableAttachmentCount({image(), voice(), msg({media(QStringLiteral("video")), media(QStringLiteral("file"))})}),
              3);
}

TEST(ForwardingRules, TextOfAndSeedCaption) {
    Message m = msg({TextFragment{QStringLiteral("hi ")}, MentionFragment{QStringLiteral("u1"), QStringLiteral("Ann")},
                     media(QStringLiteral("image")), LinkPreviewFragment{QStringLiteral("https://x")},
                     UnsupportedFragment{}});
    // The mention is written as @ and its name, the image and link preview add nothing, and the
    // unsupported fragment leaves a visible marker.
    EXPECT_EQ(textOf(m), QStringLiteral("hi @Ann[Unsupported content]"));
    // Captions are trimmed and joined by a line break, and the image without one leaves no blank
    // line between "one" and "two".
    EXPECT_EQ(batchForwardSeedCaption({image(QStringLiteral("  one ")), image(), image(QStringLiteral("two"))}),
              QStringLiteral("one\ntwo"));
}

TEST(ForwardingRules, DedupesAttachmentNames) {
    // Numbering starts at 2 and goes before the extension. A blank name becomes "file" and then
    // takes part in the numbering like any other, as the last check shows.
    EXPECT_EQ(dedupeAttachmentNames({QStringLiteral("a.png"), QStringLiteral("a.png"), QStringLiteral("a.png"), QStringLiteral("  ")}),
              (QStringList{QStringLiteral("a.png"), QStringLiteral("a (2).png"), QStringLiteral("a (3).png"), QStringLiteral("file")}));
    // Names are trimmed before comparing, so " report.pdf " collides and becomes "report (2).pdf".
    // The third file really has that name, finds it taken, and gets its own number on top: "report
    // (2) (2).pdf".
    EXPECT_EQ(dedupeAttachmentNames({QStringLiteral("report.pdf"), QStringLiteral(" report.pdf "), QStringLiteral("report (2).pdf")}),
              (QStringList{QStringLiteral("report.pdf"), QStringLiteral("report (2).pdf"), QStringLiteral("report (2) (2).pdf")}));
    // A leading dot is no extension; names without a dot are numbered at the end.
    EXPECT_EQ(dedupeAttachmentNames({QStringLiteral(".env"), QStringLiteral(".env"), QString(), QStringLiteral("file"),
                                     QStringLiteral("archive.tar.gz"), QStringLiteral("archive.tar.gz")}),
              (QStringList{QStringLiteral(".env"), QStringLiteral(".env (2)"), QStringLiteral("file"), QStringLiteral("file (2)"),
                           QStringLiteral("archive.tar.gz"), QStringLiteral("archive.tar (2).gz")}));
}

TEST(ForwardingRules, TempFileNamesAreSafe) {
    // Separators, reserved characters and the control character each become one underscore, so the
    // seven after d give seven. Dots stay, but without separators the result is a single name and
    // not a path.
    EXPECT_EQ(forwardTempFileName(QStringLiteral("../a/b\\c:d*?\"<>|\x01.txt")), QStringLiteral(".._a_b_c_d_______.txt"));
    // A blank name falls back to a fixed one, so the temporary file has a name.
    EXPECT_EQ(forwardTempFileName(QStringLiteral("   ")), QStringLiteral("forward"));
}

Chat chat(const QString& id, const QString& type, const QString& peerId = {}, const QString& title = {}) {
    Chat c;
    c.id = id;
    c.type = type;
    c.title = title;
    // The peer is set only when an id is given. Its nickname has the form "nick-u1", which differs
    // from every expected name, so a result taken from the wrong source shows up.
    if (!peerId.isEmpty()) c.peer = ChatPeer{peerId, QStringLiteral("nick-") + peerId, std::nullopt, QStringLiteral("user")};
    return c;
}

Friendship friendOf(const QString& id, const QString& nickname, const QString& remark = {}) {
    Friendship f;
    f.id = id;
    f.nickname = nickname;
    f.remark = remark;
    return f;
}

// The input covers each way to be left out. The chat named hidden is in the hidden set, nopeer is
// a direct chat without a peer, u1 already has the chat d1, and one friend has an empty id. u3 has
// no nickname and is offered under the fallback title "Chat".
TEST(ForwardTargets, OffersSelfFirstThenVisibleChatsThenFriendsWithoutChat) {
    const QList<Chat> chats = {chat(QStringLiteral("d1"), QStringLiteral("direct"), QStringLiteral("u1")),
                               chat(QStringLiteral("g1"), QStringLiteral("group"), {}, QStringLiteral("Team")),
                               chat(QStringLiteral("hidden"), QStringLiteral("direct"), QStringLiteral("u9")),
                               chat(QStringLiteral("nopeer"), QStringLiteral("direct")),
                               chat(QStringLiteral("self1"), QStringLiteral("self"))};
    const QList<Friendship> friends = {friendOf(QStringLiteral("u1"), QStringLiteral("Ann"), QStringLiteral("Annie")),
                                       friendOf(QStringLiteral("u2"), QStringLiteral("Bob")),
                                       friendOf(QString(), QStringLiteral("ghost")),
                                       friendOf(QStringLiteral("u3"), QString())};
    // The self chat is listed as hidden and stands last among the chats, yet it must be offered,
    // and first.
    const QSet<QString> hidden{QStringLiteral("hidden"), QStringLiteral("self1")};
    const auto offer = buildForwardTargetOffer(chats, hidden, friends, QStringLiteral("me"), {}, QStringLiteral("Chat"),
                                               QStringLiteral("Notes to Self"));
    QStringList ids, names, kinds;
    // The commas join the three appends into one statement, so all of them belong to the loop and
    // the lists stay in step.
    for (const auto& e : offer.entries) ids << e.id, names << e.name, kinds << e.kind;
    EXPECT_EQ(ids, (QStringList{"self1", "d1", "g1", "u2", "u3"}));
    EXPECT_EQ(names, (QStringList{"Notes to Self", "Annie", "Team", "Bob", "Chat"}));
    EXPECT_EQ(kinds, (QStringList{"self", "friend", "group", "friend", "friend"}));

    // Without a self chat in the list the placeholder stands in front, but only when signed in.
    const QList<Chat> noSelf = chats.mid(0, 2);
    auto withPlaceholder = buildForwardTargetOffer(noSelf, {}, {}, QStringLiteral("me"), {}, QStringLiteral("Chat"),
                                                   QStringLiteral("Notes to Self"));
    // The placeholder plus d1 and g1 make three entries.
    ASSERT_EQ(withPlaceholder.entries.size(), 3);
    EXPECT_EQ(withPlaceholder.entries.front().id, QString::fromLatin1(selfChatPlaceholderId));
    EXPECT_EQ(withPlaceholder.entries.front().name, QStringLiteral("Notes to Self"));
    // An empty user id means nobody is signed in, so just the two chats remain.
    EXPECT_EQ(buildForwardTargetOffer(noSelf, {}, {}, QString(), {}, QStringLiteral("Chat"), QString()).entries.size(), 2);
}

TEST(ForwardTargets, TargetsAndMentionSession) {
    SessionPeer known;
    known.id = QStringLiteral("u1");
    known.nickname = QStringLiteral("annie_k");
    const Chat direct = chat(QStringLiteral("d1"), QStringLiteral("direct"), QStringLiteral("u1"));
    // The title comes from the known peer's nickname ahead of the chat's own "nick-u1", and the
    // next check shows that a remark goes ahead of both.
    EXPECT_EQ(forwardTargetFor(direct, QStringLiteral("Chat"), {known, {}, {}, {}}),
              (ForwardTarget{"d1", "u1", "direct", "annie_k"}));
    EXPECT_EQ(forwardTargetFor(direct, QStringLiteral("Chat"), {known, {}, QStringLiteral("Remark"), {}}).title,
              QStringLiteral("Remark"));
    // A self chat is sent as a direct one with the user's own id as the receiver.
    EXPECT_EQ(forwardTargetFor(chat(QStringLiteral("s"), QStringLiteral("self")), QStringLiteral("Chat"),
                               {std::nullopt, QStringLiteral("me"), {}, QStringLiteral("Notes")}),
              (ForwardTarget{"s", "me", "direct", "Notes"}));
    // A group has no peer, so its chat id fills both id fields.
    const ForwardTarget group = forwardTargetFor(chat(QStringLiteral("g"), QStringLiteral("group"), {}, QStringLiteral("T")),
                                                 QStringLiteral("Chat"));
    EXPECT_EQ(group, (ForwardTarget{"g", "g", "group", "T"}));
    EXPECT_EQ(mentionSessionForTargets({group}), std::optional<QString>(QStringLiteral("g")));
    // Mentions need exactly one target, and naming the same group twice still counts as two. A
    // single direct chat offers none either.
    EXPECT_EQ(mentionSessionForTargets({group, group}), std::nullopt);
    EXPECT_EQ(mentionSessionForTargets({ForwardTarget{"d1", "u1", "direct", "x"}}), std::nullopt);
}

}  // namespace
}  // namespace ostrel
