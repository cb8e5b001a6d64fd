/*
 * Asks the service for the newest build of a platform and parses the answer. updatePlatformLabel()
 * names the platform from the processor; fetch() puts the label it is given into the request path
 * and hands the "version" member of the envelope to RemoteAppVersion::fromJson(). The provider
 * builds the API on the shared client.
 */
#include "app/features/appversion/data/app_version_api.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/providers/api_client_provider.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"

#include <QSysInfo>

namespace ostrel {

QString updatePlatformLabelFor(const QString& cpuArchitecture) {
    if (cpuArchitecture == QLatin1String("x86_64")) return QStringLiteral("linux-amd64");
    if (cpuArchitecture == QLatin1String("arm64")) return QStringLiteral("linux-arm64");
    return QStringLiteral("linux");
}

QString updatePlatformLabel() { return updatePlatformLabelFor(QSysInfo::currentCpuArchitecture()); }

AppVersionApi::AppVersionApi(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

QCoro::Task<RemoteAppVersion> AppVersionApi::fetch(QString platform) {
    // The local copy keeps the client alive while the coroutine is suspended, even if this object
    // goes away meanwhile.
    std::shared_ptr<ApiClient> client = m_client;
    if (!client) throw AppException(QStringLiteral("app version: no REST client"));
    auto request = client->get(QStringLiteral("/app/versions/") + platform);
    const JsonValue envelope = co_await std::move(request);
    co_return RemoteAppVersion::fromJson(requireEnvelopeMember(envelope.get(), "version"));
}

const Provider<std::shared_ptr<AppVersionApi>> appVersionApiProvider{
    QStringLiteral("appVersionApiProvider"),
    [](Ref& ref) { return std::make_shared<AppVersionApi>(*ref.watch(apiClientProvider)); }};

}  // namespace ostrel
