#pragma once

#include "app/core/theme/brightness.h"

#include <QColor>
#include <optional>
#include <span>

namespace ostrel {

/// Channel by channel (alpha included) from `from` (t = 0) to `to` (t = 1): how palettes and the
/// kit's animated colours blend.
QColor lerpColor(const QColor& from, const QColor& to, double t);

/// The colour roles every page draws with, one immutable value per brightness. Widgets read their
/// colours from here (through the current theme, see ThemeContext) and never hard-code one the
/// palette has. Members keep the declaration order of the role list; roles() walks them in it.
struct AppPalette {
    QColor accent;  ///< accent colour: primary buttons, unread badges, presence dots
    QColor accentSoft;  ///< tinted accent fill: tonal buttons, focused input underline, chips
    QColor accentDeep;  ///< deeper accent: menu rows, announcement and failure cards, modal sheet accents
    QColor canvas;  ///< page background
    QColor surface;  ///< cards, panels and tab items
    QColor surfaceTranslucent;  ///< translucent surface behind floating composer controls and sliders
    QColor surfaceMuted;  ///< neutral button fill and image placeholders
    QColor avatarFill;  ///< fill of avatar circles and agent icon frames
    QColor avatarRing;  ///< ring of avatar circles; chat list and tab separators
    QColor skeleton;  ///< loading skeleton blocks
    QColor textPrimary;  ///< primary text
    QColor textSecondary;  ///< secondary text
    QColor textTertiary;  ///< tertiary text and icons
    QColor onAccent;  ///< text and icons on accent and on snack bars
    QColor border;  ///< borders of frames, bubbles and menus
    QColor divider;  ///< dividers and menu outlines
    QColor inputHint;  ///< underline-field hint
    QColor inputFill;  ///< filled input and one-time-code cell
    QColor searchFill;  ///< search and caption field fill
    QColor bubbleOutgoing;  ///< outgoing bubble fill
    QColor bubbleOutgoingBorder;  ///< outgoing bubble border (audio, file and voice bubbles)
    QColor inkPrimaryAlt;  ///< second primary ink (same tones as textPrimary)
    QColor bubbleIncoming;  ///< incoming bubble fill
    QColor chatCanvas;  ///< chat room background behind the wallpaper
    QColor bubbleSelected;  ///< highlight of a message in the timeline
    QColor link;  ///< accent-coloured text in message content
    QColor bubbleIncomingBorder;  ///< incoming bubble border; a chat colour scheme sets it to the `hairline` tone
    QColor bubbleMeta;  ///< time and status text inside bubbles
    QColor overlayFaint;  ///< faint neutral overlay
    QColor overlaySoft;  ///< soft neutral overlay
    QColor inkHover;  ///< hover colour of ink surfaces
    QColor bubbleInner;  ///< inner surface of text bubbles
    QColor encryptedBubble;  ///< fill of an end-to-end encrypted notice bubble
    QColor encryptedAccent;  ///< accent of encrypted bubbles and locked links
    QColor encryptedBorder;  ///< border of encrypted bubbles
    QColor encryptedText;  ///< text of encrypted notices and system notice bubbles
    QColor hairline;  ///< thin border tone inside text bubbles; under a chat colour scheme it also becomes both bubble borders
    QColor frostedOverlay;  ///< frosted overlay tone
    QColor black;  ///< opaque black (image and wallpaper backdrops)
    QColor shadowFaint;  ///< faint shadow and resize-handle lines of the desktop shell
    QColor shadowMedium;  ///< medium shadow tone
    QColor imageScrim;  ///< scrim over images (progress)
    QColor dialogBarrier;  ///< barrier behind dialogs and blocking loaders
    QColor imageScrimStrong;  ///< strong scrim over images (failed state)
    QColor scrimStrongest;  ///< strongest scrim tone
    QColor solidHover;  ///< hover overlay on solid buttons
    QColor solidPressed;  ///< pressed overlay on solid buttons
    QColor solidFocus;  ///< focus overlay on solid buttons
    QColor indigoTint;  ///< indigo tint
    QColor dangerSoft;  ///< soft danger fill: failure cards, invalid badges, callouts
    QColor dangerTint;  ///< danger-tinted button fill
    QColor warningSoft;  ///< soft warning fill: degraded and group-gone banners, plaintext notices
    QColor successSoft;  ///< soft success fill: success results, archive done header
    QColor snackBackground;  ///< snack bar background
    QColor snackText;  ///< snack bar text
    QColor bubbleIncomingAlt;  ///< second incoming-bubble tone; a chat colour scheme sets it to the incoming colour
    QColor roseTint;  ///< rose tint
    QColor roseBorder;  ///< rose border tone
    QColor rose;  ///< rose
    QColor menuIcon;  ///< icons in context menus and action rows
    QColor iconMuted;  ///< muted icons: composer actions, media placeholders
    QColor grip;  ///< reorder grip
    QColor surfaceMutedTranslucent;  ///< translucent muted surface
    QColor selection;  ///< selected segment and option highlight
    QColor statusNeutral;  ///< neutral status colour (encryption off, sibling rows)
    QColor success;  ///< success colour
    QColor info;  ///< informational colour (encryption status)
    QColor warning;  ///< warning colour
    QColor danger;  ///< danger colour: destructive actions and errors
    QColor borderStrong;  ///< strong border tone
    QColor desktopPane;  ///< background of desktop detail panes and lists
    QColor hoverFill;  ///< hover and selected fill of rail items, tabs and rows
    QColor modalBarrier;  ///< barrier behind desktop modal sheets and the settings window
    QColor panelBackground;  ///< background of panels and the settings window
    QColor sidebarBackground;  ///< sidebar background of the settings window
    QColor sidebarItemSelected;  ///< selected sidebar item
    QColor card;  ///< panel cards, popup buttons, file chips
    QColor sideRail;  ///< side rail background
    QColor chip;  ///< version chip
    QColor accentTranslucent;  ///< translucent accent
    QColor codeBlock;  ///< code block background in Markdown
    QColor macDot;  ///< window back dot, idle
    QColor macDotHover;  ///< window back dot, hover
    QColor brandMark;  ///< near-black in light, accent in dark

    /// The roles a chat colour scheme may replace; an unset field keeps the palette's own colour.
    struct Changes {
        std::optional<QColor> bubbleOutgoing;
        std::optional<QColor> bubbleOutgoingBorder;
        std::optional<QColor> bubbleIncoming;
        std::optional<QColor> chatCanvas;
        std::optional<QColor> bubbleSelected;
        std::optional<QColor> link;
        std::optional<QColor> bubbleIncomingBorder;
        std::optional<QColor> bubbleMeta;
        std::optional<QColor> bubbleIncomingAlt;
    };

    /// One role: its name and where it lives in the struct.
    struct Role {
        const char* name;
        QColor AppPalette::*member;
    };

    /// All 84 roles in declaration order.
    static std::span<const Role> roles();

    static const AppPalette& light();
    static const AppPalette& dark();
    static const AppPalette& of(Brightness brightness);

    [[nodiscard]] AppPalette copyWith(const Changes& changes) const;

    /// Every role interpolated channel by channel (alpha included) from this palette (t = 0) to
    /// `other` (t = 1). Without another palette the result is this palette unchanged, so a theme
    /// animation towards a theme that has none keeps the current colours.
    [[nodiscard]] AppPalette lerp(const AppPalette* other, double t) const;

    bool operator==(const AppPalette&) const = default;
};

}  // namespace ostrel
