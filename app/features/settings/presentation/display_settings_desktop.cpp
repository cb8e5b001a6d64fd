/*
 * Builds four desktop settings pages: appearance, chat colours, notifications and language. A
 * page's render() reads provider state, builds a complete new widget tree from it and passes the
 * tree to replaceBody, which swaps it for the previous one. Taps travel the other way: a row, chip
 * or dot runs a callback that writes to a notifier, and the state watched in render() decides what
 * is drawn next. The two notification switches differ, since they live in members backed by
 * Preferences and their setters ask for the new render themselves. The chat colour page also has
 * small painted widgets, which receive their role or swatch colours ready-made and report taps
 * through a std::function.
 */
#include "app/features/settings/presentation/display_settings_desktop.h"

#include "app/core/providers/device_prefs_providers.h"
#include "app/core/providers/inbound_service_providers.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/chat_color_scheme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/wrap_layout.h"
#include "app/features/settings/logic/locale_report.h"
#include "app/features/settings/presentation/settings_labels.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/nested_navigator.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Swaps the page's content for `next`. The old body is deleted through the event loop, not at
// once, because a render can start inside a callback of one of its own rows, as in setDesktop(),
// and that row must survive until the callback returns. The page must already have a layout, which
// bareColumn installs.
void replaceBody(QWidget* page, QPointer<QWidget>& body, QWidget* next) {
    if (body) {
        // Until the deferred deletion runs, the old body is still in the layout. A hidden widget
        // takes no room there, so the two bodies are never laid out one above the other.
        body->hide();
        body->deleteLater();
    }
    body = next;
    // Adding it to the layout makes `page` the parent, and so the owner, of the new body.
    page->layout()->addWidget(next);
}

