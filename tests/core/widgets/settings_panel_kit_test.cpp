// The panel kit: copy rows copy the whole value, popup rows pick their label and menu checks,
// switches that must not toggle do not, and a gallery of the kit in every look.
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/ink_response.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/core/providers/chat_list/chat_list_test_support.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Each test builds kit widgets over a fake clock, a recording clipboard and a menu service that
// keeps the items instead of showing them, then clicks and checks what was recorded. Rows report a
// choice through their callback and show the value they were given, so the tests look at both
// sides. The mute tile is the exception: it runs against a real chat list notifier, whose changes
// arrive later and have to be waited for. The last test draws the kit in each look.
class PanelClipboard final : public TextClipboard {
public:
    bool writeText(const QString& text) override {
        content = text;
        return true;
    }
    QString content;
};

// Stands in for the real menu so that a test can read the items and call their onTap directly,
// with no popup on screen.
class RecordingMenus final : public ContextMenuService {
public:
    QCoro::Task<void> showDesktopContextMenu(QWidget*, QPointF, QList<ContextMenuItem> shown, ContextMenuPlacement placement) override {
        items = shown;
        alignLeft = placement.alignLeft;
        // This statement is what makes the function a coroutine. It finishes without waiting, as
        // if the menu had closed with nothing picked.
        co_return;
    }
    QList<ContextMenuItem> items;
    bool alignLeft = false;
};

// The container comes last because its initializer uses the members above it. Tests keep the typed
// pointers to reach the fakes, while the container sees them only through their base types.
struct PanelFixture {
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<PanelClipboard> clipboard = std::make_shared<PanelClipboard>();
    std::shared_ptr<RecordingMenus> menus = std::make_shared<RecordingMenus>();
    ProviderContainer container{{
        schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
        textClipboardProvider.overrideWithValue(std::shared_ptr<TextClipboard>(clipboard)),
        contextMenuServiceProvider.overrideWithValue(std::shared_ptr<ContextMenuService>(menus)),
        preferencesStoreProvider.overrideWithValue(
            std::make_shared<Preferences>(dir.filePath(QStringLiteral("p.json")), *scheduler)),
    }};
};

TEST(PanelInfoRowTest, a_copyable_row_copies_the_full_value_not_the_cut_one) {
    PanelFixture fixture;
    const QString value = QStringLiteral("usr_0123456789abcdefghijklmnopqrstuvwxyz_0123456789");
    PanelInfoRow row(fixture.container, {.label = QStringLiteral("User ID"), .value = value, .copyable = true});
    // The 260 pixel width is there to force the 50-character value to be cut.
    row.resize(260, row.sizeHint().height());
    row.show();
    test::frames(1);
    // This is a precondition: if the whole value fitted, copying the shown text would pass too and
    // the test would prove nothing.
    ASSERT_NE(row.shownValue(), value) << "the value is cut in a narrow row";

    auto* ink = row.findChild<InkResponse*>();
    ASSERT_TRUE(ink);
    // The click goes to the middle of the ink area, so it tests the row as a whole and not a
    // separate copy button.
    QTest::mouseClick(ink, Qt::LeftButton, Qt::NoModifier, QPoint(ink->width() / 2, ink->height() / 2));
    test::frames(1);
    EXPECT_EQ(fixture.clipboard->content, value);
    EXPECT_TRUE(row.acknowledging());
    fixture.scheduler->advance(kAckCycle);
    EXPECT_FALSE(row.acknowledging());
}

TEST(PanelPopupRowTest, the_button_shows_the_current_label_or_the_first_and_the_menu_checks_it) {
    const QList<PanelPopupOption> options{{1, QStringLiteral("Small")}, {2, QStringLiteral("Medium")}, {3, QStringLiteral("Large")}};
    struct Case {
        QVariant current;
        QString label;
        int checked;
    };
    // The value 2 is the second option, so "Medium" shows and index 1 is checked. The value 9 and
    // an empty QVariant match no option: the button falls back to the first label, "Small", but -1
    // means no menu item is checked.
    const Case cases[] = {{2, QStringLiteral("Medium"), 1}, {9, QStringLiteral("Small"), -1}, {QVariant(), QStringLiteral("Small"), -1}};
    for (const Case& c : cases) {
        PanelFixture fixture;
        QVariant picked;
        PanelPopupRow row(fixture.container, QStringLiteral("Text size"), options, c.current,
                          [&](const QVariant& value) { picked = value; });
        EXPECT_EQ(row.button()->text(), c.label) << c.current.toString().toStdString();
        row.openMenu();
        test::frames(1);
        // The size is asserted, not just expected, because the lines below index into the list.
        ASSERT_EQ(fixture.menus->items.size(), 3);
        EXPECT_TRUE(fixture.menus->alignLeft);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(fixture.menus->items[i].isChecked, i == c.checked) << i;
        // Index 2 is "Large", whose value is 3, so the callback must receive the option's value
        // and not its position.
        fixture.menus->items[2].onTap();
        EXPECT_EQ(picked, QVariant(3));
        EXPECT_EQ(row.button()->text(), c.label) << "the row keeps no selection of its own";
    }
    // With no options there is no first label to fall back on, so the result is empty.
    EXPECT_EQ(panelPopupCurrentLabel({}, 1), QString());
}

