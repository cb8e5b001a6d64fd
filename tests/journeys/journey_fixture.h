#pragma once
// One journey: a stand-in service with three development people (Alice, Bob, Carol), direct chats
// and friendships between each pair, and the apps a test starts against it. Everything started is
// killed when the journey ends, whatever its outcome.

#include "tests/journeys/journey_harness.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <list>

namespace ostrel::journey {

inline const QString kAlice = QStringLiteral("usr_alice");
inline const QString kBob = QStringLiteral("usr_bob");
inline const QString kCarol = QStringLiteral("usr_carol");

class Journey : public ::testing::Test {
protected:
    // Made here, so a subclass's members may name their apps before SetUp starts the service.
    Journey() : Journey(threePeople()) {}
    /// A journey with people, chats and friendships of its own.
    explicit Journey(StandIn::Options people) : m_service(std::make_unique<StandIn>(m_root.path(), std::move(people))) {}

    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(m_display.start(outputFolder() + QStringLiteral("/xvfb.log"))) << "no X server of the journey's own";
        ASSERT_TRUE(m_service->start()) << "the stand-in service did not start; see " << m_service->logFile().toStdString();
    }
    void TearDown() override {
        if (HasFailure()) {
            for (App& app : m_apps) std::cerr << app.describe().toStdString() << std::endl;
        }
        m_apps.clear();
        m_service.reset();
    }

    /// Alice, Bob and Carol, each pair with a direct chat and friends.
    static StandIn::Options threePeople() {
        return {.accounts = QStringLiteral("usr_alice=Alice,usr_bob=Bob,usr_carol=Carol"),
                .directChats = QStringLiteral("usr_alice:usr_bob,usr_alice:usr_carol,usr_bob:usr_carol"),
                .friendships = QStringLiteral("usr_alice:usr_bob,usr_alice:usr_carol,usr_bob:usr_carol")};
    }

    StandIn& service() { return *m_service; }
    /// The journey's own X server and the folder everything it starts keeps its files in.
    const Display& display() const { return m_display; }
    QString rootPath() const { return m_root.path(); }

    /// A new installation (`name` is its folder: the same name later is the same installation).
    App& app(const QString& name, Look look) {
        return m_apps.emplace_back(*m_service, m_display, m_root.path() + QLatin1Char('/') + name, name, std::move(look));
    }

    /// Starts `app` and signs `userId` in on it.
    ::testing::AssertionResult startSignedIn(App& app, const QString& userId) {
        if (!app.start()) return ::testing::AssertionFailure() << app.name().toStdString() << " did not start";
        if (!app.signIn(userId)) return ::testing::AssertionFailure() << app.name().toStdString() << " did not sign in";
        return ::testing::AssertionSuccess();
    }

private:
    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/jrn-XXXXXX")};
    // Declared before the apps, so it outlives them.
    Display m_display;
    std::unique_ptr<StandIn> m_service;
    std::list<App> m_apps;
};

}  // namespace ostrel::journey
