#pragma once

// Sign-in by a one-time code sent by SMS or e-mail.
#include "app/core/models/json_value.h"
#include "app/features/auth/data/auth_credential.h"

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ApiClient;

/// Sign-in by SMS code. `verify` yields the answer's "data": {"user", "access_token",
/// "refresh_token"}. Failures are the REST client's ApiException or TransportException.
class SmsApi {
public:
    virtual ~SmsApi() = default;
    virtual QCoro::Task<void> send(const QString& phone) = 0;
    virtual QCoro::Task<JsonValue> verify(const QString& phone, const QString& code) = 0;
};

/// The same by e-mail.
class EmailApi {
public:
    virtual ~EmailApi() = default;
    virtual QCoro::Task<void> send(const QString& email) = 0;
    virtual QCoro::Task<JsonValue> verify(const QString& email, const QString& code) = 0;
};

/// What the e-mail code API needs of a REST client: a POST with a JSON body, answering the
/// unwrapped envelope.
class EmailApiClient {
public:
    virtual ~EmailApiClient() = default;
    virtual QCoro::Task<JsonValue> post(QString path, JsonValue body) = 0;
};

/// What the dial-code list needs of a REST client: a GET answering the unwrapped envelope.
class ApiClientLike {
public:
    virtual ~ApiClientLike() = default;
    virtual QCoro::Task<JsonValue> get(QString path) = 0;
};

/// Both seams over the user's REST client.
class ApiClientAdapter final : public EmailApiClient, public ApiClientLike {
public:
    explicit ApiClientAdapter(std::shared_ptr<ApiClient> client);
    QCoro::Task<JsonValue> post(QString path, JsonValue body) override;
    QCoro::Task<JsonValue> get(QString path) override;

private:
    std::shared_ptr<ApiClient> m_client;
};

/// POST "/auth/sms/send" {"phone"} and "/auth/sms/verify" {"phone", "code"}.
class RestSmsApi final : public SmsApi {
public:
    explicit RestSmsApi(std::shared_ptr<ApiClient> client);
    QCoro::Task<void> send(const QString& phone) override;
    QCoro::Task<JsonValue> verify(const QString& phone, const QString& code) override;

private:
    std::shared_ptr<ApiClient> m_client;
};

/// POST "/auth/email/send" {"email"} and "/auth/email/verify" {"email", "code"}.
class RestEmailApi final : public EmailApi {
public:
    explicit RestEmailApi(std::shared_ptr<EmailApiClient> client);
    QCoro::Task<void> send(const QString& email) override;
    QCoro::Task<JsonValue> verify(const QString& email, const QString& code) override;

private:
    std::shared_ptr<EmailApiClient> m_client;
};

/// The "data" object of a verify answer; FormatException when it is missing or no object.
JsonValue signInResultOf(const JsonValue& envelope);

}  // namespace ostrel
