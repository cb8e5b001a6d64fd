#pragma once

// The declaration step of a service that a label's terminal session offers: which service id it
// runs under (a known native program, the main agent's own attach instance, or a new one), its
// record in the declarations file, its entry among the added services and the model-service
// record that names it and carries its models and efforts.
#include "app/core/services/local_agent/api_service_config.h"
#include "app/features/local_agents/logic/machine_channel/machine_service_declaration.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class LocalAgentHost;

/// What the declaration step reads and changes outside the declarations file.
struct DeclaredServiceServices {
    /// The services added to the local agents board, as they are now.
    QStringList added;
    std::function<void(const QString& serviceId)> addService;
    /// The model-service record of a service id, none when there is none.
    std::function<std::optional<ApiServiceConfig>(const QString& serviceId)> apiConfigOf;
    std::function<QCoro::Task<void>(QString serviceId, ApiServiceConfig config)> saveApiConfig;
    /// The known command-line program a declared native name means; null when none.
    std::function<std::shared_ptr<LocalAgentHost>(const QString& nativeName)> resolveNativeHost;
};

/// Records the label's declaration and returns the service it runs under. `mainAgentHostId` is
/// the host of the label's main agent, empty when it has none. Throws when a file cannot be written.
QCoro::Task<DeclaredServiceOutcome> syncDeclaredService(DeclaredServiceServices services,
                                                        MachineServiceDeclarationStore store, MachineChannelCreds creds,
                                                        QString mainAgentHostId, QString label,
                                                        DeclaredServiceSpec declared);

}  // namespace ostrel
