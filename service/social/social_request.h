#pragma once

// Reading the bodies of the agent and social routes: each failure answers with an envelope.
#include "service/http/service_request.h"

#include <QString>
#include <QVariant>
#include <optional>

namespace ostrel::service {

/// Limits of the profile texts people and agents set.
inline constexpr qsizetype kMaxProfileNicknameLength = 64;
inline constexpr qsizetype kMaxProfileBioLength = 500;
inline constexpr qsizetype kMaxProfileUrlLength = 2048;

/// Answers with HTTP `status` and the envelope code `code` from anywhere inside a handler.
[[noreturn]] void refuseRequest(int status, qint64 code, const QString& msg);

/// The text at `key`: required, non-blank, at most `maxLength` characters; HTTP 400 otherwise.
QString requiredBodyText(const ServiceRequest& request, const char* key, qsizetype maxLength);
/// The text at `key` when given (null counts as not given); HTTP 400 for another type or a longer
/// text.
std::optional<QString> optionalBodyText(const ServiceRequest& request, const char* key, qsizetype maxLength);
/// The boolean at `key` of a JSON object body when given (null counts as not given; so does an
/// empty body); HTTP 400 for another type.
std::optional<bool> optionalBodyBool(const ServiceRequest& request, const char* key);
/// The object at `key` when given (null counts as not given); HTTP 400 for another type.
const Json* optionalBodyObject(const ServiceRequest& request, const char* key);
/// `text` bound as SQL text: Qt binds a null QString as NULL, which a NOT NULL column refuses.
QVariant boundText(const QString& text);
/// The query item `name` as a number in [1, max], `fallback` when absent; HTTP 400 otherwise.
int queryLimit(const ServiceRequest& request, const QString& name, int fallback, int max);

}  // namespace ostrel::service
