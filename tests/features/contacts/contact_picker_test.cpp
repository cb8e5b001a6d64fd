// The contact picker as forwarding opens it (inside a sheet, through the installed picker), on its
// own page, and its list body: the order of the strip against the order of the result, the counted
// confirmation, single picks, and a body that reports toggles without changing the selection.
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/core/widgets/selected_targets_strip.h"
#include "app/features/chat/logic/forward_services.h"
#include "app/features/contacts/presentation/contact_picker_page.h"
#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/main/app_overrides.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The order here is what results are compared with. The Chinese name is there to be found by its
// Latin spelling, and one entry has a fifth field with a second line of text.
QList<PickerEntry> contactPickerCandidates() {
    return {
        {QStringLiteral("cnv_self"), QStringLiteral("My notes"), std::nullopt, QStringLiteral("self")},
        {QStringLiteral("usr_a"), QStringLiteral("Alice"), std::nullopt, QStringLiteral("friend")},
        {QStringLiteral("usr_b"), QStringLiteral("Bob"), std::nullopt, QStringLiteral("agent"),
         QStringLiteral("Agent of Alice")},
        {QStringLiteral("usr_c"), QStringLiteral("Carol"), std::nullopt, QStringLiteral("friend")},
        {QStringLiteral("usr_z"), QStringLiteral("张三"), std::nullopt, QStringLiteral("friend")},
    };
}

/// A shown window over the kit's services, preferences in a temporary folder, motion off.
class ContactPickerWindow {
public:
    // Reduced motion is a global switch, so it is set before any widget is shown and holds until
    // the destructor.
    ContactPickerWindow() {
        motion::setReducedMotion(true);
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(page);
        window->resize(900, 700);
        window->show();
        QApplication::setActiveWindow(window.get());
        frames(1);
    }
    ~ContactPickerWindow() {
        // Destroyed by hand while motion is still off; left to member destruction, the widgets
        // would go only after the next line had switched motion on again.
        window.reset();
        motion::setReducedMotion(false);
    }

    /// The picker on screen (one that is leaving may linger until its sheet is gone).
    ContactPickerPage* picker() const {
        // Walks from the last child back, so of two visible pickers the one added later is
        // returned. Gives null when none is visible.
        const QList<ContactPickerPage*> pages = window->findChildren<ContactPickerPage*>();
        for (auto it = pages.crbegin(); it != pages.crend(); ++it) {
            if ((*it)->isVisible()) return *it;
        }
        return nullptr;
    }
    PageContext context() const { return PageContext{page, page}; }

    // Declared in order of need: the preferences use the folder and the scheduler, the container
    // uses both, and the window follows the container so that widgets never outlive the providers.
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
    // The lambda runs at once, during member initialisation, and may therefore only use members
    // declared above it.
    ProviderContainer container{[this] {
        std::vector<Override> overrides = widgetKitOverrides();
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        return overrides;
    }()};
    std::unique_ptr<QWidget> window = makeKitCanvas();
    // Owned by the window as its child, so the pointer is dangling once the window is reset.
    QLabel* page = new QLabel(QStringLiteral("Chat"), window.get());
};

using ContactPickOutcome = detail::TaskOutcome<std::optional<QStringList>>;

// Starts the pick without waiting for it, because the test itself has to do the clicking that ends
// it. The result lands in a shared outcome whose done flag the test polls. The two frames let the
// sheet appear.
std::shared_ptr<ContactPickOutcome> startContactPick(ContactPickerWindow& w, bool single) {
    auto outcome = std::make_shared<ContactPickOutcome>();
    const std::shared_ptr<ContactPicker> picker = *w.container.read(forwardContactPickerProvider);
    detail::capture(picker->pick(w.context(), contactPickerCandidates(), QStringLiteral("Forward to"),
                                 QStringLiteral("Chats"), QStringLiteral("Search"), single),
                    outcome);
    frames(2);
    return outcome;
}

// The leading frame gives the row its geometry before its centre is computed. A missing row ends
// only this helper, not the calling test, which goes on with a recorded failure.
void clickPickerRow(FriendMultiPickerBody& body, const QString& id) {
    frames(1);
    QWidget* row = body.rowFor(id);
    ASSERT_TRUE(row) << qPrintable(id);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    frames(1);
}

// A row that is missing or filtered out also reads as unchecked, so a false result alone does not
// show that the row is there.
bool pickerRowChecked(FriendMultiPickerBody& body, const QString& id) {
    frames(1);
    QWidget* row = body.rowFor(id);
    const PickerCheck* check = row ? row->findChild<PickerCheck*>() : nullptr;
    return check && check->isSelected();
}

