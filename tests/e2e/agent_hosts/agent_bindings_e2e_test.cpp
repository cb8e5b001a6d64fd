// Agent accounts signed in at the stand-in service, their bindings saved and loaded again by a new
// store on each secure-store backend: every loaded access token still signs in as its own account.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/core/utils/secure_random.h"
#include "app/framework/async/run_task.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/service_fixture.h"
#include "tests/support/temp_roots.h"

#include <QFile>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Set on the service as its fixed code and sent back at verification, so no test has to read a
// mail.
const QString kAgentSignInCode = QStringLiteral("135790");

struct SignedInAgent {
    QString userId;
    QString accessToken;
    QString refreshToken;
};

// Requests a code and then redeems it, in that order, and returns the account's id with its token
// pair. A result code of 0 means success; the body is printed otherwise.
SignedInAgent signInAgentAccount(ServiceFixture& fixture, const QString& email) {
    const HttpResult sent = fixture.post("/v1/auth/email/send", Json{{"email", email}});
    EXPECT_EQ(sent.code(), 0) << sent.body.constData();
    const HttpResult verified = fixture.post("/v1/auth/email/verify", Json{{"email", email}, {"code", kAgentSignInCode}});
    EXPECT_EQ(verified.code(), 0) << verified.body.constData();
    const Json data = verified.data();
    return {jsonString(*jsonObject(data, "user"), "id"), jsonString(data, "access_token"),
            jsonString(data, "refresh_token")};
}

TEST(AgentBindingsE2e, saved_tokens_sign_in_as_their_own_accounts_after_a_restart_on_each_backend) {
    // Declared before the fixture, which keeps a pointer to it, so that it is destroyed after the
    // fixture.
    QtScheduler realTime;
    ServiceFixture fixture({.configure = [](service::ServiceSettings& settings) { settings.fixedSignInCode = kAgentSignInCode; },
                            .scheduler = &realTime});
    for (const SecretBackendKind backend : {SecretBackendKind::file, SecretBackendKind::keyring}) {
        SCOPED_TRACE(toWire(backend).toStdString());
        // Each pass signs in afresh: the pass before spent its refresh tokens.
        const QList<SignedInAgent> agents = {signInAgentAccount(fixture, "agent-one@example.com"),
                                             signInAgentAccount(fixture, "agent-two@example.com")};
        // With equal ids, tokens swapped between the two bindings would go unnoticed below.
        ASSERT_NE(agents[0].userId, agents[1].userId);
        TempRoots roots;
        auto scheduler = std::make_shared<QtScheduler>();
        auto preferences = std::make_shared<Preferences>(roots.path() + "/preferences.json", *scheduler);
        SecureStore::Options options;
        options.backend = backend;
        options.filePath = roots.path() + "/secrets.json";
        // Six random bytes give a 12-digit hex suffix, so entries left in a real keyring by
        // another pass or run are not picked up. Both stores of this pass share the name through
        // options.
        options.keyringService = QStringLiteral("ostrel-agents-e2e-") + QString::fromLatin1(secureRandomBytes(6).toHex());
        // Builds a new store on each call over the same preferences, file and keyring name, so the
        // second one has to read back what the first one wrote.
        const auto openSecrets = [&] {
            auto secrets = std::make_shared<SecureStore>(preferences, scheduler, options);
            runTask(secrets->open());
            return secrets;
        };

        {
            // The block ends the first store's life before the second is opened, which stands in
            // for the restart.
            auto secrets = openSecrets();
            ASSERT_EQ(secrets->status(), SecureStore::Status::ready);
            // Makes sure the pass really exercises the backend it asked for and not another one
            // the store settled on.
            ASSERT_EQ(secrets->backendKind(), backend);
            QList<LocalAgentBinding> bindings;
            for (int i = 0; i < agents.size(); ++i) {
                LocalAgentBinding binding;
                binding.agentId = QStringLiteral("agent-%1").arg(i);
                binding.userId = agents[i].userId;
                binding.hostId = QStringLiteral("codex");
                binding.accessToken = agents[i].accessToken;
                binding.refreshToken = agents[i].refreshToken;
                bindings.push_back(binding);
            }
            LocalAgentStore store(secrets);
            runTask(store.save(bindings));
        }
        QFile file(AppPaths::supportDir() + "/local_agents.json");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        for (const SignedInAgent& agent : agents) {
            // The bindings file sits outside the secure store, so neither token may appear in it
            // as plain text.
            EXPECT_FALSE(written.contains(agent.accessToken.toUtf8()));
            EXPECT_FALSE(written.contains(agent.refreshToken.toUtf8()));
        }

        LocalAgentStore restarted(openSecrets());
        const QList<LocalAgentBinding> loaded = runTask(restarted.load());
        // Guards the indexing below, which also expects the bindings back in the order they were
        // saved.
        ASSERT_EQ(loaded.size(), agents.size());
        for (int i = 0; i < agents.size(); ++i) {
            EXPECT_EQ(loaded[i].accessToken, agents[i].accessToken);
            EXPECT_EQ(loaded[i].refreshToken, agents[i].refreshToken);
            // Equal strings are not enough: the service has to accept the loaded token and name
            // the account it was issued to.
            const HttpResult me = fixture.get("/v1/users/me", ServiceFixture::bearer(loaded[i].accessToken));
            ASSERT_EQ(me.code(), 0) << me.body.constData();
            EXPECT_EQ(jsonString(me.data(), "id"), agents[i].userId);
            // Comes last for each agent because renewing spends the refresh token.
            const HttpResult renewed = fixture.post("/v1/auth/refresh", Json{{"refresh_token", loaded[i].refreshToken}});
            EXPECT_EQ(renewed.code(), 0) << "the refresh token came back whole";
        }
    }
}

}  // namespace
}  // namespace ostrel::test
