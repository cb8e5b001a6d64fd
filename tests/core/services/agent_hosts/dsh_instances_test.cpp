// The one harness attachment: shared by concurrent turns, its block written owner-only into an
// existing profile folder and taken out at shutdown so the file is as it was.
#include "app/core/services/local_agent/dsh_instances.h"
#include "app/core/services/local_agent/dsh_mcp_relay.h"
#include "app/core/services/local_agent/dsh_patch_file.h"
#include "app/framework/async/run_task.h"
#include "app/framework/http/loopback_http_server.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/canned_http_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel::test {
namespace {

// Takes DshInstances through attach, reuse, shutdown and a new attach against a canned harness,
// then checks how the patch file's path is chosen. The harness reports a home inside the temporary
// folder, and that answer leads the attachment to the file the tests read back. Members depend on
// their order: the scheduler comes before the server that is built from it, and instances comes
// last, so it is destroyed while both still exist. SetUp has the shared server listening before
// the first ensure.
class DshInstancesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    QString home() const { return dir.path() + "/dsh"; }
    QString patchPath() const { return home() + "/profiles/web/rudodo.patch.yml"; }
    QByteArray patchText() const {
        QFile file(patchPath());
        // A missing file reads as a marker text, so it cannot be mistaken for an empty one in a
        // comparison.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    int describes() const {
        int count = 0;
        for (const CannedRequest& request : harness.requests()) count += request.target == "/api/host.describe";
        return count;
    }

    QTemporaryDir dir;
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    LoopbackHttpServer server{{}, *scheduler};
    CannedHttpServer harness{[this](const CannedRequest&) -> std::optional<CannedReply> {
        const Json answer = {{"result", {{"ok", true}, {"value", {{"version", "1.2.3"}, {"home", home().toStdString()}}}}}};
        return CannedReply{200, {{"content-type", "application/json"}}, dumpJson(answer)};
    }};
    DshInstances instances{{&server, scheduler}};
};

TEST_F(DshInstancesTest, concurrent_turns_share_one_attach_and_shutdown_restores_the_file) {
    // The profile folder has to exist first, because the attachment writes its block only into a
    // folder it finds.
    ASSERT_TRUE(QDir().mkpath(home() + "/profiles/web"));
    const QByteArray original = "# owner's note\n- remove: old-plugin\n";
    QFile file(patchPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(original);
    file.close();

    const HostToolSurface surface{.url = QUrl("http://127.0.0.1:9/mcp"), .token = "grant"};
    // QCoro tasks start running when they are created, so the first attach is already under way
    // when the second call arrives. Awaiting the first before creating the second would no longer
    // test sharing.
    QCoro::Task<std::shared_ptr<DshInstance>> first = instances.ensure(QUrl(harness.origin()), surface);
    QCoro::Task<std::shared_ptr<DshInstance>> second = instances.ensure(QUrl(harness.origin()), surface);
    const std::shared_ptr<DshInstance> a = runTask(std::move(first));
    const std::shared_ptr<DshInstance> b = runTask(std::move(second));
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(describes(), 2) << "one attach, and one liveness check for the turn that waited on it";
    EXPECT_EQ(a->version(), "1.2.3");
    EXPECT_TRUE(a->isMounted());

    const QString text = QString::fromUtf8(patchText());
    EXPECT_EQ(dshOstrelBlockCount(text), 1);
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(original)));
    // The harness is given the relay's endpoint and token, not the address and grant passed in the
    // surface.
    EXPECT_TRUE(text.contains("url: " + a->relay()->endpoint() + "\n"));
    EXPECT_TRUE(text.contains("Authorization: Bearer " + a->relay()->token() + "\n"));
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(patchPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds the relay's token";

    EXPECT_EQ(runTask(instances.ensure(QUrl(harness.origin()), std::nullopt)), a) << "a live attachment is reused";
    runTask(instances.shutdown());
    EXPECT_EQ(patchText(), original);
    // The harness still answers here, so it is the shutdown itself that makes the old attachment
    // count as dead.
    EXPECT_FALSE(runTask(a->alive()));
    // Since a is still held, its address cannot be used again, which makes comparing the pointers
    // meaningful.
    EXPECT_NE(runTask(instances.ensure(QUrl(harness.origin()), std::nullopt)), a) << "after shutdown a new attach";
    runTask(instances.shutdown());
}

TEST_F(DshInstancesTest, no_profile_folder_means_no_block_and_no_harness_means_no_attachment) {
    const std::shared_ptr<DshInstance> attached =
        runTask(instances.ensure(QUrl(harness.origin()), HostToolSurface{.url = QUrl("http://127.0.0.1:9/mcp")}));
    ASSERT_TRUE(attached);
    // The attachment itself succeeds without the folder; only the mounting of tools is left out,
    // so callers must check the two separately.
    EXPECT_FALSE(attached->isMounted());
    EXPECT_FALSE(QFileInfo::exists(home())) << "the harness's folders are never created";
    EXPECT_FALSE(runTask(attached->toolSurfaceReady()));
    runTask(instances.shutdown());

    DshInstances elsewhere({&server, scheduler});
    // A harness that cannot be reached is reported as a null pointer, not as an exception.
    EXPECT_EQ(runTask(elsewhere.ensure(QUrl("http://127.0.0.1:1"), std::nullopt)), nullptr);
}

TEST(DshProfilePatchPathTest, the_reported_home_then_dsh_home_then_the_user_home) {
    QProcessEnvironment withDshHome;
    withDshHome.insert("DSH_HOME", "/opt/dsh/");
    const QProcessEnvironment none;
    struct Case {
        std::optional<QString> reported;
        QProcessEnvironment environment;
        QString userHome;
        std::optional<QString> path;
    };
    // An empty reported home counts as none, and trailing slashes are dropped, so "/r//" gives
    // "/r/profiles/...". Only the user's home gets ".dsh" added; the other two already name the
    // harness's folder. With no source at all there is no path.
    for (const Case& c : std::vector<Case>{
             {"/r//", withDshHome, "/home/u", "/r/profiles/web/rudodo.patch.yml"},
             {"", withDshHome, "/home/u", "/opt/dsh/profiles/web/rudodo.patch.yml"},
             {{}, none, "/home/u/", "/home/u/.dsh/profiles/web/rudodo.patch.yml"},
             {{}, none, "", {}},
         })
        EXPECT_EQ(dshProfilePatchPath(c.reported, c.environment, c.userHome), c.path);
}

}  // namespace
}  // namespace ostrel::test