TEST(ContactPickerTest, the_strip_follows_the_choosing_order_and_the_result_the_candidates_order) {
    ContactPickerWindow w;
    const auto outcome = startContactPick(w, false);
    ContactPickerPage* page = w.picker();
    ASSERT_TRUE(page);
    EXPECT_EQ((*w.container.read(desktopModalScopeLookupProvider))->of(page)->title(), QStringLiteral("Forward to"));
    EXPECT_FALSE(page->barConfirm()) << "inside a sheet the confirmation is in the footer";
    AppButton* ok = page->footerConfirm();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    // With nothing chosen the label carries no count and the button cannot confirm.
    EXPECT_TRUE(ok->isInactive());
    EXPECT_FALSE(page->strip()->isVisible()) << "an empty strip takes no room";

    // Clicked as c, a, b although the candidates run a, b, c, so the strip's order and the
    // result's order cannot be mistaken for each other.
    for (const char* id : {"usr_c", "usr_a", "usr_b"}) clickPickerRow(*page->body(), QString::fromLatin1(id));
    EXPECT_EQ(page->strip()->shownIds(),
              (QStringList{QStringLiteral("usr_c"), QStringLiteral("usr_a"), QStringLiteral("usr_b")}));
    EXPECT_EQ(ok->text(), QStringLiteral("OK (3)"));

    // A chip takes its entry out again.
    SelectedTargetChip* alice = page->strip()->chips().at(1);
    // Index 1 is Alice because she was clicked second.
    EXPECT_EQ(alice->accessibleName(), QStringLiteral("Remove Alice"));
    QTest::mouseClick(alice, Qt::LeftButton);
    frames(1);
    // Strip, row check and count are all tested after the chip's click, since each of them has to
    // follow the one selection.
    EXPECT_EQ(page->strip()->shownIds(), (QStringList{QStringLiteral("usr_c"), QStringLiteral("usr_b")}));
    EXPECT_FALSE(pickerRowChecked(*page->body(), QStringLiteral("usr_a")));
    EXPECT_EQ(ok->text(), QStringLiteral("OK (2)"));
    EXPECT_FALSE(ok->isInactive());
    // Toggling alone leaves the pick open; only the confirmation ends it.
    EXPECT_FALSE(outcome->done);

    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    // The strip showed c before b, but the result follows the candidates and gives b before c.
    EXPECT_EQ(detail::finish(*outcome), (QStringList{QStringLiteral("usr_b"), QStringLiteral("usr_c")}));
}

TEST(ContactPickerTest, a_single_pick_completes_at_once_and_a_dismissed_sheet_picks_nothing) {
    ContactPickerWindow w;
    const auto single = startContactPick(w, true);
    ContactPickerPage* page = w.picker();
    ASSERT_TRUE(page);
    // A single pick has nothing to confirm, so neither the footer nor the bar offers a button.
    EXPECT_FALSE(page->footerConfirm());
    EXPECT_FALSE(page->barConfirm());
    clickPickerRow(*page->body(), QStringLiteral("usr_b"));
    ASSERT_TRUE(waitUntil([&] { return single->done; }));
    EXPECT_EQ(detail::finish(*single), QStringList{QStringLiteral("usr_b")});

    // A second pick in the same window, while the first page may still be on its way out; picker()
    // skips it once it is hidden.
    const auto dismissed = startContactPick(w, false);
    ASSERT_TRUE(w.picker());
    // Something is chosen before Escape, so the check below shows that a dismissal drops the
    // selection and yields no value, which differs from an empty list.
    clickPickerRow(*w.picker()->body(), QStringLiteral("usr_a"));
    QTest::keyClick(w.picker(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dismissed->done; }));
    EXPECT_EQ(detail::finish(*dismissed), std::nullopt);
}

TEST(ContactPickerTest, on_its_own_the_page_confirms_from_its_app_bar_under_the_contacts_band) {
    ContactPickerWindow w;
    // Built directly, without a sheet around it, which moves the confirmation from the footer to
    // the app bar.
    ContactPickerPage page(w.container, {.candidates = contactPickerCandidates(), .title = QStringLiteral("Pick")});
    page.resize(420, 600);
    page.show();
    frames(2);
    EXPECT_FALSE(page.footerConfirm());
    AppBarTextAction* ok = page.barConfirm();
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    auto* band = page.body()->findChild<QLabel*>(QStringLiteral("pickerHeaderBand"));
    ASSERT_TRUE(band);
    EXPECT_EQ(band->text(), QStringLiteral("Contacts"));
    clickPickerRow(*page.body(), QStringLiteral("usr_a"));
    // The notes entry counts like any contact, which makes the label "OK (2)".
    clickPickerRow(*page.body(), QStringLiteral("cnv_self"));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(ok->text(), QStringLiteral("OK (2)"));
}

