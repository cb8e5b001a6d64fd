// Device settings changed while the windows are open: each shows in the open windows at once,
// with nothing rebuilt or reopened by hand. The theme, chat colours and language are chosen on the
// settings window's rows, as a person does; a new language leaves no text, tooltip or placeholder
// of the previous one in any window (the open chat's recall row included), nor in the pages built
// before it.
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

    /// The colour at `point` of the main window's screenshot.
    static QColor colourAt(App& app, const QPoint& point, const QString& what) {
        const QImage shot(app.shot(what));
        return shot.isNull() || !shot.rect().contains(point) ? QColor() : shot.pixelColor(point);
    }
    static QRect rectOf(App& app, QJsonObject selector) {
        selector.insert("op", "find");
        const QJsonArray box = app.command(selector).value("rect").toArray();
        return box.size() == 4 ? QRect(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt()) : QRect();
    }
    static bool row(App& app, int index) {
        return app.click({{"within", "settingsSidebar"}, {"object", "settingsSidebarRow"}, {"index", index}});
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
    // A recalled message leaves its row ("You recalled a message · Edit again") in the transcript.
    const QString taken = QStringLiteral("Wrong chat, sorry");
    ASSERT_TRUE(alice.sendText(taken));
    ASSERT_TRUE(alice.waitText(taken, QStringLiteral("chatTranscriptArea")));
    ASSERT_TRUE(alice.command({{"op", "click"}, {"within", "chatTranscriptArea"}, {"type", "ostrel::MarkdownTextBlock"},
                               {"text", taken}, {"button", "right"}})
                    .value("ok")
                    .toBool());
    ASSERT_TRUE(alice.click({{"object", "contextMenuRow"}, {"name", alice.l10n().chatActionRecall()}}));
    ASSERT_TRUE(alice.waitText(alice.l10n().chatRecallReedit(), QStringLiteral("chatTranscriptArea")));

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
    QSet<QString> englishOnly = textsOnlyIn(english, japanese);
    // The language page names each language in its own words whatever the app's language.
    englishOnly.remove(QStringLiteral("English"));
    ASSERT_FALSE(leftOver(alice, englishOnly).isEmpty()) << "the walk reads the windows' English texts";

    // Dark, then the Ink and Custom chat colours, chosen on the window's rows, change the open
    // chat beside the window and the window itself at once.
    constexpr int kLanguageRow = 5;
    constexpr int kAppearanceRow = 6;
    const QRect card = rectOf(alice, {{"object", "settingsWindow"}});
    const QRect transcript = rectOf(alice, {{"object", "chatTranscriptArea"}});
    ASSERT_TRUE(card.isValid() && transcript.isValid());
    // The chat's canvas right of the card, and the window's own pane near its bottom right corner.
    const QPoint canvas(transcript.right() - 12, transcript.top() + 40);
    const QPoint pane(card.right() - 40, card.bottom() - 40);
    ASSERT_FALSE(card.contains(canvas)) << "the open chat shows beside the settings window";
    ASSERT_TRUE(row(alice, kAppearanceRow));
    ASSERT_TRUE(alice.waitFor({{"object", "appearanceSettingsDesktop"}}));
    QTest::qWait(400);  // the page's fade ends
    const QColor lightCanvas = colourAt(alice, canvas, QStringLiteral("colours-light"));
    ASSERT_GT(colourAt(alice, pane, QStringLiteral("colours-light")).lightness(), 128) << "the window starts light";
    ASSERT_TRUE(alice.click({{"object", "appearanceTheme_dark"}}));
    EXPECT_TRUE(eventually([&] { return colourAt(alice, pane, QStringLiteral("colours-dark")).lightness() < 128; }, 5s))
        << "the window turns dark";
    QColor shown;
    EXPECT_TRUE(eventually([&] { return (shown = colourAt(alice, canvas, QStringLiteral("colours-dark"))).lightness() + 60 < lightCanvas.lightness(); }, 5s))
        << "the chat turns dark: " << lightCanvas.name().toStdString() << " -> " << shown.name().toStdString();
    const QColor darkCanvas = shown;

    ASSERT_TRUE(alice.click({{"object", "appearanceChatColorsRow"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "chatSchemeChip_ink"}}));
    const QRect preview = rectOf(alice, {{"object", "chatColorSchemePreview"}});
    const QPoint previewCanvas(preview.left() + 8, preview.bottom() - 8);
    const QColor defaultPreview = colourAt(alice, previewCanvas, QStringLiteral("colours-default"));
    ASSERT_TRUE(alice.click({{"object", "chatSchemeChip_ink"}}));
    EXPECT_TRUE(eventually([&] { return (shown = colourAt(alice, canvas, QStringLiteral("colours-ink"))) != darkCanvas; }, 5s))
        << "Ink colours the open chat";
    const QColor inkCanvas = shown;
    EXPECT_NE(colourAt(alice, previewCanvas, QStringLiteral("colours-ink")), defaultPreview) << "and the window's sample";
    ASSERT_TRUE(alice.click({{"object", "chatSchemeChip_custom"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "chatSchemeCustomRoles"}}));
    EXPECT_TRUE(eventually([&] { return colourAt(alice, canvas, QStringLiteral("colours-custom")) != inkCanvas; }, 5s))
        << "Custom colours the open chat";

    // Japanese, chosen on the language page, turns every open window Japanese; the service keeps it.
    ASSERT_TRUE(row(alice, kLanguageRow));
    ASSERT_TRUE(alice.click({{"object", "language_ja"}}));
    QStringList stale;
    const bool followed = eventually([&] { return (stale = leftOver(alice, englishOnly)).isEmpty(); }, 5s);
    EXPECT_TRUE(followed) << "left in English:\n" << stale.join(u'\n').toStdString();
    EXPECT_TRUE(alice.waitText(japanese.settingsLanguage(), QStringLiteral("settingsWindow"), 1s));
    EXPECT_TRUE(alice.waitText(japanese.chatTabTitle(), {}, 1s));
    EXPECT_FALSE(alice.shot(QStringLiteral("japanese")).isEmpty());
    EXPECT_TRUE(eventually([&] {
        const QList<QVariantMap> rows = service().query(QStringLiteral("SELECT locale FROM users WHERE id = ?"), {kAlice});
        return rows.size() == 1 && rows.first().value(QStringLiteral("locale")).toString() == QLatin1String("ja");
    })) << "the service holds the language";

    // The pages built before the change, shown again.
    ASSERT_TRUE(alice.click({{"object", "settingsCloseDot"}}) && alice.waitGone({{"object", "settingsWindow"}}));
    for (const char* tab : {"railTabcontacts", "railTabmoments"}) {
        SCOPED_TRACE(tab);
        ASSERT_TRUE(alice.click({{"object", tab}}));
        EXPECT_TRUE(eventually([&] { return (stale = leftOver(alice, englishOnly)).isEmpty(); }, 5s))
            << "left in English:\n" << stale.join(u'\n').toStdString();
    }
}