// Constructing the layout with `page` also installs it, so page->layout() is valid afterwards.
// Each page constructor calls this, ahead of the first replaceBody.
QVBoxLayout* bareColumn(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// Puts a separator between neighbours, with none before the first or after the last: three rows
// become five widgets, one row stays alone and an empty list stays empty. The separators are
// created without a parent, so the result has to go to a container that adopts them.
QList<QWidget*> separated(const QList<QWidget*>& rows) {
    QList<QWidget*> out;
    for (QWidget* row : rows) {
        if (!out.isEmpty()) out.append(new OptionRowSeparator);
        out.append(row);
    }
    return out;
}

/// The colour `role` takes in `brightness` once `swatch` is applied to `seeds`.
QColor swatchColour(const ChatSchemeSeeds& seeds, ChatSchemeRole role, const ChatSchemeSwatch& swatch,
                    Brightness brightness) {
    // Goes through the same chatSchemeApplySwatch step as a real choice, so the dot previews the
    // derived colour that a tap would lead to and not the swatch's raw hue and chroma.
    const ChatColorScheme scheme =
        ChatColorScheme::derive(ChatColorScheme::customId, chatSchemeApplySwatch(seeds, role, swatch));
    const ChatSchemeRoles* roles = scheme.rolesFor(brightness);
    // Without roles for this brightness the result is an invalid QColor, so a caller cannot count
    // on a drawable colour.
    if (!roles) return {};
    switch (role) {
    case ChatSchemeRole::canvas: return roles->canvas;
    case ChatSchemeRole::incoming: return roles->incoming;
    case ChatSchemeRole::outgoing: return roles->outgoing;
    }
    return {};
}

/// The canvas and bubble colours of `scheme` in the current brightness, the palette's without one.
ChatSchemeRoles displayedRoles(const ChatColorScheme& scheme) {
    const ThemeContext& theme = ThemeContext::instance();
    if (const ChatSchemeRoles* roles = scheme.rolesFor(theme.brightness())) return *roles;
    const AppPalette palette = theme.palette();
    // Only the three colours that the preview and the chips paint are filled in.
    ChatSchemeRoles roles;
    roles.canvas = palette.canvas;
    roles.incoming = palette.bubbleIncoming;
    roles.outgoing = palette.bubbleOutgoing;
    return roles;
}

/// A sample of the chat surface: the canvas with one bubble each way.
class SchemePreview final : public QWidget {
    // Lower bound of the height; layoutAt() returns more when wrapped samples need it.
    static constexpr int kMinHeight = 140;

public:
    // The role colours are a snapshot taken here, while the border, text colour and font are
    // looked up at each paint. A different scheme therefore needs a new preview, which the page's
    // render() creates.
    SchemePreview(ChatSchemeRoles roles, QString incoming, QString outgoing)
        : m_roles(std::move(roles)), m_incoming(std::move(incoming)), m_outgoing(std::move(outgoing)) {
        setObjectName(QStringLiteral("chatColorSchemePreview"));
        setFixedHeight(kMinHeight);
        repaintOnThemeChange(this);
    }

    /// Where each sample bubble goes at `width`, and the height that holds both.
    struct Layout {
        QRect incoming;
        QRect outgoing;
        int height = kMinHeight;
    };
    // Computes both bubbles from the width alone, so resizeEvent and paintEvent agree on the
    // geometry. For two samples of 100 by 20 at width 400, each bubble is 128 by 38. The incoming
    // one sits at x 16, y 22 and the outgoing one at x 256, y 76. They need 136 in height, so the
    // minimum of 140 applies.
    Layout layoutAt(int width) const {
        // Must be the font that paintEvent sets, or the measured boxes would not fit the drawn
        // text.
        const QFontMetrics metrics(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        // A sample longer than a line wraps inside its bubble instead of being cut.
        const auto box = [&](const QString& text, bool own, int top) {
            // 28 is the bubble's left and right padding of 14 each, and 48 is the room kept free
            // beside the widest bubble: 16 on its own side and 32 on the other. The floor of 1
            // keeps the wrapping width positive in a very narrow widget.
            const int textRoom = std::max(1, width - 48 - 28);
            // The height of 10000 is just a generous limit, so that the width alone decides where
            // lines wrap.
            const QRect words = metrics.boundingRect(QRect(0, 0, textRoom, 10000), Qt::TextWordWrap, text);
            // A word that cannot be broken may measure wider than the room given, so the width is
            // capped to keep the bubble inside the widget.
            const int w = std::min(words.width(), textRoom) + 28;
            return QRect(own ? width - 16 - w : 16, top, w, words.height() + 18);
        };
        Layout layout;
        layout.incoming = box(m_incoming, false, 22);
        // QRect::bottom() is top plus height minus one, so the added 1 gives the true lower edge;
        // 16 is the gap between the bubbles.
        layout.outgoing = box(m_outgoing, true, layout.incoming.bottom() + 1 + 16);
        layout.height = std::max(kMinHeight, layout.outgoing.bottom() + 1 + 22);
        return layout;
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int needed = layoutAt(width()).height;
        // Setting the height causes another resize event. The needed height depends only on the
        // width, which has not changed, so the comparison holds the second time and the recursion
        // ends.
        if (needed != height()) setFixedHeight(needed);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ThemeContext& theme = ThemeContext::instance();
        const AppPalette palette = theme.palette();
        QPainterPath frame;
        // The half-pixel inset centres the one-pixel border on whole pixels, which keeps it sharp
        // under antialiasing and inside the widget.
        frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(frame, m_roles.canvas);
        painter.setPen(palette.border);
        painter.drawPath(frame);
        painter.setFont(theme.font(AppTextStyles::bodyMedium()));
        const Layout layout = layoutAt(width());
        const auto bubble = [&](const QString& text, const QColor& fill, const QRect& box) {
            QPainterPath path;
            path.addRoundedRect(box, 14, 14);
            painter.fillPath(path, fill);
            painter.setPen(palette.textPrimary);
            // Takes off the padding that layoutAt() added, 14 at each side and 9 above and below,
            // so the text wraps at the width it was measured with. The two sets of numbers have to
            // change together.
            painter.drawText(box.adjusted(14, 9, -14, -9), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text);
        };
        bubble(m_incoming, m_roles.incoming, layout.incoming);
        bubble(m_outgoing, m_roles.outgoing, layout.outgoing);
    }

private:
    ChatSchemeRoles m_roles;
    QString m_incoming;
    QString m_outgoing;
};

/// A preset chip: two small bubbles in the preset's colours, its label and a check when current.
class SchemeChip final : public QWidget {
public:
    // Empty `roles` means the chip has no colours of its own and paints those of the default
    // scheme. The chip never changes its own selection; a tap only runs `onTap`, and the next
    // render builds chips with the new state.
    SchemeChip(QString label, std::optional<ChatSchemeRoles> roles, bool selected, std::function<void()> onTap)
        : m_label(std::move(label)), m_roles(std::move(roles)), m_selected(selected), m_onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(104, 84);
        setAccessibleName(m_label);
        repaintOnThemeChange(this);
    }
    bool selected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ThemeContext& theme = ThemeContext::instance();
        const AppPalette palette = theme.palette();
        // Resolved at paint time, so a chip without roles follows the brightness in force when it
        // is repainted.
        const ChatSchemeRoles roles = m_roles ? *m_roles : displayedRoles(ChatColorScheme::defaultScheme());
        QPainterPath card;
        // The selected border is 2 wide and reaches 1 to each side of the path, so an inset of 1
        // keeps it from being clipped.
        card.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
        painter.fillPath(card, roles.canvas);
        painter.setPen(QPen(m_selected ? palette.accent : palette.border, m_selected ? 2 : 1));
        painter.drawPath(card);
        painter.setPen(Qt::NoPen);
        painter.setBrush(roles.incoming);
        painter.drawRoundedRect(QRectF(10, 12, 46, 14), 7, 7);
        painter.setBrush(roles.outgoing);
        // Mirrors the incoming bubble: at the fixed width of 104 it runs from x 48 to 94, leaving
        // the same margin of 10 at the right.
        painter.drawRoundedRect(QRectF(width() - 56, 32, 46, 14), 7, 7);
        painter.setPen(palette.textPrimary);
        painter.setFont(theme.font(AppTextStyles::bodySmall()));
        // The check mark is part of the string before eliding, so a long label loses its end and
        // not the mark.
        const QString text = (m_selected ? QStringLiteral("\u2713 ") : QString()) + m_label;
        painter.drawText(QRect(4, 54, width() - 8, 24), Qt::AlignCenter,
                         QFontMetrics(painter.font()).elidedText(text, Qt::ElideRight, width() - 8));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A tap counts on release and only inside the chip, so pressing and then dragging off
        // cancels it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    }

private:
    QString m_label;
    std::optional<ChatSchemeRoles> m_roles;
    bool m_selected;
    std::function<void()> m_onTap;
};

/// A swatch of a custom role: a dot in the role's colour, ringed when it is the current one.
class SwatchDot final : public QWidget {
public:
    // `current` is fixed for the life of the dot, as the selection is for a chip; choosing another
    // swatch shows up through newly built dots.
    SwatchDot(QColor colour, bool current, std::function<void()> onTap)
        : m_colour(std::move(colour)), m_current(current), m_onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(30, 30);
        repaintOnThemeChange(this);
    }
    bool current() const { return m_current; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        // The ring covers the outer 2 pixels and the dot starts 5 pixels in, so a strip of
        // background separates them. The brush is cleared so that the ring stays hollow.
        if (m_current) {
            painter.setPen(QPen(palette.accent, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        painter.setPen(QPen(palette.border, 1));
        painter.setBrush(m_colour);
        painter.drawEllipse(QRectF(rect()).adjusted(5, 5, -5, -5));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Same rule as for the chips: left button, released inside the dot.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    }

private:
    QColor m_colour;
    bool m_current;
    std::function<void()> m_onTap;
};

// Maps a preset id to its translated name. An id without a branch here falls through to the custom
// label, so a new entry in chatSchemePresets() needs its own branch to be told apart from the
// custom chip.
QString presetLabel(const QString& id) {
    const AppLocalizations& l10n = activeAppLocalizations();
    if (id == QStringLiteral("default")) return l10n.chatColorSchemePresetWarmBeige();
    if (id == QStringLiteral("oat")) return l10n.chatColorSchemePresetOat();
    if (id == QStringLiteral("terracotta")) return l10n.chatColorSchemePresetTerracotta();
    if (id == QStringLiteral("bamboo")) return l10n.chatColorSchemePresetBamboo();
    if (id == QStringLiteral("azure")) return l10n.chatColorSchemePresetAzure();
    if (id == QStringLiteral("lotus")) return l10n.chatColorSchemePresetLotus();
    if (id == QStringLiteral("ink")) return l10n.chatColorSchemePresetInk();
    return l10n.chatColorSchemeCustom();
}

// The switch has no default, which lets the compiler warn when a tone is added without a label. A
// value outside the enumerators gives an empty string.
QString toneLabel(NotificationTone tone) {
    const AppLocalizations& l10n = activeAppLocalizations();
    switch (tone) {
    case NotificationTone::knock: return l10n.notifToneKnock();
    case NotificationTone::woodChime: return l10n.notifToneWoodChime();
    case NotificationTone::glass: return l10n.notifToneGlass();
    case NotificationTone::echo: return l10n.notifToneEcho();
    case NotificationTone::warmBell: return l10n.notifToneWarmBell();
    case NotificationTone::system: return l10n.notifToneSystem();
    }
    return {};
}

}  // namespace

// The fallback wherever the current scheme offers no seeds to continue from. choose() and
// applySwatch() share it, so both routes start a custom scheme from the same colours.
ChatSchemeSeeds defaultCustomChatSeeds() {
    return ChatSchemeSeeds{.step = 0,
                           .canvasHue = 70,
                           .canvasChroma = 3,
                           .incomingHue = 70,
                           .incomingChroma = 0,
                           .outgoingHue = 70,
                           .outgoingChroma = 20};
}

// ---- appearance ----

AppearanceSettingsDesktop::AppearanceSettingsDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("appearanceSettingsDesktop"));
    // The content comes later from render(); only the layout that replaceBody relies on has to
    // exist by now.
    bareColumn(this);
}

