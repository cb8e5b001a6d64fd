/*
 * Builds the emoji picker card and runs it inside an anchored overlay route. Each tab index maps
 * to one body, which selectTab() builds on first use, keeps in the stacked widget and follows with
 * a signal that lets the route fit the card again. A tapped emoji goes from its tile to m_onPick,
 * which closes the route with the glyph; the opener awaits that result and then schedules the
 * caller's callback. A sticker tap calls its callback directly and closes nothing here.
 */
#include "app/core/widgets/emoji_picker.h"

#include "app/core/stickers/builtin_sticker_catalog.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/anchored_card.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/overlay_support.h"
#include "app/core/widgets/sticker_widgets.h"
#include "app/core/widgets/wrap_layout.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kTileSize = 32;

/// A thin line in the divider colour.
class PickerRule final : public QWidget {
public:
    explicit PickerRule(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedHeight(1);
        // Colours are read from the theme while painting, so a theme change needs just a repaint.
        // With the widget as context, the connection ends when the widget does.
        connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(ThemeContext::instance().palette().divider, 0.5));
        // The half-pixel pen is centred on 0.25, so the stroke covers 0 to 0.5 and lies wholly
        // inside the widget.
        painter.drawLine(QPointF(0, 0.25), QPointF(width(), 0.25));
    }
};

/// The tab strip: cells in a row with a thin line along its bottom.
class PickerTabStrip final : public QWidget {
public:
    explicit PickerTabStrip(QWidget* parent = nullptr) : QWidget(parent) {
        connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(ThemeContext::instance().palette().divider, 0.5));
        painter.drawLine(QPointF(0, height() - 0.25), QPointF(width(), height() - 0.25));
    }
};

/// A tab cell's icon: the app's icon set in the secondary text colour.
class TabIcon final : public QWidget {
public:
    TabIcon(int codePoint, int size, QWidget* parent) : QWidget(parent), m_codePoint(codePoint) {
        setFixedSize(size, size);
        // Lets hover and taps reach the tile beneath, which handles them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        AppIcons::paint(painter, QRectF(rect()), m_codePoint, ThemeContext::instance().palette().textSecondary);
    }

private:
    int m_codePoint;
};

// Makes a square tile with `child` centred in it. The child is reparented to the tile, which then
// owns it, so callers can create it without a parent.
HoverTile* centredTile(QWidget* child, int size, qreal radius, std::function<void(QPointF)> onTap, QWidget* parent) {
    auto* tile = new HoverTile(radius, std::move(onTap), parent);
    tile->setFixedSize(size, size);
    auto* layout = new QHBoxLayout(tile);
    layout->setContentsMargins(0, 0, 0, 0);
    child->setParent(tile);
    layout->addWidget(child, 0, Qt::AlignCenter);
    return tile;
}

QLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("emojiSectionLabel"));
    label->setContentsMargins(4, 0, 4, 4);
    // The label stores its own font and palette, so both must be set again after a theme change;
    // the direct call below gives the first look.
    const auto apply = [label] {
        label->setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textSecondary);
        label->setPalette(colours);
    };
    QObject::connect(&ThemeContext::instance(), &ThemeContext::changed, label, apply);
    apply();
    return label;
}

QWidget* emojiWrap(const QStringList& glyphs, const std::function<void(const QString&)>& onPick, QWidget* parent) {
    auto* wrap = new QWidget(parent);
    auto* layout = new WrapLayout(4, 4, wrap);
    layout->setContentsMargins(0, 0, 0, 0);
    const AppTextStyle glyphStyle = AppTextStyles::bodyMedium().copyWith({.size = 22});
    for (const QString& glyph : glyphs) {
        // The callback and glyph are copied into each handler, so a tile does not depend on the
        // arguments outliving this call.
        auto* tile = centredTile(new EmojiGlyphText(glyph, glyphStyle), kTileSize, 8, [onPick, glyph](QPointF) {
            if (onPick) onPick(glyph);
        }, wrap);
        tile->setObjectName(QStringLiteral("emojiTile"));
        tile->setAccessibleName(glyph);
        layout->addWidget(tile);
    }
    return wrap;
}

QScrollArea* pickerScroll(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the content as wide as the viewport, from which the wrapped emoji rows and the sticker
    // cells take their layout.
    scroll->setWidgetResizable(true);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    useCardScrollBar(scroll);
    scroll->setWidget(content);
    // setWidget turns the background on; the card paints it.
    content->setAutoFillBackground(false);
    return scroll;
}

