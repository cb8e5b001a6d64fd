/*
 * Sorts messages of the timeline into row kinds by a chain of tests in which the first match wins:
 * the meta kind, then media that is missing after a history sync, then a sender who does not
 * belong to a direct chat. What no test claims is an ordinary message. The key and time pill
 * helpers stand apart from that chain, and nothing here keeps state.
 */
#include "app/features/chat/presentation/room/row_spec.h"

#include "app/features/chat/logic/message_timestamp.h"

#include <array>

namespace ostrel {

namespace {

constexpr std::array<const char16_t*, 11> kRowSpecGroupEventKinds{
    u"member_joined",   u"member_left",          u"member_removed",     u"group_created",
    u"group_renamed",   u"group_avatar_changed", u"admin_appointed",    u"admin_revoked",
    u"announcement_added", u"announcement_updated", u"announcement_removed"};

// A kind listed here needs its own return in computeRowSpec; without one it would fall through to
// the tests for ordinary messages instead of becoming systemUnsupported.
constexpr std::array<const char16_t*, 4> kRowSpecOtherSystemKinds{u"encrypted_undelivered", u"encrypted_unsupported",
                                                                  u"permission_result", u"recall_notice"};

template <std::size_t N>
bool rowSpecKindIn(const std::array<const char16_t*, N>& kinds, const QString& kind) {
    for (const char16_t* known : kinds)
        if (kind == QStringView(known)) return true;
    return false;
}

// One fragment with a url or a local path is enough to make the whole message a normal row.
// Fragments that are not media are skipped, so a text beside one media fragment without url and
// path still gives a placeholder, while a text alone does not.
bool isMediaPlaceholder(const Message& message) {
    if (!message.isFromHistorySync()) return false;
    bool anyMedia = false;
    for (const Fragment& fragment : message.fragments) {
        const MediaFragment* media = fragment.as<MediaFragment>();
        if (!media) continue;
        // A restored archive's copy in the downloads folder shows as the media itself.
        if (!media->url.isEmpty() || !media->localPath.value_or(QString()).isEmpty()) return false;
        anyMedia = true;
    }
    return anyMedia;
}

}  // namespace

bool isInjectedSystemMessage(bool isGroup, bool isMine, const Message& message, const std::optional<QString>& peerId) {
    if (isGroup || isMine || !peerId || peerId->isEmpty()) return false;
    return message.senderId != *peerId;
}

RowKind computeRowSpec(const Message& message, bool isGroup, bool isMine, const std::optional<QString>& peerId) {
    if (const std::optional<QString> kind = message.metaKind()) {
        if (*kind == u"encrypted_undelivered" || *kind == u"encrypted_unsupported") return RowKind::systemNotice;
        if (*kind == u"permission_result") return RowKind::permissionResult;
        if (*kind == u"recall_notice") return RowKind::recallNotice;
        if (rowSpecKindIn(kRowSpecGroupEventKinds, *kind)) return RowKind::systemEvent;
        if (!rowSpecKindIn(kRowSpecOtherSystemKinds, *kind)) return RowKind::systemUnsupported;
    }
    if (isMediaPlaceholder(message)) return RowKind::mediaPlaceholder;
    if (isInjectedSystemMessage(isGroup, isMine, message, peerId)) return RowKind::injectedSystem;
    return RowKind::message;
}

QString msgRowKeyId(const Message& message) {
    if (!message.id.isEmpty()) return message.id;
    return QStringLiteral("cm-") + message.clientMsgId.value_or(QString());
}

bool rowShowsTimestamp(const QList<Message>& items, qsizetype index) {
    // Index 0 returns before items[index - 1] is read. Rows 5 and 10 get the pill by position; row
    // 7 gets it only when row 6 fell on another local day.
    if (index <= 0 || index % 5 == 0) return true;
    return !isSameLocalDay(items[index - 1].emittedAt, items[index].emittedAt);
}

}  // namespace ostrel
