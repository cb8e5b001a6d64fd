// One refresh per agent at a time, and a caller whose pair was renewed meanwhile takes it.
#include "app/framework/async/shared_completion.h"
#include "app/features/local_agents/data/agent_token_refresher.h"
#include "app/framework/async/run_task.h"

#include <QHash>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Drives an AgentTokenRefresher against an in-memory vault and a scripted service, and checks how
// many service calls go out, which pair a caller gets and what the vault holds afterwards. The
// store callbacks work on `vault`; the service callback logs the refresh token, runs `duringCall`,
// waits for `release`, then throws `failure` or issues a pair. A test has to resolve `release`,
// before or after it starts a refresh, or the service call never ends. The callbacks capture the
// rig by `this`, so it has to stay where it was built and outlive the refresh.
struct RefresherRig {
    RefresherRig() {
        vault.insert(QStringLiteral("a1"), AgentTokens{QStringLiteral("acc-0"), QStringLiteral("ref-0")});
        AgentTokenRefresher::TokenVault store;
        store.read = [this](QString agentId) -> QCoro::Task<std::optional<AgentTokens>> {
            co_return vault.contains(agentId) ? std::optional<AgentTokens>(vault.value(agentId)) : std::nullopt;
        };
        store.write = [this](QString agentId, AgentTokens tokens) -> QCoro::Task<void> {
            vault.insert(agentId, tokens);
            co_return;
        };
        refresher = std::make_unique<AgentTokenRefresher>(
            [this](QString refreshToken) -> QCoro::Task<AgentTokens> {
                calls.push_back(refreshToken);
                // Runs before the wait, so a pair the hook puts into the vault is there by the
                // time the service answers or refuses.
                if (duringCall) duringCall();
                // The service answers on a later turn of the event loop, so callers can overlap.
                const SharedCompletion<void> gate = release;
                auto waiting = gate.wait();
                co_await waiting;
                if (failure) throw AgentConnectException(QStringLiteral("refused"), *failure);
                // The number counts the calls so far, this one included: the first call yields
                // acc-1 and ref-1, and a second one would show up as acc-2.
                co_return AgentTokens{QStringLiteral("acc-%1").arg(calls.size()), QStringLiteral("ref-%1").arg(calls.size())};
            },
            store);
    }

    QHash<QString, AgentTokens> vault;
    QStringList calls;
    std::optional<qint64> failure;
    std::function<void()> duringCall;
    SharedCompletion<void> release;
    std::unique_ptr<AgentTokenRefresher> refresher;
};

// Both refreshes start before the service is released, so the second meets the first still in
// flight. Awaiting the first before starting the second would run them in sequence and test no
// overlap.
QCoro::Task<QList<AgentTokens>> refreshTwice(AgentTokenRefresher& refresher, SharedCompletion<void> release) {
    const AgentTokens held{QStringLiteral("acc-0"), QStringLiteral("ref-0")};
    auto first = refresher.refresh(QStringLiteral("a1"), held);
    auto second = refresher.refresh(QStringLiteral("a1"), held);
    release.resolve();
    QList<AgentTokens> results;
    results.push_back(co_await std::move(first));
    results.push_back(co_await std::move(second));
    co_return results;
}

TEST(AgentTokenRefresher, overlapping_callers_share_one_refresh_and_the_vault_gets_the_pair) {
    RefresherRig rig;
    const QList<AgentTokens> results = runTask(refreshTwice(*rig.refresher, rig.release));
    // Comparing the whole list checks both that there was a single call and that it spent the held
    // refresh token.
    EXPECT_EQ(rig.calls, QStringList{QStringLiteral("ref-0")});
    const AgentTokens fresh{QStringLiteral("acc-1"), QStringLiteral("ref-1")};
    EXPECT_EQ(results, (QList<AgentTokens>{fresh, fresh}));
    EXPECT_EQ(rig.vault.value(QStringLiteral("a1")), fresh);
}

TEST(AgentTokenRefresher, outcomes_by_what_the_vault_and_the_service_say) {
    struct Case {
        const char* name;
        std::optional<AgentTokens> storedBefore;
        std::optional<qint64> serviceCode;
        /// Stored by another holder while the call was on its way.
        std::optional<AgentTokens> storedDuring;
        int calls;
        std::optional<AgentTokens> result;
        std::optional<qint64> thrownCode;
    };
    const AgentTokens held{QStringLiteral("acc-0"), QStringLiteral("ref-0")};
    const AgentTokens other{QStringLiteral("acc-x"), QStringLiteral("ref-x")};
    // A row expects either a pair or a thrown code. The two 10003 rows differ only in
    // `storedDuring`: a newer pair in the vault turns the refusal into a result, otherwise the
    // code reaches the caller.
    const QList<Case> cases = {
        {"renewed meanwhile: no call", other, std::nullopt, std::nullopt, 0, other, std::nullopt},
        {"spent by a concurrent holder", held, 10003, other, 1, other, std::nullopt},
        {"spent, nothing newer", held, 10003, std::nullopt, 1, std::nullopt, 10003},
        {"refused", held, 400, std::nullopt, 1, std::nullopt, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefresherRig rig;
        // One caller per row needs no overlap, so the gate is open from the start.
        rig.release.resolve();
        // Replaces the pair the rig seeded. Every row sets `storedBefore`, which the dereference
        // relies on.
        rig.vault.insert(QStringLiteral("a1"), *c.storedBefore);
        rig.failure = c.serviceCode;
        if (c.storedDuring) {
            const AgentTokens during = *c.storedDuring;
            rig.duringCall = [&rig, during] { rig.vault.insert(QStringLiteral("a1"), during); };
        }
        try {
            const AgentTokens got = runTask(rig.refresher->refresh(QStringLiteral("a1"), held));
            // A pair returned where the row expects an exception fails here, since a filled
            // optional never equals an empty one.
            EXPECT_EQ(std::optional<AgentTokens>(got), c.result);
        } catch (const AgentConnectException& error) {
            EXPECT_FALSE(c.result);
            EXPECT_EQ(error.code(), c.thrownCode);
        }
        // Checked after either outcome; 0 in the first row shows that a newer stored pair is
        // returned without asking the service.
        EXPECT_EQ(rig.calls.size(), c.calls);
    }
}

}  // namespace
}  // namespace ostrel::test