// The body is used without its page here, so nothing answers its toggle callback and the test has
// to hand the new selection back itself.
TEST(FriendMultiPickerBodyTest, the_body_reports_toggles_and_never_changes_the_selection_itself) {
    ContactPickerWindow w;
    QStringList toggled;
    FriendMultiPickerBody body(w.container, {.entries = contactPickerCandidates(),
                                             .selectedIds = {QStringLiteral("usr_a")},
                                             .onToggle = [&](const QString& id) { toggled.append(id); },
                                             .searchHint = QStringLiteral("Search")});
    body.resize(420, 600);
    body.show();
    frames(2);
    struct Query {
        const char* typed;
        QStringList shown;
    } queries[] = {
        {"   ", {"cnv_self", "usr_a", "usr_b", "usr_c", "usr_z"}},
        {"car", {"usr_c"}},
        {"zhang", {"usr_z"}},
        {" bo ", {"usr_b"}},
    };
    // Blanks alone show everyone, "car" finds Carol whatever the case, "zhang" finds 张三 by its
    // reading and " bo " is trimmed. The last query has to leave Bob's row on screen for the click
    // that follows.
    for (const Query& q : queries) {
        SCOPED_TRACE(q.typed);
        body.searchField()->setText(QString::fromUtf8(q.typed));
        // Read with no frame in between: the filter applies as soon as the text is set.
        EXPECT_EQ(body.shownIds(), q.shown);
    }

    clickPickerRow(body, QStringLiteral("usr_b"));
    EXPECT_EQ(toggled, QStringList{QStringLiteral("usr_b")});
    EXPECT_FALSE(pickerRowChecked(body, QStringLiteral("usr_b"))) << "only the page decides";
    // Only this call turns the check on; the click before it merely reported the id.
    body.setSelectedIds({QStringLiteral("usr_a"), QStringLiteral("usr_b")});
    EXPECT_TRUE(pickerRowChecked(body, QStringLiteral("usr_b")));
    EXPECT_EQ(body.query(), QStringLiteral("bo")) << "a new selection keeps the query";

    // Alice's row was hidden by "bo" while the selection was replaced, and it has to come back
    // checked.
    body.searchField()->clear();
    EXPECT_TRUE(pickerRowChecked(body, QStringLiteral("usr_a"))) << "filtered out, still selected";

    body.searchField()->setText(QStringLiteral("nobody"));
    ASSERT_TRUE(body.placeholder());
    EXPECT_EQ(body.placeholder()->text(), QStringLiteral("No matching contacts"));
    // The query "nobody" is still in the field, yet with no entries at all the text speaks of no
    // contacts, not of no match.
    body.setEntries({});
    ASSERT_TRUE(body.placeholder());
    EXPECT_EQ(body.placeholder()->text(), QStringLiteral("No contacts"));
}

// Saves pictures for people to look at and compares no pixels; the look's suffix keeps the file
// names apart.
TEST(ContactPickerTest, gallery_of_the_picker_with_its_strip) {
    for (const KitLook& look : kKitLooks) {
        // Set before the window is built and, being declared first, undone only after the window
        // is gone.
        ScopedKitLook scoped(look);
        ContactPickerWindow w;
        // This pick is never confirmed; the window is torn down with the sheet still open.
        const auto outcome = startContactPick(w, false);
        ContactPickerPage* page = w.picker();
        ASSERT_TRUE(page);
        clickPickerRow(*page->body(), QStringLiteral("usr_z"));
        clickPickerRow(*page->body(), QStringLiteral("usr_b"));
        clickPickerRow(*page->body(), QStringLiteral("cnv_self"));
        frames(2);
        saveSnapshot(*w.window, QStringLiteral("contact_picker_") + QString::fromLatin1(look.suffix));

        // With no candidates this captures the empty state, on a page outside a sheet.
        ContactPickerPage alone(w.container, {.candidates = {}, .title = QStringLiteral("Pick")});
        alone.resize(420, 360);
        alone.show();
        frames(2);
        saveSnapshot(alone, QStringLiteral("contact_picker_empty_") + QString::fromLatin1(look.suffix));
    }
}

}  // namespace
}  // namespace ostrel::test
