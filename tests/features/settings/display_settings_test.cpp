// The appearance, chat colours, notification, language and about sections over real preference
// holders, with the profile update and the tone player scripted.
#include "app/core/providers/device_prefs_providers.h"
#include "app/core/providers/inbound_service_providers.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/theme/chat_color_scheme.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/features/settings/presentation/about_desktop.h"
#include "app/features/settings/presentation/display_settings_desktop.h"
#include "app/features/settings/presentation/my_qr_page.h"
#include "app/features/settings/presentation/open_source_licenses_page.h"
#include "app/core/shell/deep_links.h"
#include "tests/features/settings/settings_page_harness.h"
#include "app/l10n/app_localizations.h"
#include "app/framework/async/run_task.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace ostrel::test::display_pages {

class RecordingSounds final : public NotificationSoundService {
public:
    QCoro::Task<void> playIncomingMessageSound() override { co_return; }
    // Notes the tone instead of playing it, so a test can tell which tone was previewed and how
    // often.
    void previewTone(NotificationTone tone) override { previews.append(tone); }
    QList<NotificationTone> previews;
};

// Answers the repository's other calls with fixed, mostly empty values and records the profile
// updates. Setting fail makes an update throw after it has been noted.
class RecordingProfiles final : public ProfileRepository {
public:
    QCoro::Task<std::optional<QString>> findDirectConversationId(const QString&) override { co_return std::nullopt; }
    QCoro::Task<QString> ensureDirectConversation(const QString& peer) override { co_return peer; }
    QCoro::Task<QString> ensureSelfConversation() override { co_return QString(); }
    QCoro::Task<JsonValue> fetchMe() override { co_return JsonValue::object(); }
    QCoro::Task<void> updateMe(ProfileChanges changes) override {
        // Recorded before the throw, so a test of the failing path can still see what was sent.
        updates.append(changes);
        // Thrown inside a coroutine, so the error reaches whoever awaits the task and not the line
        // that merely makes the call.
        if (fail) throw AppException(QStringLiteral("offline"));
        co_return;
    }
    QList<ProfileChanges> updates;
    bool fail = false;
};

/// The child named `name` on the page as shown now (a replaced body lingers until its deletion).
template <typename T>
T* shown(QWidget* page, const QString& name) {
    // Takes the first match that is not hidden within the page. When there is none, the failure is
    // recorded without ending the test, and the caller gets a null pointer.
    for (T* child : page->findChildren<T*>(name))
        if (child->isVisibleTo(page)) return child;
    ADD_FAILURE() << "nothing shown named " << name.toStdString();
    return nullptr;
}

// The members are built in the order they are declared: the folder before the preferences file
// inside it, the scheduler before the preferences that refer to it, and the container last because
// its overrides take all of them. Destruction runs the other way round, and the destructor's body
// runs before any member goes, so the container can still be read there. A page made in a test
// body is gone by then.
class DisplayPagesTest : public ::testing::Test {
protected:
    ~DisplayPagesTest() override {
        // The language is process-wide: leave it as the other tests expect it.
        container.read(localeProvider).setLocale(LocalePref::en);
    }

    /// `page` shown and rendered.
    template <typename Page>
    Page* show(Page* page) {
        // A fixed size keeps the layout and the snapshots comparable between tests.
        page->resize(600, 800);
        page->show();
        frames(2);
        return page;
    }

    TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> prefs =
        std::make_shared<Preferences>(roots.path() + QStringLiteral("/preferences.json"), *scheduler);
    std::shared_ptr<RecordingSounds> sounds = std::make_shared<RecordingSounds>();
    std::shared_ptr<RecordingProfiles> profiles = std::make_shared<RecordingProfiles>();
    ProviderContainer container{std::vector<Override>{
        schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
        preferencesStoreProvider.overrideWithValue(prefs),
        notificationSoundServiceProvider.overrideWithValue(std::shared_ptr<NotificationSoundService>(sounds)),
        profileRepositoryProvider.overrideWithValue(std::shared_ptr<ProfileRepository>(profiles)),
        serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(QStringLiteral("http://127.0.0.1:9")))}};
};

