/*
 * Turns an agent call that a test did not prepare into an exception naming the method. The
 * overrides get that exception from one helper and throw it from inside a coroutine, so it reaches
 * the caller through the returned task. Reporting a copied code is the exception: it completes
 * quietly, so a test need not script it. A derived double overrides the calls it wants answered
 * and keeps the failure for the others.
 */
#pragma once

// An AgentRepository whose every call fails with "not scripted": test doubles derive from it and
// answer only the calls their test makes.
#include "app/features/agent/data/agent_repository.h"
#include "app/framework/errors/app_exception.h"

namespace ostrel {

class AgentRepositoryStub : public AgentRepository {
public:
    // The co_return after the throw is not reached, but it makes the function a coroutine. Without
    // it the exception would leave at the call itself instead of being kept in the task until
    // co_await.
    QCoro::Task<AgentInfo> getAgent(const QString&) override { throw notScripted("getAgent"); co_return {}; }
    QCoro::Task<QList<GlimletApp>> getAgentGlimlet(const QString&) override { throw notScripted("getAgentGlimlet"); co_return {}; }
    QCoro::Task<std::optional<AgentPluginUpdate>> getPluginUpdate(const QString&) override {
        throw notScripted("getPluginUpdate"); co_return {};
    }
    QCoro::Task<JsonValue> createConnectCode(bool) override { throw notScripted("createConnectCode"); co_return {}; }
    QCoro::Task<QList<AgentInfo>> fetchAgents() override { throw notScripted("fetchAgents"); co_return {}; }
    QCoro::Task<void> updateAgent(const QString&, AgentProfileEdit) override { throw notScripted("updateAgent"); co_return; }
    QCoro::Task<void> updateAgentBehavior(const QString&, const QString&) override {
        throw notScripted("updateAgentBehavior"); co_return;
    }
    QCoro::Task<void> deleteAgent(const QString&) override { throw notScripted("deleteAgent"); co_return; }
    QCoro::Task<JsonValue> pollConnectStatus(const QString&) override { throw notScripted("pollConnectStatus"); co_return {}; }
    QCoro::Task<JsonValue> createAgentFromImage(const QString&, const QString&, const QString&) override {
        throw notScripted("createAgentFromImage"); co_return {};
    }
    QCoro::Task<JsonValue> pollImagePairing(const QString&) override { throw notScripted("pollImagePairing"); co_return {}; }
    QCoro::Task<JsonValue> pollImageInstanceStatus(const QString&) override {
        throw notScripted("pollImageInstanceStatus"); co_return {};
    }
    QCoro::Task<std::optional<QString>> getConfig(const QString&) override { throw notScripted("getConfig"); co_return {}; }
    QCoro::Task<void> updateConfigItem(const QString&, const QString&, JsonValue) override {
        throw notScripted("updateConfigItem"); co_return;
    }
    QCoro::Task<AgentPermissions> getPermissions(const QString&) override { throw notScripted("getPermissions"); co_return {}; }
    QCoro::Task<AgentPermissions> patchPermissions(const QString&, QList<std::pair<QString, QString>>) override {
        throw notScripted("patchPermissions"); co_return {};
    }
    QCoro::Task<AgentPermissions> patchMomentVisibility(const QString&, QStringList) override {
        throw notScripted("patchMomentVisibility"); co_return {};
    }
    QCoro::Task<void> decidePermissionRequest(const QString&, const QString&, const QString&) override {
        throw notScripted("decidePermissionRequest"); co_return;
    }
    QCoro::Task<void> reportCodeCopied(const QString&, const QString&) override { co_return; }

protected:
    // Builds the exception and leaves the throw to the override. For "getAgent" the text is
    // "getAgent is not scripted in this test"; the name is read as Latin-1, so pass a plain
    // literal.
    static AppException notScripted(const char* call) {
        return AppException(QStringLiteral("%1 is not scripted in this test").arg(QLatin1String(call)));
    }
};

}  // namespace ostrel
