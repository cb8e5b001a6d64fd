/*
 * Holds the two built-in colour palettes and derives others from them, by replacing some chat
 * roles or by blending two palettes. The built-in values are constructed once and shared by
 * reference, while copyWith and lerp return new values and leave their inputs alone. Blending
 * walks kRoles, a table that pairs a role's name with a pointer to its member, and sends the
 * listed members through lerpColor and lerpChannel. A new role therefore needs the struct member,
 * a table entry and a value in both built-in palettes.
 */
#include "app/core/theme/app_palette.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ostrel {

namespace {

// QColor::fromRgb ignores the alpha byte of a QRgb and makes the colour opaque, so six-digit
// literals such as 0xFF812A work without a leading FF.
QColor rgb(QRgb value) { return QColor::fromRgb(value); }
// The alpha is set after the conversion because fromRgb has just forced it to 255. It runs from 0
// to 255 and is not a percentage: 217 is about 85 % opaque, 64 about 25 %.
QColor rgba(QRgb value, int alpha) {
    QColor color = QColor::fromRgb(value);
    color.setAlpha(alpha);
    return color;
}

// Pointers to members let lerp reach the roles in a loop instead of naming them one by one. The
// size is written by hand: an entry too many fails to compile, but one too few leaves a last entry
// with a null name and a null member pointer, which lerp would then use. A struct member left out
// of the table would keep its starting colour through a whole blend. Callers of roles() see this
// order, so a new entry goes at the same place as its member in the struct.
const std::array<AppPalette::Role, 84> kRoles{{
    {"accent", &AppPalette::accent},
    {"accentSoft", &AppPalette::accentSoft},
    {"accentDeep", &AppPalette::accentDeep},
    {"canvas", &AppPalette::canvas},
    {"surface", &AppPalette::surface},
    {"surfaceTranslucent", &AppPalette::surfaceTranslucent},
    {"surfaceMuted", &AppPalette::surfaceMuted},
    {"avatarFill", &AppPalette::avatarFill},
    {"avatarRing", &AppPalette::avatarRing},
    {"skeleton", &AppPalette::skeleton},
    {"textPrimary", &AppPalette::textPrimary},
    {"textSecondary", &AppPalette::textSecondary},
    {"textTertiary", &AppPalette::textTertiary},
    {"onAccent", &AppPalette::onAccent},
    {"border", &AppPalette::border},
    {"divider", &AppPalette::divider},
    {"inputHint", &AppPalette::inputHint},
    {"inputFill", &AppPalette::inputFill},
    {"searchFill", &AppPalette::searchFill},
    {"bubbleOutgoing", &AppPalette::bubbleOutgoing},
    {"bubbleOutgoingBorder", &AppPalette::bubbleOutgoingBorder},
    {"inkPrimaryAlt", &AppPalette::inkPrimaryAlt},
    {"bubbleIncoming", &AppPalette::bubbleIncoming},
    {"chatCanvas", &AppPalette::chatCanvas},
    {"bubbleSelected", &AppPalette::bubbleSelected},
    {"link", &AppPalette::link},
    {"bubbleIncomingBorder", &AppPalette::bubbleIncomingBorder},
    {"bubbleMeta", &AppPalette::bubbleMeta},
    {"overlayFaint", &AppPalette::overlayFaint},
    {"overlaySoft", &AppPalette::overlaySoft},
    {"inkHover", &AppPalette::inkHover},
    {"bubbleInner", &AppPalette::bubbleInner},
    {"encryptedBubble", &AppPalette::encryptedBubble},
    {"encryptedAccent", &AppPalette::encryptedAccent},
    {"encryptedBorder", &AppPalette::encryptedBorder},
    {"encryptedText", &AppPalette::encryptedText},
    {"hairline", &AppPalette::hairline},
    {"frostedOverlay", &AppPalette::frostedOverlay},
    {"black", &AppPalette::black},
    {"shadowFaint", &AppPalette::shadowFaint},
    {"shadowMedium", &AppPalette::shadowMedium},
    {"imageScrim", &AppPalette::imageScrim},
    {"dialogBarrier", &AppPalette::dialogBarrier},
    {"imageScrimStrong", &AppPalette::imageScrimStrong},
    {"scrimStrongest", &AppPalette::scrimStrongest},
    {"solidHover", &AppPalette::solidHover},
    {"solidPressed", &AppPalette::solidPressed},
    {"solidFocus", &AppPalette::solidFocus},
    {"indigoTint", &AppPalette::indigoTint},
    {"dangerSoft", &AppPalette::dangerSoft},
    {"dangerTint", &AppPalette::dangerTint},
    {"warningSoft", &AppPalette::warningSoft},
    {"successSoft", &AppPalette::successSoft},
    {"snackBackground", &AppPalette::snackBackground},
    {"snackText", &AppPalette::snackText},
    {"bubbleIncomingAlt", &AppPalette::bubbleIncomingAlt},
    {"roseTint", &AppPalette::roseTint},
    {"roseBorder", &AppPalette::roseBorder},
    {"rose", &AppPalette::rose},
    {"menuIcon", &AppPalette::menuIcon},
    {"iconMuted", &AppPalette::iconMuted},
    {"grip", &AppPalette::grip},
    {"surfaceMutedTranslucent", &AppPalette::surfaceMutedTranslucent},
    {"selection", &AppPalette::selection},
    {"statusNeutral", &AppPalette::statusNeutral},
    {"success", &AppPalette::success},
    {"info", &AppPalette::info},
    {"warning", &AppPalette::warning},
    {"danger", &AppPalette::danger},
    {"borderStrong", &AppPalette::borderStrong},
    {"desktopPane", &AppPalette::desktopPane},
    {"hoverFill", &AppPalette::hoverFill},
    {"modalBarrier", &AppPalette::modalBarrier},
    {"panelBackground", &AppPalette::panelBackground},
    {"sidebarBackground", &AppPalette::sidebarBackground},
    {"sidebarItemSelected", &AppPalette::sidebarItemSelected},
    {"card", &AppPalette::card},
    {"sideRail", &AppPalette::sideRail},
    {"chip", &AppPalette::chip},
    {"accentTranslucent", &AppPalette::accentTranslucent},
    {"codeBlock", &AppPalette::codeBlock},
    {"macDot", &AppPalette::macDot},
    {"macDotHover", &AppPalette::macDotHover},
    {"brandMark", &AppPalette::brandMark},
}};

// Works in double and rounds to the nearest integer, halves away from zero, so a blend does not
// drift darker as truncation would make it: 250 to 31 at t = 0.5 is 140.5 and gives 141. The clamp
// matters when t leaves the range 0 to 1, as an overshooting animation curve can make it: 200 to
// 250 at t = 1.2 is 260 and is held at 255, since QColor accepts only 0 to 255.
int lerpChannel(int from, int to, double t) {
    return std::clamp(static_cast<int>(std::lround(from + (to - from) * t)), 0, 255);
}

}  // namespace

