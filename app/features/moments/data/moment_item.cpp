/*
 * Converts moments, their comments and their attached files between JSON and plain value types.
 * Reading is lenient: the shared helpers replace a missing or mistyped field with an empty string,
 * 0 or an empty list, so one odd field doesn't lose the whole record. Writing uses the keys that
 * reading looks for, which lets the feed cache store its records in the shape the service sends.
 * Reactions are the exception: they are reduced to a total and the user's own heart, and written
 * back as at most two entries.
 */
#include "app/features/moments/data/moment_item.h"

#include "app/core/models/json_fields.h"
#include "app/core/utils/date_time_text.h"
#include "app/core/utils/display_name.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

// Answers null for JSON that isn't an object as well, so callers can look up a key without
// checking the shape first.
const Json* momentField(const Json& json, std::string_view key) {
    return json.is_object() ? jsonfields::present(json, key) : nullptr;
}

QString momentStringOr(const Json& json, std::string_view key, const QString& fallback = {}) {
    const Json* value = momentField(json, key);
    return value && value->is_string() ? value->get<QString>() : fallback;
}

// Gives 0 both for a missing field and for one that can't be turned into a number, so a caller
// can't tell these from a real 0.
qint64 momentInteger(const Json& json, std::string_view key) {
    const Json* value = momentField(json, key);
    return value ? jsonfields::truncatedNumber(*value).value_or(0) : 0;
}

/// The elements of a list that are objects; anything but a list is empty.
template <typename T>
QList<T> momentObjects(const Json& json, std::string_view key) {
    QList<T> items;
    const Json* list = momentField(json, key);
    if (!list || !list->is_array()) return items;
    for (const Json& element : *list) {
        if (element.is_object()) items.append(T::fromJson(element));
    }
    return items;
}

}  // namespace

const MomentDeleteResult MomentDeleteResult::success{true, std::nullopt};

qint64 momentTimeFromJson(const Json* value) {
    if (!value) return 0;
    if (value->is_number()) return jsonfields::truncatedNumber(*value).value_or(0);
    if (value->is_string()) {
        const QString text = value->get<QString>();
        if (text.isEmpty()) return 0;
        return parseDateTimeMs(text).value_or(0);
    }
    return 0;
}

MomentFileRef MomentFileRef::fromJson(const Json& json) {
    MomentFileRef file;
    file.url = jsonfields::textForm(momentField(json, "url"));
    file.name = sanitizeDisplayName(momentStringOr(json, "name"));
    file.size = momentInteger(json, "size");
    file.mime = momentStringOr(json, "mime", QStringLiteral("application/octet-stream"));
    return file;
}

Json MomentFileRef::toJson() const { return Json{{"url", url}, {"name", name}, {"size", size}, {"mime", mime}}; }

CommentItem CommentItem::fromJson(const Json& json) {
    CommentItem comment;
    comment.id = jsonfields::textForm(momentField(json, "id"));
    comment.authorId = jsonfields::textForm(momentField(json, "author_id"));
    // A null has to leave the optional unset. toJson writes null for a comment that replies to
    // nothing, and assigning any text form of that null would turn the comment into a reply when
    // it is read back.
    if (const Json* reply = momentField(json, "reply_to_comment_id"); reply && !reply->is_null())
        comment.replyToCommentId = jsonfields::textForm(reply);
    if (const Json* author = momentField(json, "reply_to_author_id"); author && author->is_string())
        comment.replyToAuthorId = author->get<QString>();
    comment.text = momentStringOr(json, "text");
    comment.createdAt = momentTimeFromJson(momentField(json, "created_at"));
    return comment;
}

Json CommentItem::toJson() const {
    return Json{{"id", id},
                {"author_id", authorId},
                {"reply_to_comment_id", replyToCommentId ? Json(*replyToCommentId) : Json(nullptr)},
                {"reply_to_author_id", replyToAuthorId ? Json(*replyToAuthorId) : Json(nullptr)},
                {"text", text},
                {"created_at", createdAt}};
}

// An unset optional keeps the current value, so clearing the comments takes a set optional holding
// an empty list. The counts aren't derived from other fields: a caller that changes `comments` or
// `likedByMe` must pass the matching count too.
MomentItem MomentItem::copyWith(const Changes& changes) const {
    MomentItem next = *this;
    if (changes.commentCount) next.commentCount = *changes.commentCount;
    if (changes.comments) next.comments = *changes.comments;
    if (changes.likedByMe) next.likedByMe = *changes.likedByMe;
    if (changes.reactionCount) next.reactionCount = *changes.reactionCount;
    return next;
}

MomentItem MomentItem::fromJson(const Json& json) {
    MomentItem moment;
    moment.id = jsonfields::textForm(momentField(json, "id"));
    moment.authorId = jsonfields::textForm(momentField(json, "author_id"));
    moment.text = momentStringOr(json, "text");
    if (const Json* images = momentField(json, "images"); images && images->is_array()) {
        for (const Json& image : *images) moment.images.append(jsonfields::textForm(&image));
    }
    moment.files = momentObjects<MomentFileRef>(json, "files");
    // Read from its own field and not checked against the length of `comments`, so the two can
    // differ.
    moment.commentCount = int(momentInteger(json, "comments_total"));
    // Adds up the counts of all entries whatever their emoji, but takes the like only from a heart
    // entry marked as the user's own. A heart entry of 3 marked mine and another emoji with 2 give
    // a reactionCount of 5 and likedByMe true.
    if (const Json* reactions = momentField(json, "reactions"); reactions && reactions->is_array()) {
        qint64 total = 0;
        for (const Json& entry : *reactions) {
            if (!entry.is_object()) continue;
            total += momentInteger(entry, "count");
            const Json* mine = momentField(entry, "mine");
            if (momentStringOr(entry, "emoji") == QLatin1String("heart") && mine && mine->is_boolean() &&
                mine->get<bool>())
                moment.likedByMe = true;
        }
        moment.reactionCount = int(total);
    }
    moment.createdAt = momentTimeFromJson(momentField(json, "created_at"));
    moment.comments = momentObjects<CommentItem>(json, "comments");
    return moment;
}

Json MomentItem::toJson() const {
    Json fileList = Json::array();
    for (const MomentFileRef& file : files) fileList.push_back(file.toJson());
    Json reactions = Json::array();
    // The user's heart is split off as an entry of its own so that fromJson finds both the like
    // and the total again. A reactionCount of 5 with likedByMe becomes a heart of 1 marked mine
    // plus an entry of 4, which add up to 5.
    if (likedByMe) reactions.push_back(Json{{"emoji", "heart"}, {"count", 1}, {"mine", true}});
    // Carries no emoji and no `mine`, so it counts towards the total but can't be read as the
    // user's like. Nothing is written when no other reactions remain.
    if (const int others = reactionCount - (likedByMe ? 1 : 0); others > 0) reactions.push_back(Json{{"count", others}});
    Json commentList = Json::array();
    for (const CommentItem& comment : comments) commentList.push_back(comment.toJson());
    return Json{{"id", id},
                {"author_id", authorId},
                {"text", text},
                {"images", images},
                {"files", std::move(fileList)},
                {"reactions", std::move(reactions)},
                {"comments_total", commentCount},
                {"created_at", createdAt},
                {"comments", std::move(commentList)}};
}

}  // namespace ostrel
