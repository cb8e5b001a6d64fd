#pragma once

#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json_fwd.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

namespace ostrel {

class Clock;
class SecureStore;

/// One configured model service. The key lives in the secure store, never in the file.
struct ApiServiceConfig {
    static constexpr qint64 kDefaultDailyTokenCap = 500000;

    QString baseUrl;
    QString displayName;
    QString apiKey;
    QString defaultModel;
    qint64 dailyTokenCap = kDefaultDailyTokenCap;
    QStringList knownModels;
    QStringList knownEfforts;
    bool supportsTools = true;
    /// Model id to whether it takes images, in file order.
    QList<std::pair<QString, bool>> visionByModel;

    bool isConfigured() const;
    /// The key's last four characters, "••••" for a key of four or fewer, empty without a key.
    QString keyTail() const;
    bool visionFor(const QString& model) const;

    struct Changes {
        std::optional<qint64> dailyTokenCap;
        std::optional<QString> displayName;
        std::optional<QStringList> knownEfforts;
        std::optional<QStringList> knownModels;
        std::optional<bool> supportsTools;
        std::optional<QList<std::pair<QString, bool>>> visionByModel;
    };
    ApiServiceConfig copyWith(const Changes& changes) const;

    /// Tolerant: every field has its default when absent or of another shape. A key found in the
    /// object (files of older builds) is taken.
    static ApiServiceConfig fromJson(const Json& json);
    /// The file form, without the key.
    Json toJson() const;

    friend bool operator==(const ApiServiceConfig&, const ApiServiceConfig&) = default;
};

/// A service's usage on one local calendar day.
struct ApiUsageDay {
    QString date;  ///< "YYYY-MM-DD"
    qint64 turns = 0;
    qint64 tokens = 0;

    static QString todayKey(const QDateTime& time);
    ApiUsageDay plus(qint64 moreTokens) const { return {date, turns + 1, tokens + moreTokens}; }
    static ApiUsageDay fromJson(const Json& json);
    Json toJson() const;

    friend bool operator==(const ApiUsageDay&, const ApiUsageDay&) = default;
};

/// A write that did not happen; the file was left as it was.
class ApiServiceStoreException : public AppException {
public:
    using AppException::AppException;
};

/// The model services in "api_services.json" of the application support folder and their keys
/// in the secure store ("api_service.<id>.api_key"). Every operation first looks at the file's
/// stamp (modification time, size and inode) and reads it again when it changed, so a hand edit
/// takes effect at the next operation. Operations take turns in the store's queue.
///
/// An entry that does not load is written back unchanged; a file that does not decode is set
/// aside under a dated name before a write replaces it.
class ApiServiceStore {
public:
    /// `path` empty means "api_services.json" in AppPaths::supportDir().
    ApiServiceStore(std::shared_ptr<SecureStore> secrets, std::shared_ptr<const Clock> clock, QString path = {});
    ~ApiServiceStore();

    QString path() const;

    QCoro::Task<QList<std::pair<QString, ApiServiceConfig>>> readAll();
    QCoro::Task<std::optional<ApiServiceConfig>> read(QString id);
    /// Throws ApiServiceStoreException when the key or the file cannot be written.
    QCoro::Task<void> write(QString id, ApiServiceConfig config);
    /// Drops the service and its key; its usage stays.
    QCoro::Task<void> remove(QString id);
    /// Today's usage: the stored day when it is today, else an empty day for today.
    QCoro::Task<ApiUsageDay> usage(QString id);
    QCoro::Task<void> recordUsage(QString id, qint64 tokens);

    static QString apiKeyKey(const QString& id);

private:
    struct State;
    struct StoreTurn;
    /// The prologue of every operation: waits for the store's turn, takes it and makes sure the
    /// file is loaded. The operation holds the answer until it is done.
    static QCoro::Task<std::unique_ptr<StoreTurn>> loadedTurn(std::shared_ptr<State> state);
    /// Reads the file again when its stamp changed.
    static QCoro::Task<void> ensureLoaded(std::shared_ptr<State> state);
    /// Writes the changed keys, then the whole file.
    static QCoro::Task<void> flush(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
