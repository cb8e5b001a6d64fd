// Desktop context menus: normalisation, where the menu opens (growUp), rows that cannot be picked,
// keyboard picking with the action run after the menu closed, the clamped text scale, the
// right-click region, the adaptive action menu, the "+" menu, and screenshots.
#include "app/core/providers/shell_service_providers.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/overlay_support.h"
#include "app/features/chat/logic/create_group_page.h"
#include "app/framework/async/run_task.h"
#include "tests/core/widgets/overlay_window.h"

#include <QContextMenuEvent>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::OverlayWindow;

// Drives desktop context menus inside a test overlay window, from item normalisation to the pages
// that a menu entry opens. Showing a menu returns a task that stays pending while the menu is
// open. A test therefore opens the menu, inspects the card and rows on top of the overlay stack,
// closes it by key or click, and then runs the task to its end. Picked actions run only after the
// menu has left the stack, which is why their effects are checked after the task and some extra
// frames.
ContextMenuItem menuEntry(const QString& label, std::function<void()> onTap = {}) {
    ContextMenuItem item;
    item.label = label;
    item.onTap = std::move(onTap);
    return item;
}

// Flattens the items to strings with "-" for a divider, so an expected menu can be written as a
// short list. It ignores the other fields, such as `enabled` and the icon.
QStringList menuShape(const QList<ContextMenuItem>& items) {
    QStringList out;
    for (const ContextMenuItem& item : items) out.append(item.divider ? QStringLiteral("-") : item.label);
    return out;
}

/// The menu card on top and its rows, once a menu is open.
struct OpenMenu {
    QWidget* card = nullptr;
    QList<ContextMenuRow*> rows;
    // Takes a picture of the current top entry. With nothing open the card stays null and the rows
    // empty, so tests assert one of them before going on. The pointers belong to the menu and are
    // of no use once it has closed.
    explicit OpenMenu(OverlayWindow& w) {
        if (!w.top()) return;
        card = w.top()->content();
        rows = card->findChildren<ContextMenuRow*>();
    }
    /// The card as drawn, in the overlay's coordinates (without the room for its shadow).
    QRect visual() const {
        // The widget is larger than the visible card by the shadow margin on each side. Taking it
        // off lets tests compare with the click position directly.
        const int margin = kFloatingCardShadowMargin;
        return card->geometry().adjusted(margin, margin, -margin, -margin);
    }
};

