/*
 * Checks chat colour schemes from their seeds to the finished theme. The first tests pin the tones
 * and the colours derived from presets and custom seeds, the next ones the JSON form, its fallback
 * to the default scheme, and the replacing of seeds by swatches. The last three apply schemes to
 * an AppTheme and check which palette fields change and when the same theme object is returned.
 * Expected colours are written out as constants, so a change in the derivation shows up here as a
 * mismatch.
 */
#include "app/core/theme/app_theme.h"
#include "app/core/theme/chat_color_scheme.h"
#include "app/core/theme/chat_scheme_theme.h"
#include "app/framework/json/json.h"
#include "tests/support/test_values.h"

#include <gtest/gtest.h>

#include <QString>

namespace ostrel {
namespace {

using test::hex;

// The result is dereferenced unchecked, so `text` must be well-formed JSON; the "unreadable"
// records below are valid JSON with unsuitable content.
Json parsed(const char* text) { return *parseJson(QByteArray(text)); }

TEST(ChatColorScheme, tones_follow_the_step_and_the_brightness) {
    struct Case {
        ChatSchemeRole role;
        int step;
        bool dark;
        double tone;
    };
    // Each role appears once in light and once in dark, with steps from 0 to 2. The tones are
    // compared exactly, not within a tolerance.
    const Case cases[] = {
        {ChatSchemeRole::outgoing, 2, false, 77}, {ChatSchemeRole::outgoing, 2, true, 37},
        {ChatSchemeRole::incoming, 0, false, 98}, {ChatSchemeRole::incoming, 1, true, 21},
        {ChatSchemeRole::canvas, 1, false, 89},   {ChatSchemeRole::canvas, 2, true, 17},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chatSchemeToneFor(c.role, c.step, c.dark), c.tone) << int(c.role) << " " << c.step << " " << c.dark;
    }
}

// Covers six presets and one custom scheme, each in both brightnesses. Colours are compared as hex
// text, so a failure prints readable values beside the label of the scheme.
TEST(ChatColorScheme, presets_and_a_custom_scheme_derive_the_reference_colours) {
    // canvas, incoming, outgoing, outgoingAccent (0 = absent), outgoingMeta, canvasAlt
    struct Case {
        const char* id;
        bool dark;
        // Real colours here are opaque, with 0xFF in the top byte, so an accent of 0 cannot be
        // confused with one of them.
        quint32 canvas, incoming, outgoing, accent, meta, canvasAlt;
    };
    const Case cases[] = {
        {"oat", false, 0xFFF5E9DF, 0xFFFFF8F4, 0xFFF6CDA1, 0xFF5C4120, 0xFF7E664C, 0xFFE9DED4},
        {"oat", true, 0xFF221D17, 0xFF302B26, 0xFF5F4422, 0xFFE7C094, 0xFFC2A688, 0xFF2D2721},
        {"terracotta", false, 0xFFEACEC9, 0xFFF1DFDB, 0xFFFFA896, 0xFF7A2F20, 0xFF84635C, 0xFFDFC3BE},
        {"terracotta", true, 0xFF372623, 0xFF423734, 0xFF8B4133, 0xFFFFB4A5, 0xFFCAA29A, 0xFF42312D},
        {"bamboo", false, 0xFFEBEBEB, 0xFFF9F9F9, 0xFF92EA72, 0xFF145200, 0xFF616F58, 0xFFDFDFDF},
        {"bamboo", true, 0xFF1D1D1D, 0xFF2C2C2C, 0xFF29521B, 0xFFA3D48D, 0xFFA1B096, 0xFF282828},
        {"azure", false, 0xFFDBE1E2, 0xFFECEEEF, 0xFF9FCEFF, 0xFF004A78, 0xFF5E6C7C, 0xFFD0D5D7},
        {"azure", true, 0xFF1F2526, 0xFF303334, 0xFF0E5384, 0xFF99CBFF, 0xFF9EADBE, 0xFF292F30},
        {"lotus", false, 0xFFE7DDE5, 0xFFF4EBF1, 0xFFEAB7FC, 0xFF5F3670, 0xFF766579, 0xFFDCD1DA},
        {"lotus", true, 0xFF272228, 0xFF363136, 0xFF693F7A, 0xFFE7B4F9, 0xFFB8A5BB, 0xFF322C33},
        {"ink", false, 0xFFD4D4D4, 0xFFE2E2E2, 0xFFBEBEBE, 0, 0xFF6A6A6A, 0xFFC9C9C9},
        {"ink", true, 0xFF2A2A2A, 0xFF393939, 0xFF575757, 0, 0xFFABABAB, 0xFF353535},
        // Custom seeds [1, 45, 7, 350, 8, 355, 48]: dark mode caps the outgoing chroma at 40.
        {"custom", false, 0xFFEFDCD4, 0xFFFCE9EF, 0xFFFFB4D1, 0xFF792950, 0xFF80636D, 0xFFE4D0C8},
        {"custom", true, 0xFF2C211C, 0xFF3B2F34, 0xFF7D3958, 0xFFFFB0CF, 0xFFC4A2AE, 0xFF372C27},
    };
    for (const Case& c : cases) {
        const QString id = QString::fromLatin1(c.id);
        // The custom id takes its seeds from here; any other id is looked up and dereferenced at
        // once, so a new row must name a preset that has seeds.
        const ChatSchemeSeeds seeds = id == ChatColorScheme::customId ? ChatSchemeSeeds{1, 45, 7, 350, 8, 355, 48}
                                                                      : *chatSchemePresetById(id)->seeds;
        const ChatColorScheme scheme = ChatColorScheme::derive(id, seeds);
        const ChatSchemeRoles* roles = scheme.rolesFor(c.dark ? Brightness::dark : Brightness::light);
        // Asserted rather than expected, because the lines below dereference `roles`.
        ASSERT_NE(roles, nullptr);
        const std::string label = std::string(c.id) + (c.dark ? " dark" : " light");
        EXPECT_EQ(hex(roles->canvas), hex(c.canvas)) << label;
        EXPECT_EQ(hex(roles->incoming), hex(c.incoming)) << label;
        EXPECT_EQ(hex(roles->outgoing), hex(c.outgoing)) << label;
        // An absent accent becomes an empty string on both sides, so the check fails both when ink
        // gains an accent and when another scheme loses its own.
        EXPECT_EQ(roles->outgoingAccent ? hex(*roles->outgoingAccent) : QString(), c.accent ? hex(c.accent) : QString())
            << label;
        EXPECT_EQ(hex(roles->outgoingMeta), hex(c.meta)) << label;
        EXPECT_EQ(hex(roles->canvasAlt), hex(c.canvasAlt)) << label;
    }
}

// A preset is stored by its id alone and its colours are derived again on reading, while a custom
// scheme must carry its seeds.
TEST(ChatColorScheme, stored_schemes_read_back_as_written) {
    for (const ChatSchemePreset& preset : chatSchemePresets()) {
        // A preset without seeds stands for the default scheme, and the JSON check below then
        // requires its id to be the one defaultScheme writes.
        const ChatColorScheme scheme = preset.seeds ? ChatColorScheme::derive(preset.id, *preset.seeds)
                                                    : ChatColorScheme::defaultScheme();
        const Json json = scheme.toJson();
        EXPECT_EQ(json.dump(), "{\"v\":2,\"id\":\"" + preset.id.toStdString() + "\"}");
        const ChatColorScheme read = ChatColorScheme::fromJson(json);
        EXPECT_EQ(read, scheme) << preset.id.toStdString();
        // Light and dark are compared separately, so the test does not depend on what the equality
        // of whole schemes takes in.
        EXPECT_EQ(read.light, scheme.light) << preset.id.toStdString();
        EXPECT_EQ(read.dark, scheme.dark) << preset.id.toStdString();
    }

    const ChatColorScheme custom = ChatColorScheme::derive(ChatColorScheme::customId, {2, 45, 7, 350, 8.5, 355, 48});
    const Json json = custom.toJson();
    // The exact text pins the number forms: the step is written as the integer 2, the other six
    // seeds as decimals, and 8.5 keeps its fraction.
    EXPECT_EQ(json.dump(), R"({"v":2,"id":"custom","seeds":[2,45.0,7.0,350.0,8.5,355.0,48.0]})");
    const ChatColorScheme read = ChatColorScheme::fromJson(json);
    EXPECT_EQ(read, custom);
    EXPECT_EQ(read.dark, custom.dark);
}

TEST(ChatColorScheme, unreadable_records_give_the_default_scheme) {
    // The first record has six seeds where seven are needed. The next three have steps outside 0
    // to 2; converting 1e300 to an int is undefined in C++, so the range must be judged before the
    // conversion. The others have a seed or list of the wrong type, no seeds, an unknown or
    // missing id, or an array in place of the object.
    const char* records[] = {
        R"({"v":2,"id":"custom","seeds":[1,45,7,350,8,355]})",
        R"({"v":2,"id":"custom","seeds":[3,45,7,350,8,355,48]})",
        R"({"v":2,"id":"custom","seeds":[-1,45,7,350,8,355,48]})",
        R"({"v":2,"id":"custom","seeds":[1e300,45,7,350,8,355,48]})",
        R"({"v":2,"id":"custom","seeds":[1,"45",7,350,8,355,48]})",
        R"({"v":2,"id":"custom","seeds":"1,45,7,350,8,355,48"})",
        R"({"v":2,"id":"custom"})",
        R"({"v":2,"id":"sepia"})",
        R"({"v":2,"id":""})",
        R"({"v":2})",
        R"([1,2,3])",
    };
    for (const char* record : records) {
        const ChatColorScheme scheme = ChatColorScheme::fromJson(parsed(record));
        EXPECT_EQ(scheme.id, ChatColorScheme::defaultId) << record;
        // The default scheme holds neither seeds nor derived colours, so nothing of a half-read
        // record may remain.
        EXPECT_FALSE(scheme.seeds) << record;
        EXPECT_FALSE(scheme.light || scheme.dark) << record;
    }

    // Extra seeds are ignored, the step is truncated, and the format version is not checked.
    const ChatColorScheme lenient =
        ChatColorScheme::fromJson(parsed(R"({"v":1,"id":"custom","seeds":[1.9,45,7,350,8,355,48,99]})"));
    // The step 1.9 is cut to 1, not rounded to 2, and the eighth number, 99, is dropped.
    EXPECT_EQ(lenient.seeds, (ChatSchemeSeeds{1, 45, 7, 350, 8, 355, 48}));
    EXPECT_EQ(ChatColorScheme::fromJson(parsed(R"({"v":7,"id":"azure"})")).id, "azure");
}

TEST(ChatColorScheme, swatches_replace_only_their_role) {
    // After the step come three pairs, for canvas, incoming and outgoing in that order; the values
    // all differ, so a write to the wrong place is noticed.
    const ChatSchemeSeeds seeds{2, 10, 3, 20, 4, 30, 5};
    // The swatch gives no step, so only the canvas pair 10, 3 becomes 175, 8 and the step stays 2.
    EXPECT_EQ(chatSchemeApplySwatch(seeds, ChatSchemeRole::canvas, {175, 8, std::nullopt}),
              (ChatSchemeSeeds{2, 175, 8, 20, 4, 30, 5}));
    // The first canvas swatch brings a step of its own, so the step goes from 2 to 0 along with
    // the pair.
    EXPECT_EQ(chatSchemeApplySwatch(seeds, ChatSchemeRole::canvas, chatSchemeSwatches(ChatSchemeRole::canvas)[0]),
              (ChatSchemeSeeds{0, 0, 0, 20, 4, 30, 5}));
    EXPECT_EQ(chatSchemeApplySwatch(seeds, ChatSchemeRole::incoming, {55, 8, std::nullopt}),
              (ChatSchemeSeeds{2, 10, 3, 55, 8, 30, 5}));
    // A step on a non-canvas swatch has no say.
    EXPECT_EQ(chatSchemeApplySwatch(seeds, ChatSchemeRole::outgoing, {35, 56, 0}),
              (ChatSchemeSeeds{2, 10, 3, 20, 4, 35, 56}));
}

TEST(ChatSchemeTheme, a_scheme_overrides_the_chat_roles_and_nothing_else) {
    const auto& base = AppTheme::light();
    const ChatColorScheme azure = ChatColorScheme::fromJson(parsed(R"({"v":2,"id":"azure"})"));
    const auto themed = themeWithChatScheme(base, azure);
    ASSERT_NE(themed.get(), base.get());
    const AppPalette& p = themed->palette;
    const AppPalette& b = base->palette;
    // The base theme is the light one, so the scheme's light roles are the ones to expect.
    const ChatSchemeRoles& roles = *azure.light;
    EXPECT_EQ(p.bubbleOutgoing, roles.outgoing);
    // Bubble borders do not come from the scheme: both take the hairline colour of the base
    // palette.
    EXPECT_EQ(p.bubbleOutgoingBorder, b.hairline);
    EXPECT_EQ(p.bubbleIncomingBorder, b.hairline);
    EXPECT_EQ(p.bubbleIncoming, roles.incoming);
    EXPECT_EQ(p.bubbleIncomingAlt, roles.incoming);
    EXPECT_EQ(p.chatCanvas, roles.canvas);
    EXPECT_EQ(p.bubbleSelected, roles.canvasAlt);
    // Azure has an accent, so the dereference holds; a scheme without one, such as ink, keeps the
    // base link colour.
    EXPECT_EQ(p.link, *roles.outgoingAccent);
    EXPECT_EQ(p.bubbleMeta, roles.outgoingMeta);
    // The scheme recolours message links only; links of the app's own pages keep the accent.
    EXPECT_EQ(themed->colors.color(QPalette::Link), b.accent);

    // Puts the nine overridden fields back to their base values and expects the base palette
    // again. Should the scheme come to change another field, this comparison fails until the field
    // is listed here.
    AppPalette rest = p;
    rest = rest.copyWith({.bubbleOutgoing = b.bubbleOutgoing, .bubbleOutgoingBorder = b.bubbleOutgoingBorder,
                          .bubbleIncoming = b.bubbleIncoming, .chatCanvas = b.chatCanvas,
                          .bubbleSelected = b.bubbleSelected, .link = b.link,
                          .bubbleIncomingBorder = b.bubbleIncomingBorder, .bubbleMeta = b.bubbleMeta,
                          .bubbleIncomingAlt = b.bubbleIncomingAlt});
    EXPECT_EQ(rest, b);
    EXPECT_EQ(themed->brightness, base->brightness);
    EXPECT_EQ(themed->toolbarHeight, base->toolbarHeight);
}

TEST(ChatSchemeTheme, ink_keeps_the_palette_link_and_the_default_scheme_keeps_the_theme) {
    const auto& base = AppTheme::dark();
    const auto inked = themeWithChatScheme(base, ChatColorScheme::fromJson(parsed(R"({"id":"ink"})")));
    EXPECT_EQ(inked->palette.link, base->palette.link);
    // Equal red and blue show that the grey outgoing colour of ink was applied, even though the
    // link stayed as it was.
    EXPECT_EQ(inked->palette.bubbleOutgoing.red(), inked->palette.bubbleOutgoing.blue());

    // With nothing to override, the very same theme object comes back, not an equal copy; a null
    // base theme gives null.
    EXPECT_EQ(themeWithChatScheme(base, ChatColorScheme::defaultScheme()).get(), base.get());
    EXPECT_EQ(themeWithChatScheme(nullptr, ChatColorScheme::fromJson(parsed(R"({"id":"ink"})"))), nullptr);
}

// Compares pointers, not contents: an equal but newly built theme would fail.
TEST(ChatSchemeTheme, rebuilding_with_the_same_theme_and_scheme_returns_the_same_object) {
    const ChatColorScheme oat = ChatColorScheme::fromJson(parsed(R"({"id":"oat"})"));
    const ChatColorScheme lotus = ChatColorScheme::fromJson(parsed(R"({"id":"lotus"})"));
    const auto light = themeWithChatScheme(AppTheme::light(), oat);
    const auto dark = themeWithChatScheme(AppTheme::dark(), oat);
    // One entry per base theme: the dark build does not evict the light one.
    EXPECT_EQ(themeWithChatScheme(AppTheme::light(), oat).get(), light.get());
    // The scheme is derived afresh from the same seeds, so the match must rest on its value and
    // not on the identity of the object passed in.
    EXPECT_EQ(themeWithChatScheme(AppTheme::dark(), ChatColorScheme::derive("oat", *oat.seeds)).get(), dark.get());

    // A different scheme on the same base must give a new object, which is then returned again on
    // the repeated call.
    const auto changed = themeWithChatScheme(AppTheme::light(), lotus);
    EXPECT_NE(changed.get(), light.get());
    EXPECT_EQ(changed->palette.bubbleOutgoing, lotus.light->outgoing);
    EXPECT_EQ(themeWithChatScheme(AppTheme::light(), lotus).get(), changed.get());

    // A base theme created later at a reused address must not be served a stale result.
    auto temporary = AppTheme::create(Brightness::light, AppPalette::light());
    const auto first = themeWithChatScheme(temporary, oat);
    temporary.reset();
    // Keeps the light brightness but takes the dark palette, so the hairline tells whether the
    // result was built from this theme or from the released one.
    auto replacement = AppTheme::create(Brightness::light, AppPalette::dark());
    EXPECT_EQ(themeWithChatScheme(replacement, oat)->palette.hairline, AppPalette::dark().hairline);
}

}  // namespace
}  // namespace ostrel