TEST_F(LiveSettingsJourney, ctrl_comma_opens_settings_again_after_a_language_switch) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    const auto openByShortcut = [&alice] {
        return alice.key(QStringLiteral("Comma"), true) && alice.waitFor({{"object", "settingsWindow"}}, 5s);
    };
    const auto closeWindow = [&alice] {
        return alice.click({{"object", "settingsCloseDot"}}) && alice.waitGone({{"object", "settingsWindow"}});
    };
    ASSERT_TRUE(openByShortcut()) << "Ctrl+, opens the settings before any change";
    ASSERT_TRUE(closeWindow());

    // Japanese chosen on the language page while the app runs; the window closed again.
    ASSERT_TRUE(openByShortcut());
    constexpr int kLanguageRow = 5;
    ASSERT_TRUE(row(alice, kLanguageRow));
    ASSERT_TRUE(alice.click({{"object", "language_ja"}}));
    ASSERT_TRUE(alice.waitText(lookupAppLocalizations(u"ja").settingsLanguage(), QStringLiteral("settingsWindow"), 5s));
    ASSERT_TRUE(closeWindow());

    EXPECT_TRUE(openByShortcut()) << "Ctrl+, opens the settings after the language changed";
    EXPECT_FALSE(alice.shot(QStringLiteral("reopened")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