TEST(ContextMenuItemsTest, separators_are_dropped_at_the_ends_and_collapsed_between_entries) {
    const ContextMenuItem separator = ContextMenuItem::separator();
    const ContextMenuItem a = menuEntry(QStringLiteral("A"));
    const ContextMenuItem b = menuEntry(QStringLiteral("B"));
    struct Case {
        const char* name;
        QList<ContextMenuItem> items;
        QStringList shown;
    };
    // Read a case as items in, shape out. In the first, six items become three: the outer
    // separators go and the middle pair merges. A list of separators becomes empty, and an empty
    // menu is one that must not open.
    const Case cases[] = {
        {"edges and doubles", {separator, a, separator, separator, b, separator}, {"A", "-", "B"}},
        {"only separators", {separator, separator}, {}},
        {"nothing to drop", {a, separator, b}, {"A", "-", "B"}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(menuShape(normalizeContextMenuItems(c.items)), c.shown);
    }
}

TEST(ContextMenuTest, grow_up_ends_the_menu_at_the_pointer) {
    OverlayWindow w;
    const QList<ContextMenuItem> items{menuEntry(QStringLiteral("Copy")), menuEntry(QStringLiteral("Forward")),
                                       ContextMenuItem::separator(), menuEntry(QStringLiteral("Delete"))};
    EXPECT_EQ(contextMenuHeight(items), 113);
    // The click is at y 500, close enough to the bottom that a 113-high menu cannot open downwards
    // from it.
    const QPoint click = w.window->mapToGlobal(QPoint(300, 500));
    for (const bool growUp : {false, true}) {
        SCOPED_TRACE(growUp ? "grow up" : "down");
        auto showing = showDesktopContextMenu(w.page, click, items, {.growUp = growUp});
        const OpenMenu menu(w);
        // Stops here if no menu opened, since `visual()` dereferences the card.
        ASSERT_TRUE(menu.card);
        EXPECT_EQ(menu.visual().left(), 300);
        // Growing up, the menu spans 387 to 500 and ends at the pointer. Growing down it would end
        // at 613, so it is moved up to finish 8 above the 600 edge, with its top at 479.
        EXPECT_EQ(menu.visual().top(), growUp ? 500 - 113 : 600 - 8 - menu.visual().height());
        EXPECT_EQ(menu.visual().height(), 113);
        EXPECT_GE(menu.visual().width(), 160 + 16);
        OverlayWindow::press(Qt::Key_Escape);
        // Escape only asks the menu to close; running the task to its end makes sure it has gone
        // before the next round opens another one in the same window.
        runTask(std::move(showing));
    }
}

TEST(ContextMenuTest, a_menu_of_nothing_but_separators_does_not_open) {
    OverlayWindow w;
    auto showing = showDesktopContextMenu(w.page, QPointF(10, 10), {ContextMenuItem::separator()});
    EXPECT_EQ(w.top(), nullptr);
    // The task has to finish by itself here, because there is no menu that a key press could
    // close.
    runTask(std::move(showing));
}

TEST(ContextMenuTest, disabled_rows_cannot_be_picked_and_the_keyboard_skips_them) {
    OverlayWindow w;
    QStringList ran;
    // The disabled entry still carries an action, so a wrong pick would show up in `ran`.
    ContextMenuItem pinned = menuEntry(QStringLiteral("Pin"), [&] { ran.append(QStringLiteral("Pin")); });
    pinned.enabled = false;
    bool closedBeforeAction = false;
    const QList<ContextMenuItem> items{
        menuEntry(QStringLiteral("Copy"), [&] { ran.append(QStringLiteral("Copy")); }), pinned,
        menuEntry(QStringLiteral("Delete"), [&] {
            // Sampled inside the action: an overlay stack with nothing to pop means the menu had
            // already gone when the action ran.
            closedBeforeAction = !w.stack().canPop();
            ran.append(QStringLiteral("Delete"));
        })};
    auto showing = showDesktopContextMenu(w.page, w.window->mapToGlobal(QPoint(100, 100)), items);
    OpenMenu menu(w);
    ASSERT_EQ(menu.rows.size(), 3);
    ContextMenuRow* disabled = menu.rows[1];
    // The enter event is sent directly, so the hover check does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(disabled, &enter);
    EXPECT_FALSE(disabled->isHighlighted());
    QTest::mouseClick(disabled, Qt::LeftButton);
    // A click on the disabled row must not even begin to close the menu; the key presses below
    // need it open.
    EXPECT_FALSE(w.top()->isClosing());

    // Nothing has been highlighted yet, so the first Down lands on row 0. The second goes from 0
    // to 2, and Return then picks Delete.
    OverlayWindow::press(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), menu.rows[0]);
    EXPECT_TRUE(menu.rows[0]->isHighlighted());
    OverlayWindow::press(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), menu.rows[2]) << "the disabled row is skipped";
    OverlayWindow::press(Qt::Key_Return);
    runTask(std::move(showing));
    test::frames(2);
    // Comparing the whole list shows that Delete ran exactly once and that neither Copy nor Pin
    // ran along the way.
    EXPECT_EQ(ran, QStringList{QStringLiteral("Delete")});
    EXPECT_TRUE(closedBeforeAction) << "the action runs once the menu is gone";
    EXPECT_EQ(QApplication::focusWidget(), w.page) << "the focus goes back where it was";
}

