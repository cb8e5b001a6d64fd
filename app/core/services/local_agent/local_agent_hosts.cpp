/*
 * Builds the ordered list of built-in hosts and turns ids or declared names into hosts from it. Id
 * lookups go from the exact id to the base id before the "#", and the base host then makes the
 * instance. Instances are not kept in the catalog: each lookup that needs one asks the base host
 * again. The service lists are built on the single-id lookup, so an id that resolves to nothing
 * drops out there instead of leaving a null entry. The catalog's methods are const and leave the
 * list as the constructor received it.
 */
#include "app/core/services/local_agent/local_agent_hosts.h"

#include "app/core/services/local_agent/channel_attach_host.h"
#include "app/core/services/local_agent/claude_code_host.h"
#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/codex_host.h"
#include "app/core/services/local_agent/deepseek_harness_host.h"
#include "app/core/services/local_agent/hermes_host.h"

namespace ostrel {

namespace {

// These two ids are withheld from offers and from name resolution, yet a stored binding that
// carries one still resolves through `localAgentHostById`.
const QString kHermesHostId = QStringLiteral("hermes");
const QString kChannelAttachHostId = QStringLiteral("machine-channel");

/// Lower case, without "-", "_" and white space: the form in which declared names are compared.
QString normalisedHostName(const QString& name) {
    QString key;
    for (const QChar c : name) {
        if (c == u'-' || c == u'_' || c.isSpace()) continue;
        key.append(c.toLower());
    }
    return key;
}

// Model services and channel agents are left out, so a declared name cannot resolve to them.
bool isCommandLineHost(const LocalAgentHost& host) {
    const LocalAgentServiceKind kind = host.serviceKind();
    return kind == LocalAgentServiceKind::openSourceCli || kind == LocalAgentServiceKind::proprietaryCli;
}

}  // namespace

LocalAgentHostList localAgentHosts(const LocalAgentHostServices& services) {
    // The three model-service hosts are built from this one value and differ only in their first
    // argument.
    const ApiModelHost::Options models{.scheduler = services.scheduler, .services = services.apiServices};
    return {
        std::make_shared<ClaudeCodeHost>(
            ClaudeCodeHost::Options{.scheduler = services.scheduler, .proxyEnv = services.proxyEnv}),
        std::make_shared<CodexHost>(CodexHost::Options{
            .scheduler = services.scheduler, .preferences = services.preferences, .proxyEnv = services.proxyEnv}),
        std::make_shared<HermesHost>(HermesHost::Options{.scheduler = services.scheduler}),
        std::make_shared<DeepseekHarnessHost>(DeepseekHarnessHost::Options{
            .scheduler = services.scheduler, .instances = services.harness, .preferences = services.preferences}),
        std::make_shared<ChannelAttachHost>(ChannelAttachHost::Options{.scheduler = services.scheduler}),
        std::make_shared<ApiModelHost>(ApiModelHost::kDeepseek, models),
        std::make_shared<ApiModelHost>(ApiModelHost::kOpenAiCompatible, models),
        std::make_shared<ApiModelHost>(ApiModelHost::kOllama, models),
    };
}

QString adapterIdOf(const QString& id) {
    const qsizetype hash = id.indexOf(u'#');
    // With "#" at position 0 there is no base to cut out, so "#2" comes back whole, while
    // "codex#2" gives "codex". Callers detect a missing suffix by getting the same id back.
    return hash > 0 ? id.left(hash) : id;
}

QString mintServiceInstanceId(const QString& baseId, const QStringList& existingIds) {
    if (!existingIds.contains(baseId)) return baseId;
    // Gaps are filled: with "x" and "x#3" taken the result is "x#2". The loop ends because the
    // list of existing ids is finite.
    for (int n = 2;; ++n) {
        const QString candidate = baseId + u'#' + QString::number(n);
        if (!existingIds.contains(candidate)) return candidate;
    }
}

LocalAgentHostCatalog::LocalAgentHostCatalog(LocalAgentHostList hosts) : m_hosts(std::move(hosts)) {}

std::shared_ptr<LocalAgentHost> LocalAgentHostCatalog::hostWithId(const QString& id) const {
    // Entries are dereferenced unchecked, so the list must hold no null; if two hosts share an id,
    // the earlier one wins.
    for (const auto& host : m_hosts)
        if (host->id() == id) return host;
    return nullptr;
}

std::shared_ptr<LocalAgentHost> LocalAgentHostCatalog::localAgentHostById(const QString& id) const {
    if (auto host = hostWithId(id)) return host;
    const QString baseId = adapterIdOf(id);
    // No suffix was cut off, so the exact lookup above has already failed for this same id.
    if (baseId == id) return nullptr;
    const auto base = hostWithId(baseId);
    if (!base || !base->allowsInstances()) return nullptr;
    return base->forInstance(id, std::nullopt);
}

LocalAgentHostList LocalAgentHostCatalog::offerableLocalAgentHosts() const {
    LocalAgentHostList offerable;
    for (const auto& host : m_hosts) {
        const QString id = host->id();
        if (id != kHermesHostId && id != kChannelAttachHostId) offerable.push_back(host);
    }
    return offerable;
}

std::shared_ptr<LocalAgentHost> LocalAgentHostCatalog::resolveNativeHost(const QString& name) const {
    const QString key = normalisedHostName(name);
    // A name such as "" or "- _" normalises to nothing and names no host.
    if (key.isEmpty()) return nullptr;
    for (const auto& host : offerableLocalAgentHosts()) {
        if (!isCommandLineHost(*host)) continue;
        if (normalisedHostName(host->id()) == key || normalisedHostName(host->displayName()) == key) return host;
    }
    return nullptr;
}

std::shared_ptr<LocalAgentHost> LocalAgentHostCatalog::localAgentServiceById(
    const QString& id, const QHash<QString, QString>& serviceNames) const {
    auto host = localAgentHostById(id);
    // A host without instances is the shared registry object and takes no stored name.
    if (!host || !host->allowsInstances()) return host;
    const auto base = hostWithId(adapterIdOf(id));
    if (!base) return host;
    const auto name = serviceNames.constFind(id);
    // A plain base id passes through here too, so the first service of a host can carry a stored
    // name just like its "#2". An id without an entry passes none, which differs from a stored
    // empty name.
    return base->forInstance(id, name == serviceNames.constEnd() ? std::nullopt : std::optional<QString>(*name));
}

LocalAgentHostList LocalAgentHostCatalog::localAgentServices(const QStringList& ids,
                                                             const QHash<QString, QString>& serviceNames) const {
    LocalAgentHostList services;
    // An id listed twice yields two entries.
    for (const QString& id : ids)
        if (auto service = localAgentServiceById(id, serviceNames)) services.push_back(std::move(service));
    return services;
}

LocalAgentHostList LocalAgentHostCatalog::readyServices(const QStringList& ids,
                                                        const QHash<QString, QString>& serviceNames,
                                                        const QHash<QString, bool>& readiness) const {
    LocalAgentHostList ready;
    // Readiness is looked up under the id the service itself reports, not under the entry of `ids`
    // it came from.
    for (auto& service : localAgentServices(ids, serviceNames))
        if (readiness.value(service->id(), false)) ready.push_back(std::move(service));
    return ready;
}

}  // namespace ostrel