/// The emoji grid: the frequent glyphs (when any) above a line, then the whole set.
QScrollArea* emojiGrid(const QStringList& frequent, const std::function<void(const QString&)>& onPick, QWidget* parent) {
    // Has no parent yet: pickerScroll() hands it to the scroll area, which becomes its owner.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("emojiGrid"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(0);
    if (!frequent.isEmpty()) {
        column->addWidget(sectionLabel(activeAppLocalizations().chatReactionFrequentSection(), content));
        column->addWidget(emojiWrap(frequent, onPick, content));
        column->addSpacing(8);
        column->addWidget(new PickerRule(content));
        column->addSpacing(8);
    }
    column->addWidget(emojiWrap(emojiPickerSet(), onPick, content));
    // Takes up spare height, so the rows stay packed at the top in a tall viewport.
    column->addStretch(1);
    return pickerScroll(content, parent);
}

/// A pack's stickers, three to a row.
class StickerPackGrid final : public QWidget {
public:
    StickerPackGrid(const StickerPack& pack, const EmojiStickerCallback& onSticker, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("stickerGrid"));
        for (const StickerDef& def : pack.stickers) {
            // Pack and sticker are captured by value, because the constructor's references may be
            // gone by the time of a tap.
            auto* tile = new HoverTile(10, [onSticker, pack, def](QPointF) {
                if (onSticker) onSticker(pack, def);
            }, this);
            tile->setObjectName(QStringLiteral("stickerTile"));
            tile->setAccessibleName(def.label);
            auto* layout = new QVBoxLayout(tile);
            layout->setContentsMargins(8, 8, 8, 8);
            layout->addWidget(makeStickerView(pack.assetPathOf(def.id), 0, tile));
            m_tiles.append(tile);
        }
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const int cell = cellFor(width);
        // Adding 2 rounds the division up: 7 stickers need 3 rows. At width 360 a cell is 106, so
        // the height is 24 of padding, 318 of cells and 16 of gaps, 358 in all. An empty pack
        // gives 24.
        const int rows = int((m_tiles.size() + 2) / 3);
        return 24 + rows * cell + std::max(0, rows - 1) * 8;
    }
    QSize sizeHint() const override { return {kEmojiPickerWidth, heightForWidth(kEmojiPickerWidth)}; }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The scroll area sizes its widget to the viewport; asking for the full height here lets
        // the last rows scroll into view.
        if (minimumHeight() != heightForWidth(width())) setMinimumHeight(heightForWidth(width()));
        const int cell = cellFor(width());
        // Tiles fill row by row. With cells of 106, index 4 is column 1 of row 1 and lands at 126,
        // 126. The padding and gaps here must match heightForWidth() and cellFor().
        for (int i = 0; i < m_tiles.size(); ++i)
            m_tiles[i]->setGeometry(12 + (i % 3) * (cell + 8), 12 + (i / 3) * (cell + 8), cell, cell);
    }

private:
    // Takes off 12 of padding at each side and two gaps of 8, then splits the rest in three: 360
    // gives 106. The floor of 16 keeps cells usable at tiny widths, even if the row then overruns
    // the widget.
    static int cellFor(int width) { return std::max(16, (width - 24 - 16) / 3); }
    QList<HoverTile*> m_tiles;
};

}  // namespace

