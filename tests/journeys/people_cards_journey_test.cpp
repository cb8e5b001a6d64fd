// The people around a chat, as Ann meets them: 张三's avatar in their chat opens his card and his
// profile, where do-not-disturb silences his messages and moments; Cleo's moment opens hers with
// "Send message"; a picture of 张三's share code sent by Cleo opens his profile, a picture of a web
// address asks first; Cleo's agent says whose it is; and blocking Cleo takes her out of the
// contacts at once.
#include "app/core/shell/deep_links.h"
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"
#include "tests/journeys/people.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <list>
#include <qrencode.h>

namespace ostrel::journey {
namespace {

const QString kCleo = QStringLiteral("usr_c");
const QString kScout = QStringLiteral("usr_scout");

/// A picture of a QR code holding `text`, as a phone's camera would find it in a photo: dark
/// modules on white with the quiet zone around them.
bool writeQrPicture(const QString& path, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QRcode* code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) return false;
    constexpr int kModule = 8;
    constexpr int kQuiet = 4;
    const int side = (code->width + 2 * kQuiet) * kModule;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + kQuiet) * kModule, (y + kQuiet) * kModule, kModule, kModule, Qt::black);
    painter.end();
    QRcode_free(code);
    return image.save(path);
}

/// Ann, 张三 and Cleo are friends of each other, each pair with a chat; Scout is Cleo's agent.
class PeopleCardsJourney : public Journey {
protected:
    PeopleCardsJourney()
        : Journey(StandIn::Options{.accounts = QStringLiteral("usr_a=Ann,usr_b=张三,usr_c=Cleo,usr_scout=Scout@usr_c"),
                                   .directChats = QStringLiteral("usr_a:usr_b,usr_a:usr_c,usr_b:usr_c"),
                                   .friendships = QStringLiteral("usr_a:usr_b,usr_a:usr_c,usr_b:usr_c")}) {}

    QString file(const QString& name) const { return rootPath() + QLatin1Char('/') + name; }
};

/// The moments tab, refreshed, once it shows `text`.
::testing::AssertionResult momentsShow(App& app, const QString& text) {
    if (!app.click({{"object", "railTabmoments"}})) return ::testing::AssertionFailure() << "no moments tab";
    if (!app.click({{"object", "momentsRefresh"}})) return ::testing::AssertionFailure() << "no refresh";
    if (!app.waitText(text, QStringLiteral("momentsList"))) return ::testing::AssertionFailure() << "no moment " << text.toStdString();
    return ::testing::AssertionSuccess();
}