TEST_F(DisplayPagesTest, notification_switches_default_on_and_five_tones_offer_no_system_tone) {
    // Stored before the page is built, so the page starts from a tone for which it has no row.
    prefs->setString(NotificationToneNotifier::key, QStringLiteral("system"));
    auto page = std::make_unique<NotificationSettingsDesktop>(container);
    show(page.get());
    EXPECT_TRUE(page->desktopOn());
    EXPECT_TRUE(page->soundOn());
    auto* desktop = shown<PanelToggleRow>(page.get(), QStringLiteral("notifDesktopRow"));
    ASSERT_NE(desktop, nullptr);
    EXPECT_TRUE(desktop->toggle()->value());

    // The rows hold the five tones on offer. The stored system tone is not among them, so no row
    // may be marked, and none may be picked in its place.
    ASSERT_EQ(page->toneRows().size(), 5);
    for (SelectableOptionRow* row : page->toneRows()) EXPECT_FALSE(row->selected()) << "a stored system tone marks none";

    page->setDesktop(false);
    frames(2);
    // The stored value is optional, so comparing with false also proves that something was
    // written. A missing key would not be equal to false.
    EXPECT_EQ(prefs->getBool(NotificationSettingsDesktop::desktopKey), false);
    // Looked up again instead of reusing the earlier pointer, which may belong to a body that has
    // since been replaced.
    EXPECT_FALSE(shown<PanelToggleRow>(page.get(), QStringLiteral("notifDesktopRow"))->toggle()->value());
    // Sound shows as on merely by default. Changing the desktop switch must not write that default
    // into the preferences.
    EXPECT_EQ(prefs->getBool(NotificationSettingsDesktop::soundKey), std::nullopt) << "the other key is untouched";

    clickAsUser(shown<SelectableOptionRow>(page.get(), QStringLiteral("notifTone_glass")));
    frames(2);
    EXPECT_EQ(prefs->getString(NotificationToneNotifier::key), QStringLiteral("glass"));
    // Compares the whole list, so a second preview of the same tone would fail as well.
    EXPECT_EQ(sounds->previews, QList<NotificationTone>{NotificationTone::glass}) << "played once";
    EXPECT_TRUE(shown<SelectableOptionRow>(page.get(), QStringLiteral("notifTone_glass"))->selected());
    saveSnapshot(*page, QStringLiteral("settings_notifications"));
}

TEST_F(DisplayPagesTest, the_first_custom_choice_seeds_the_scheme_and_shows_the_role_rows) {
    auto page = std::make_unique<ChatColorSchemeSettingsDesktop>(container);
    show(page.get());
    // The role rows exist just for the custom scheme. Here, and again after the ready-made scheme
    // ink is chosen, there are none.
    EXPECT_EQ(page->customRoles(), nullptr);

    page->choose(QStringLiteral("ink"));
    frames(2);
    EXPECT_EQ(container.read(chatColorSchemeProvider).state().id, QStringLiteral("ink"));
    EXPECT_EQ(page->customRoles(), nullptr);

    clickAsUser(shown<QWidget>(page.get(), QStringLiteral("chatSchemeChip_custom")));
    frames(2);
    const ChatColorScheme custom = container.read(chatColorSchemeProvider).state();
    EXPECT_EQ(custom.id, ChatColorScheme::customId);
    // Coming from ink, the custom scheme starts from the shared default seeds and not from the
    // colours of the scheme that was left.
    EXPECT_EQ(custom.seeds, defaultCustomChatSeeds());
    ASSERT_NE(page->customRoles(), nullptr);
    saveSnapshot(*page, QStringLiteral("settings_chat_colors_custom"));

    // A swatch changes only its role, and choosing Custom again keeps what was built.
    const ChatSchemeSwatch& swatch = chatSchemeSwatches(ChatSchemeRole::outgoing)[1];
    // The same index 1 as the swatch read above, so its hue is the one expected in the seeds.
    page->applySwatch(ChatSchemeRole::outgoing, 1);
    frames(2);
    // The seeds are optional in a scheme, and they are set here because the scheme is custom. The
    // copy is kept for comparison after the next choice.
    const ChatSchemeSeeds changed = *container.read(chatColorSchemeProvider).state().seeds;
    EXPECT_DOUBLE_EQ(changed.outgoingHue, swatch.hue);
    // The canvas belongs to another role, so its hue must still be the default one.
    EXPECT_DOUBLE_EQ(changed.canvasHue, defaultCustomChatSeeds().canvasHue);
    page->choose(ChatColorScheme::customId);
    // Choosing Custom a second time must not seed it afresh, which would bring the default
    // outgoing hue back.
    EXPECT_EQ(container.read(chatColorSchemeProvider).state().seeds, changed);
}