// The list is built on the first call and kept until the program ends, so the returned reference
// stays valid.
const QStringList& emojiPickerSet() {
    static const QStringList set = [] {
        static const char16_t* const glyphs[] = {
        u"\U0001F600", u"\U0001F602", u"\U0001F923", u"\U0001F605", u"\U0001F60A", u"\U0001F970", u"\U0001F60D", u"\U0001F618",
        u"\U0001F60E", u"\U0001F914", u"\U0001F634", u"\U0001F62D", u"\U0001F97A", u"\U0001F621", u"\U0001F973", u"\U0001F929",
        u"\U0001F60F", u"\U0001F917", u"\U0001F622", u"\U0001F631", u"\U0001FAE0", u"\U0001FAE1", u"\U0001F607", u"\U0001F643",
        u"\U0001F636\u200D\U0001F32B\uFE0F", u"\U0001F910", u"\U0001F92F", u"\U0001F975", u"\U0001F976", u"\U0001F62C", u"\U0001F62E", u"\U0001F44D",
        u"\U0001F44E", u"\U0001F44F", u"\U0001F64F", u"\U0001F91D", u"\U0001F4AA", u"\U0001FAF6", u"\U0001F64C", u"\u270C\uFE0F",
        u"\U0001F44C", u"\U0001F91E", u"\U0001F91F", u"\U0001F919", u"\U0001FAF0", u"\U0001F44B", u"\U0001F91A", u"\u261D\uFE0F",
        u"\U0001F447", u"\U0001F448", u"\U0001F449", u"\u2764\uFE0F", u"\U0001F494", u"\U0001F4AF", u"\U0001F525", u"\u2B50",
        u"\u2728", u"\U0001F389", u"\U0001F38A", u"\U0001F496", u"\U0001F495", u"\U0001F48B", u"\U0001F63B", u"\U0001F979",
        u"\U0001F624", u"\U0001F924", u"\U0001F60B", u"\U0001F913", u"\U0001F61C", u"\U0001F92A", u"\U0001F921", u"\U0001F339",
        u"\U0001F338", u"\U0001F31E", u"\U0001F319", u"\u2615", u"\U0001F355", u"\U0001F37B", u"\U0001F382", u"\U0001F381",
        u"\U0001F3B5", u"\U0001F436",
        };
        QStringList out;
        // Reads up to the terminating zero, so an emoji made of several code points stays one
        // entry.
        for (const char16_t* glyph : glyphs) out.append(QString::fromUtf16(glyph));
        return out;
    }();
    return set;
}

