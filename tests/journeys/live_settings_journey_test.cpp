// Device settings changed while the windows are open: each shows in the open windows at once,
// with nothing rebuilt or reopened by hand, and a new language leaves no text, tooltip or
// placeholder of the previous one in any window, nor in the pages built before it.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace ostrel::journey {
namespace {

class LiveSettingsJourney : public Journey {
protected:
    static bool setting(App& app, const char* name, const QJsonValue& value) {
        return app.command({{"op", "setting"}, {"name", name}, {"value", value}}).value("ok").toBool();
    }
    static int count(App& app, QJsonObject selector) {
        selector.insert("op", "find");
        return app.command(selector).value("count").toInt(-1);
    }
    static bool firstFlag(App& app, QJsonObject selector, const char* flag) {
        selector.insert("op", "find");
        return app.command(selector).value(flag).toBool();
    }

    /// Whether the main window's open chat lies on a dark background, read from a screenshot.
    static bool chatLooksDark(App& app) {
        const QImage shot(app.shot(QStringLiteral("theme")));
        return !shot.isNull() && shot.pixelColor(shot.width() * 2 / 3, shot.height() / 3).lightness() < 128;
    }

    /// The fixed texts that read differently in `to` than in `from`, as `from` writes them: any of
    /// them still shown after a change to `to` was left behind.
    static QSet<QString> textsOnlyIn(const AppLocalizations& from, const AppLocalizations& to) {
        QSet<QString> texts;
        for (int index = 0; index < AppLocalizations::entryCount(); ++index) {
            if (!AppLocalizations::entryPlaceholders(index).isEmpty()) continue;
            const QString before = from.formatEntry(index).trimmed();
            if (before.size() > 1 && before != to.formatEntry(index).trimmed()) texts.insert(before);
        }
        return texts;
    }

    /// Every text, tooltip and placeholder shown in any window that `stale` holds, with its widget.
    static QStringList leftOver(App& app, const QSet<QString>& stale) {
        QStringList found;
        const QJsonArray shown = app.command({{"op", "strings"}}).value("strings").toArray();
        for (const QJsonValue& entry : shown) {
            const QJsonObject row = entry.toObject();
            const QString text = row.value("text").toString();
            if (stale.contains(text))
                found.append(QStringLiteral("%1 '%2': %3")
                                 .arg(row.value("class").toString(), row.value("object").toString(), text));
        }
        return found;
    }
};

TEST_F(LiveSettingsJourney, settings_changed_with_the_windows_open_show_in_them_at_once) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
    ASSERT_TRUE(alice.sendText(QStringLiteral("Lunch at noon")));
    ASSERT_TRUE(alice.waitText(QStringLiteral("Lunch at noon"), QStringLiteral("chatTranscriptArea")));

    const QJsonObject bubbleAvatar{{"type", "ostrel::SenderAvatar"}};
    const QJsonObject listAvatar{{"within", "chat-list"}, {"object", "unifiedAvatar"}};
    ASSERT_GT(count(alice, bubbleAvatar), 0) << "the open chat shows the avatar beside the own message";
    ASSERT_FALSE(firstFlag(alice, listAvatar, "minimal"));

    struct Case {
        const char* name;
        QJsonValue value;
        std::function<bool()> shown;
    };
    const Case cases[] = {
        {"hide_direct_avatars", true, [&] { return count(alice, bubbleAvatar) == 0; }},
        {"hide_direct_avatars", false, [&] { return count(alice, bubbleAvatar) > 0; }},
        {"minimal_avatar", true, [&] { return firstFlag(alice, listAvatar, "minimal"); }},
        {"minimal_avatar", false, [&] { return !firstFlag(alice, listAvatar, "minimal"); }},
        {"theme", QStringLiteral("dark"), [&] { return chatLooksDark(alice); }},
        {"theme", QStringLiteral("light"), [&] { return !chatLooksDark(alice); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + QJsonDocument(QJsonArray{c.value}).toJson(QJsonDocument::Compact).toStdString());
        ASSERT_TRUE(setting(alice, c.name, c.value));
        EXPECT_TRUE(eventually(c.shown, 5s));
    }

    // The contacts and moments pages stay built once visited.
    for (const char* tab : {"railTabcontacts", "railTabmoments", "railTabchat"}) ASSERT_TRUE(alice.click({{"object", tab}}));
    ASSERT_TRUE(alice.waitFor({{"object", "chat-list"}}));

    // The settings window open over the main window with its chat list and open chat.
    ASSERT_TRUE(alice.click({{"object", "railAvatar"}}) && alice.click({{"object", "contextMenuRow"}, {"index", 0}}) &&
                alice.waitFor({{"object", "settingsWindow"}}));
    const AppLocalizations& english = lookupAppLocalizations(u"en");
    const AppLocalizations& japanese = lookupAppLocalizations(u"ja");
    const QSet<QString> englishOnly = textsOnlyIn(english, japanese);
    ASSERT_FALSE(leftOver(alice, englishOnly).isEmpty()) << "the walk reads the windows' English texts";

    ASSERT_TRUE(setting(alice, "language", QStringLiteral("ja")));
    QStringList stale;
    const bool followed = eventually([&] { return (stale = leftOver(alice, englishOnly)).isEmpty(); }, 5s);
    EXPECT_TRUE(followed) << "left in English:\n" << stale.join(u'\n').toStdString();
    EXPECT_TRUE(alice.waitText(japanese.settingsLanguage(), QStringLiteral("settingsWindow"), 1s));
    EXPECT_TRUE(alice.waitText(japanese.chatTabTitle(), {}, 1s));
    EXPECT_FALSE(alice.shot(QStringLiteral("japanese")).isEmpty());

    // The pages built before the change, shown again.
    ASSERT_TRUE(alice.click({{"object", "settingsCloseDot"}}) && alice.waitGone({{"object", "settingsWindow"}}));
    for (const char* tab : {"railTabcontacts", "railTabmoments"}) {
        SCOPED_TRACE(tab);
        ASSERT_TRUE(alice.click({{"object", tab}}));
        EXPECT_TRUE(eventually([&] { return (stale = leftOver(alice, englishOnly)).isEmpty(); }, 5s))
            << "left in English:\n" << stale.join(u'\n').toStdString();
    }
}

}  // namespace
}  // namespace ostrel::journey
