#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/app_icon_font.h"

#include "tests/support/ui_helpers.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QGridLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Every code point the pages name for an icon. A page that names a new one adds it here and to the
// registry; the test below then fails until the glyph can be drawn.
const QList<int> kNamedCodePoints{
    0xE0B7,  0xE0E1,  0xE155,  0xE156,  0xE15A,  0xE16A,  0xE207,  0xE238,  0xE30B,  0xE33D,  0xE3AE,
    0xE3B1,  0xE3C3,  0xE402,  0xE4E2,  0xE4F4,  0xE556,  0xE67F,  0xEE49,  0xEEFF,  0xEF27,  0xEF28,
    0xEF53,  0xEF62,
    0xEFAB,  0xEFAE,  0xEFF2,  0xF0028, 0xF0034, 0xF0052, 0xF005D, 0xF005E, 0xF006C, 0xF00A1, 0xF00CB, 0xF00CC,
    0xF00D,  0xF00E9, 0xF00FE, 0xF0114, 0xF013C, 0xF013D, 0xF014C, 0xF0156, 0xF01D1, 0xF01D4, 0xF0258,
    0xF0261, 0xF0263, 0xF02A0, 0xF036,  0xF090,  0xF091,  0xF0DB,  0xF120,  0xF126,  0xF12D,  0xF156,
    0xF1F5,  0xF275,  0xF29E,  0xF35A,  0xF36E,  0xF378,  0xF3A8,  0xF4AD,  0xF537,  0xF571,  0xF58E,  0xF5EC,
    0xF616,  0xF62F,  0xF630,  0xF635,  0xF636,  0xF637,  0xF63B,  0xF647,  0xF64E,  0xF66C,  0xF696,
    0xF713,  0xF77E,  0xF7A1,  0xF7FE,  0xF815,  0xF82B,  0xF85A,  0xF889,  0xF8BB,  0xE3C8,
    0xF0300, 0xF0301, 0xF0302, 0xF0303, 0xF0304, 0xF0305, 0xF0306, 0xF0307, 0xF0235, 0xF006E, 0xF0041,
    0xE163,  0xEFBB,  0xF196,  0xF634,  0xF0206, 0xF0207, 0xE185,
};

/// How many pixels of a 24 px rendering carry ink, and whether all of them have the given hue.
struct Ink {
    int pixels = 0;
    bool allInColor = true;
};

Ink inkOf(int codePoint, const QColor& color) {
    const QImage image = AppIcons::pixmap(codePoint, 24, color).toImage();
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0) continue;
            ++ink.pixels;
            if (pixel.alpha() > 200 && (qAbs(pixel.red() - color.red()) > 8 || qAbs(pixel.green() - color.green()) > 8 ||
                                        qAbs(pixel.blue() - color.blue()) > 8))
                ink.allInColor = false;
        }
    return ink;
}

TEST(AppIcons, every_named_code_point_draws_a_glyph_in_the_callers_colour) {
    const QColor accent(0xFF, 0x81, 0x2A);
    for (int codePoint : kNamedCodePoints) {
        const QString hex = QString::number(codePoint, 16).toUpper();
        ASSERT_TRUE(AppIcons::has(codePoint)) << "no glyph for 0x" << hex.toStdString();
        const Ink ink = inkOf(codePoint, accent);
        // A glyph covers a fair part of its box, never all of it.
        EXPECT_GT(ink.pixels, 24) << "0x" << hex.toStdString();
        EXPECT_LT(ink.pixels, 24 * 24) << "0x" << hex.toStdString();
        EXPECT_TRUE(ink.allInColor) << "0x" << hex.toStdString();
    }
    EXPECT_EQ(AppIcons::entries().size(), kNamedCodePoints.size()) << "an entry no page names";
}

TEST(AppIcons, the_uncompressed_font_file_draws_the_glyphs_the_font_database_has) {
    const QRawFont fromFile = iconFontFromFile();
    const QRawFont fromDatabase = iconFontFromDatabase();
    if (!fromFile.isValid() || !fromDatabase.isValid()) GTEST_SKIP() << "the icon font's .ttf is not installed here";
    EXPECT_EQ(fromFile.pixelSize(), fromDatabase.pixelSize());
    EXPECT_NEAR(fromFile.ascent(), fromDatabase.ascent(), 0.01);
    // The same glyph for every code point the icons use, in the same place of the em box.
    const auto outline = [](const QRawFont& font, char32_t codePoint) {
        const QList<quint32> glyphs = font.glyphIndexesForString(QString::fromUcs4(&codePoint, 1));
        return glyphs.isEmpty() ? QRectF() : font.pathForGlyph(glyphs.first()).boundingRect();
    };
    for (const AppIconEntry& entry : AppIcons::entries()) {
        if (entry.fontCodePoint == 0) continue;
        const char32_t codePoint = char32_t(entry.fontCodePoint);
        ASSERT_TRUE(fromFile.supportsCharacter(codePoint)) << entry.name;
        const QRectF a = outline(fromFile, codePoint);
        const QRectF b = outline(fromDatabase, codePoint);
        EXPECT_FALSE(a.isEmpty()) << entry.name;
        for (const auto& [x, y] : {std::pair{a.left(), b.left()}, {a.top(), b.top()}, {a.right(), b.right()}, {a.bottom(), b.bottom()}})
            EXPECT_NEAR(x, y, 0.05) << entry.name;
    }
}

TEST(AppIcons, unknown_code_points_have_no_icon) {
    EXPECT_FALSE(AppIcons::has(0x41));
    EXPECT_TRUE(AppIcons::icon(0x41, Qt::black).isNull());
    EXPECT_EQ(AppIcons::entry(0xF0000), nullptr);
}

TEST(AppIcons, the_icon_follows_the_disabled_mode) {
    const QIcon icon = AppIcons::icon(0xF66C, QColor(0x1A, 0x1A, 0x18));
    const QImage normal = icon.pixmap(24, QIcon::Normal).toImage();
    const QImage disabled = icon.pixmap(24, QIcon::Disabled).toImage();
    int normalMax = 0;
    int disabledMax = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            normalMax = std::max(normalMax, normal.pixelColor(x, y).alpha());
            disabledMax = std::max(disabledMax, disabled.pixelColor(x, y).alpha());
        }
    EXPECT_EQ(normalMax, 255);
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
            auto* glyph = new QLabel;
            glyph->setPixmap(AppIcons::pixmap(entry.codePoint, 24, palette.color(QPalette::WindowText)));
            auto* label = new QLabel(QStringLiteral("%1 %2").arg(QString::number(entry.codePoint, 16).toUpper(),
                                                                 QString::fromLatin1(entry.name)));
            QFont small = label->font();
            small.setPixelSize(10);
            label->setFont(small);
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
