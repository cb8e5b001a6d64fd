// The application's profile-skills hook: the app's skills land in the profile's own "skills"
// folder, and a profile it cannot write into leaves the connection to go on without them.
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "tests/features/local_agents/connection/connection_rig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(ProfileSkillsHook, places_the_app_skills_in_the_profile_home_and_survives_an_unwritable_home) {
    QTemporaryDir root;
    const QString source = root.filePath(QStringLiteral("workspace/ostrel/skills"));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/ostrel-core")));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/notes")));
    const QString home = root.filePath(QStringLiteral("profile-home"));
    ProviderContainer container;
    const ProfileSkillsHook hook = *container.read(localAgentProfileSkillsHookProvider);

    runTask(hook(home, source));
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/skills/ostrel-core")));
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/skills/notes")));

    // A file where the profile's folder should be: nothing is placed, and nothing is thrown.
    const QString blocked = root.filePath(QStringLiteral("blocked-home"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_NO_THROW(runTask(hook(blocked, source)));
    EXPECT_FALSE(QFileInfo(blocked).isDir());
}

}  // namespace
}  // namespace ostrel::test
