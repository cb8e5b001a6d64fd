/*
 * Turns a label's declaration into a service id and brings the stored records into line with it.
 * It first tries a native program, then falls back to an id for the declared run command: the
 * label's earlier one, the main agent's own, or a newly minted one. The declaration is saved next,
 * then the model-service record if it differs, and the service is added last, so a write that
 * throws leaves the later steps undone.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_declare.h"

#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_hosts.h"

namespace ostrel {

namespace {

// Adapter part that marks an attach instance, and the base from which new service ids are minted.
const QString kDeclaredAttachBase = QStringLiteral("machine-channel");

QString declaredProbeStateName(HostProbeState state) {
    switch (state) {
    case HostProbeState::ready: return QStringLiteral("ready");
    case HostProbeState::notInstalled: return QStringLiteral("notInstalled");
    case HostProbeState::notRunning: return QStringLiteral("notRunning");
    case HostProbeState::needsLogin: return QStringLiteral("needsLogin");
    case HostProbeState::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("failed");
}

}  // namespace

QCoro::Task<DeclaredServiceOutcome> syncDeclaredService(DeclaredServiceServices services,
                                                        MachineServiceDeclarationStore store, MachineChannelCreds creds,
                                                        QString mainAgentHostId, QString label,
                                                        DeclaredServiceSpec declared) {
    const QMap<QString, MachineServiceDeclaration> all = store.loadAll();
    const std::optional<MachineServiceDeclaration> previous =
        all.contains(label) ? std::optional(all.value(label)) : std::nullopt;

    // Trimmed before comparing and storing, so a name of blanks counts as no native name.
    const QString nativeId = declared.nativeId.trimmed();
    QString nativeServiceId;
    std::optional<QString> notice;
    // An unchanged name takes over the stored result without a new probe, even when that result is
    // empty; a fallback notice therefore appears only on the run that probed.
    if (previous && previous->nativeId == nativeId) {
        nativeServiceId = previous->nativeServiceId;
    } else if (!nativeId.isEmpty()) {
        if (const std::shared_ptr<LocalAgentHost> host =
                services.resolveNativeHost ? services.resolveNativeHost(nativeId) : nullptr) {
            auto probing = host->probe();
            const HostProbe probe = co_await std::move(probing);
            if (probe.state == HostProbeState::ready) {
                nativeServiceId = host->id();
            } else {
                notice = QStringLiteral("Ostrel knows \"") + nativeId +
                         QStringLiteral("\" but could not use it on this machine (") +
                         declaredProbeStateName(probe.state) +
                         (probe.detail ? QStringLiteral(": ") + *probe.detail : QString()) +
                         QStringLiteral(") \u2014 falling back to your declared --run.");
            }
        }
    }

    // Looks through the declarations of all labels, since two labels must not share one service
    // id.
    const auto claimedByDeclaration = [&](const QString& id) {
        return std::any_of(all.cbegin(), all.cend(), [&](const MachineServiceDeclaration& d) { return d.serviceId == id; });
    };
    QString serviceId;
    if (!nativeServiceId.isEmpty()) {
        // The earlier fallback id is kept in the record while the native program is used, so a
        // later return to the run command finds the same id again.
        serviceId = previous ? previous->serviceId : QString();
    } else if (previous && !previous->serviceId.isEmpty()) {
        // A declaration that ran on a native program has no id of its own; it gets one below.
        serviceId = previous->serviceId;
    } else if (!mainAgentHostId.isEmpty() && adapterIdOf(mainAgentHostId) == kDeclaredAttachBase &&
               services.added.contains(mainAgentHostId) && !claimedByDeclaration(mainAgentHostId)) {
        // Reached only when the main agent runs on an attach instance that is still added and that
        // no declaration holds.
        serviceId = mainAgentHostId;
    } else {
        // Ids held by declarations count as taken even when their service is not among the added
        // ones; otherwise a new id could collide with another label's record.
        QStringList taken = services.added;
        for (const MachineServiceDeclaration& declaration : all) taken.push_back(declaration.serviceId);
        serviceId = mintServiceInstanceId(kDeclaredAttachBase, taken);
    }

    const MachineServiceDeclaration declaration{label,        serviceId,         declared.workdir,     creds.nickname,
                                                creds.conversationId, declared.runCommand, declared.models, declared.efforts,
                                                nativeId,     nativeServiceId};
    if (!previous || *previous != declaration) store.saveOne(declaration);

    // A native program runs under its own host id, not the declaration's service id, and gets no
    // model-service record here.
    if (!nativeServiceId.isEmpty()) {
        if (services.addService) services.addService(nativeServiceId);
        co_return DeclaredServiceOutcome{nativeServiceId, notice};
    }
    const ApiServiceConfig config =
        (services.apiConfigOf ? services.apiConfigOf(serviceId) : std::nullopt).value_or(ApiServiceConfig());
    // Only the name, models and efforts are compared and changed. With no record yet, the
    // comparison runs against a default one.
    if (config.displayName != creds.nickname || config.knownModels != declared.models ||
        config.knownEfforts != declared.efforts) {
        ApiServiceConfig::Changes changes;
        changes.displayName = creds.nickname;
        changes.knownModels = declared.models;
        changes.knownEfforts = declared.efforts;
        if (services.saveApiConfig) {
            auto saving = services.saveApiConfig(serviceId, config.copyWith(changes));
            co_await std::move(saving);
        }
    }
    // Comes after the awaited save, so the service is added with its name and models already
    // recorded.
    if (services.addService) services.addService(serviceId);
    co_return DeclaredServiceOutcome{serviceId, notice};
}

}  // namespace ostrel