TEST_F(DisplayPagesTest, the_colour_sample_wraps_its_words_instead_of_cutting_them) {
    auto page = std::make_unique<ChatColorSchemeSettingsDesktop>(container);
    show(page.get());
    QWidget* preview = shown<QWidget>(page.get(), QStringLiteral("chatColorSchemePreview"));
    ASSERT_NE(preview, nullptr);
    // The height at the page's normal width of 600, taken before the sample is narrowed, is the
    // measure for the comparison below.
    const int wide = preview->height();
    // As narrow as a Chinese or Japanese window may leave it: the sample grows to hold its lines.
    preview->setFixedWidth(220);
    // Lets the layout settle at the new width, since the height is worked out again only after
    // that.
    frames(2);
    // Text that was cut instead of wrapped would leave the height as it was.
    EXPECT_GT(preview->height(), wide) << "the sample takes the height of its wrapped lines";
    saveSnapshot(*preview, QStringLiteral("settings_chat_colors_narrow_sample"));
}

TEST_F(DisplayPagesTest, a_language_stays_chosen_when_the_profile_update_fails) {
    // Set before the click, so that the first update already fails.
    profiles->fail = true;
    auto page = std::make_unique<LanguageSettingsDesktop>(container);
    show(page.get());
    clickAsUser(shown<SelectableOptionRow>(page.get(), QStringLiteral("language_ja")));
    // Gives the click, the failing update and the rebuilt page time to run before anything is
    // read.
    frames(3);
    EXPECT_EQ(container.read(localeProvider).state(), LocalePref::ja);
    // The choice is both in force and stored, so the failed update has undone neither.
    EXPECT_EQ(prefs->getString(LocaleNotifier::prefsKey), QStringLiteral("ja"));
    // One entry also shows that the failed update was not sent again within these frames.
    ASSERT_EQ(profiles->updates.size(), 1);
    EXPECT_EQ(profiles->updates[0].locale, QStringLiteral("ja"));
    EXPECT_EQ(profiles->updates[0].nickname, std::nullopt) << "only the language is sent";
    // The row is searched for anew, so this looks at the page as it stands after the language
    // changed.
    EXPECT_TRUE(shown<SelectableOptionRow>(page.get(), QStringLiteral("language_ja"))->selected())
        << "the page itself followed the change";
    saveSnapshot(*page, QStringLiteral("settings_language_ja"));
}

TEST_F(DisplayPagesTest, the_version_chip_reads_the_version_and_its_build_number) {
    // The application version is shared by the whole process. It is kept here and put back on the
    // last line, and the checks between do not end the test early, so that line is reached.
    const QString version = QCoreApplication::applicationVersion();
    const struct {
        const char* version;
        const char* want;
    } cases[] = {{"0.1.0", "v0.1.0 (build ?)"}, {"0.1.0.417", "v0.1.0 (build 417)"}, {"journey", "vjourney (build ?)"}};
    for (const auto& c : cases) {
        QCoreApplication::setApplicationVersion(QString::fromLatin1(c.version));
        EXPECT_EQ(aboutVersionLabel(readAboutInfo(container)), QString::fromLatin1(c.want)) << c.version;
    }
    // The loop ends with the version set to journey, so a full one is set again before the page is
    // built and its snapshot saved.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0.417"));
    auto page = std::make_unique<AboutDesktop>(container);
    show(page.get());
    EXPECT_NE(shown<QWidget>(page.get(), QStringLiteral("aboutVersionChip")), nullptr);
    saveSnapshot(*page, QStringLiteral("settings_about"));
    QCoreApplication::setApplicationVersion(version);
}

TEST(OpenSourceLicences, the_first_package_leads_the_others_go_by_name_and_each_keeps_its_texts) {
    // The entries are out of order on purpose, with mixed case and with zlib twice, not next to
    // each other.
    const QList<LicenseEntry> entries = {{QStringLiteral("qt6-base-dev"), QStringLiteral("A")},
                                         {QStringLiteral("zlib"), QStringLiteral("Z1")},
                                         {QStringLiteral("Alpha"), QStringLiteral("B")},
                                         {QStringLiteral("beta"), QStringLiteral("C")},
                                         {QStringLiteral("zlib"), QStringLiteral("Z2")},
                                         {QStringLiteral("abc"), QStringLiteral("D")}};
    const QList<LicensePackage> packages = groupLicenses(entries);
    QStringList names;
    for (const LicensePackage& package : packages) names << package.name;
    // The first entry keeps its place at the top, and the rest are sorted without regard to case.
    // Sorting by character codes would put Alpha before abc.
    EXPECT_EQ(names, (QStringList{QStringLiteral("qt6-base-dev"), QStringLiteral("abc"), QStringLiteral("Alpha"),
                                  QStringLiteral("beta"), QStringLiteral("zlib")}));
    // Both zlib entries end up in one package, with their texts in the order they came in.
    EXPECT_EQ(packages.last().licenses, (QStringList{QStringLiteral("Z1"), QStringLiteral("Z2")}));
    EXPECT_EQ(activeAppLocalizations().aboutLicenseCount(1), QStringLiteral("1 license"));
    EXPECT_EQ(activeAppLocalizations().aboutLicenseCount(2), QStringLiteral("2 licenses"));

    const QList<LicenseParagraph> paragraphs = licenseParagraphs(QStringLiteral(
        "Files: *\nCopyright: someone\n\n                 GNU LICENSE\n\n  indented\n  text\n .\n    deeper\n"));
    ASSERT_EQ(paragraphs.size(), 4);
    // Lines of one paragraph are joined with a space.
    EXPECT_EQ(paragraphs[0].text, QStringLiteral("Files: * Copyright: someone"));
    EXPECT_TRUE(paragraphs[1].centred);
    EXPECT_EQ(paragraphs[2].text, QStringLiteral("indented text"));
    // Two leading spaces make one step of indent, and the four before the last paragraph make two.
    EXPECT_EQ(paragraphs[2].indent, 1);
    EXPECT_EQ(paragraphs[3].indent, 2);
}

