/*
 * Finds a file type's tint by searching a constant table and takes its light or dark value; the
 * tile colours choose by brightness alone.
 */
#include "app/core/theme/file_type_colors.h"

#include <array>

namespace ostrel {

namespace {

struct SlugTint {
    const char* slug;
    QRgb light;
    QRgb dark;
};

constexpr SlugTint kFallback{"file", 0x9C968B, 0xAEA89C};

// The size must match the rows: one row too many fails to compile, one too few leaves a zeroed
// entry with a null slug.
constexpr std::array<SlugTint, 10> kTints{{
    {"pdf", 0xC4534E, 0xE0766F},
    {"md", 0xE07A35, 0xF0954F},
    {"doc", 0x6E7F92, 0x8FA0B5},
    {"sheet", 0x6F8E5D, 0x93B37C},
    {"slides", 0xC29249, 0xD9AC62},
    {"code", 0x6E7F92, 0x8FA0B5},
    {"archive", 0xC29249, 0xD9AC62},
    {"audio", 0x8D877D, 0xA49D8F},
    {"video", 0x9C87A8, 0xB4A0C0},
    kFallback,
}};

}  // namespace

QColor FileTypeColors::forSlug(const QString& slug, Brightness brightness) {
    // Unknown and empty slugs keep this tint, and so does "PDF", since the comparison is
    // case-sensitive.
    const SlugTint* tint = &kFallback;
    for (const SlugTint& candidate : kTints) {
        if (slug == QLatin1String(candidate.slug)) {
            tint = &candidate;
            break;
        }
    }
    return QColor::fromRgb(brightness == Brightness::dark ? tint->dark : tint->light);
}

QColor FileTypeColors::tileFill(Brightness brightness) {
    return QColor::fromRgb(brightness == Brightness::dark ? 0x3A362F : 0xFFFFFF);
}

QColor FileTypeColors::tileBorder(Brightness brightness) {
    return QColor::fromRgb(brightness == Brightness::dark ? 0x4A453C : 0xE4E0D8);
}

}  // namespace ostrel
