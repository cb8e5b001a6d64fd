#pragma once

// Adding an e-mail address to the signed-in account: a code sent to the address, then the code
// binds it. The same codes and errors as sign-in by e-mail, on the account's own routes.
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ApiClient;

/// Both calls throw ApiException for a refused request and let transport failures through.
class EmailBindApi {
public:
    virtual ~EmailBindApi() = default;
    /// POST "/users/me/email/send" with {"email"}.
    virtual QCoro::Task<void> send(QString email) = 0;
    /// POST "/users/me/email/bind" with {"email", "code"}: the bound address when the reply names
    /// it.
    virtual QCoro::Task<std::optional<QString>> bind(QString email, QString code) = 0;
};

class RestEmailBindApi final : public EmailBindApi {
public:
    explicit RestEmailBindApi(std::shared_ptr<ApiClient> api);
    QCoro::Task<void> send(QString email) override;
    QCoro::Task<std::optional<QString>> bind(QString email, QString code) override;

private:
    std::shared_ptr<ApiClient> m_api;
};

/// Over the signed-in user's REST client; null without one.
extern const Provider<std::shared_ptr<EmailBindApi>> emailBindApiProvider;

}  // namespace ostrel