// The theme mode and both avatar switches are watched, so the rows are rebuilt from provider state
// and hold no setting themselves. Their callbacks only write to the notifiers.
void AppearanceSettingsDesktop::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    Scheduler& scheduler = **container().read(schedulerProvider);
    const ThemeMode mode = watch(themeModeProvider).state();
    const bool hideDirect = watch(hideDirectAvatarsProvider).state();
    const bool minimal = watch(minimalAvatarProvider).state();
    // The row callbacks capture this pointer and not the page, so they depend only on the
    // container outliving the rows.
    ProviderContainer* owner = &container();

    QList<QWidget*> themeRows;
    const std::pair<ThemeMode, QString> modes[] = {{ThemeMode::system, l10n.settingsLanguageFollowSystem()},
                                                   {ThemeMode::light, l10n.settingsAppearanceLight()},
                                                   {ThemeMode::dark, l10n.settingsAppearanceDark()}};
    for (const auto& [modeValue, label] : modes) {
        // Copied into a plain local because the binding refers to an array that ends with
        // render(), while the callback runs long after.
        const ThemeMode value = modeValue;
        auto* row = new SelectableOptionRow(scheduler, label, QString(), value == mode, [owner, value] {
            owner->read(themeModeProvider).setMode(value);
        });
        row->setObjectName(QStringLiteral("appearanceTheme_") + ThemeModeNotifier::nameOf(value));
        themeRows.append(row);
    }
    auto* colours = new PanelActionRow(scheduler, l10n.settingsChatColorScheme(), QString(), icons::kWallpaper, false, true,
                                       [this] { openChatColors(); });
    colours->setObjectName(QStringLiteral("appearanceChatColorsRow"));
    auto* hide = new PanelToggleRow(scheduler, l10n.settingsHideDirectAvatars(), l10n.settingsHideDirectAvatarsHint(),
                                    hideDirect, [owner](bool on) { owner->read(hideDirectAvatarsProvider).setEnabled(on); });
    hide->setObjectName(QStringLiteral("appearanceHideDirectAvatars"));
    auto* minimalRow = new PanelToggleRow(scheduler, l10n.settingsMinimalAvatars(), l10n.settingsMinimalAvatarsHint(),
                                          minimal,
                                          [owner](bool on) { owner->read(minimalAvatarProvider).setEnabled(on); });
    minimalRow->setObjectName(QStringLiteral("appearanceMinimalAvatars"));

    replaceBody(this, m_body,
                new PanelScaffold(new PanelHeader(l10n.settingsAppearance()),
                                  {new PanelSectionTitle(l10n.settingsAppearanceGroupTheme()),
                                   new PanelCard(separated(themeRows)), settingsGap(20),
                                   new PanelSectionTitle(l10n.chatDefaultSessionName()),
                                   new PanelCard(separated({colours, hide, minimalRow}))}));
}

