/*
 * Holds the icon table to what the pages rely on: that a constant leads to a drawable glyph in the
 * requested colour, and that its spelling matches the glyph's name. The table is expanded a second
 * time here into a list of constants, which the first two tests compare with the entries AppIcons
 * serves. Other tests compare outlines between two ways of loading the icon font, probe code
 * points outside the table and measure the fading of disabled icons. The last one renders a sheet
 * for a person to look at.
 */
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/app_icon_font.h"
#include "app/core/widgets/app_icon_names.h"

#include "tests/support/ui_helpers.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QGridLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// A row of the icon table as the pages see it: the constant's spelling and its code point.
struct NamedGlyph {
    const char* constant;
    int codePoint;
};

// The table is an include that calls a macro per row, so defining the macro here turns the rows
// into list items: #constant gives the spelling and icons::constant the value behind it. A row
// added to the table is therefore tested without touching this file. The macro is undefined
// afterwards so that another expansion can define its own.
const QList<NamedGlyph> kNamedGlyphs{
#define OSTREL_APP_ICON(constant, codePoint, name, fontCodePoint, svg) {#constant, icons::constant},
#include "app/core/widgets/app_icon_table.inc"
#undef OSTREL_APP_ICON
};

/// The constant a glyph name reads as: "chat_bubble_outline" -> "kChatBubbleOutline".
QString constantFor(const QString& name) {
    QString constant = QStringLiteral("k");
    // Words are joined with their first letter raised and the rest kept as written, so a capital
    // inside a glyph name would survive into the expected constant.
    for (const QString& word : name.split(QLatin1Char('_'))) constant += word.left(1).toUpper() + word.mid(1);
    return constant;
}

/// How many pixels of a 24 px rendering carry ink, and whether all of them have the given hue.
struct Ink {
    int pixels = 0;
    bool allInColor = true;
};

// Renders through the public pixmap call and inspects the result pixel by pixel, so a glyph that
// exists but paints nothing shows up as zero pixels.
Ink inkOf(int codePoint, const QColor& color) {
    const QImage image = AppIcons::pixmap(codePoint, 24, color).toImage();
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0) continue;
            ++ink.pixels;
            // Hue is judged only above alpha 200. Pixmaps usually store colour multiplied by
            // alpha, so a faint edge pixel loses precision: at alpha 10 one stored step is worth
            // about 25 levels, far beyond the tolerance of 8.
            if (pixel.alpha() > 200 && (qAbs(pixel.red() - color.red()) > 8 || qAbs(pixel.green() - color.green()) > 8 ||
                                        qAbs(pixel.blue() - color.blue()) > 8))
                ink.allInColor = false;
        }
    return ink;
}

TEST(AppIcons, every_named_glyph_draws_in_the_callers_colour) {
    const QColor accent(0xFF, 0x81, 0x2A);
    // Equal sizes catch an entry that one side has and the other lacks, which the loop over the
    // constants alone would not notice.
    ASSERT_EQ(AppIcons::entries().size(), kNamedGlyphs.size());
    for (const NamedGlyph& glyph : kNamedGlyphs) {
        const char* what = glyph.constant;
        ASSERT_TRUE(AppIcons::has(glyph.codePoint)) << "no glyph for " << what;
        const Ink ink = inkOf(glyph.codePoint, accent);
        // A glyph covers a fair part of its box, never all of it.
        EXPECT_GT(ink.pixels, 24) << what;
        // A solid square would give 576 pixels and fail. The bound counts device pixels, so it
        // presumes a pixmap rendered at scale 1; at scale 2 the box would hold 2304.
        EXPECT_LT(ink.pixels, 24 * 24) << what;
        EXPECT_TRUE(ink.allInColor) << what;
    }
}

TEST(AppIcons, each_constant_says_the_glyph_it_draws) {
    // A constant spelled after another glyph sends every page using it to the wrong picture, and a
    // glyph's second code point ("Alt") must draw what its first one draws.
    QHash<QString, const AppIconEntry*> firstOfName;
    // Table order matters: the first row carrying a name sets the plain constant, and a later row
    // with that name must add "Alt" to it.
    for (const NamedGlyph& glyph : kNamedGlyphs) {
        const AppIconEntry* entry = AppIcons::entry(glyph.codePoint);
        ASSERT_NE(entry, nullptr) << glyph.constant;
        const QString name = QString::fromLatin1(entry->name);
        const QString constant = QString::fromLatin1(glyph.constant);
        const auto first = firstOfName.constFind(name);
        // First sighting of the name: the entry is remembered as the reference that a later row is
        // compared with.
        if (first == firstOfName.cend()) {
            EXPECT_EQ(constant, constantFor(name)) << "0x" << QString::number(glyph.codePoint, 16).toStdString();
            firstOfName.insert(name, entry);
            continue;
        }
        EXPECT_EQ(constant, constantFor(name) + QStringLiteral("Alt")) << "a second " << entry->name;
        EXPECT_EQ(entry->fontCodePoint, (*first)->fontCodePoint) << glyph.constant;
        // Compares the text rather than the pointers, and accepts two null strings as equal.
        EXPECT_STREQ(entry->svg, (*first)->svg) << glyph.constant;
    }
}

