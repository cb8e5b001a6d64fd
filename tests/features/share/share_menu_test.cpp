// The desktop's share menu: what it offers for a text and for a file, what each entry does, and
// how a remote file becomes a fresh file in the private temporary folder before the menu opens.
#include "app/core/providers/shell_service_providers.h"
#include "app/features/share/presentation/desktop/share_menu.h"
#include "app/framework/async/run_task.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <QWidget>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Drives sharing at two levels and reads back what reached the desktop. The first test takes
// entries straight from shareMenuItems and taps them; the second runs MenuOutgoingShare through
// ShareFixture, where a canned HTTP server supplies the file and the fake menu and snack services
// hold what the user would see. Both end in one recorder, which turns a desktop call into a line
// of text in calls. That list and the fakes' state carry over between steps, so a check either
// clears them first or looks at the last entry.
class RecordingDesktop final : public ShareDesktop {
public:
    void copyText(const QString& text) override { calls.append("copyText " + text); }
    void copyFile(const QString& path, const QString& mime) override { calls.append("copyFile " + path + " " + mime); }
    QString emailProgram() override { return mailer; }
    void startEmail(const QString& program, const QStringList& arguments) override {
        // The arguments are flattened with single spaces, so --body and hello there become one
        // line; the record shows their order, not where one ends and the next begins.
        calls.append(program + " " + arguments.join(' '));
    }
    void showInFolder(const QString& path) override { calls.append("show " + path); }
    QString mailer = "/usr/bin/xdg-email";
    QStringList calls;
};

QStringList labelsOf(const QList<ContextMenuItem>& items) {
    QStringList labels;
    for (const ContextMenuItem& item : items) labels.append(item.label);
    return labels;
}

TEST(ShareMenu, offers_copy_email_and_show_in_folder_and_each_reaches_the_desktop) {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto desktop = std::make_shared<RecordingDesktop>();
    const QString copy = l10n.menuCopy(), email = l10n.shareSendByEmail(), reveal = l10n.downloadsRevealInFinder();

    const QList<ContextMenuItem> text = shareMenuItems({.text = "hello there"}, desktop);
    ASSERT_EQ(labelsOf(text), (QStringList{copy, email}));
    for (const ContextMenuItem& item : text) item.onTap();
    EXPECT_EQ(desktop->calls, (QStringList{"copyText hello there", "/usr/bin/xdg-email --body hello there"}));

    desktop->calls.clear();
    const QList<ContextMenuItem> file = shareMenuItems({.filePath = "/tmp/x/cat.png", .mime = "image/png"}, desktop);
    ASSERT_EQ(labelsOf(file), (QStringList{copy, email, reveal}));
    for (const ContextMenuItem& item : file) item.onTap();
    EXPECT_EQ(desktop->calls, (QStringList{"copyFile /tmp/x/cat.png image/png", "/usr/bin/xdg-email --attach /tmp/x/cat.png",
                                           "show /tmp/x/cat.png"}));

    desktop->mailer.clear();
    EXPECT_EQ(labelsOf(shareMenuItems({.filePath = "/tmp/x/cat.png"}, desktop)), (QStringList{copy, reveal}))
        << "no mail composer installed, no email entry";
}

struct ShareFixture {
    // First member, so it is built before the rest and destroyed after it; the private share
    // folder the test lists lies under its path.
    TempRoots roots;
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<fakes::FakeContextMenuService> menus = std::make_shared<fakes::FakeContextMenuService>();
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    // The container hands out the very objects held in snacks and menus, which is how the test
    // sees what the share showed.
    ProviderContainer container{std::vector<Override>{
        schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(std::make_shared<QtScheduler>())),
        appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)),
        contextMenuServiceProvider.overrideWithValue(std::shared_ptr<ContextMenuService>(menus))}};
    // Takes the container's address, so it has to stay declared after it: members are destroyed in
    // reverse order, and the share goes first.
    MenuOutgoingShare share{&container, desktop};
    QWidget page;
    PageContext context{&page, &page};
    CannedHttpServer server{[](const CannedRequest& request) -> std::optional<CannedReply> {
        if (request.target == "/missing") return CannedReply{.status = 404, .body = "gone"};
        return CannedReply{.body = "picture bytes"};
    }};
    QString lastSnack() const { return snacks->snacks.isEmpty() ? QString() : snacks->snacks.back().message; }
    QStringList shareFiles() const {
        return QDir(AppPaths::privateTempSubdir("share")).entryList(QDir::Files, QDir::Name);
    }
};

