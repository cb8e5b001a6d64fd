#pragma once

// The service's copies of the user's pinned, hidden and muted conversation id sets:
// "/conversations/pinned", "/conversations/hidden" and "/conversations/muted".
#include "app/framework/json/json_fwd.h"

#include <QSet>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ApiClient;

/// Failures are the REST client's exceptions, passed through unchanged.
class ConvPrefsSyncRepository {
public:
    virtual ~ConvPrefsSyncRepository() = default;
    /// The service's set.
    virtual QCoro::Task<QSet<QString>> fetch() = 0;
    /// Adds `add` and removes `remove` on the service; the set as it is afterwards.
    virtual QCoro::Task<QSet<QString>> push(QSet<QString> add, QSet<QString> remove = {}) = 0;
};

class RestConvPrefsSyncRepository final : public ConvPrefsSyncRepository {
public:
    /// `setPath` is one of the three set paths, such as "/conversations/pinned".
    RestConvPrefsSyncRepository(std::shared_ptr<ApiClient> api, QString setPath);

    const QString& setPath() const { return m_setPath; }
    QCoro::Task<QSet<QString>> fetch() override;
    QCoro::Task<QSet<QString>> push(QSet<QString> add, QSet<QString> remove = {}) override;

    /// The id set of a reply's "data": the text forms of its "ids" elements, empty ones dropped;
    /// empty for a "data" that is no object or "ids" that is no list.
    static QSet<QString> idSetFrom(const Json& data);

private:
    std::shared_ptr<ApiClient> m_api;
    QString m_setPath;
};

}  // namespace ostrel
