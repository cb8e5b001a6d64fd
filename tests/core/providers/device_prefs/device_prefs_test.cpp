/*
 * Checks the settings kept per device, through providers read from a container and backed by the
 * fixture's preferences. The usual path is to write through a notifier, call restart(), and read
 * again, so that what is left must have come from storage. The parsing and ordering rules are
 * tested directly on static functions with no container. Avatar tones and recently paired agents
 * depend on delays, which the tests step through with the fake scheduler.
 */
#include "app/core/providers/avatar_tone_providers.h"
#include "app/core/providers/composer_draft_providers.h"
#include "app/core/providers/device_prefs_providers.h"
#include "app/core/providers/group_avatar_providers.h"
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/reaction_prefs_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ui_state_notifiers.h"
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/theme/minimal_avatar_colors.h"
#include "app/framework/async/event_loop.h"
#include "tests/features/chat/composer/composer_test_support.h"
#include "tests/support/fakes/fake_feature_services.h"
#include "tests/support/fakes/stand_in_host.h"

#include <QFile>
#include <QPainter>

namespace ostrel {
namespace {

using namespace test;

class DevicePrefsTest : public ComposerPrefsTest {
protected:
    /// Counts the changes a provider's listeners see.
    template <typename P>
    int countChanges(const P& provider, const std::function<void()>& action) {
        int changes = 0;
        // Subscribing alone must not call the listener, or a single change would count as 2.
        auto subscription = container->listen(provider, [&](auto&) { ++changes; });
        action();
        // Closed before returning because the listener refers to the local counter.
        subscription.close();
        return changes;
    }
};

TEST_F(DevicePrefsTest, each_preference_reads_writes_notifies_and_survives_a_restart) {
    // Nothing is stored yet, so these first reads give the defaults.
    EXPECT_EQ(container->read(themeModeProvider).state(), ThemeMode::system);
    EXPECT_EQ(container->read(notificationToneProvider).state(), NotificationTone::knock);
    EXPECT_FALSE(container->read(minimalAvatarProvider).state());
    EXPECT_FALSE(container->read(hideDirectAvatarsProvider).state());
    EXPECT_TRUE(container->read(localAgentsEnabledProvider).state()) << "absent reads as on";
    EXPECT_EQ(container->read(chatColorSchemeProvider).state(), ChatColorScheme::defaultScheme());

    // Each writer notifies once for a change and not at all for the same value again.
    EXPECT_EQ(countChanges(themeModeProvider, [&] {
                  container->read(themeModeProvider).setMode(ThemeMode::dark);
                  container->read(themeModeProvider).setMode(ThemeMode::dark);
              }), 1);
    EXPECT_EQ(countChanges(notificationToneProvider, [&] {
                  container->read(notificationToneProvider).setTone(NotificationTone::warmBell);
                  container->read(notificationToneProvider).setTone(NotificationTone::warmBell);
              }), 1);
    EXPECT_EQ(countChanges(minimalAvatarProvider, [&] { container->read(minimalAvatarProvider).setEnabled(true); }), 1);
    EXPECT_EQ(countChanges(hideDirectAvatarsProvider,
                           [&] { container->read(hideDirectAvatarsProvider).setEnabled(true); }), 1);
    EXPECT_EQ(countChanges(localAgentsEnabledProvider, [&] {
                  // Absent already reads as on, so setting true is no change; the one notification
                  // comes from the switch to false.
                  container->read(localAgentsEnabledProvider).setEnabled(true);
                  container->read(localAgentsEnabledProvider).setEnabled(false);
              }), 1);
    EXPECT_EQ(countChanges(chatColorSchemeProvider, [&] { container->read(chatColorSchemeProvider).setPreset("azure"); }), 1);
    EXPECT_EQ(countChanges(reactionFrequencyProvider, [&] { container->read(reactionFrequencyProvider).bump("x"); }), 1);
    container->read(localAgentServiceToolsProvider).setEnabled("svc_b", true);
    container->read(localAgentServiceToolsProvider).setEnabled("svc_a", true);
    container->read(localAgentsBoardOrderProvider).save({"b", "a"});
    container->read(addedLocalAgentServicesProvider).add("host_1");
    container->read(tabDoubleTapProvider).request("chats");
    // Requests are counted rather than flagged, so a second one for the same tab is again a change
    // of state.
    container->read(tabDoubleTapProvider).request("chats");
    EXPECT_EQ(container->read(tabDoubleTapProvider).state().value("chats"), 2);

    restart();
    EXPECT_EQ(container->read(themeModeProvider).state(), ThemeMode::dark);
    EXPECT_EQ(container->read(notificationToneProvider).state(), NotificationTone::warmBell);
    // The stored form is a name of its own, "warm_bell", and existing installs depend on its
    // spelling.
    EXPECT_EQ(preferences->getString("notif_tone"), QString("warm_bell"));
    EXPECT_TRUE(container->read(minimalAvatarProvider).state());
    EXPECT_TRUE(container->read(hideDirectAvatarsProvider).state());
    EXPECT_FALSE(container->read(localAgentsEnabledProvider).state());
    EXPECT_EQ(container->read(chatColorSchemeProvider).state().id, "azure");
    // One bump is enough to put x ahead of the defaults, which have no counts.
    EXPECT_EQ(container->read(reactionFrequencyProvider).state().front(), "x");
    EXPECT_EQ(container->read(localAgentServiceToolsProvider).state(), (QSet<QString>{"svc_a", "svc_b"}));
    // The state is a set without order, while the stored list keeps the order of enabling: svc_b,
    // then svc_a.
    EXPECT_EQ(preferences->getStringList("local_agents_service_tools"), (QStringList{"svc_b", "svc_a"}));
    EXPECT_EQ(container->read(localAgentsBoardOrderProvider).state(), (QStringList{"b", "a"}));
    EXPECT_EQ(container->read(addedLocalAgentServicesProvider).state(), QStringList{"host_1"});
    EXPECT_TRUE(container->read(tabDoubleTapProvider).state().isEmpty()) << "in memory only";
}

TEST_F(DevicePrefsTest, read_only_preferences_fall_back_and_clamp) {
    // Out of range on purpose: 1.7 is read back as 1.0.
    preferences->setDouble("glimlet_ball_dy", 1.7);
    preferences->setBool("glimlet_ball_left", true);
    preferences->setBool("moment_auto_collapse", false);
    // Neither this name nor the tone below is known, so both settings read as their defaults
    // instead of failing.
    preferences->setString("app_theme_mode", "sepia");
    preferences->setString("notif_tone", "trumpet");
    restart();
    EXPECT_EQ(container->read(glimletChromePrefsProvider).state(), (GlimletChromeState{false, true, 1.0}));
    EXPECT_FALSE(container->read(momentAutoCollapseProvider).state());
    EXPECT_TRUE(container->read(localAgentsEnabledProvider).state());
    EXPECT_EQ(container->read(themeModeProvider).state(), ThemeMode::system);
    EXPECT_EQ(container->read(notificationToneProvider).state(), NotificationTone::knock);
}

TEST(DevicePrefsParseTest, font_scale_snaps_to_the_nearest_step) {
    // 0.9 is nearer to 0.925 than to 0.85. 1.05 and 1.15 lie midway between two steps and go to
    // the lower one, while 5.0 and 0.1 land on the end steps. The exact comparison works because
    // the result is the step itself.
    const std::pair<std::optional<double>, double> cases[] = {
        {std::nullopt, 1.0}, {0.9, 0.925}, {1.05, 1.0}, {5.0, 1.2}, {0.1, 0.85}, {1.15, 1.1}};
    for (const auto& [stored, expected] : cases) EXPECT_EQ(FontScaleNotifier::fromStored(stored), expected);
}

TEST(DevicePrefsParseTest, quick_reactions_keep_the_first_eleven_non_blank_entries) {
    const QStringList& defaults = defaultQuickReactions();
    ASSERT_EQ(defaults.size(), 11);
    // A list with nothing but blanks counts as no choice, and so do a value that is not an array
    // and a missing one.
    EXPECT_EQ(QuickReactionsNotifier::parseStored(QString(R"([" ", ""])")), defaults);
    EXPECT_EQ(QuickReactionsNotifier::parseStored(QString("{}")), defaults);
    EXPECT_EQ(QuickReactionsNotifier::parseStored(std::nullopt), defaults);
    QStringList fifteen;
    // The leading space makes trimming visible: a trimmed entry would no longer equal its source.
    for (int i = 0; i < 15; ++i) fifteen.push_back(QStringLiteral(" e%1").arg(i));
    const QStringList read = QuickReactionsNotifier::parseStored(dumpJsonString(Json(fifteen)));
    EXPECT_EQ(read, fifteen.mid(0, 11)) << "entries stay untrimmed";
}

TEST(DevicePrefsParseTest, reaction_frequency_orders_by_count_then_default_position) {
    const QStringList& d = defaultQuickReactions();
    // x leads with 5 although it is no default. d[0] and d[8] tie at 3 and fall back to default
    // position, and d[2] with 0 ranks like an uncounted one. Unused defaults then fill the list up
    // to eight.
    const QHash<QString, qint64> counts{{d[8], 3}, {d[0], 3}, {"x", 5}, {d[2], 0}};
    EXPECT_EQ(ReactionFrequencyNotifier::orderedFrom(counts), (QStringList{"x", d[0], d[8], d[1], d[2], d[3], d[4], d[5]}));
    EXPECT_EQ(ReactionFrequencyNotifier::orderedFrom({}), d.mid(0, 8));
    // The counts are stored as a JSON object, so an array is read as no counts.
    EXPECT_TRUE(ReactionFrequencyNotifier::parseStored(QString("[1]")).isEmpty());
}

TEST_F(DevicePrefsTest, colour_scheme_presets_and_the_default) {
    auto& scheme = container->read(chatColorSchemeProvider);
    // An unknown preset is ignored and writes nothing, so a bad id cannot replace the current
    // scheme.
    scheme.setPreset("no_such_preset");
    EXPECT_FALSE(preferences->contains("chat_color_scheme"));
    scheme.setPreset("oat");
    EXPECT_TRUE(preferences->contains("chat_color_scheme"));
    // Choosing the default removes the key instead of storing an id, so the setting reads as never
    // made.
    scheme.setPreset("default");
    EXPECT_FALSE(preferences->contains("chat_color_scheme"));
    EXPECT_EQ(scheme.state(), ChatColorScheme::defaultScheme());
    // The seeds are those of a preset, yet the scheme comes back as "custom": it is not matched to
    // the preset by its colours.
    scheme.setCustomSeeds(*chatSchemePresetById("lotus")->seeds);
    restart();
    EXPECT_EQ(container->read(chatColorSchemeProvider).state().id, "custom");
}

TEST_F(DevicePrefsTest, added_services_are_seeded_once_from_known_hosts) {
    SecureStore::Options secretOptions;
    // The file backend keeps the test's secrets under dir, apart from any system key store.
    secretOptions.backend = SecretBackendKind::file;
    secretOptions.filePath = dir.filePath("secrets.json");
    auto secrets = std::make_shared<SecureStore>(preferences, scheduler, secretOptions);
    auto store = std::make_shared<LocalAgentStore>(secrets, dir.filePath("local_agents.json"));
    QFile file(store->path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two bindings share the host codex and must give one entry. The host of the third is not in
    // the catalog below, so it gives none.
    file.write(R"({"version": 1, "bindings": [{"agent_id": "a1", "user_id": "u1", "host_id": "codex"},
        {"agent_id": "a2", "user_id": "u2", "host_id": "codex"},
        {"agent_id": "a3", "user_id": "u3", "host_id": "unknown"}]})");
    file.close();
    auto catalog = std::make_shared<LocalAgentHostCatalog>(
        LocalAgentHostList{fakes::standInHost({.id = "codex", .displayName = "ChatGPT"})});
    restart({localAgentStoreProvider.overrideWithValue(store),
             localAgentHostCatalogProvider.overrideWithValue(catalog)});
    // The first read creates the notifier, which starts the seeding; the result is there only
    // after the events have been drained.
    container->read(addedLocalAgentServicesProvider);
    drainEvents();
    EXPECT_EQ(container->read(addedLocalAgentServicesProvider).state(), QStringList{"codex"});
    EXPECT_EQ(preferences->getStringList("local_agents_added_services"), QStringList{"codex"});