// The page is built by the factory lambda, which fetches the container through this page, so this
// page must still exist when the lambda runs.
void AppearanceSettingsDesktop::openChatColors() {
    pushSettingsPage(
        this, [this] { return new ChatColorSchemeSettingsDesktop(container()); }, QStringLiteral("appearance.colors"));
}

// ---- chat colours ----

ChatColorSchemeSettingsDesktop::ChatColorSchemeSettingsDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("chatColorSchemeSettingsDesktop"));
    bareColumn(this);
}

// Applies a preset by its id, or switches to custom. Choosing custom while it is already active
// keeps its seeds, so a second tap does not reset the user's colours. Coming from a preset it
// starts from defaultCustomChatSeeds(), not from the preset's own seeds.
void ChatColorSchemeSettingsDesktop::choose(const QString& id) {
    ChatColorSchemeNotifier& notifier = container().read(chatColorSchemeProvider);
    if (id != ChatColorScheme::customId) {
        notifier.setPreset(id);
        return;
    }
    const ChatColorScheme& current = notifier.state();
    notifier.setCustomSeeds(current.id == ChatColorScheme::customId && current.seeds ? *current.seeds
                                                                                     : defaultCustomChatSeeds());
}

// Changes one role of the scheme and stores the result as custom. `index` counts in
// chatSchemeSwatches(role), the list from which render() numbers its dots; an index outside it
// changes nothing.
void ChatColorSchemeSettingsDesktop::applySwatch(ChatSchemeRole role, int index) {
    ChatColorSchemeNotifier& notifier = container().read(chatColorSchemeProvider);
    const ChatColorScheme& current = notifier.state();
    const std::span<const ChatSchemeSwatch> swatches = chatSchemeSwatches(role);
    if (index < 0 || size_t(index) >= swatches.size()) return;
    // Starting from the current seeds keeps the choices already made for the other roles. If a
    // preset with seeds is active, its seeds are the starting point, unlike in choose().
    const ChatSchemeSeeds seeds = current.seeds ? *current.seeds : defaultCustomChatSeeds();
    notifier.setCustomSeeds(chatSchemeApplySwatch(seeds, role, swatches[size_t(index)]));
}

