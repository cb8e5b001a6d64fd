// Screenshots as a person takes them: the global shortcut opens the capture overlay over the
// screen, a dragged selection, a box drawn on it, and a screenshot action's chip that sends the
// picture with its task to an agent; a capture saved into the downloads, one copied, and one
// staged into the open chat from the composer; after the cache is cleared in the settings, a
// capture is still saved and sent, under the one name the chat shows. The settings pane of the
// screenshot actions is shot in both themes and two languages.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"
#include "tests/journeys/settings_rows.h"
#include "tests/support/ui_helpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <list>

namespace ostrel::journey {
namespace {

const QString kAnn = QStringLiteral("usr_a");
const QString kHelper = QStringLiteral("usr_h");
const QString kTask = QStringLiteral("What is on this screen?");

// The overlay's modes as the driver reports them.
constexpr int kHover = 0;
constexpr int kPreview = 2;

/// Ann, her friend Bea and her agent Helper, each with a chat; Ann has a screenshot action bound to
/// Helper.
class ScreenshotJourney : public Journey {
protected:
    ScreenshotJourney()
        : Journey(StandIn::Options{.accounts = QStringLiteral("usr_a=Ann,usr_b=Bea,usr_h=Helper@usr_a"),
                                   .directChats = QStringLiteral("usr_a:usr_h,usr_a:usr_b"),
                                   .friendships = QStringLiteral("usr_a:usr_h,usr_a:usr_b")}) {}

