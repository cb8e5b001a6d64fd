/*
 * Lets a test run a real CodexHost against a scripted program and read back what that program
 * received. A test may first add owner files, then builds a host with codex(), runs it and picks
 * entries from the log with calls(). The log path is passed in the environment, so hosts built
 * from one fixture share a log unless a test overrides it.
 */
#pragma once

// A Codex host over the fake program: HOME with the fake linked at ~/.local/bin/codex and an owner
// home ~/.codex with sign-in and session files, the app's folders in a temporary root.
#include "app/core/services/local_agent/codex_host.h"
#include "app/framework/prefs/preferences.h"
#include "tests/core/services/local_agent_hosts/host_test_support.h"

namespace ostrel::test {

class CodexHostFixture : public ProgramHostFixture {
protected:
    CodexHostFixture() {
        installFake(QStringLiteral("fake_codex.py"), QStringLiteral("codex"));
        // Has to come before writeOwnerFile(), which opens the file but doesn't create its folder.
        QDir(home.path()).mkpath(QStringLiteral(".codex/sessions"));
        writeOwnerFile(QStringLiteral("auth.json"), "{}");
        preferences = std::make_shared<Preferences>(home.filePath(QStringLiteral("prefs.json")), *scheduler);
    }

    void writeOwnerFile(const QString& name, const QByteArray& text) {
        QFile file(ownerHome() + u'/' + name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
    }

    QString ownerHome() const { return home.filePath(QStringLiteral(".codex")); }

    std::shared_ptr<CodexHost> codex(QProcessEnvironment extra = {}, CodexBounds bounds = {},
                                     std::function<void(CodexHost::Options&)> edit = {}) {
        QProcessEnvironment env = appEnvironment();
        env.insert(QStringLiteral("FAKE_CODEX_LOG"), logPath());
        // Applied last, so a test's values replace the app's variables of the same name.
        for (const QString& name : extra.keys()) env.insert(name, extra.value(name));
        CodexHost::Options options{.scheduler = scheduler,
                                   .preferences = preferences,
                                   .proxyEnv = proxyCapture(),
                                   .appEnvironment = env,
                                   .bounds = bounds};
        // Runs on the finished options, so it can replace any of them before the host takes them
        // over.
        if (edit) edit(options);
        return std::make_shared<CodexHost>(std::move(options));
    }

    static QProcessEnvironment envWith(std::initializer_list<std::pair<QString, QString>> values) {
        QProcessEnvironment env;
        for (const auto& [name, value] : values) env.insert(name, value);
        return env;
    }

    /// The log entries of the calls whose first argument is `call`.
    QList<Json> calls(const QString& call) const {
        QList<Json> found;
        for (const Json& entry : logEntries())
            if (jsonOptString(entry, "call") == call) found.push_back(entry);
        return found;
    }

    // Shared by the hosts of one fixture, and open to tests that check what a run stored.
    std::shared_ptr<Preferences> preferences;
};

}  // namespace ostrel::test