TEST_F(DisplayPagesTest, the_licences_page_lists_what_the_build_collected) {
    const QString folder = roots.path() + QStringLiteral("/licenses");
    QDir().mkpath(folder);
    // Creates one file in the folder. The assertion inside returns from this lambda alone, so
    // after a failed open the test itself carries on.
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile out(folder + u'/' + name);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
    };
    // The index names four packages, and files are written for just three of them. The list has
    // libzip-dev before fonts-noto-core, so the order expected below shows that the page sorts.
    write(QStringLiteral("index.txt"), "qt6-base-dev\nlibzip-dev\nfonts-noto-core\nmissing-dev\n");
    write(QStringLiteral("qt6-base-dev"), "Qt");
    write(QStringLiteral("libzip-dev"), "zip");
    write(QStringLiteral("fonts-noto-core"), "fonts");
    auto page = std::make_unique<OpenSourceLicensesPage>(container, folder);
    show(page.get());
    // The page reads the folder in the background, so the list is looked at once loading has
    // ended.
    ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
    QStringList names;
    for (const LicensePackage& package : page->packages()) names << package.name;
    // The first package of the index stays on top, the other two follow by name, and missing-dev
    // is dropped because it has no text to show.
    EXPECT_EQ(names, (QStringList{QStringLiteral("qt6-base-dev"), QStringLiteral("fonts-noto-core"),
                                  QStringLiteral("libzip-dev")}))
        << "a package without its text is left out";
    frames(2);
    EXPECT_NE(shown<QWidget>(page.get(), QStringLiteral("licencePackage_libzip-dev")), nullptr);
    saveSnapshot(*page, QStringLiteral("settings_licences"));
}

// Uses the container, the anchor and the sign-in from the settings harness, not the fixture above.
class MyQrPageTest : public SettingsPageHarness {};

TEST_F(MyQrPageTest, the_card_shares_the_users_own_link_and_needs_a_signed_in_user) {
    auto* signedOut = new MyQrPage(container, anchor);
    signedOut->resize(560, 600);
    signedOut->show();
    frames(2);
    EXPECT_NE(shown<QWidget>(signedOut, QStringLiteral("myQrSignedOut")), nullptr);
    // Without a user there is no link to share, so the invitation has to be empty and not a text
    // with a gap in it.
    EXPECT_TRUE(signedOut->inviteText().isEmpty());
    // Removed before the sign-in, so the page checked next is one that was built with a user
    // present.
    delete signedOut;

    signIn();
    auto* page = new MyQrPage(container, anchor);
    page->resize(560, 600);
    page->show();
    // The card comes once the page has read the signed-in user, a few turns on a busy machine.
    const auto cardShown = [&] {
        for (QWidget* child : page->findChildren<QWidget*>(QStringLiteral("myQrCard")))
            if (child->isVisibleTo(page)) return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(cardShown));
    const QString id = auth().state().user->id;
    EXPECT_NE(shown<QWidget>(page, QStringLiteral("myQrCard")), nullptr);
    // Builds the expected invitation with the same helper for the link, so this line proves the
    // wording and which user is meant, but not the form of the link.
    EXPECT_EQ(page->inviteText(), activeAppLocalizations().qrShareInvite(DeepLink::buildShareUrl(id)));
    // Checks the link's form without that helper: the text must end in /u/ and the user's id, with
    // nothing after it.
    EXPECT_TRUE(page->inviteText().endsWith(QStringLiteral("/u/") + id));
    saveSnapshot(*page, QStringLiteral("settings_my_qr"));
}

}  // namespace ostrel::test::display_pages