TEST(ContextMenuTest, rows_draw_text_at_most_at_the_clamped_scale) {
    // The theme context is shared by the whole process, so the scale is kept here and put back at
    // the end; otherwise later tests would measure with a scale of 2.0.
    const TextScaler before = ThemeContext::instance().textScaler();
    // Each pair is the page's scale and the scale the row draws at. 1.2 passes through unchanged,
    // while 2.0 is held at 1.3.
    const std::pair<qreal, qreal> cases[] = {{1.0, 1.0}, {1.2, 1.2}, {2.0, 1.3}};
    for (const auto& [page, drawn] : cases) {
        SCOPED_TRACE(page);
        ThemeContext::instance().setTextScaler(TextScaler::linear(page));
        // Built after the scaler was set, because `contextMenuTextScale()` is evaluated at this
        // call.
        ContextMenuRow row(menuEntry(QStringLiteral("Copy")), ContextMenuDensity::compact, contextMenuTextScale(), {});
        EXPECT_EQ(row.labelFont(), AppTextStyles::bodyMedium().font(TextScaler::linear(drawn)));
        EXPECT_EQ(row.height(), 32) << "rows keep their height";
    }
    ThemeContext::instance().setTextScaler(before);
}

TEST(ContextMenuTest, a_right_click_in_a_region_opens_its_items_where_it_happened) {
    OverlayWindow w;
    auto* child = new QLabel(QStringLiteral("Row"));
    DesktopMenuRegion region(child, [] { return QList<ContextMenuItem>{menuEntry(QStringLiteral("Mark read"))}; });
    // The region is a local with a parent. It is declared after the window and so destroyed first,
    // which takes it out of the window's children before the window deletes them.
    region.setParent(w.window.get());
    region.setGeometry(20, 20, 200, 40);
    region.show();
    const QPoint inside(10, 10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, inside, child->mapToGlobal(inside));
    // The event goes to the wrapped label and not to the region, as a real right click on a row
    // would.
    QApplication::sendEvent(child, &click);
    const OpenMenu menu(w);
    ASSERT_EQ(menu.rows.size(), 1);
    EXPECT_EQ(menu.rows[0]->item().label, QStringLiteral("Mark read"));
    // Both sides are overlay coordinates: the click is mapped to global and back into the stack.
    // Far from the edges, the card's corner is exactly at the pointer.
    EXPECT_EQ(menu.visual().topLeft(), w.stack().mapFromGlobal(child->mapToGlobal(inside)));
    // The region opened the menu itself, so there is no task to run here.
    OverlayWindow::press(Qt::Key_Escape);
}

TEST(ContextMenuTest, the_adaptive_menu_puts_its_title_as_a_caption) {
    OverlayWindow w;
    int shared = 0;
    auto showing = showAdaptiveActionMenu(
        w.page, {{.label = QStringLiteral("Share"), .onTap = [&] { ++shared; }},
                 {.label = QStringLiteral("Remove"), .destructive = true}},
        QStringLiteral("Photo"));
    const OpenMenu menu(w);
    // Two actions and the title make three rows: the caption at 0, Share at 1 and Remove at 2. The
    // caption is disabled, so it cannot be picked.
    ASSERT_EQ(menu.rows.size(), 3);
    EXPECT_TRUE(menu.rows[0]->item().isCaption);
    EXPECT_FALSE(menu.rows[0]->isEnabled());
    EXPECT_TRUE(menu.rows[2]->item().destructive);
    QTest::mouseClick(menu.rows[1], Qt::LeftButton);
    runTask(std::move(showing));
    test::frames(2);
    EXPECT_EQ(shared, 1);
}

// Supplies the page for the "Create group" entry. Each call makes a new label without a parent,
// which the caller has to place.
class SampleCreateGroupPage final : public CreateGroupPageBuilder {
public:
    QWidget* buildDesktopCreateGroupPage() override { return new QLabel(QStringLiteral("New group")); }
};