// Colour and alpha are blended independently, without weighting the colour by its alpha. Halfway
// from the light hairline (black, alpha 20) to the dark one (white, alpha 26) the result is grey
// 128 with alpha 23. The channels are read as 8-bit values, so the result is an RGB colour of
// 8-bit precision.
QColor lerpColor(const QColor& from, const QColor& to, double t) {
    return QColor(lerpChannel(from.red(), to.red(), t), lerpChannel(from.green(), to.green(), t),
                  lerpChannel(from.blue(), to.blue(), t), lerpChannel(from.alpha(), to.alpha(), t));
}

// The span only points at the static table: it copies nothing and stays valid as long as the
// program runs.
std::span<const AppPalette::Role> AppPalette::roles() { return kRoles; }

// The palette is built on the first call, and C++ makes that initialization safe when several
// threads arrive together. Later calls return a reference to the same object, so callers may keep
// it; it is const, and a variation has to start from a copy, as copyWith does.
const AppPalette& AppPalette::light() {
    // Designated initializers must follow the declaration order of the struct, or the code does
    // not compile. Leaving a role out does compile, though: the member is then a
    // default-constructed, invalid QColor. Check additions here and in dark() against the struct.
    static const AppPalette palette{
        .accent = rgb(0xFF812A),
        .accentSoft = rgb(0xFFF3EA),
        .accentDeep = rgb(0xD96A1C),
        .canvas = rgb(0xFAFAF8),
        .surface = rgb(0xFFFFFF),
        .surfaceTranslucent = rgba(0xFFFFFF, 217),
        .surfaceMuted = rgb(0xF5F3EE),
        .avatarFill = rgb(0xFCFAF5),
        .avatarRing = rgba(0xD6CEC1, 230),
        .skeleton = rgb(0xF0EDE7),
        .textPrimary = rgb(0x1A1A18),
        .textSecondary = rgb(0x5A5A55),
        .textTertiary = rgb(0x9A9A94),
        .onAccent = rgb(0xFFFFFF),
        .border = rgb(0xE8E6E0),
        .divider = rgb(0xE8E6E0),
        .inputHint = rgb(0x9A9A94),
        .inputFill = rgb(0xFFFFFF),
        .searchFill = rgb(0xFFFFFF),
        .bubbleOutgoing = rgb(0xF4ECE2),
        .bubbleOutgoingBorder = rgb(0xE2D8CA),
        .inkPrimaryAlt = rgb(0x1A1A18),
        .bubbleIncoming = rgb(0xFFFFFF),
        .chatCanvas = rgb(0xFAFAF8),
        .bubbleSelected = rgb(0xF0EDE7),
        .link = rgb(0xFF812A),
        .bubbleIncomingBorder = rgb(0xE8E6E0),
        .bubbleMeta = rgb(0x9A9A94),
        .overlayFaint = rgba(0x000000, 15),
        .overlaySoft = rgba(0x000000, 28),
        .inkHover = rgba(0x000000, 15),
        .bubbleInner = rgb(0xFFFFFF),
        .encryptedBubble = rgb(0xEDE3F5),
        .encryptedAccent = rgb(0x8E7BC8),
        .encryptedBorder = rgb(0xB4A0DE),
        .encryptedText = rgb(0x6A4DBA),
        .hairline = rgba(0x000000, 20),
        .frostedOverlay = rgba(0xFFFFFF, 140),
        .black = rgb(0x000000),
        .shadowFaint = rgba(0x000000, 20),
        .shadowMedium = rgba(0x000000, 41),
        .imageScrim = rgba(0x000000, 64),
        .dialogBarrier = rgba(0x000000, 89),
        .imageScrimStrong = rgba(0x000000, 102),
        .scrimStrongest = rgba(0x000000, 153),
        .solidHover = rgba(0xFFFFFF, 20),
        .solidPressed = rgba(0xFFFFFF, 26),
        .solidFocus = rgba(0xFFFFFF, 31),
        .indigoTint = rgb(0xF0F0FF),
        .dangerSoft = rgb(0xFFEFEF),
        .dangerTint = rgb(0xFFEFEF),
        .warningSoft = rgb(0xF8EFDB),
        .successSoft = rgb(0xEAEFE8),
        .snackBackground = rgb(0x26211B),
        .snackText = rgb(0xFFFFFF),
        .bubbleIncomingAlt = rgb(0xFFFFFF),
        .roseTint = rgb(0xF8EFEC),
        .roseBorder = rgb(0xD3B0A8),
        .rose = rgb(0x9D5D51),
        .menuIcon = rgb(0x5A5A55),
        .iconMuted = rgb(0x8A8A84),
        .grip = rgb(0xC9C7C1),
        .surfaceMutedTranslucent = rgba(0xF5F3EE, 128),
        .selection = rgb(0xFF812A),
        .statusNeutral = rgb(0x7A7770),
        .success = rgb(0x6B8E5A),
        .info = rgb(0x6B7B8E),
        .warning = rgb(0xC9963B),
        .danger = rgb(0xD9433E),
        .borderStrong = rgb(0xD6D2CC),
        .desktopPane = rgb(0xF2F2F2),
        .hoverFill = rgb(0xF0F0F0),
        .modalBarrier = rgba(0x000000, 115),
        .panelBackground = rgb(0xFFFFFF),
        .sidebarBackground = rgb(0xF2F2F2),
        .sidebarItemSelected = rgb(0xFFFFFF),
        .card = rgb(0xFFFFFF),
        .sideRail = rgba(0xFFFFFF, 153),
        .chip = rgb(0xE0E0E0),
        .accentTranslucent = rgba(0xFF812A, 64),
        .codeBlock = rgba(0xF0F0F0, 128),
        .macDot = rgb(0xC2C2C2),
        .macDotHover = rgb(0xA8A8A8),
        .brandMark = rgb(0x1A1A18),
    };
    return palette;
}

