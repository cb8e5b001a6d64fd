#pragma once

// The service's answer to "which build is the newest for this platform".
#include "app/features/appversion/data/remote_app_version.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ApiClient;

/// "linux-amd64" or "linux-arm64" for those processors, "linux" for any other.
QString updatePlatformLabel();
/// The label for a processor name as QSysInfo::currentCpuArchitecture gives it.
QString updatePlatformLabelFor(const QString& cpuArchitecture);

class AppVersionApi {
public:
    explicit AppVersionApi(std::shared_ptr<ApiClient> client);

    /// GET "/app/versions/<platform>": the "version" object inside the answer's "data". Throws
    /// when the request fails, either object is missing, or the record cannot be read.
    virtual ~AppVersionApi() = default;
    virtual QCoro::Task<RemoteAppVersion> fetch(QString platform);

private:
    std::shared_ptr<ApiClient> m_client;
};

extern const Provider<std::shared_ptr<AppVersionApi>> appVersionApiProvider;

}  // namespace ostrel