    // Removing the last service stores an empty list. That differs from an absent key, so the next
    // start does not seed codex again, though the bindings still name it.
    container->read(addedLocalAgentServicesProvider).remove("codex");
    // The overrides belong to one container and have to be given again at each restart.
    restart({localAgentStoreProvider.overrideWithValue(store),
             localAgentHostCatalogProvider.overrideWithValue(catalog)});
    container->read(addedLocalAgentServicesProvider);
    drainEvents();
    EXPECT_TRUE(container->read(addedLocalAgentServicesProvider).state().isEmpty()) << "a stored empty list is kept";
    // The saved order comes first: x is dropped because it is not among the present keys, the
    // second b is ignored, and c, which has no saved place, goes to the end.
    EXPECT_EQ(orderedBoardKeys({"b", "x", "a", "b"}, {"a", "b", "c"}), (QStringList{"b", "a", "c"}));
}

QCoro::Task<QImage> solid(QColor color) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(color);
    co_return image;
}

TEST_F(DevicePrefsTest, avatar_tones_are_sampled_once_per_url_capped_and_written_after_a_pause) {
    auto& tones = container->read(avatarToneProvider);
    int loads = 0;
    // Builds a loader per colour. The colour is copied into the inner lambda, which outlives this
    // call, while the counter is shared by reference and must live until the events are drained.
    const auto loader = [&loads](QColor color) {
        return [&loads, color]() {
            ++loads;
            return solid(color);
        };
    };
    tones.sampleIfNeeded("u1", "https://a/1.png", loader(QColor(200, 30, 30)));
    drainEvents();
    ASSERT_TRUE(tones.toneFor("u1"));
    EXPECT_NE(tones.toneFor("u1")->argb, 0u);
    // The entry carries the hash of its source URL, which ties the tone to that one picture.
    EXPECT_EQ(tones.toneFor("u1")->hash, MinimalAvatarColors::stableHash("https://a/1.png"));
    tones.sampleIfNeeded("u1", "https://a/1.png", loader(Qt::blue));
    drainEvents();
    EXPECT_EQ(loads, 1) << "same URL: not sampled again";
    tones.sampleIfNeeded("u1", "https://a/2.png", loader(Qt::gray));
    drainEvents();
    // Grey gives the value 0, but the entry exists all the same; toneFor would otherwise be empty
    // here.
    EXPECT_EQ(tones.toneFor("u1")->argb, 0u) << "a changed URL replaces the tone";

    // With u1 already held, 256 new keys make 257 entries, one more than the cap, so exactly one
    // has to go.
    for (int i = 0; i < 256; ++i) tones.sampleIfNeeded(QStringLiteral("k%1").arg(i), "u", loader(Qt::gray));
    drainEvents();
    EXPECT_EQ(tones.state().size(), 256);
    EXPECT_FALSE(tones.toneFor("u1")) << "the oldest entry went first";

    EXPECT_FALSE(preferences->contains("minimal_avatar_tones"));
    // The write waits for this delay. Without the advance, the restart would find nothing stored.
    fakeScheduler->advance(AvatarToneNotifier::writeDelay);
    restart();
    EXPECT_EQ(container->read(avatarToneProvider).state().size(), 256);
}