// Built once and shared in the same way as light(). Roles that tint what lies beneath them change
// direction here: overlayFaint, overlaySoft, inkHover and hairline are translucent black in the
// light palette and translucent white in this one, because black would hardly show on dark
// surfaces. Shadows stay black in both, while the barriers get denser: modalBarrier goes from
// alpha 115 to 204, that is from about 45 % to 80 %.
const AppPalette& AppPalette::dark() {
    static const AppPalette palette{
        .accent = rgb(0xFF812A),
        .accentSoft = rgb(0x4A2E18),
        .accentDeep = rgb(0xD96A1C),
        .canvas = rgb(0x1F1D1A),
        .surface = rgb(0x28251F),
        .surfaceTranslucent = rgba(0x28251F, 200),
        .surfaceMuted = rgb(0x2F2C25),
        .avatarFill = rgb(0x383530),
        .avatarRing = rgb(0x55504A),
        .skeleton = rgb(0x2A2722),
        .textPrimary = rgb(0xF4EFE7),
        .textSecondary = rgb(0xB3ADA2),
        .textTertiary = rgb(0x7A7770),
        .onAccent = rgb(0xFFFFFF),
        .border = rgb(0x3A3630),
        .divider = rgb(0x3A3630),
        .inputHint = rgb(0x7A7770),
        .inputFill = rgb(0x383530),
        .searchFill = rgb(0x3B372F),
        .bubbleOutgoing = rgb(0x3D342A),
        .bubbleOutgoingBorder = rgb(0x4A3F32),
        .inkPrimaryAlt = rgb(0xF4EFE7),
        .bubbleIncoming = rgb(0x28251F),
        .chatCanvas = rgb(0x1F1D1A),
        .bubbleSelected = rgb(0x2A2722),
        .link = rgb(0xFF812A),
        .bubbleIncomingBorder = rgb(0x3A3630),
        .bubbleMeta = rgb(0x7A7770),
        .overlayFaint = rgba(0xFFFFFF, 15),
        .overlaySoft = rgba(0xFFFFFF, 28),
        .inkHover = rgba(0xFFFFFF, 15),
        .bubbleInner = rgb(0x28251F),
        .encryptedBubble = rgb(0x3A2D52),
        .encryptedAccent = rgb(0x8E7BC8),
        .encryptedBorder = rgb(0x9078C8),
        .encryptedText = rgb(0xC9B4F4),
        .hairline = rgba(0xFFFFFF, 26),
        .frostedOverlay = rgba(0x141210, 115),
        .black = rgb(0x000000),
        .shadowFaint = rgba(0x000000, 20),
        .shadowMedium = rgba(0x000000, 41),
        .imageScrim = rgba(0x000000, 64),
        .dialogBarrier = rgba(0x000000, 140),
        .imageScrimStrong = rgba(0x000000, 102),
        .scrimStrongest = rgba(0x000000, 153),
        .solidHover = rgba(0xFFFFFF, 20),
        .solidPressed = rgba(0xFFFFFF, 26),
        .solidFocus = rgba(0xFFFFFF, 31),
        .indigoTint = rgb(0x1E1E3A),
        .dangerSoft = rgb(0x3A1A1A),
        .dangerTint = rgb(0x3A1A1A),
        .warningSoft = rgb(0x332B18),
        .successSoft = rgb(0x1E331A),
        .snackBackground = rgb(0xEBE5DA),
        .snackText = rgb(0x26211B),
        .bubbleIncomingAlt = rgb(0x28251F),
        .roseTint = rgb(0x3A2E2A),
        .roseBorder = rgb(0x5A453E),
        .rose = rgb(0xBD7F73),
        .menuIcon = rgb(0xB3ADA2),
        .iconMuted = rgb(0x88857D),
        .grip = rgb(0x4A4740),
        .surfaceMutedTranslucent = rgba(0x2F2C25, 128),
        .selection = rgb(0xFF812A),
        .statusNeutral = rgb(0x94908A),
        .success = rgb(0x8CAB7D),
        .info = rgb(0x8B9CAE),
        .warning = rgb(0xD4A852),
        .danger = rgb(0xD96A5A),
        .borderStrong = rgb(0x4A453E),
        .desktopPane = rgb(0x1A1815),
        .hoverFill = rgb(0x322E27),
        .modalBarrier = rgba(0x000000, 204),
        .panelBackground = rgb(0x28251F),
        .sidebarBackground = rgb(0x28251F),
        .sidebarItemSelected = rgb(0x322E27),
        .card = rgb(0x2F2C25),
        .sideRail = rgba(0xFFFFFF, 31),
        .chip = rgb(0x3A3630),
        .accentTranslucent = rgba(0xFF812A, 64),
        .codeBlock = rgba(0x322E27, 128),
        .macDot = rgb(0x57534B),
        .macDotHover = rgb(0x6B665C),
        .brandMark = rgb(0xFF812A),
    };
    return palette;
}