TEST(PanelSwitchTest, disabled_and_loading_switches_do_not_toggle) {
    PanelFixture fixture;
    QList<bool> changes;
    const auto record = [&](bool value) { changes.append(value); };

    PanelToggleRow disabled(*fixture.scheduler, QStringLiteral("Sync"), {}, false, record, true);
    AppSwitch loading(false, record, true);
    // The live switch is the control: it shares the callback and gets the same click, so an empty
    // list before its turn means the others refused the click, not that clicks fail to arrive.
    AppSwitch live(false, record);
    for (QWidget* widget : std::initializer_list<QWidget*>{&disabled, &loading, &live}) {
        widget->resize(widget->sizeHint());
        widget->show();
    }
    test::frames(1);
    EXPECT_EQ(disabled.findChild<InkResponse*>(), nullptr) << "a disabled row takes no taps";
    QTest::mouseClick(disabled.toggle(), Qt::LeftButton);
    QTest::mouseClick(&loading, Qt::LeftButton);
    EXPECT_TRUE(changes.isEmpty());
    QTest::mouseClick(&live, Qt::LeftButton);
    // A switch that is off reports the new value, true, and one click gives exactly one entry.
    EXPECT_EQ(changes, QList<bool>{true});
}

class MuteSwitchTileTest : public test::ChatListTest {};

TEST_F(MuteSwitchTileTest, the_switch_shows_the_muted_set_and_toggles_it) {
    ProviderContainer container{{chatListProvider.overrideWith(
        [this](Ref& ref) { return std::make_unique<ChatListNotifier>(ref, deps()); })}};
    // The list loads in the background. The tile is built only after that, so its first value
    // comes from loaded data.
    ASSERT_TRUE(test::spinUntil([&] { return !container.read(chatListProvider).hydrating(); }));
    MuteSwitchTile tile(container, QStringLiteral("cnv_a"));
    EXPECT_FALSE(tile.toggle()->value());
    QTest::mouseClick(tile.toggle(), Qt::LeftButton);
    // The switch follows the muted set instead of flipping on its own, so its new value shows only
    // after the notifier has changed. That is why the test spins here and does not check at once.
    ASSERT_TRUE(test::spinUntil([&] { return tile.toggle()->value(); }));
    EXPECT_TRUE(container.read(chatListProvider).state().mutedIds.contains(QStringLiteral("cnv_a")));
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        // A new tile is built under each look from the same container, which also shows that a
        // fresh tile picks up the muted state.
        MuteSwitchTile shown(container, QStringLiteral("cnv_a"));
        shown.resize(360, shown.sizeHint().height());
        test::saveSnapshot(shown, QStringLiteral("mute_switch_tile_%1").arg(QLatin1String(look.suffix)));
    }
    QTest::mouseClick(tile.toggle(), Qt::LeftButton);
    EXPECT_TRUE(test::spinUntil([&] { return !tile.toggle()->value(); }));
    // Runs after the second toggle so that the work it started is finished before the test's
    // objects go away.
    settle();
}

// A short label sits on one line beside its icon, the pair centred; only a cell too narrow for it
// wraps it, and the lines stay inside the cell.
TEST(DangerActionCellTest, the_label_wraps_only_when_the_cell_is_too_narrow) {
    FakeScheduler scheduler;
    for (const int width : {560, 420, 170}) {
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        // Without margins the cell gets the full host width, so the width in the loop is the width
        // the check below compares with.
        column->setContentsMargins(0, 0, 0, 0);
        auto* cell = new DangerActionCell(scheduler, 0xF696, QStringLiteral("Delete account permanently"), [] {});
        column->addWidget(cell);
        host.resize(width, 200);
        host.show();
        test::frames(2);
        auto* label = cell->findChild<QLabel*>(QStringLiteral("dangerActionLabel"));
        ASSERT_NE(label, nullptr);
        const int line = label->fontMetrics().lineSpacing();
        // Beside the text the cell needs 18 for the icon, 8 for the gap and 24 more, 50 in all. In
        // a 170 pixel cell the label therefore stays on one line only if its text is under 120
        // pixels wide. The text is measured at run time because its width depends on the font.
        const bool fits = label->fontMetrics().horizontalAdvance(label->text()) + 18 + 8 + 24 < width;
        if (fits) {
            EXPECT_LT(label->height(), 2 * line) << width << ": one line while it fits";
            // The icon (18 wide, 8 before the text) and the text are centred as one block.
            const QRect text = label->geometry();
            // Steps back over the gap and the icon to find where the block starts. With text from
            // 200 to 386, the block starts at 174 and its middle is (174 + 386) / 2 = 280, the
            // centre of a 560 pixel parent. The tolerance of 3 allows for rounding.
            const int blockLeft = text.left() - 8 - 18;
            const int centre = label->parentWidget()->width() / 2;
            EXPECT_NEAR((blockLeft + text.right()) / 2.0, centre, 3) << width;
        } else {
            EXPECT_GE(label->height(), 2 * line) << width << ": wrapped";
            // Wrapping must also keep the text inside: a label that grew taller but still ran past
            // the right edge would fail here.
            EXPECT_LE(label->geometry().right(), label->parentWidget()->width()) << width;
        }
    }
}

