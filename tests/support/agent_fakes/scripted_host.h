#pragma once

// A local agent host whose turns a test drives, for connection tests on fake time and end to end.
#include "app/framework/async/shared_completion.h"
#include "app/core/services/local_agent/local_agent_host.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <memory>

namespace ostrel::test {

/// A host whose turns the test drives: each run is recorded and answers at once with the next
/// scripted turn, else with "reply to <n>", or, while `hold` is set, waits until the test answers
/// it. `onRun` sees every call first
/// (to publish a stop handle, for instance).
class ScriptedHost final : public LocalAgentHost {
public:
    struct Call {
        HostRunRequest request;
        SharedCompletion<HostTurn> answer;
    };

    QString id() const override { return QStringLiteral("scripted"); }
    QString displayName() const override { return QStringLiteral("Scripted Host"); }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    LocalAgentServiceCredit serviceCredit() const override { return LocalAgentServiceCredit::offlineFree; }
    bool hasOwnWebTools() const override { return false; }
    bool needsListingToken() const override { return listingToken; }
    bool needsProfileSkills() const override { return profileSkills; }
    bool canStartFreshConversation() const override { return freshConversations; }
    bool isApiModelHost() const override { return apiModel; }
    std::optional<QString> terminalCommand() const override { return terminal; }
    std::optional<QString> loginCommand() const override { return login; }
    QCoro::Task<HostProbe> probe() override { co_return HostProbe{.state = HostProbeState::ready}; }
    QCoro::Task<HostTurn> run(HostRunRequest request) override {
        auto call = std::make_shared<Call>();
        call->request = std::move(request);
        calls.push_back(call);
        if (onRun) onRun(*call);
        if (!script.isEmpty()) co_return script.takeFirst();
        if (!hold) co_return HostTurn{.text = QStringLiteral("reply to %1").arg(calls.size())};
        const SharedCompletion<HostTurn> answer = call->answer;
        auto waiting = answer.wait();
        co_return co_await waiting;
    }

    QStringList prompts() const {
        QStringList result;
        for (const auto& call : calls) result.push_back(call->request.prompt);
        return result;
    }

    bool hold = false;
    bool profileSkills = false;
    bool freshConversations = false;
    bool listingToken = false;
    /// Plays the host that calls a model service instead of running a program.
    bool apiModel = false;
    /// The commands a signed-out program is fixed with; none by default.
    std::optional<QString> terminal;
    std::optional<QString> login;
    /// Answers of the next runs, in order, ahead of `hold` and the default reply.
    QList<HostTurn> script;
    std::function<void(Call&)> onRun;
    QList<std::shared_ptr<Call>> calls;
};

}  // namespace ostrel::test
