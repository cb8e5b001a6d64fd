/*
 * Sends the requests of the moments feed to the API and turns the replies into records. The class
 * methods start a request on the shared client and pass it, or the client, to a free coroutine
 * that awaits the reply; for publishing, deleting and reacting the reply is then dropped. A second
 * repository reads and changes the set of ignored authors and takes the resulting set from the
 * reply. Nothing is caught here, so an exception from a request reaches whoever awaits the task.
 */
#include "app/features/moments/data/moment_repository.h"

#include "app/core/models/json_value.h"
#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/network/api_path.h"
#include "app/core/providers/api_client_provider.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

// Coroutines take their arguments by value: the caller's may be gone when they resume.
QCoro::Task<QList<MomentItem>> fetchMomentPage(std::shared_ptr<ApiClient> api, std::optional<qint64> before) {
    QueryParams params{{QStringLiteral("limit"), QString::number(MomentRepository::kPageSize)}};
    if (before) params.append({QStringLiteral("before"), QString::number(*before)});
    auto request = api->get(QStringLiteral("/moments"), std::move(params));
    const JsonValue reply = co_await std::move(request);
    QList<MomentItem> page;
    const Json* data = envelopeDataObject(*reply);
    // A reply without a data object or without a `moments` list reads as an empty page and not as
    // an error, so the caller sees the same result as for a feed with no moments.
    if (!data) co_return page;
    const auto list = data->find("moments");
    if (list == data->end() || !list->is_array()) co_return page;
    page.reserve(qsizetype(list->size()));
    for (const Json& element : *list) {
        // Elements that aren't objects are skipped, unlike in the feed cache, where one of them
        // rejects the whole copy. A page can therefore be shorter than the list that was sent.
        if (element.is_object()) page.append(MomentItem::fromJson(element));
    }
    co_return page;
}

// Turns a request into a task without a result: the reply is discarded, but a failure still comes
// through as an exception.
QCoro::Task<void> sendMomentRequest(QCoro::Task<JsonValue> request) { co_await std::move(request); }

QCoro::Task<CommentItem> postMomentComment(std::shared_ptr<ApiClient> api, QString momentId, QString text,
                                           std::optional<QString> replyTo) {
    Json body{{"text", text}};
    if (replyTo) {
        bool ok = false;
        const qint64 target = replyTo->toLongLong(&ok);
        // toLongLong takes a sign and surrounding blanks; a reply target is digits only.
        bool digits = !replyTo->isEmpty();
        for (const QChar c : *replyTo) digits = digits && c >= u'0' && c <= u'9';
        // Both tests are needed. "+5" converts to 5 but isn't all digits, while a row of twenty
        // nines is all digits but overflows qint64 and leaves `ok` false. The throw comes before
        // the post, so nothing is sent for a bad target.
        if (!ok || !digits) throw AppException(QStringLiteral("reply target is not a comment number: ") + *replyTo);
        body["reply_to_comment_id"] = target;
    }
    auto request = api->post(apiPath({u"moments", momentId, u"comments"}), std::move(body));
    const JsonValue reply = co_await std::move(request);
    const Json* data = envelopeDataObject(*reply);
    // The default iterator only fills the branch without data; the next line tests `data` first,
    // so it is never compared or dereferenced.
    const auto comment = data ? data->find("comment") : Json::const_iterator();
    // A reply that carries no comment gives a record read from an empty object, not an exception,
    // so its text is empty and its time 0.
    if (!data || comment == data->end()) co_return CommentItem::fromJson(Json::object());
    co_return CommentItem::fromJson(*comment);
}

QCoro::Task<QSet<QString>> ignoredAuthorsFrom(QCoro::Task<JsonValue> request) {
    const JsonValue reply = co_await std::move(request);
    co_return ignoredAuthorIdsFromReply(*reply);
}

// A QSet has no fixed iteration order; sorting gives equal sets the same request body.
Json momentIdList(const QSet<QString>& ids) {
    QStringList list(ids.begin(), ids.end());
    list.sort();
    return Json(list);
}

}  // namespace

// Entries that aren't strings are left out. A reply without the list gives an empty set, just as
// an empty list does.
QSet<QString> ignoredAuthorIdsFromReply(const Json& reply) {
    QSet<QString> ids;
    const Json* data = envelopeDataObject(reply);
    if (!data) return ids;
    const auto list = data->find("ids");
    if (list == data->end() || !list->is_array()) return ids;
    for (const Json& id : *list) {
        if (id.is_string()) ids.insert(id.get<QString>());
    }
    return ids;
}

MomentRepository::MomentRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<QList<MomentItem>> MomentRepository::fetchFeed(std::optional<qint64> before) {
    return fetchMomentPage(m_api, before);
}

QCoro::Task<void> MomentRepository::publish(QString text, QStringList imageUrls) {
    return sendMomentRequest(m_api->post(QStringLiteral("/moments"), Json{{"text", text}, {"images", imageUrls}}));
}

QCoro::Task<void> MomentRepository::deleteMoment(QString momentId) {
    return sendMomentRequest(m_api->deleteResource(apiPath({u"moments", momentId})));
}

QCoro::Task<CommentItem> MomentRepository::addComment(QString momentId, QString text,
                                                      std::optional<QString> replyToCommentId) {
    return postMomentComment(m_api, std::move(momentId), std::move(text), std::move(replyToCommentId));
}

QCoro::Task<void> MomentRepository::deleteComment(QString momentId, QString commentId) {
    return sendMomentRequest(m_api->deleteResource(apiPath({u"moments", momentId, u"comments", commentId})));
}

QCoro::Task<void> MomentRepository::react(QString momentId) {
    // The heart is the emoji that MomentItem::fromJson looks for when it sets likedByMe. The body
    // holds no on or off state, so each call sends the same request.
    return sendMomentRequest(m_api->post(apiPath({u"moments", momentId, u"reactions"}), Json{{"emoji", "heart"}}));
}

MomentIgnoreSyncRepository::MomentIgnoreSyncRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<QSet<QString>> MomentIgnoreSyncRepository::fetch() {
    return ignoredAuthorsFrom(m_api->get(QStringLiteral("/moments/ignored-authors")));
}

// Sends additions and removals in one request and returns the set found in the reply, not one
// worked out from the arguments.
QCoro::Task<QSet<QString>> MomentIgnoreSyncRepository::push(QSet<QString> add, QSet<QString> remove) {
    return ignoredAuthorsFrom(m_api->post(QStringLiteral("/moments/ignored-authors"),
                                          Json{{"add", momentIdList(add)}, {"remove", momentIdList(remove)}}));
}

const Provider<std::shared_ptr<MomentRepository>> momentRepositoryProvider{
    QStringLiteral("momentRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<MomentRepository> {
        std::shared_ptr<ApiClient> api = *ref.watch(apiClientProvider);
        // Without an API client there is no repository, so users of this provider must be ready
        // for null.
        if (!api) return nullptr;
        return std::make_shared<MomentRepository>(std::move(api));
    }};

const Provider<std::shared_ptr<MomentIgnoreSyncRepository>> momentIgnoreSyncRepositoryProvider{
    QStringLiteral("momentIgnoreSyncRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<MomentIgnoreSyncRepository> {
        std::shared_ptr<ApiClient> api = *ref.watch(apiClientProvider);
        if (!api) return nullptr;
        return std::make_shared<MomentIgnoreSyncRepository>(std::move(api));
    }};

}  // namespace ostrel