EmojiPickerCard::EmojiPickerCard(std::function<void(const QString&)> onPick, EmojiPickerOptions options, QWidget* parent)
    : QWidget(parent), m_onPick(std::move(onPick)), m_options(std::move(options)) {
    setObjectName(QStringLiteral("emojiPickerCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const bool showCollected = bool(m_options.collectedGridBuilder);
    const bool showStickers = bool(m_options.onSticker);
    // Without extra content no strip is made, and m_tabs staying null is how the other methods
    // know that there are no tabs.
    if (showCollected || showStickers) {
        m_tabs = new PickerTabStrip(this);
        m_tabs->setObjectName(QStringLiteral("emojiPickerTabs"));
        auto* row = new QHBoxLayout(m_tabs);
        row->setContentsMargins(4, 4, 4, 4);
        row->setSpacing(0);
        const auto addTab = [this, row](QWidget* face) {
            // Taken before the append, so it equals the cell's place in m_tabCells. The order in
            // which tabs are added here must match the index arithmetic in buildBody().
            const int index = int(m_tabCells.size());
            HoverTile* cell = centredTile(face, kTileSize, 8, [this, index](QPointF) { selectTab(index); }, m_tabs);
            cell->setObjectName(QStringLiteral("emojiPickerTab"));
            m_tabCells.append(cell);
            row->addWidget(cell);
        };
        addTab(new EmojiGlyphText(QString::fromUtf16(u"\U0001F600"), AppTextStyles::bodyMedium().copyWith({.size = 18})));
        if (showCollected) addTab(new TabIcon(icons::kStarBorder, 24, nullptr));
        if (showStickers) {
            for (const StickerPack& pack : BuiltinStickerCatalog::packs()) {
                auto* cover = new QWidget;
                cover->setFixedSize(32, 32);
                cover->setAttribute(Qt::WA_TransparentForMouseEvents);
                auto* padded = new QVBoxLayout(cover);
                padded->setContentsMargins(4, 4, 4, 4);
                padded->addWidget(makeStickerView(pack.assetPathOf(pack.coverId), 24, cover));
                addTab(cover);
            }
        }
        row->addStretch(1);
        column->addWidget(m_tabs);
    }
    m_bodies = new QStackedWidget(this);
    column->addWidget(m_bodies, 1);
    // Builds the emoji body right away, so cardSizeWithin() has a current body to measure. Nothing
    // can be connected to contentResized() yet, so this first signal goes unheard.
    selectTab(0);
}

void EmojiPickerCard::selectTab(int index) {
    // Without a strip there are no cells, yet index 0 must still be accepted for the emoji grid.
    // An index out of range changes nothing.
    const int tabCount = m_tabs ? int(m_tabCells.size()) : 1;
    if (index < 0 || index >= tabCount) return;
    m_selected = index;
    for (int i = 0; i < m_tabCells.size(); ++i) m_tabCells[i]->setSelected(i == index);
    while (m_builtBodies.size() <= index) m_builtBodies.append(nullptr);
    // Bodies join the stack in the order they are first opened, so a stack position can differ
    // from the tab index: opening tabs 0, 3 and 1 puts tab 3 at position 1. The switch below
    // therefore goes by widget pointer.
    if (!m_builtBodies[index]) {
        m_builtBodies[index] = buildBody(index);
        m_bodies->addWidget(m_builtBodies[index]);
    }
    m_bodies->setCurrentWidget(m_builtBodies[index]);
    Q_EMIT contentResized();
}

QWidget* EmojiPickerCard::currentBody() const { return m_bodies->currentWidget(); }

QWidget* EmojiPickerCard::buildBody(int index) {
    if (index == 0) {
        return emojiGrid(m_options.frequentEmojis, [this](const QString& glyph) {
            if (m_onPick) m_onPick(glyph);
        }, m_bodies);
    }
    const bool showCollected = bool(m_options.collectedGridBuilder);
    if (showCollected && index == 1) {
        // A builder that returns null gets an empty widget in its place, so selectTab() caches a
        // real body and does not ask again.
        QWidget* grid = m_options.collectedGridBuilder(3);
        if (grid) grid->setParent(m_bodies);
        return grid ? grid : new QWidget(m_bodies);
    }
    // Packs come after the fixed tabs: tab 2 is pack 0 when the collected tab is shown, otherwise
    // tab 1 is. The lookup needs packs() to return the same list that the constructor made tabs
    // from.
    const int offset = showCollected ? 2 : 1;
    const StickerPack& pack = BuiltinStickerCatalog::packs().at(index - offset);
    return pickerScroll(new StickerPackGrid(pack, m_options.onSticker, nullptr), m_bodies);
}

QSize EmojiPickerCard::cardSizeWithin(const QSize& maxCard) const {
    const int width = std::min(kEmojiPickerWidth, maxCard.width());
    // With tabs the height does not depend on the body, so switching tabs keeps the card's size.
    if (m_tabs) return {width, std::min(kEmojiPickerTabbedHeight, maxCard.height())};
    // As tall as the emoji grid needs: its content at this width plus nothing else.
    const auto* scroll = qobject_cast<const QScrollArea*>(m_bodies->currentWidget());
    int height = scroll && scroll->widget() ? scroll->widget()->heightForWidth(width) : -1;
    // heightForWidth() answers -1 when the content's height does not depend on its width; the
    // plain size hint is used then.
    if (height < 0 && scroll && scroll->widget()) height = scroll->widget()->sizeHint().height();
    return {width, std::min(std::max(height, 0), maxCard.height())};
}

QCoro::Task<void> showDesktopEmojiPicker(QWidget* context, QPointF globalAnchor, std::function<void(const QString&)> onEmoji,
                                         EmojiPickerOptions options) {
    OverlayStack* stack = OverlayStack::of(context);
    // With no overlay stack the task completes at once and `onEmoji` is not called.
    if (!stack) co_return;
    // Shared with the card, which may still take a click while the closed route fades out.
    auto routeGuard = std::make_shared<QPointer<AnchoredCardRoute>>();
    // Card and route need each other: the route's sizing function captures the card, and the
    // card's pick handler closes the route. The guard is still empty here and is filled once the
    // route exists.
    auto* card = new EmojiPickerCard(
        [routeGuard](const QString& glyph) {
            // The guard becomes null when the route is destroyed, and the closing check drops
            // further taps, so the first pick wins.
            if (*routeGuard && !(*routeGuard)->isClosing()) (*routeGuard)->close(glyph);
        },
        std::move(options));
    auto* route = new AnchoredCardRoute(stack->mapFromGlobal(globalAnchor.toPoint()), 24,
                                        [card](const QSize& maxCard) { return card->cardSizeWithin(maxCard); });
    *routeGuard = route;
    route->setObjectName(QStringLiteral("emojiPickerRoute"));
    QObject::connect(card, &EmojiPickerCard::contentResized, route, &AnchoredCardRoute::refit);
    route->setContent(new AnchoredCardFrame(card));
    auto pushing = stack->push(route);
    const QVariant picked = co_await std::move(pushing);
    // A pick closes the route with a string; a result of any other type counts as no pick.
    if (picked.typeId() != QMetaType::QString || !onEmoji) co_return;
    // The closure holds its own copies of the callback and glyph, so it can run after this
    // coroutine's frame is gone.
    runAfterClose([onEmoji, glyph = picked.toString()] { onEmoji(glyph); }, QStringLiteral("emojiPicker.onEmoji"));
}

}  // namespace ostrel
