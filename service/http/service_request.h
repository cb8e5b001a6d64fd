#pragma once

#include "app/framework/json/json.h"

#include <QByteArray>
#include <QHash>
#include <QHttpServerRequest>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <optional>

namespace ostrel::service {

/// Who sent an authenticated request.
struct AuthContext {
    QString userId;
    /// The device the request acts for: the token's device claim, else the request's
    /// "X-Device-Id" header; empty when neither names one.
    QString deviceId;
    /// The access token's "iat", seconds since the Unix epoch.
    qint64 issuedAt = 0;
};

/// A request copied out of QHttpServerRequest, which dies with its connection: handlers, deferred
/// ones included, work on this copy only.
struct ServiceRequest {
    QHttpServerRequest::Method method = QHttpServerRequest::Method::Unknown;
    /// The decoded path, such as "/v1/users/me".
    QString path;
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    /// The parsed body on routes that take JSON; null when the body is empty.
    Json json;
    /// Values of the route pattern's "{name}" segments, percent-decoded.
    QHash<QString, QString> params;
    /// Set on routes that require a signed-in user.
    std::optional<AuthContext> auth;

    static ServiceRequest fromQt(const QHttpServerRequest& request);

    /// The first header named `name`, compared without regard to case; empty when absent.
    QByteArray header(QByteArrayView name) const;
    /// The value of the pattern segment "{name}"; empty when the pattern has none.
    QString param(const QString& name) const { return params.value(name); }
    /// The decoded value of the query item `name`; nullopt when absent.
    std::optional<QString> queryValue(const QString& name) const;
};

}  // namespace ostrel::service
