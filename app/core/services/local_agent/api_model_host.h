#pragma once

// A local agent with no agent program: the app talks to a chat-completions endpoint itself and
// carries out the model's tool calls in-process (its own toolset, and the chat tools granted to
// the turn on the app's tool server). Usage is counted per service and day, and a daily cap
// stops turns.
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/framework/json/json_fwd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace ostrel {

class ApiServiceStore;
class Scheduler;

enum class ApiServiceKind { vendor, compatible, local };

struct ApiModelHostIdentity {
    QString id;
    QString displayName;
    std::optional<QString> brandAsset;
    std::optional<QString> installUrl;
    /// The endpoint offered when a service is first set up.
    QString defaultBaseUrl;
    ApiServiceKind kind = ApiServiceKind::compatible;
};

/// What `verify` learned of an endpoint.
struct ApiVerification {
    bool ok = false;
    std::optional<QString> error;
    /// The failing answer had status 401 or 403.
    bool authFailed = false;
    QStringList models;
    /// Absent when the vision check did not run.
    std::optional<bool> vision;
    /// Absent when unknown; false when a tool declaration was refused but the bare request
    /// was answered.
    std::optional<bool> tools;

    friend bool operator==(const ApiVerification&, const ApiVerification&) = default;
};

class ApiModelHost final : public LocalAgentHost {
public:
    struct Options {
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<ApiServiceStore> services;
    };

    static const ApiModelHostIdentity kDeepseek;
    static const ApiModelHostIdentity kOpenAiCompatible;
    static const ApiModelHostIdentity kOllama;

    ApiModelHost(ApiModelHostIdentity identity, Options options);

    const ApiModelHostIdentity& identity() const { return m_identity; }

    QString id() const override { return m_identity.id; }
    QString displayName() const override;
    std::optional<QString> brandAsset() const override { return m_identity.brandAsset; }
    std::optional<QString> installUrl() const override { return m_identity.installUrl; }
    LocalAgentServiceKind serviceKind() const override;
    LocalAgentServiceCredit serviceCredit() const override;
    bool hasOwnWebTools() const override { return false; }
    bool needsListingToken() const override { return false; }
    bool isApiModelHost() const override { return true; }
    bool allowsInstances() const override { return true; }
    std::shared_ptr<LocalAgentHost> forInstance(const QString& id, const std::optional<QString>& name) const override;

    QCoro::Task<HostProbe> probe() override;
    QCoro::Task<HostTurn> run(HostRunRequest request) override;

    /// Never throws.
    QCoro::Task<ApiVerification> verify(QString apiKey, QString baseUrl, QString model, bool probeVision = true);

    /// The answer names red, yellow and blue (in any order).
    static bool sawProbeImage(const QString& text);
    /// An error body as one line.
    static QString unwrapApiError(const QByteArray& body);
    /// A 128 by 128 PNG of red, yellow and blue horizontal stripes, as a data URL.
    static const QString& probeImageDataUrl();
    static QString composeSystemContent(const HostRunRequest& request, bool toolsEnabled);
    static Json buildUserMessage(const HostRunRequest& request, bool vision);
    /// Compacts the oldest long tool results, in place, until the messages fit the budget.
    static void trimForBudget(Json& messages);

    static constexpr int kMaxRequests = 13;
    static const QString kToolLimitNotice;

    struct Turn;

private:
    ApiModelHostIdentity m_identity;
    Options m_options;
    /// An instance of one service (not the constant a kind is offered by) goes by the name its
    /// owner gave the service, as the service's record has it at each turn. Shared with the turns,
    /// which outlive no host but must not touch its members after a wait.
    std::shared_ptr<QString> m_recordName;
};

}  // namespace ostrel