// Shows the preview and preset chips in every case, and the swatch rows only while a custom scheme
// with seeds is active. Colours are worked out here for one brightness and handed to the widgets,
// which is why a change of theme mode has to render the page again.
void ChatColorSchemeSettingsDesktop::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const ChatColorScheme scheme = watch(chatColorSchemeProvider).state();
    watch(themeModeProvider);  // the swatches and chips are drawn for the current brightness
    const Brightness brightness = ThemeContext::instance().brightness();

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 8, 16, 8);
    auto* back = AppButton::ghost(QStringLiteral("\u2039 ") + l10n.commonBack(), [this] {
        // Outside a nested navigator the lookup gives null and the button does nothing.
        if (NestedNavigator* navigator = NestedNavigator::of(this)) navigator->pop();
    });
    back->setObjectName(QStringLiteral("chatColorSchemeBack"));
    headerRow->addWidget(back);
    headerRow->addWidget(settingsLabel(l10n.settingsChatColorScheme(), AppTextStyles::titleMedium(),
                                       &AppPalette::textPrimary, true),
                         1);

    auto* preview = new SchemePreview(displayedRoles(scheme), l10n.chatColorSchemeSampleIncoming(),
                                      l10n.chatColorSchemeSampleOutgoing());
    QLabel* hint = settingsLabel(l10n.chatColorSchemeHint(), AppTextStyles::bodySmall(), &AppPalette::textSecondary);
    hint->setAlignment(Qt::AlignHCenter);

    auto* chips = new QWidget;
    auto* wrap = new WrapLayout(12, 12, chips);
    wrap->setContentsMargins(16, 16, 16, 16);
    for (const ChatSchemePreset& preset : chatSchemePresets()) {
        // Stays empty for a preset without seeds, or without roles in this brightness; the chip
        // then paints the default scheme's colours.
        std::optional<ChatSchemeRoles> roles;
        if (preset.seeds) {
            const ChatColorScheme derived = ChatColorScheme::derive(preset.id, *preset.seeds);
            if (const ChatSchemeRoles* r = derived.rolesFor(brightness)) roles = *r;
        }
        const QString id = preset.id;
        auto* chip = new SchemeChip(presetLabel(id), roles, scheme.id == id, [this, id] { choose(id); });
        chip->setObjectName(QStringLiteral("chatSchemeChip_") + id);
        wrap->addWidget(chip);
    }
    // The custom chip shows the user's colours only while the custom scheme is active. Under a
    // preset it stays empty and the chip looks like the default scheme.
    std::optional<ChatSchemeRoles> customRoles;
    if (scheme.id == ChatColorScheme::customId) {
        if (const ChatSchemeRoles* r = scheme.rolesFor(brightness)) customRoles = *r;
    }
    auto* custom = new SchemeChip(l10n.chatColorSchemeCustom(), customRoles, scheme.id == ChatColorScheme::customId,
                                  [this] { choose(ChatColorScheme::customId); });
    custom->setObjectName(QStringLiteral("chatSchemeChip_custom"));
    wrap->addWidget(custom);

    QList<QWidget*> children{preview, settingsGap(8), hint, settingsGap(12), new PanelCard({chips})};
    // The earlier card goes away with the old body, so the pointer is cleared first. It stays null
    // unless the custom section is built below.
    m_roles = nullptr;
    if (scheme.id == ChatColorScheme::customId && scheme.seeds) {
        const ChatSchemeSeeds seeds = *scheme.seeds;
        QList<QWidget*> roleRows;
        const std::pair<ChatSchemeRole, QString> roles[] = {{ChatSchemeRole::canvas, l10n.chatColorSchemeRoleCanvas()},
                                                            {ChatSchemeRole::incoming, l10n.chatColorSchemeRoleIncoming()},
                                                            {ChatSchemeRole::outgoing, l10n.chatColorSchemeRoleOutgoing()}};
        for (const auto& [roleValue, label] : roles) {
            const ChatSchemeRole role = roleValue;
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("chatSchemeRole_%1").arg(int(role)));
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(16, 8, 16, 8);
            rowLayout->addWidget(settingsLabel(label, AppTextStyles::bodyLarge(), &AppPalette::textPrimary), 1);
            const std::span<const ChatSchemeSwatch> swatches = chatSchemeSwatches(role);
            for (size_t i = 0; i < swatches.size(); ++i) {
                const ChatSchemeSwatch& swatch = swatches[i];
                // qFuzzyCompare works relative to its operands and is of no use near 0, a value
                // that chroma can take, so both sides are shifted by 1: a chroma of 0 is compared
                // as 1 with 1. The step counts only for swatches that carry one; the others match
                // at any step.
                const bool current = qFuzzyCompare(1 + swatch.hue, 1 + seeds.hueOf(role)) &&
                                     qFuzzyCompare(1 + swatch.chroma, 1 + seeds.chromaOf(role)) &&
                                     (!swatch.step || *swatch.step == seeds.step);
                // The callback keeps the position and not the swatch, and applySwatch() looks it
                // up again in the same list. The order of that list must therefore be the same in
                // both places.
                const int index = int(i);
                rowLayout->addWidget(new SwatchDot(
                    swatchColour(seeds, role, swatch, brightness), current,
                    [this, role, index] { applySwatch(role, index); }));
            }
            roleRows.append(row);
        }
        auto* card = new PanelCard(separated(roleRows));
        card->setObjectName(QStringLiteral("chatSchemeCustomRoles"));
        m_roles = card;
        children.append(settingsGap(20));
        children.append(card);
    }
    replaceBody(this, m_body, new PanelScaffold(header, children));
}