TEST(SettingsPanelKitTest, gallery_in_every_look) {
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        PanelFixture fixture;
        // Rows that take a scheduler share the fake clock with those that take the container, so
        // no animation in the gallery runs on a different clock.
        Scheduler& scheduler = *fixture.scheduler;
        const bool zh = look.language == QLocale::Chinese;
        // The literals are UTF-8 bytes, so they go through fromUtf8 to keep the Chinese text
        // intact. Both languages sit side by side in each call, and the look picks one.
        const auto text = [zh](const char* en, const char* cn) { return zh ? QString::fromUtf8(cn) : QString::fromUtf8(en); };
        auto canvas = test::makeKitCanvas();
        auto* column = new QVBoxLayout(canvas.get());
        column->addWidget(new PanelHeader(text("Storage", "存储"), new AppSwitch(true, [](bool) {})));
        column->addWidget(new PanelSectionTitle(text("Device", "设备")));
        // The rows are created without a parent and handed to the card as one list, in the order
        // they appear.
        column->addWidget(new PanelCard({
            new PanelInfoRow(fixture.container, {.label = text("Device ID", "设备 ID"),
                                                 .value = QStringLiteral("dev_8f2a61c0e4b94d7a"), .icon = 0xF815,
                                                 .copyable = true, .monospace = true}),
            new PanelActionRow(scheduler, text("Clear cache", "清除缓存"), text("Frees 120 MB", "释放 120 MB"), 0xF696,
                               false, true, [] {}),
            new PanelActionRow(scheduler, text("Sign out", "退出登录"), {}, 0xF647, true, false, [] {}),
            new PanelToggleRow(scheduler, text("Start at login", "开机启动"), text("Open quietly in the tray", "在托盘中安静打开"),
                               true, [](bool) {}),
            new PanelToggleRow(scheduler, text("Hardware decoding", "硬件解码"), {}, false, [](bool) {}, true),
            new PanelPopupRow(fixture.container, text("Text size", "字号"),
                              {{1, text("Small", "小")}, {2, text("Medium", "中")}}, 2, [](const QVariant&) {}),
            new PanelEditableRow(text("Port", "端口"), QStringLiteral("8080"), text("Any free port", "任意空闲端口"), {}, true),
        }));
        column->addWidget(new PanelFootNote(
            text("Pictures older than 30 days are removed first.", "超过 30 天的图片会先被清除。")));
        column->addWidget(new TriStateSegmented(
            {{0, text("Light", "浅色")}, {1, text("Dark", "深色")}, {2, text("System", "跟随系统"), 0xF36E}}, 1,
            [](const QVariant&) {}));
        column->addWidget(new SelectableOptionRow(scheduler, text("Everyone", "所有人"), text("Anyone can find you", "任何人都能找到你"),
                                                  true, [] {}));
        column->addWidget(new OptionRowSeparator);
        column->addWidget(new SelectableOptionRow(scheduler, text("Nobody", "没有人"), {}, false, [] {}, true));
        column->addWidget(new SettingsMenuRow(scheduler, 0xF36E, text("General", "通用"), true, [] {}));
        column->addWidget(new InfoValueRow(fixture.container, text("Version", "版本"), QStringLiteral("1.4.2"),
                                           QStringLiteral("1.4.2"), [] {}));
        column->addWidget(new AudienceToggleRow(scheduler, text("Show online status", "显示在线状态"), {}, true, [](bool) {}));
        column->addWidget(new DangerActionCell(scheduler, 0xF696, text("Delete chat history", "删除聊天记录"), [] {}));
        column->addWidget(new DangerActionCell(scheduler, 0xF696, text("Deleting…", "正在删除…"), [] {}, true));
        auto* loadingRow = new QWidget;
        auto* loadingLayout = new QHBoxLayout(loadingRow);
        // The first two switches have an empty callback, one on and one off, and the third has a
        // callback but is loading. Together they show the states in which a click changes nothing.
        loadingLayout->addWidget(new AppSwitch(true, {}));
        loadingLayout->addWidget(new AppSwitch(false, {}));
        loadingLayout->addWidget(new AppSwitch(false, [](bool) {}, true));
        loadingLayout->addStretch();
        column->addWidget(loadingRow);
        canvas->resize(420, 10);
        canvas->show();
        // The column's height differs with language and font, so it is taken from the size hint
        // after showing, and each picture holds the whole kit.
        canvas->resize(420, canvas->sizeHint().height());
        test::frames(1);
        test::saveSnapshot(*canvas, QStringLiteral("settings_panel_kit_%1").arg(QLatin1String(look.suffix)));
    }
}

}  // namespace
}  // namespace ostrel