TEST(AppIcons, the_uncompressed_font_file_draws_the_glyphs_the_font_database_has) {
    const QRawFont fromFile = iconFontFromFile();
    const QRawFont fromDatabase = iconFontFromDatabase();
    if (!fromFile.isValid() || !fromDatabase.isValid()) GTEST_SKIP() << "the icon font's .ttf is not installed here";
    // Outlines come back in pixels, so the two fonts must be loaded at one size before their
    // coordinates can be compared.
    EXPECT_EQ(fromFile.pixelSize(), fromDatabase.pixelSize());
    EXPECT_NEAR(fromFile.ascent(), fromDatabase.ascent(), 0.01);
    // The same glyph for every code point the icons use, in the same place of the em box.
    const auto outline = [](const QRawFont& font, char32_t codePoint) {
        // The string is built from UCS-4 because a code point above 0xFFFF takes two QChars. A
        // font that yields no glyph gives an empty rectangle, which the emptiness check below
        // reports.
        const QList<quint32> glyphs = font.glyphIndexesForString(QString::fromUcs4(&codePoint, 1));
        return glyphs.isEmpty() ? QRectF() : font.pathForGlyph(glyphs.first()).boundingRect();
    };
    for (const AppIconEntry& entry : AppIcons::entries()) {
        // An entry with code point zero has no font glyph to look up, so it takes no part in the
        // comparison.
        if (entry.fontCodePoint == 0) continue;
        const char32_t codePoint = char32_t(entry.fontCodePoint);
        ASSERT_TRUE(fromFile.supportsCharacter(codePoint)) << entry.name;
        const QRectF a = outline(fromFile, codePoint);
        const QRectF b = outline(fromDatabase, codePoint);
        EXPECT_FALSE(a.isEmpty()) << entry.name;
        // All four edges are compared, so a glyph that is shifted or scaled fails even if its
        // shape is right. The tolerance is a twentieth of a pixel.
        for (const auto& [x, y] : {std::pair{a.left(), b.left()}, {a.top(), b.top()}, {a.right(), b.right()}, {a.bottom(), b.bottom()}})
            EXPECT_NEAR(x, y, 0.05) << entry.name;
    }
}

TEST(AppIcons, unknown_code_points_have_no_icon) {
    // 0x41 is the letter A, which ordinary text fonts can draw; the answer has to come from the
    // icon table, not from a font that happens to have the character.
    EXPECT_FALSE(AppIcons::has(0x41));
    EXPECT_TRUE(AppIcons::icon(0x41, Qt::black).isNull());
    EXPECT_EQ(AppIcons::entry(0xF0000), nullptr);
}

TEST(AppIcons, the_icon_follows_the_disabled_mode) {
    const QIcon icon = AppIcons::icon(icons::kContentCopy, QColor(0x1A, 0x1A, 0x18));
    const QImage normal = icon.pixmap(24, QIcon::Normal).toImage();
    const QImage disabled = icon.pixmap(24, QIcon::Disabled).toImage();
    int normalMax = 0;
    int disabledMax = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            // The strongest alpha is taken from a fully covered pixel, so it measures the opacity
            // of the icon and not the softness of its edges.
            normalMax = std::max(normalMax, normal.pixelColor(x, y).alpha());
            disabledMax = std::max(disabledMax, disabled.pixelColor(x, y).alpha());
        }
    EXPECT_EQ(normalMax, 255);
    // 97 of 255 is an opacity of about 38 %; the margin of 3 absorbs rounding.
    EXPECT_NEAR(disabledMax, 97, 3);
}

TEST(AppIcons, gallery_sheet_of_every_glyph) {
    // For a person to check that each glyph shows what its name says.
    for (const bool dark : {false, true}) {
        QWidget sheet;
        auto* grid = new QGridLayout(&sheet);
        QPalette palette = sheet.palette();
        palette.setColor(QPalette::Window, dark ? QColor(0x1F, 0x1D, 0x1A) : QColor(0xFA, 0xFA, 0xF8));
        palette.setColor(QPalette::WindowText, dark ? QColor(0xF4, 0xEF, 0xE7) : QColor(0x1A, 0x1A, 0x18));
        sheet.setPalette(palette);
        sheet.setAutoFillBackground(true);
        int index = 0;
        for (const AppIconEntry& entry : AppIcons::entries()) {
            // Created without a parent; adding it to the grid hands it to the sheet, which deletes
            // it at the end of the pass.
            auto* glyph = new QLabel;
            glyph->setPixmap(AppIcons::pixmap(entry.codePoint, 24, palette.color(QPalette::WindowText)));
            auto* label = new QLabel(QStringLiteral("%1 %2").arg(QString::number(entry.codePoint, 16).toUpper(),
                                                                 QString::fromLatin1(entry.name)));
            QFont small = label->font();
            small.setPixelSize(10);
            label->setFont(small);
            // Six glyphs to a row, with two grid columns for the picture and its caption. Index 8
            // lands in row 1, columns 4 and 5.
            grid->addWidget(glyph, index / 6, (index % 6) * 2);
            grid->addWidget(label, index / 6, (index % 6) * 2 + 1);
            ++index;
        }
        sheet.adjustSize();
        EXPECT_FALSE(test::saveSnapshot(sheet, dark ? QStringLiteral("app_icons_dark") : QStringLiteral("app_icons_light"))
                         .isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