// Only Brightness::dark selects the dark palette; any other value falls back to the light one. The
// reference is to the shared static object, so no palette is copied here.
const AppPalette& AppPalette::of(Brightness brightness) {
    return brightness == Brightness::dark ? dark() : light();
}

// Starts from a full copy, so roles outside Changes carry over as they are, hairline among them,
// and the palette it is called on is not modified. With no field set the result equals this
// palette.
AppPalette AppPalette::copyWith(const Changes& changes) const {
    AppPalette result = *this;
    // The test is whether the optional holds a value, not whether the colour is valid: an optional
    // that holds an invalid QColor still overwrites the role.
    auto apply = [](QColor& role, const std::optional<QColor>& change) {
        if (change) role = *change;
    };
    // One line is needed per field of Changes. A field added there without a line here would be
    // accepted from callers and silently ignored.
    apply(result.bubbleOutgoing, changes.bubbleOutgoing);
    apply(result.bubbleOutgoingBorder, changes.bubbleOutgoingBorder);
    apply(result.bubbleIncoming, changes.bubbleIncoming);
    apply(result.chatCanvas, changes.chatCanvas);
    apply(result.bubbleSelected, changes.bubbleSelected);
    apply(result.link, changes.link);
    apply(result.bubbleIncomingBorder, changes.bubbleIncomingBorder);
    apply(result.bubbleMeta, changes.bubbleMeta);
    apply(result.bubbleIncomingAlt, changes.bubbleIncomingAlt);
    return result;
}

AppPalette AppPalette::lerp(const AppPalette* other, double t) const {
    // This has to come before the loop, which dereferences `other` for each role. The value of t
    // plays no part in this case.
    if (!other) return *this;
    AppPalette result = *this;
    for (const Role& role : kRoles) {
        // Both inputs are read from the original palettes and only `result` is written, so no role
        // depends on one blended earlier, and passing this same palette as `other` works too.
        result.*role.member = lerpColor(this->*role.member, other->*role.member, t);
    }
    return result;
}

}  // namespace ostrel