TEST_F(DevicePrefsTest, a_paired_agent_stays_recent_for_120_seconds_after_the_last_mark) {
    auto& recent = container->read(recentlyPairedAgentsProvider);
    recent.mark("agent_1");
    fakeScheduler->advance(std::chrono::seconds(100));
    // The second mark at 100 s restarts the period. At 200 s the first mark alone would have run
    // out at 120 s, but the agent stays until 220 s, which the last step reaches exactly.
    recent.mark("agent_1");
    fakeScheduler->advance(std::chrono::seconds(100));
    EXPECT_TRUE(recent.state().contains("agent_1"));
    fakeScheduler->advance(std::chrono::seconds(20));
    EXPECT_FALSE(recent.state().contains("agent_1"));
}

TEST(ComposerDraftTest, zip_progress_fraction_and_group_member_cut) {
    // A total of -1 means that the size is not known yet, so there is no fraction to show.
    ComposerZipProgress progress{"photos", 0, -1, 1, 1, nullptr};
    EXPECT_EQ(progress.fraction(), std::nullopt);
    // 7 of 5 would be 1.4; the fraction is capped at 1.0, so more bytes than announced do not
    // overrun the bar.
    EXPECT_EQ(progress.copyWith(7, 5).fraction(), 1.0);
    EXPECT_EQ(progress.copyWith(1, 4).fraction(), 0.25);

    // Up to four members are all shown. From five on, the list is cut to three and overflow is
    // set, so five gives a, b, c.
    EXPECT_EQ(groupAvatarMembers({"a", "b", "c", "d", "e"}).userIds, (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(groupAvatarMembers({"a", "b", "c", "d", "e"}).overflow);
    EXPECT_EQ(groupAvatarMembers({"a", "b", "c", "d"}).userIds.size(), 4);
    EXPECT_FALSE(groupAvatarMembers({"a", "b", "c", "d"}).overflow);
}

}  // namespace
}  // namespace ostrel