// ---- notifications ----

NotificationSettingsDesktop::NotificationSettingsDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("notificationSettingsDesktop"));
    bareColumn(this);
    // A switch that was never saved counts as on. Without a preferences store the members keep the
    // values they were initialised with.
    if (const std::shared_ptr<Preferences> prefs = *container.read(preferencesStoreProvider)) {
        m_desktop = prefs->getBool(desktopKey).value_or(true);
        m_sound = prefs->getBool(soundKey).value_or(true);
    }
}

// The member is set before renderNow() because render() takes the switch position from it, and no
// provider is watched that would start a render. Without a store the choice lasts only as long as
// this page.
void NotificationSettingsDesktop::setDesktop(bool on) {
    m_desktop = on;
    renderNow();
    if (const std::shared_ptr<Preferences> prefs = *container().read(preferencesStoreProvider))
        prefs->setBool(desktopKey, on);
}

// Follows the same order as setDesktop(), member first, then render, then save, under the sound
// key.
void NotificationSettingsDesktop::setSound(bool on) {
    m_sound = on;
    renderNow();
    if (const std::shared_ptr<Preferences> prefs = *container().read(preferencesStoreProvider))
        prefs->setBool(soundKey, on);
}

// Stores the tone and then plays it as a sample. There is no check for the tone already being
// current, so choosing it again plays it again. Without a sound service the tone is still stored.
void NotificationSettingsDesktop::chooseTone(NotificationTone tone) {
    container().read(notificationToneProvider).setTone(tone);
    if (const std::shared_ptr<NotificationSoundService> sounds = *container().read(notificationSoundServiceProvider))
        sounds->previewTone(tone);
}