TEST(OutgoingShare, a_message_shares_its_file_fetched_into_a_fresh_private_file_or_its_text) {
    ShareFixture f;
    const AppLocalizations& l10n = activeAppLocalizations();
    const MediaFragment unnamed{.kind = "image", .url = f.server.origin() + "/f/1", .mime = "image/png"};
    // Text and file are both given, and the file wins. The checks that follow read the folder at
    // once, so they rely on the task having finished when runTask returns.
    runTask(f.share.shareOutgoingMessage(f.context, "caption is left out", unnamed, QRect(40, 50, 1, 1)));
    ASSERT_EQ(f.shareFiles().size(), 1);
    const QString first = f.shareFiles()[0];
    EXPECT_TRUE(first.startsWith("share_") && first.endsWith("_share")) << first.toStdString();
    QFile written(QDir(AppPaths::privateTempSubdir("share")).filePath(first));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "picture bytes");
    EXPECT_TRUE(AppPaths::privateTempSubdir("share").startsWith(f.roots.path())) << "never the shared /tmp";
    EXPECT_EQ(f.lastSnack(), l10n.forwardPreparing());
    ASSERT_TRUE(f.menus->choose(l10n.menuCopy()));
    EXPECT_EQ(f.desktop->calls.back(), "copyFile " + written.fileName() + " image/png");
    // A one-pixel QRect has its top left, centre and bottom right all at (40, 50), so this fixes
    // the place without saying which of them the menu uses.
    EXPECT_EQ(f.menus->lastPosition, QPointF(40, 50));

    MediaFragment named = unnamed;
    named.name = QString::fromUtf8("my cät.png");
    runTask(f.share.shareOutgoingMessage(f.context, {}, named, std::nullopt));
    runTask(f.share.shareOutgoingMessage(f.context, {}, named, std::nullopt));
    const QStringList files = f.shareFiles();
    // One file from the unnamed share above plus two from the same media shared twice.
    ASSERT_EQ(files.size(), 3) << "each share writes a file of its own";
    // In my cät.png the space and the ä each turn into one underscore, giving my_c_t.png; the
    // leading underscore separates it from the part that differs per share.
    EXPECT_EQ(files.filter("_my_c_t.png").size(), 2) << files.join(", ").toStdString();

    runTask(f.share.shareOutgoingMessage(f.context, "just words", std::nullopt, std::nullopt));
    ASSERT_TRUE(f.menus->choose(l10n.menuCopy()));
    EXPECT_EQ(f.desktop->calls.back(), "copyText just words");

    const std::pair<std::optional<MediaFragment>, QString> refusals[] = {
        {std::nullopt, l10n.shareEmptyMessage()},
        {MediaFragment{.kind = "file"}, l10n.shareNoFile()},
    };
    for (const auto& [media, snack] : refusals) {
        // The earlier shares left their entries in the fake menu; without clearing them the check
        // below would see an old menu.
        f.menus->lastItems.clear();
        runTask(f.share.shareOutgoingMessage(f.context, {}, media, std::nullopt));
        EXPECT_EQ(f.lastSnack(), snack);
        EXPECT_TRUE(f.menus->lastItems.isEmpty());
    }
    // lastItems is still empty from the loop, so the last check again means that no menu opened.
    runTask(f.share.shareOutgoingMessage(f.context, {}, MediaFragment{.kind = "file", .url = f.server.origin() + "/missing"},
                                         std::nullopt));
    // Formatted with an empty detail, the message gives its fixed beginning, so the reason after
    // it may read anyhow.
    EXPECT_TRUE(f.lastSnack().startsWith(l10n.shareFailed(QString()))) << f.lastSnack().toStdString();
    EXPECT_TRUE(f.menus->lastItems.isEmpty());
}

}  // namespace
}  // namespace ostrel::test