TEST(PlusActionsMenuTest, entries_open_their_pages_in_a_sheet_once_installed) {
    OverlayWindow w;
    PlusActionsMenu plus(w.container, w.window.get());
    // Near the right edge, a menu opening rightwards would have little room, so its right edge is
    // expected to line up with the button's.
    plus.move(700, 20);
    plus.show();
    auto opening = plus.openMenu();
    OpenMenu menu(w);
    ASSERT_EQ(menu.rows.size(), 2);
    EXPECT_EQ(menu.rows[0]->item().label, QStringLiteral("Add friend"));
    EXPECT_EQ(menu.visual().right(), plus.geometry().right()) << "a button on the right opens leftwards under itself";
    QTest::mouseClick(menu.rows[0], Qt::LeftButton);
    runTask(std::move(opening));
    test::frames(2);
    EXPECT_FALSE(w.stack().canPop()) << "no add-friend page is installed: nothing opens";

    // A second container with a page builder and a sheet service. The builder is wrapped as a
    // pointer to its interface, the type under which it is looked up. The container is declared
    // before the menu that uses it, so it is destroyed later.
    ProviderContainer installed({createGroupPageBuilderProvider.overrideWithValue(
                                     std::shared_ptr<CreateGroupPageBuilder>(std::make_shared<SampleCreateGroupPage>())),
                                 desktopModalSheetServiceProvider.overrideWithValue(makeDesktopModalSheetService())});
    PlusActionsMenu withGroups(installed, w.window.get());
    auto second = withGroups.openMenu();
    // Row 1 is the group entry. The rows are read again from the menu now open, since those of the
    // first menu went away with it.
    QTest::mouseClick(OpenMenu(w).rows[1], Qt::LeftButton);
    runTask(std::move(second));
    test::frames(2);
    ASSERT_TRUE(w.top());
    auto* sheet = w.top()->findChild<DesktopModalSheet*>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), QStringLiteral("Create group"));
    w.top()->close();
    // Gives the closing sheet time to finish before the menu, the container and the window are
    // destroyed.
    test::frames(2);
}

TEST(ContextMenuGalleryTest, gallery_a_menu_in_every_look) {
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        const AppLocalizations& texts = activeAppLocalizations();
        // The window is made after the look is set, so everything in it is built under that look.
        OverlayWindow w(QSize(520, 360));
        ContextMenuItem caption = menuEntry(texts.commonMore());
        // Set by hand because this menu is opened directly; with the adaptive menu, passing a
        // title is enough to get a disabled caption row.
        caption.isCaption = true;
        caption.enabled = false;
        ContextMenuItem copy = menuEntry(texts.commonSave());
        copy.icon = test::kitSampleIcon();
        copy.shortcut = QStringLiteral("Ctrl+S");
        ContextMenuItem checked = menuEntry(texts.chatCreateGroup());
        checked.icon = test::kitSampleIcon();
        checked.isChecked = true;
        ContextMenuItem disabled = menuEntry(texts.contactsAddFriend());
        disabled.icon = test::kitSampleIcon();
        disabled.enabled = false;
        ContextMenuItem remove = menuEntry(texts.commonDelete());
        remove.icon = test::kitSampleIcon();
        remove.destructive = true;
        auto showing = showDesktopContextMenu(
            w.page, w.window->mapToGlobal(QPoint(60, 40)),
            {caption, ContextMenuItem::separator(), copy, checked, disabled, ContextMenuItem::separator(), remove});
        // Moves the highlight onto a row, so the snapshot also shows the highlighted state next to
        // checked, disabled and destructive rows.
        OverlayWindow::press(Qt::Key_Down);
        test::frames(2);
        test::saveSnapshot(*w.window, QStringLiteral("context_menu_") + QString::fromLatin1(look.suffix));
        OverlayWindow::press(Qt::Key_Escape);
        runTask(std::move(showing));
    }
}

}  // namespace
}  // namespace ostrel