TEST_F(PeopleCardsJourney, avatars_open_cards_and_profiles_codes_open_profiles_and_a_block_takes_effect_at_once) {
    App& ann = app(QStringLiteral("ann"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& zhang = app(QStringLiteral("zhang"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("zh")});
    App& cleo = app(QStringLiteral("cleo"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("en")});
    const AppLocalizations& texts = ann.l10n();
    ASSERT_TRUE(startSignedIn(ann, kAnn));
    ASSERT_TRUE(startSignedIn(zhang, kZhang));

    // 4. 张三 writes; his avatar in Ann's chat opens his card, whose "View details" opens his
    // profile; do-not-disturb there silences his messages and his moments.
    ASSERT_TRUE(zhang.openChat(QStringLiteral("Ann")));
    ASSERT_TRUE(zhang.sendText(QStringLiteral("你好 Ann")));
    ASSERT_TRUE(ann.openChat(kZhangName));
    ASSERT_TRUE(ann.waitText(QStringLiteral("你好 Ann"), QStringLiteral("chatTranscriptArea"), 30s));
    ASSERT_TRUE(zhang.quit()) << "张三 has said what he had to say";
    ASSERT_TRUE(ann.click({{"within", "chatTranscriptArea"}, {"type", "ostrel::SenderAvatar"}}));
    ASSERT_TRUE(ann.waitFor({{"object", "popoverPrimary"}, {"text", texts.profileViewProfile()}}))
        << "a message's avatar opens the card with View details";
    EXPECT_FALSE(ann.waitFor({{"object", "popoverViewDetails"}}, 1s)) << "and without the moment switch";
    EXPECT_FALSE(ann.shot(QStringLiteral("popover-message")).isEmpty());
    ASSERT_TRUE(ann.click({{"object", "popoverPrimary"}}));
    ASSERT_TRUE(ann.waitGone({{"object", "popoverPrimary"}}));
    ASSERT_TRUE(ann.waitFor({{"within", "userProfilePage"}, {"object", "profileName"}, {"text", kZhangName}}));
    ASSERT_TRUE(ann.click({{"object", "peerDndTile"}}));
    ASSERT_TRUE(ann.click({{"within", "muteSwitchTile"}, {"object", "appSwitch"}}));
    ASSERT_TRUE(ann.click({{"within", "momentHideSwitchRow"}, {"object", "appSwitch"}, {"index", -1}}));
    EXPECT_FALSE(ann.shot(QStringLiteral("dnd")).isEmpty());
    ASSERT_TRUE(ann.key(QStringLiteral("Escape")));
    ASSERT_TRUE(ann.waitGone({{"object", "peerDndSubPage"}}));
    EXPECT_TRUE(ann.waitText(texts.profileDndBothOn(), QStringLiteral("peerDndTile")));
    EXPECT_TRUE(ann.waitText(texts.profileModalTitle(), QStringLiteral("modalTitleBar")))
        << "the sheet takes its own title back, though the profile rebuilt its cards meanwhile";
    EXPECT_FALSE(ann.shot(QStringLiteral("profile-dnd")).isEmpty());
    EXPECT_TRUE(eventually([&] {
        return !service().query(QStringLiteral("SELECT 1 FROM moment_ignored_authors WHERE user_id = ? AND author_id = ?"),
                                 {kAnn, kZhang}).isEmpty();
    })) << "the service keeps 张三's moments from Ann";
    ASSERT_TRUE(ann.key(QStringLiteral("Escape")));
    ASSERT_TRUE(ann.waitGone({{"object", "userProfilePage"}}));

    // 5. Cleo's moment: her avatar opens her card with "Send message", which opens her chat.
    ASSERT_TRUE(service().callAs(kCleo, "POST", QStringLiteral("/v1/moments"), {{"text", "Tea on the terrace"}}));
    ASSERT_TRUE(momentsShow(ann, QStringLiteral("Tea on the terrace")));
    ASSERT_TRUE(ann.click({{"within", "momentCard"}, {"type", "ostrel::UnifiedAvatar"}}));
    ASSERT_TRUE(ann.waitFor({{"object", "popoverPrimary"}, {"text", texts.profileSendMessage()}}))
        << "a moment's avatar opens the card with Send message";
    EXPECT_TRUE(ann.waitFor({{"object", "popoverViewDetails"}}));
    EXPECT_FALSE(ann.shot(QStringLiteral("popover-moment")).isEmpty());
    ASSERT_TRUE(ann.click({{"object", "popoverPrimary"}}));
    ASSERT_TRUE(ann.waitGone({{"object", "popoverPrimary"}}));
    ASSERT_TRUE(ann.waitFor({{"object", "chatRoomTitle"}, {"text", QStringLiteral("Cleo")}})) << "Cleo's chat opens";

    // 6. Cleo sends pictures of 张三's share code and of a web address; scanning the first opens
    // 张三's profile, the second asks before opening the browser.
    const QString shareCode = file(QStringLiteral("zhang-share.png"));
    const QString webCode = file(QStringLiteral("web-link.png"));
    ASSERT_TRUE(writeQrPicture(shareCode, DeepLink::buildShareUrl(kZhang)));
    ASSERT_TRUE(writeQrPicture(webCode, QStringLiteral("https://example.org/menu")));
    ASSERT_TRUE(startSignedIn(cleo, kCleo));
    ASSERT_TRUE(cleo.openChat(QStringLiteral("Ann")));
    for (const QString& picture : {shareCode, webCode}) {
        ASSERT_TRUE(cleo.command({{"op", "copy_files"}, {"paths", QJsonArray{picture}}}).value("ok").toBool());
        ASSERT_TRUE(cleo.click({{"object", "composer-field"}}));
        ASSERT_TRUE(cleo.key(QStringLiteral("V"), true));
        ASSERT_TRUE(cleo.waitFor({{"type", "ostrel::ComposerAttachmentTile"}}));
        ASSERT_TRUE(cleo.key(QStringLiteral("Return")));
        ASSERT_TRUE(cleo.waitGone({{"type", "ostrel::ComposerAttachmentTile"}}));
    }
    ASSERT_TRUE(ann.waitFor({{"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}, {"index", 1}}, 30s))
        << "both pictures reach Ann";
    ASSERT_TRUE(cleo.quit());
    ASSERT_TRUE(ann.command({{"op", "click"}, {"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}, {"index", 0},
                             {"button", "right"}})
                    .value("ok").toBool());
    ASSERT_TRUE(ann.click({{"object", "contextMenuRow"}, {"name", texts.commonScanQrInImage()}}));
    ASSERT_TRUE(ann.waitFor({{"within", "userProfilePage"}, {"object", "profileName"}, {"text", kZhangName}}, 20s))
        << "张三's share code opens his profile";
    EXPECT_FALSE(ann.shot(QStringLiteral("scanned-profile")).isEmpty());
    ASSERT_TRUE(ann.key(QStringLiteral("Escape")));
    ASSERT_TRUE(ann.waitGone({{"object", "userProfilePage"}}));
    ASSERT_TRUE(ann.command({{"op", "click"}, {"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}, {"index", 1},
                             {"button", "right"}})
                    .value("ok").toBool());
    ASSERT_TRUE(ann.click({{"object", "contextMenuRow"}, {"name", texts.commonScanQrInImage()}}));
    ASSERT_TRUE(ann.waitText(texts.qrOpenLinkTitle(), {}, 20s)) << "a web address is asked about first";
    EXPECT_TRUE(ann.waitText(QStringLiteral("https://example.org/menu")));
    EXPECT_FALSE(ann.shot(QStringLiteral("open-link")).isEmpty());
    ASSERT_TRUE(ann.click({{"type", "ostrel::AppButton"}, {"text", texts.commonCancel()}}));
    ASSERT_TRUE(ann.waitGone({{"text", texts.qrOpenLinkTitle()}}));

    // 7. Scout, Cleo's agent, posts; its card on Ann's feed says whose it is instead of offering a chat.
    const auto agent = service().query(QStringLiteral("SELECT agent_id FROM users WHERE id = ?"), {kScout});
    ASSERT_EQ(agent.size(), 1);
    ASSERT_TRUE(service().callAs(kCleo, "PATCH",
                                 QStringLiteral("/v1/agents/%1/permissions").arg(agent.first().value("agent_id").toString()),
                                 {{"moment.publish", "allow"}}));
    ASSERT_TRUE(service().callAs(kScout, "POST", QStringLiteral("/v1/moments"), {{"text", "Mapped a new trail"}}));
    const auto cleosMoment = service().query(QStringLiteral("SELECT id FROM moments WHERE author_id = ?"), {kCleo});
    ASSERT_EQ(cleosMoment.size(), 1);
    ASSERT_TRUE(service().callAs(kCleo, "DELETE", QStringLiteral("/v1/moments/") + cleosMoment.first().value("id").toString()));
    ASSERT_TRUE(momentsShow(ann, QStringLiteral("Mapped a new trail")));
    ASSERT_TRUE(ann.waitGone({{"text", QStringLiteral("Tea on the terrace")}}));
    ASSERT_TRUE(ann.click({{"within", "momentCard"}, {"type", "ostrel::UnifiedAvatar"}}));
    ASSERT_TRUE(ann.waitFor({{"object", "popoverCaption"}, {"text", texts.profileAgentSharedBy(QStringLiteral("Cleo"))}}));
    EXPECT_FALSE(ann.waitFor({{"object", "popoverPrimary"}}, 1s)) << "no chat with somebody else's agent";
    EXPECT_FALSE(ann.shot(QStringLiteral("popover-shared-agent")).isEmpty());
    ASSERT_TRUE(ann.key(QStringLiteral("Escape")));
    ASSERT_TRUE(ann.waitGone({{"object", "popoverCaption"}}));

    // 8. Ann blocks Cleo from her profile: Cleo leaves the contacts without a reload.
    ASSERT_TRUE(ann.click({{"object", "railTabcontacts"}}));
    ASSERT_TRUE(ann.waitFor(contactRow(QStringLiteral("Cleo"))));
    ASSERT_TRUE(ann.command({{"op", "click"}, {"object", "contactRow"}, {"name", QStringLiteral("Cleo")}, {"button", "right"}})
                    .value("ok").toBool());
    ASSERT_TRUE(ann.click({{"object", "contextMenuRow"}, {"name", texts.contactsViewProfile()}}));
    ASSERT_TRUE(ann.click({{"object", "actionTitle"}, {"text", texts.profileReportOrBlock()}}));
    ASSERT_TRUE(ann.click({{"object", "contextMenuRow"}, {"name", texts.profileBlockUser()}}));
    ASSERT_TRUE(ann.click({{"type", "ostrel::AppButton"}, {"text", texts.profileBlockUser()}}));
    ASSERT_TRUE(ann.key(QStringLiteral("Escape")));
    ASSERT_TRUE(ann.waitGone({{"object", "userProfilePage"}}));
    EXPECT_TRUE(ann.waitGone(contactRow(QStringLiteral("Cleo")), 3s)) << "the block takes Cleo out of the list at once";
    EXPECT_TRUE(ann.waitFor(contactRow(kZhangName))) << "and nobody else";
    EXPECT_FALSE(ann.shot(QStringLiteral("blocked")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
