#pragma once

// Media uploads of the send pipeline and their progress.
#include "app/core/network/ws/fragment/fragment.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ApiClient;

class FileUploadException : public AppException {
public:
    explicit FileUploadException(const QString& message) : AppException(QStringLiteral("FileUploadException: ") + message) {}
};

struct FileUploadState {
    int inFlight = 0;
    /// The last upload failure.
    std::exception_ptr lastError;
    friend bool operator==(const FileUploadState& a, const FileUploadState& b) {
        return a.inFlight == b.inFlight && a.lastError == b.lastError;
    }
};

class FileUploadNotifier final : public Notifier<FileUploadState> {
public:
    using Progress = std::function<void(qint64 sent, qint64 total)>;

    FileUploadNotifier(Ref ref, std::shared_ptr<ApiClient> api) : Notifier(std::move(ref)), m_api(std::move(api)) {}

    QCoro::Task<MediaFragment> uploadMediaFile(QString filePath, QString kind, QString name, QString mime, Progress progress = {});
    QCoro::Task<MediaFragment> uploadMedia(QByteArray bytes, QString kind, QString name, QString mime, Progress progress = {});
    /// The absolute address of the uploaded file.
    QCoro::Task<QString> uploadRaw(QByteArray bytes, QString filename);

private:
    void begin();
    void end(std::exception_ptr error);
    /// Runs one upload counted as in flight; `read` turns the service's reply into the result. A
    /// failure of either becomes the last error.
    template <typename T>
    QCoro::Task<T> tracked(std::function<QCoro::Task<JsonValue>()> start, T (*read)(const JsonValue& reply));

    std::shared_ptr<ApiClient> m_api;
};

struct UploadProgress {
    qint64 sent = 0;
    qint64 total = 0;
    std::optional<double> fraction() const;
    friend bool operator==(const UploadProgress&, const UploadProgress&) = default;
};

/// The key of one attachment of a send.
QString attachmentUploadKey(const QString& clientMsgId, int index);

/// Upload progress per key, throttled to one change per 256 KiB besides the first and last report.
class UploadProgressNotifier final : public Notifier<QHash<QString, UploadProgress>> {
public:
    static constexpr qint64 step = 256 * 1024;
    explicit UploadProgressNotifier(Ref ref) : Notifier(std::move(ref)) {}
    void report(const QString& key, qint64 sent, qint64 total);
    void clear(const QString& key);

private:
    QHash<QString, UploadProgress> m_lastPublished;
};

extern const NotifierProvider<FileUploadNotifier> fileUploadProvider;
extern const NotifierProvider<UploadProgressNotifier> uploadProgressProvider;

}  // namespace ostrel
