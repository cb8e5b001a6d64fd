/*
 * Runs uploads through the API client while counting those in flight, and publishes byte progress
 * per key. The three upload calls differ in the request they start and in how they read the reply;
 * the shared wrapper does the counting, records a failure and rethrows it to the caller. Progress
 * is a separate notifier fed through report and clear, with its own record of what was last
 * published.
 */
#include "app/core/providers/upload_providers.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/api_client_provider.h"
#include "app/framework/json/json.h"

#include <algorithm>

namespace ostrel {

namespace {

MediaFragment fragmentFromReply(const JsonValue& reply) {
    const Json& d = envelopeDataOrEmpty(*reply);
    MediaFragment media;
    media.url = jsonString(d, "url");
    // An empty address counts as a failure even though the request succeeded; the check comes
    // before resolving, so the service's raw value is what is tested.
    if (media.url.isEmpty()) throw FileUploadException(QStringLiteral("media upload returned empty url"));
    media.url = Env::resolveFileUrl(media.url);
    media.kind = jsonString(d, "kind");
    media.name = jsonOptString(d, "name");
    media.mime = jsonOptString(d, "mime");
    media.size = jsonInt(d, "size");
    return media;
}

QString fileUrlFromReply(const JsonValue& reply) {
    const QString url = jsonString(envelopeDataOrEmpty(*reply), "url");
    if (url.isEmpty()) throw FileUploadException(QStringLiteral("upload returned empty url"));
    return Env::resolveFileUrl(url);
}

}  // namespace

void FileUploadNotifier::begin() { setState(FileUploadState{state().inFlight + 1, state().lastError}); }

void FileUploadNotifier::end(std::exception_ptr error) {
    // A success passes null and leaves the earlier error in place. The count never drops below
    // zero.
    setState(FileUploadState{std::max(0, state().inFlight - 1), error ? error : state().lastError});
}

template <typename T>
QCoro::Task<T> FileUploadNotifier::tracked(std::function<QCoro::Task<JsonValue>()> start,
                                           T (*read)(const JsonValue& reply)) {
    // The notifier may be destroyed while the upload runs, so its state is touched afterwards only
    // if the token still holds. The result or the exception reaches the caller in both cases.
    const AliveToken alive = aliveToken();
    begin();
    try {
        // The start function is a by-value parameter and lives in the coroutine frame, so what it
        // captured outlasts the request.
        auto task = start();
        const JsonValue reply = co_await std::move(task);
        T result = read(reply);
        if (alive) end(nullptr);
        co_return result;
    } catch (...) {
        if (alive) end(std::current_exception());
        throw;
    }
}

QCoro::Task<MediaFragment> FileUploadNotifier::uploadMediaFile(QString filePath, QString kind, QString name, QString mime,
                                                               Progress progress) {
    (void)kind;
    return tracked(
        [api = m_api, filePath = std::move(filePath), name = std::move(name), mime = std::move(mime),
         progress = std::move(progress)]() mutable {
            return api->uploadMediaFile(filePath, name, mime, std::move(progress));
        },
        &fragmentFromReply);
}

QCoro::Task<MediaFragment> FileUploadNotifier::uploadMedia(QByteArray bytes, QString kind, QString name, QString mime,
                                                           Progress progress) {
    (void)kind;
    return tracked(
        [api = m_api, bytes = std::move(bytes), name = std::move(name), mime = std::move(mime),
         progress = std::move(progress)]() mutable {
            return api->uploadMedia(std::move(bytes), name, mime, std::move(progress));
        },
        &fragmentFromReply);
}

QCoro::Task<QString> FileUploadNotifier::uploadRaw(QByteArray bytes, QString filename) {
    return tracked(
        [api = m_api, bytes = std::move(bytes), filename = std::move(filename)]() mutable {
            return api->uploadFile(std::move(bytes), filename);
        },
        &fileUrlFromReply);
}

std::optional<double> UploadProgress::fraction() const {
    // Without a positive total there is no meaningful ratio. Otherwise 50 of 200 gives 0.25, and a
    // count beyond the total is held at 1.0.
    if (total <= 0) return std::nullopt;
    return std::clamp(double(sent) / double(total), 0.0, 1.0);
}

QString attachmentUploadKey(const QString& clientMsgId, int index) {
    // Message id "m1" with index 2 gives "m1#2", so attachments of one message report separately.
    return clientMsgId + QLatin1Char('#') + QString::number(index);
}

void UploadProgressNotifier::report(const QString& key, qint64 sent, qint64 total) {
    const auto last = m_lastPublished.constFind(key);
    const bool first = last == m_lastPublished.constEnd();
    const bool finished = total > 0 && sent >= total;
    // The distance is measured from the last published value, not the last report: after 100000,
    // the next change comes at 362144 or at the end. A lower count is dropped as well.
    if (!first && !finished && sent - last->sent < step) return;
    const UploadProgress progress{sent, total};
    m_lastPublished.insert(key, progress);
    auto next = state();
    next.insert(key, progress);
    setState(std::move(next));
}

void UploadProgressNotifier::clear(const QString& key) {
    // Forgetting the last value makes the next report for this key count as a first one, so it is
    // published whatever its size.
    m_lastPublished.remove(key);
    if (!state().contains(key)) return;
    auto next = state();
    next.remove(key);
    setState(std::move(next));
}

const NotifierProvider<FileUploadNotifier> fileUploadProvider{
    QStringLiteral("fileUploadProvider"),
    [](Ref& ref) { return std::make_unique<FileUploadNotifier>(ref, *ref.watch(apiClientProvider)); }};

const NotifierProvider<UploadProgressNotifier> uploadProgressProvider{
    QStringLiteral("uploadProgressProvider"), [](Ref& ref) { return std::make_unique<UploadProgressNotifier>(ref); }};

}  // namespace ostrel