    /// The installation's screenshot actions, stored as the settings pane stores them, before it
    /// starts: "Explain" for Helper, and with `more` three others, one bound to an agent that is
    /// nobody's friend.
    static void storeDirectives(App& app, bool more = false) {
        const QString support = app.folder() + QStringLiteral("/data/Ostrel");
        QDir().mkpath(support);
        QJsonArray directives{QJsonObject{{"id", "d1"}, {"name", "Explain"}, {"agentId", kHelper}, {"caption", kTask}}};
        if (more) {
            directives.append(QJsonObject{{"id", "d2"}, {"name", "🐞 Bug"}, {"agentId", kHelper}, {"caption", "File a bug for this"}});
            directives.append(QJsonObject{{"id", "d3"}, {"name", "Translate"}, {"agentId", kHelper}, {"caption", ""}});
            directives.append(QJsonObject{{"id", "d4"}, {"name", "Old helper"}, {"agentId", "usr_gone"}, {"caption", "Summarise"}});
        }
        QJsonObject prefs{{"screenshot_directives_v1",
                           QString::fromUtf8(QJsonDocument(directives).toJson(QJsonDocument::Compact))}};
        QFile file(support + QStringLiteral("/preferences.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(prefs).toJson());
    }

    ::testing::AssertionResult startSignedIn(App& app, bool more = false) {
        storeDirectives(app, more);
        if (!app.start()) return ::testing::AssertionFailure() << app.name().toStdString() << " did not start";
        if (!app.signIn(kAnn)) return ::testing::AssertionFailure() << app.name().toStdString() << " did not sign in";
        return ::testing::AssertionSuccess();
    }

    /// Keys and the pointer through the X server, as a person's hands reach it.
    bool xdotool(const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display().name());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("xdotool"), arguments);
        return process.waitForFinished(10'000) && process.exitCode() == 0;
    }

    static QJsonObject overlay(App& app, const QString& path = {}) {
        QJsonObject request{{"op", "snap"}};
        if (!path.isEmpty()) request.insert("path", path);
        return app.command(request);
    }
    static bool open(App& app) { return overlay(app).value("open").toBool(); }
    static QRect rectOf(const QJsonValue& value) {
        const QJsonArray box = value.toArray();
        return box.size() == 4 ? QRect(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt()) : QRect();
    }
    /// The toolbar item of `action` (and directive), null when there is none.
    static QRect item(App& app, const QString& action, const QString& directive = {}) {
        for (const QJsonValue& value : overlay(app).value("items").toArray()) {
            const QJsonObject entry = value.toObject();
            if (entry.value("action").toString() == action &&
                (directive.isEmpty() || entry.value("directive").toString() == directive))
                return rectOf(entry.value("rect"));
        }
        return {};
    }
    QString overlayShot(App& app, const QString& what) {
        const QString path = outputFolder() + QStringLiteral("/%1-%2-%3-%4.png")
                                                  .arg(what, app.name(), app.look().theme, app.look().language);
        if (!overlay(app, path).value("saved").toBool()) return {};
        if (const QString fault = test::blankImageFault(QImage(path)); !fault.isEmpty()) {
            ADD_FAILURE() << "shot " << what.toStdString() << ": " << fault.toStdString();
            return {};
        }
        return path;
    }

    /// The shortcut, pressed until the overlay shows: the app registers it once the window's
    /// services have started.
    bool pressShortcut(App& app) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!xdotool({"key", "--clearmodifiers", "alt+shift+s"})) return false;
            if (eventually([&] { return open(app); }, 3s)) return true;
        }
        return false;
    }
    bool clickAt(const QPoint& at) {
        return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }
    bool clickItem(App& app, const QString& action, const QString& directive = {}) {
        const QRect box = item(app, action, directive);
        return !box.isNull() && clickAt(box.center());
    }
    bool drag(const QPoint& from, const QPoint& to) {
        const QPoint middle = (from + to) / 2;
        return xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1", "mousemove",
                        QString::number(middle.x()), QString::number(middle.y()), "mousemove", QString::number(to.x()),
                        QString::number(to.y()), "mouseup", "1"});
    }
    /// Opens the overlay and selects `area`; true once its toolbar shows.
    bool select(App& app, const QRect& area) {
        return pressShortcut(app) && drag(area.topLeft(), area.topLeft() + QPoint(area.width(), area.height())) &&
               eventually([&] { return overlay(app).value("mode").toInt() == kPreview && !item(app, "copy").isNull(); });
    }

    QString serviceFile(const QString& id) const { return rootPath() + QStringLiteral("/service/files/") + id; }

    /// Every file named like a saved screenshot under the installation's folders.
    static QStringList savedScreenshots(App& app) {
        static const QRegularExpression name(QStringLiteral("^Screenshot-\\d{8}-\\d{6}\\.png$"));
        QStringList found;
        for (QDirIterator it(app.folder() + QStringLiteral("/home"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            it.next();
            if (name.match(it.fileName()).hasMatch()) found.append(it.filePath());
        }
        return found;
    }
};

TEST_F(ScreenshotJourney, the_shortcut_a_selection_a_box_and_a_chip_send_the_capture_to_the_agent_with_its_task) {
    App& ann = app(QStringLiteral("ann"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(ann));

    ASSERT_TRUE(pressShortcut(ann)) << "Alt+Shift+S opens the overlay";
    const QJsonObject hover = overlay(ann);
    EXPECT_EQ(hover.value("mode").toInt(), kHover);
    EXPECT_FALSE(rectOf(hover.value("hover")).isEmpty()) << "what lies under the pointer is outlined before any move";
    EXPECT_FALSE(overlayShot(ann, QStringLiteral("overlay-hover")).isEmpty());

    const QRect area(220, 160, 320, 240);
    ASSERT_TRUE(drag(area.topLeft(), area.topLeft() + QPoint(area.width(), area.height())));
    ASSERT_TRUE(eventually([&] { return overlay(ann).value("mode").toInt() == kPreview; }));
    EXPECT_EQ(rectOf(overlay(ann).value("selection")).size(), area.size());
    const QRect chip = item(ann, QStringLiteral("directive"), QStringLiteral("d1"));
    ASSERT_FALSE(chip.isNull()) << "the screenshot action shows as a chip";
    ASSERT_TRUE(xdotool({"mousemove", QString::number(chip.center().x()), QString::number(chip.center().y())}));
    eventually([&] { return overlay(ann).value("tooltip").toBool(); }, 3s);
    EXPECT_FALSE(overlayShot(ann, QStringLiteral("overlay-preview")).isEmpty());

    ASSERT_TRUE(clickItem(ann, QStringLiteral("tool_rect")));
    ASSERT_TRUE(drag(area.topLeft() + QPoint(40, 40), area.topLeft() + QPoint(200, 160)));
    ASSERT_TRUE(eventually([&] { return overlay(ann).value("strokes").toInt() == 1; })) << "a box is drawn";
    EXPECT_FALSE(overlayShot(ann, QStringLiteral("overlay-annotating")).isEmpty());

    ASSERT_TRUE(clickItem(ann, QStringLiteral("directive"), QStringLiteral("d1")));
    ASSERT_TRUE(eventually([&] { return !open(ann); })) << "the chip closes the overlay";
    ASSERT_TRUE(ann.waitFor({{"object", "chatRoomTitle"}, {"text", "Helper"}}, 20s)) << "the agent's chat opens";
    EXPECT_TRUE(ann.waitText(kTask, QStringLiteral("chatTranscriptArea"), 30s)) << "the task goes with the image";

    // The service holds the picture Ann sent, of the selection's size.
    QList<QVariantMap> uploads;
    ASSERT_TRUE(eventually([&] {
        uploads = service().query(QStringLiteral("SELECT id FROM uploaded_files WHERE owner_id = ? AND mime = 'image/png'"), {kAnn});
        return !uploads.isEmpty();
    }, 30s));
    const QImage sent(serviceFile(uploads.first().value(QStringLiteral("id")).toString()));
    EXPECT_EQ(sent.size(), area.size());
    const QList<QVariantMap> messages = service().query(
        QStringLiteral("SELECT message_id FROM ws_message_ids WHERE sender_id = ?"), {kAnn});
    EXPECT_FALSE(messages.isEmpty()) << "the image message reached the service";
    EXPECT_FALSE(ann.shot(QStringLiteral("agent-chat")).isEmpty());
}

TEST_F(ScreenshotJourney, a_capture_is_saved_into_the_downloads_copied_and_staged_into_the_open_chat) {
    App& ann = app(QStringLiteral("ann"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(ann));
    const QRect area(300, 200, 200, 120);

    // Saved: into the downloads folder under the screenshot name, shown on the downloads tab.
    ASSERT_TRUE(select(ann, area));
    ASSERT_TRUE(clickItem(ann, QStringLiteral("save")));
    ASSERT_TRUE(eventually([&] { return savedScreenshots(ann).size() == 1; }, 20s)) << "the file lands in the downloads";
    const QString saved = savedScreenshots(ann).first();
    EXPECT_EQ(QImage(saved).size(), area.size());
    EXPECT_TRUE(ann.waitText(QFileInfo(saved).fileName(), {}, 20s)) << "the downloads tab lists it";
    EXPECT_FALSE(ann.shot(QStringLiteral("downloads")).isEmpty());

    // Copied: the picture is on the clipboard.
    ASSERT_TRUE(select(ann, area));
    ASSERT_TRUE(clickItem(ann, QStringLiteral("copy")));
    ASSERT_TRUE(eventually([&] {
        const QJsonObject clip = ann.command({{"op", "clipboard_image"}});
        return QSize(clip.value("width").toInt(), clip.value("height").toInt()) == area.size();
    })) << "the selection is on the clipboard";
    EXPECT_TRUE(ann.waitText(ann.l10n().screenshotCopied()));

    // The composer's action: the capture goes into the open chat's tray.
    ASSERT_TRUE(ann.click({{"object", "railTabchat"}}));
    ASSERT_TRUE(ann.openChat(QStringLiteral("Bea")));
    if (!ann.waitFor({{"object", "composer-icon-screenshot"}}, 2s)) {
        ASSERT_TRUE(ann.click({{"object", "composer-icon-attach"}}));
        ASSERT_TRUE(ann.click({{"text", ann.l10n().screenshotCapture()}, {"within", "composerActionCard"}}));
    } else {
        ASSERT_TRUE(ann.click({{"object", "composer-icon-screenshot"}}));
    }
    ASSERT_TRUE(eventually([&] { return open(ann); }, 10s)) << "the composer's action opens the overlay";
    ASSERT_TRUE(drag(area.topLeft(), area.topLeft() + QPoint(area.width(), area.height())));
    ASSERT_TRUE(eventually([&] { return !item(ann, QStringLiteral("sendToCurrent")).isNull(); }));
    ASSERT_TRUE(clickItem(ann, QStringLiteral("sendToCurrent")));
    EXPECT_TRUE(ann.waitFor({{"type", "ostrel::ComposerAttachmentTray"}}, 20s)) << "the capture is staged in the chat";
    EXPECT_FALSE(ann.shot(QStringLiteral("staged")).isEmpty());
}

TEST_F(ScreenshotJourney, after_the_cache_is_cleared_a_capture_is_saved_and_sent_under_one_name) {
    App& ann = app(QStringLiteral("ann"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(ann));
    const AppLocalizations& l10n = ann.l10n();

    // Settings → Storage → Clear empties the cache folder, the captures' folder in it too.
    ASSERT_TRUE(ann.click({{"object", "railAvatar"}}));
    if (!ann.waitFor({{"object", "contextMenuRow"}}, 3s)) ASSERT_TRUE(ann.click({{"object", "railAvatar"}}));
    ASSERT_TRUE(ann.click({{"object", "contextMenuRow"}, {"index", 0}}));
    ASSERT_TRUE(ann.waitFor({{"object", "settingsWindow"}}));
    ASSERT_TRUE(ann.click({{"within", "settingsSidebar"}, {"object", "settingsSidebarRow"}, {"index", kStorageRow}}));
    ASSERT_TRUE(ann.click({{"object", "storageClearButton"}}));
    ASSERT_TRUE(ann.click({{"within", "dialogActionBar"}, {"type", "ostrel::AppButton"}, {"index", -1}}));
    const auto snapFolders = [&ann] {
        QStringList found;
        for (QDirIterator it(ann.folder() + QStringLiteral("/cache"), {QStringLiteral("screenshots*")}, QDir::Dirs,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            found.append(it.next());
        return found;
    };
    ASSERT_TRUE(eventually([&] { return snapFolders().isEmpty(); }, 30s)) << snapFolders().join(' ').toStdString();
    ASSERT_TRUE(ann.key(QStringLiteral("Escape")));
    ASSERT_TRUE(ann.waitGone({{"object", "settingsWindow"}}));

    // Saved: the picture lands in the downloads all the same.
    const QRect area(300, 200, 200, 120);
    ASSERT_TRUE(select(ann, area));
    ASSERT_TRUE(clickItem(ann, QStringLiteral("save")));
    ASSERT_TRUE(eventually([&] { return savedScreenshots(ann).size() == 1; }, 20s)) << "the file lands in the downloads";
    EXPECT_EQ(QImage(savedScreenshots(ann).first()).size(), area.size());
    EXPECT_FALSE(ann.waitText(l10n.screenshotSaveFailed(), {}, 1s));

    // Sent into the open chat from the composer's menu: the menu is not in the picture, and the
    // name staged is the name the chat shows.
    ASSERT_TRUE(ann.click({{"object", "railTabchat"}}));
    ASSERT_TRUE(ann.openChat(QStringLiteral("Bea")));
    if (!ann.waitFor({{"object", "composer-icon-screenshot"}}, 2s)) {
        ASSERT_TRUE(ann.click({{"object", "composer-icon-attach"}}));
        ASSERT_TRUE(ann.click({{"text", l10n.screenshotCapture()}, {"within", "composerActionCard"}}));
    } else {
        ASSERT_TRUE(ann.click({{"object", "composer-icon-screenshot"}}));
    }
    ASSERT_TRUE(eventually([&] { return open(ann); }, 10s)) << "the composer's action opens the overlay";
    EXPECT_TRUE(ann.waitGone({{"object", "composerActionCard"}}, 1s)) << "the menu closed before the capture";
    EXPECT_FALSE(overlayShot(ann, QStringLiteral("overlay-from-composer")).isEmpty());
    ASSERT_TRUE(drag(area.topLeft(), area.topLeft() + QPoint(area.width(), area.height())));
    ASSERT_TRUE(eventually([&] { return !item(ann, QStringLiteral("sendToCurrent")).isNull(); }));
    ASSERT_TRUE(clickItem(ann, QStringLiteral("sendToCurrent")));
    ASSERT_TRUE(ann.waitFor({{"type", "ostrel::ComposerAttachmentTray"}}, 20s)) << "the capture is staged in the chat";
    ASSERT_TRUE(ann.click({{"object", "composer-field"}}));
    ASSERT_TRUE(ann.key(QStringLiteral("Return")));
    ASSERT_TRUE(ann.waitFor({{"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}}, 30s)) << "the capture is sent";
    EXPECT_FALSE(ann.waitText(l10n.screenshotSendFailed(), {}, 1s));
    ASSERT_TRUE(ann.click({{"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}}));
    ASSERT_TRUE(ann.waitFor({{"object", "ImageViewerImage"}, {"name", "Screenshot-"}}, 20s))
        << "the chat names the picture as the screenshot it is";
    EXPECT_FALSE(ann.shot(QStringLiteral("sent-after-clear"), QStringLiteral("ImageViewerWindow")).isEmpty());
}

TEST_F(ScreenshotJourney, the_settings_pane_lists_the_actions_in_every_look) {
    const Look looks[] = {{QStringLiteral("light"), QStringLiteral("en")},
                          {QStringLiteral("dark"), QStringLiteral("en")},
                          {QStringLiteral("light"), QStringLiteral("ja")},
                          {QStringLiteral("dark"), QStringLiteral("ja")}};
    for (const Look& look : looks) {
        App& ann = app(QStringLiteral("ann-") + look.theme + QLatin1Char('-') + look.language, look);
        ASSERT_TRUE(startSignedIn(ann, true));
        // The account's language from the service replaced the installation's at sign-in.
        ASSERT_TRUE(ann.command({{"op", "setting"}, {"name", "language"}, {"value", look.language}}).value("ok").toBool());

        // The overlay speaks the same language: chips with a tooltip, then the pen's swatches.
        ASSERT_TRUE(select(ann, QRect(240, 180, 360, 260)));
        const QRect chip = item(ann, QStringLiteral("directive"), QStringLiteral("d1"));
        ASSERT_FALSE(chip.isNull());
        ASSERT_TRUE(xdotool({"mousemove", QString::number(chip.center().x()), QString::number(chip.center().y())}));
        eventually([&] { return overlay(ann).value("tooltip").toBool(); }, 3s);
        EXPECT_FALSE(overlayShot(ann, QStringLiteral("overlay-preview")).isEmpty());
        ASSERT_TRUE(clickItem(ann, QStringLiteral("tool_pen")));
        ASSERT_TRUE(eventually([&] { return !item(ann, QStringLiteral("ink_mask")).isNull(); }));
        EXPECT_FALSE(overlayShot(ann, QStringLiteral("overlay-pen")).isEmpty());
        ASSERT_TRUE(xdotool({"key", "Escape"}));
        ASSERT_TRUE(eventually([&] { return !open(ann); })) << "Escape leaves the overlay";
        // The agents door of the avatar menu opens on the screenshot pane's section.
        ASSERT_TRUE(ann.click({{"object", "railAvatar"}}));
        ASSERT_TRUE(ann.click({{"object", "contextMenuRow"}, {"index", 1}}));
        ASSERT_TRUE(ann.waitFor({{"object", "settingsWindow"}}));
        ASSERT_TRUE(ann.click({{"within", "settingsSidebar"}, {"object", "settingsSidebarRow"}, {"text", ann.l10n().settingsAgentTools()}}));
        // The Toolbox opens on its first tool, the screenshot pane; its row picks it when it did not.
        if (!ann.waitFor({{"object", "snapSettingsDesktop"}}, 3s))
            ASSERT_TRUE(ann.click({{"within", "settingsSidebar"}, {"object", "settingsSidebarRow"}, {"text", ann.l10n().screenshotCapture()}}));
        ASSERT_TRUE(ann.waitFor({{"object", "snapDirectiveRow_d4"}}, 20s)) << "the stored actions are listed";
        QTest::qWait(400);
        EXPECT_FALSE(ann.shot(QStringLiteral("settings")).isEmpty());
        ASSERT_TRUE(ann.click({{"object", "snapDirectiveAdd"}}));
        ASSERT_TRUE(ann.waitFor({{"object", "snapDirectiveEditor"}}));
        QTest::qWait(400);
        EXPECT_FALSE(ann.shot(QStringLiteral("editor")).isEmpty());
        ASSERT_TRUE(ann.quit());
    }
}

}  // namespace
}  // namespace ostrel::journey