void NotificationSettingsDesktop::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    Scheduler& scheduler = **container().read(schedulerProvider);
    // The tone is the only state watched here; the two switches are drawn from m_desktop and
    // m_sound, which their setters keep up to date.
    const NotificationTone current = watch(notificationToneProvider).state();

    auto* desktop = new PanelToggleRow(scheduler, l10n.notifDesktop(), l10n.notifDesktopDescription(), m_desktop,
                                       [this](bool on) { setDesktop(on); });
    desktop->setObjectName(QStringLiteral("notifDesktopRow"));
    auto* sound = new PanelToggleRow(scheduler, l10n.notifSound(), l10n.notifSoundDescription(), m_sound,
                                     [this](bool on) { setSound(on); });
    sound->setObjectName(QStringLiteral("notifSoundRow"));

    // The pointers belong to rows of the body about to be replaced, so the list is emptied before
    // the new rows go in, or it would keep rows due for deletion.
    m_toneRows.clear();
    QList<QWidget*> tones;
    for (const NotificationTone tone : notification_tone::selectable()) {
        auto* row = new SelectableOptionRow(scheduler, toneLabel(tone), QString(), tone == current,
                                            [this, tone] { chooseTone(tone); });
        row->setObjectName(QStringLiteral("notifTone_") + notification_tone::keyOf(tone));
        m_toneRows.append(row);
        tones.append(row);
    }
    replaceBody(this, m_body,
                new PanelScaffold(new PanelHeader(l10n.settingsNotifications()),
                                  {new PanelCard(separated({desktop, sound})), settingsGap(20),
                                   new PanelSectionTitle(l10n.notifTone()), new PanelCard(separated(tones)),
                                   settingsGap(20), new PanelFootNote(l10n.notifFootnoteDesktop())}));
}

// ---- language ----

LanguageSettingsDesktop::LanguageSettingsDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("languageSettingsDesktop"));
    bareColumn(this);
}

// Applies the language locally first, then starts the report without waiting for it, so the page
// does not depend on how long the report takes or how it ends.
void LanguageSettingsDesktop::choose(LocalePref pref) {
    container().read(localeProvider).setLocale(pref);
    fireAndForget(reportLocaleChange(container(), pref), QStringLiteral("language.report"));
}

// The languages' own names are literals and stay the same in every interface language, so users
// can find theirs even when they cannot read the current one. Only the subtitles and the system
// entry come from the catalogue.
void LanguageSettingsDesktop::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    Scheduler& scheduler = **container().read(schedulerProvider);
    const LocalePref current = watch(localeProvider).state();
    struct Option {
        LocalePref pref;
        QString title;
        QString subtitle;
    };
    // Each language in its own name, with the catalogue's name under it where the two differ.
    const Option options[] = {
        {LocalePref::system, l10n.notifToneSystem(), QString()},
        {LocalePref::zh, QStringLiteral("简体中文"), l10n.settingsLanguageZh()},
        {LocalePref::zhHant, QStringLiteral("繁體中文"), l10n.settingsLanguageZhHant()},
        {LocalePref::en, QStringLiteral("English"), l10n.settingsLanguageEn()},
        {LocalePref::ja, QStringLiteral("日本語"), l10n.settingsLanguageJa()},
        {LocalePref::es, QStringLiteral("Español"), l10n.settingsLanguageEs()},
        {LocalePref::ko, QStringLiteral("한국어"), l10n.settingsLanguageKo()},
    };
    QList<QWidget*> rows;
    for (const Option& option : options) {
        const LocalePref pref = option.pref;
        // A subtitle equal to the title is dropped: where the catalogue also says "English" for
        // English, the row shows the name once.
        auto* row = new SelectableOptionRow(scheduler, option.title,
                                            option.subtitle == option.title ? QString() : option.subtitle,
                                            pref == current, [this, pref] { choose(pref); });
        row->setObjectName(QStringLiteral("language_") + localePrefKey(pref));
        rows.append(row);
    }
    replaceBody(this, m_body,
                new PanelScaffold(new PanelHeader(l10n.settingsLanguage()), {new PanelCard(separated(rows))}));
}

}  // namespace ostrel
