/*
 * Verifies the colour palette mostly through its role table, where a row pairs a name with a
 * pointer to a palette member. Walking that table lets the same checks run over the light palette,
 * the dark palette and changed copies without spelling out the fields. The table itself is checked
 * for order, size and duplicates, since a role absent from it would escape the other loops. The
 * remaining tests pin sample colours, the roles both modes share, copying with replacements, and
 * blending.
 */
#include "app/core/theme/app_palette.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QString>

namespace ostrel {
namespace {

// Searches the table by name and returns a pointer into the palette passed in, so the result lives
// only as long as that palette. An unknown name gives null, which callers have to check.
const QColor* roleNamed(const AppPalette& palette, const char* name) {
    for (const AppPalette::Role& role : AppPalette::roles()) {
        if (qstrcmp(role.name, name) == 0) return &(palette.*role.member);
    }
    return nullptr;
}

TEST(AppPalette, has_all_roles_in_order_with_unique_names_and_valid_colours) {
    const auto roles = AppPalette::roles();
    // Stops the test on a wrong size, because the index 36 used below relies on it.
    ASSERT_EQ(roles.size(), 84u);
    EXPECT_STREQ(roles.front().name, "accent");
    // Pins a position in the middle: a row moved from one side of hairline to the other shifts it,
    // even though the total and both ends stay the same.
    EXPECT_STREQ(roles[36].name, "hairline");
    EXPECT_STREQ(roles.back().name, "brandMark");

    QSet<QString> names;
    for (size_t i = 0; i < roles.size(); ++i) {
        const AppPalette::Role& role = roles[i];
        names.insert(QString::fromLatin1(role.name));
        for (size_t j = i + 1; j < roles.size(); ++j) {
            // Two rows with different names could still point at the same member, which would test
            // one colour twice and hide another. Starting at i + 1 compares each pair once.
            EXPECT_NE(role.member, roles[j].member) << role.name << " and " << roles[j].name;
        }
        EXPECT_TRUE((AppPalette::light().*role.member).isValid()) << role.name;
        EXPECT_TRUE((AppPalette::dark().*role.member).isValid()) << role.name;
    }
    EXPECT_EQ(names.size(), 84);
}

TEST(AppPalette, sample_roles_have_their_exact_light_and_dark_values) {
    struct Case {
        const char* role;
        QRgb light;  // #AARRGGBB
        QRgb dark;
    };
    const Case cases[] = {
        {"accent", 0xFFFF812A, 0xFFFF812A},
        {"accentSoft", 0xFFFFF3EA, 0xFF4A2E18},
        {"canvas", 0xFFFAFAF8, 0xFF1F1D1A},
        {"surfaceTranslucent", 0xD9FFFFFF, 0xC828251F},
        {"avatarRing", 0xE6D6CEC1, 0xFF55504A},
        {"textPrimary", 0xFF1A1A18, 0xFFF4EFE7},
        {"bubbleOutgoing", 0xFFF4ECE2, 0xFF3D342A},
        {"overlayFaint", 0x0F000000, 0x0FFFFFFF},
        {"encryptedText", 0xFF6A4DBA, 0xFFC9B4F4},
        {"hairline", 0x14000000, 0x1AFFFFFF},
        {"frostedOverlay", 0x8CFFFFFF, 0x73141210},
        {"dialogBarrier", 0x59000000, 0x8C000000},
        {"snackBackground", 0xFF26211B, 0xFFEBE5DA},
        {"snackText", 0xFFFFFFFF, 0xFF26211B},
        {"danger", 0xFFD9433E, 0xFFD96A5A},
        {"modalBarrier", 0x73000000, 0xCC000000},
        {"sidebarBackground", 0xFFF2F2F2, 0xFF28251F},
        {"sideRail", 0x99FFFFFF, 0x1FFFFFFF},
        {"accentTranslucent", 0x40FF812A, 0x40FF812A},
        {"codeBlock", 0x80F0F0F0, 0x80322E27},
        {"macDotHover", 0xFFA8A8A8, 0xFF6B665C},
        {"brandMark", 0xFF1A1A18, 0xFFFF812A},
    };
    for (const Case& c : cases) {
        const QColor* light = roleNamed(AppPalette::light(), c.role);
        const QColor* dark = roleNamed(AppPalette::dark(), c.role);
        ASSERT_TRUE(light && dark) << c.role;
        // The comparison includes alpha, so surfaceTranslucent in light mode must be white at
        // alpha 0xD9 (217), not just white.
        EXPECT_EQ(light->rgba(), c.light) << c.role << " light";
        EXPECT_EQ(dark->rgba(), c.dark) << c.role << " dark";
    }
    // Compares addresses, not colours: of() has to hand out the same object as light() and dark(),
    // not an equal copy.
    EXPECT_EQ(&AppPalette::of(Brightness::light), &AppPalette::light());
    EXPECT_EQ(&AppPalette::of(Brightness::dark), &AppPalette::dark());
}

TEST(AppPalette, exactly_the_mode_independent_roles_share_light_and_dark) {
    const QSet<QString> shared{
        "accent",      "accentDeep",       "onAccent",       "link",       "encryptedAccent", "black",
        "shadowFaint", "shadowMedium",     "imageScrim",     "imageScrimStrong", "scrimStrongest",
        "solidHover",  "solidPressed",     "solidFocus",     "selection",  "accentTranslucent",
    };
    for (const AppPalette::Role& role : AppPalette::roles()) {
        const bool same = AppPalette::light().*role.member == AppPalette::dark().*role.member;
        // Works in both directions. A listed role fails if its two colours differ, and an unlisted
        // one fails if they happen to match, so giving a role equal colours in both modes means
        // adding it to the set.
        EXPECT_EQ(same, shared.contains(QString::fromLatin1(role.name))) << role.name;
    }
}

TEST(AppPalette, copy_with_replaces_only_the_given_scheme_roles) {
    const AppPalette& base = AppPalette::light();
    const QColor outgoing(0x11, 0x22, 0x33);
    const QColor canvas(0x44, 0x55, 0x66);
    // Fields left out of the braces count as not given and keep the colour of the base.
    const AppPalette changed = base.copyWith({.bubbleOutgoing = outgoing, .chatCanvas = canvas});

    EXPECT_EQ(changed.bubbleOutgoing, outgoing);
    EXPECT_EQ(changed.chatCanvas, canvas);
    for (const AppPalette::Role& role : AppPalette::roles()) {
        if (role.member == &AppPalette::bubbleOutgoing || role.member == &AppPalette::chatCanvas) continue;
        EXPECT_EQ(changed.*role.member, base.*role.member) << role.name;
    }
    EXPECT_EQ(base.copyWith({}), base);
}

TEST(AppPalette, lerp_blends_every_channel_and_keeps_itself_without_another_palette) {
    const AppPalette& light = AppPalette::light();
    const AppPalette& dark = AppPalette::dark();

    EXPECT_EQ(light.lerp(nullptr, 0.5), light);
    EXPECT_EQ(light.lerp(&dark, 0.0), light);
    EXPECT_EQ(light.lerp(&dark, 1.0), dark);

    // Halves round up: canvas red goes from 250 to 31, so 140.5 becomes 141, green from 250 to 29
    // gives 139.5 and so 140, and blue from 248 to 26 is exactly 137.
    const AppPalette half = light.lerp(&dark, 0.5);
    // canvas #FAFAF8 -> #1F1D1A; hairline black alpha 20 -> white alpha 26.
    EXPECT_EQ(half.canvas, QColor(141, 140, 137));
    // Colour and alpha are blended separately: (0 + 255) / 2 rounds to 128 and (20 + 26) / 2 is
    // 23. Weighting the colour by its alpha would give a lighter grey, about 144.
    EXPECT_EQ(half.hairline, QColor(128, 128, 128, 23));
    EXPECT_EQ(half.accent, light.accent);
}

}  // namespace
}  // namespace ostrel
