// Creating a group against the stand-in service: the default name, the name reaching the opened
// chat's location intact, one group however often Create is pressed, the new group opened by its
// location on wide and narrow windows alike, and the sheet title that counts the chosen friends.
#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/features/chat/data/chat_repository.h"
#include "app/features/chat/presentation/groups/create_group_page.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/chat/presentation/groups/group_page_harness.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace ostrel::test {
namespace {

/// Pixels of `image` within a few steps of `colour` in every channel.
int pixelsNear(const QImage& image, const QColor& colour) {
    // Differences of up to 11 per channel count as near, so a channel of 100 accepts 89 to 111.
    // The slack lets slightly blended text pixels through. Alpha is not compared.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) < 12 && std::abs(pixel.green() - colour.green()) < 12 &&
                std::abs(pixel.blue() - colour.blue()) < 12)
                ++count;
        }
    return count;
}

TEST(CreateGroupTitle, a_blank_name_becomes_group_and_four_unambiguous_characters) {
    // The pattern only fixes the shape: its A-Z and 2-9 ranges may accept characters the generator
    // must not use, so each captured character is also looked up in kGroupTitleAlphabet below.
    const QRegularExpression shape(QStringLiteral("^Group-([A-Z2-9]{4})$"));
    QSet<QChar> seen;
    for (int i = 0; i < 200; ++i) {
        const QString title = randomGroupTitle(lookupAppLocalizations(u"en"));
        const QRegularExpressionMatch match = shape.match(title);
        ASSERT_TRUE(match.hasMatch()) << title.toStdString();
        for (const QChar c : match.captured(1)) {
            EXPECT_TRUE(QString::fromLatin1(kGroupTitleAlphabet).contains(c)) << title.toStdString();
            seen.insert(c);
        }
    }
    // 800 draws from 32 characters: a generator stuck on a few would show here.
    EXPECT_GT(seen.size(), 24);
}

class CreateGroupPageTest : public GroupPageHarness {
protected:
    // The harness's window is wide: the chat list and the open chat side by side.
    CreateGroupPageTest() { container.set(shellWindowWidthProvider, double(window->width())); }

    // Waits until the picker lists both friends, because a row cannot be clicked before it exists.
    // The check is an EXPECT since a gtest ASSERT cannot be used in a function that returns a
    // value; after a timeout the page is still returned.
    CreateGroupPageDesktop* open() {
        auto* page = new CreateGroupPageDesktop(container);
        showInSheet(page, activeAppLocalizations().chatCreateGroup());
        EXPECT_TRUE(waitFor([page] { return page->picker() && page->picker()->shownIds().size() == 2; }));
        return page;
    }
    // One real mouse click in the middle of the friend's row, which selects or deselects depending
    // on the current state. A failed ASSERT here leaves only this helper, and the calling test
    // runs on.
    void pick(CreateGroupPageDesktop* page, const QString& id) {
        frames(1);
        QWidget* row = page->picker()->rowFor(id);
        ASSERT_TRUE(row);
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        frames(1);
    }
    QString sheetTitle(QWidget* page) {
        return (*container.read(desktopModalScopeLookupProvider))->of(page)->title();
    }
    // Asks the service afresh through a separate repository, so the result shows what was really
    // stored and not what the page believes it created.
    QList<Chat> groups() {
        RestChatRepository chats(env.client);
        QList<Chat> found;
        for (const Chat& chat : env.run(chats.listChats()).chats)
            if (chat.type == QLatin1String("group")) found.append(chat);
        return found;
    }
    /// The name the last opened chat location carries.
    QString openedName() {
        if (router->pushed.isEmpty()) return {};
        // Parsing the location as a URL makes escaping matter: an unescaped "Tom & Jerry" would
        // end at the ampersand and come back as "Tom ". FullyDecoded turns percent escapes back
        // into the typed characters.
        return QUrlQuery(QUrl(router->pushed.last()).query()).queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
    }
};

TEST_F(CreateGroupPageTest, the_title_counts_the_chosen_friends_and_create_needs_one) {
    CreateGroupPageDesktop* page = open();
    const AppLocalizations& texts = activeAppLocalizations();
    EXPECT_EQ(sheetTitle(page), texts.chatCreateGroup());
    EXPECT_TRUE(page->createButton()->isInactive());
    EXPECT_EQ(page->nameField()->placeholderText(), "Group name (optional)");
    EXPECT_TRUE(page->nameField()->hasFocus()) << "the name field takes the focus once the sheet settled";
    EXPECT_GT(pixelsNear(page->nameField()->grab().toImage(), ThemeContext::instance().palette().textTertiary), 20)
        << "the hint shows in the focused, empty field";

    pick(page, bob);
    pick(page, carol);
    EXPECT_EQ(sheetTitle(page), "Create group (2)");
    EXPECT_FALSE(page->createButton()->isInactive());
    // The lists are compared element by element, so the order counts as well as the two ids.
    EXPECT_EQ(page->selected(), (QStringList{bob, carol}));
    // A second click on a chosen row takes it out again. The selection goes from two to none, so
    // the title must lose its count and Create must become inactive.
    pick(page, bob);
    pick(page, carol);
    EXPECT_EQ(sheetTitle(page), texts.chatCreateGroup());
    EXPECT_TRUE(page->createButton()->isInactive());

    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        // The page is opened anew inside the scoped look, so it is built under that look and not
        // merely repainted.
        CreateGroupPageDesktop* shown = open();
        pick(shown, carol);
        frames(2);
        saveSnapshot(*window, QStringLiteral("create_group_page_%1").arg(QLatin1String(look.suffix)));
    }
}

TEST_F(CreateGroupPageTest, a_double_press_creates_one_group_named_by_default_and_opens_it) {
    CreateGroupPageDesktop* page = open();
    pick(page, bob);
    // Three spaces check that a name of nothing but whitespace is treated as blank and gets the
    // generated title.
    page->nameField()->setText(QStringLiteral("   "));
    click(page->createButton());
    click(page->createButton());
    // Calling create() directly goes past the button, so an inactive button alone is not enough:
    // the page itself has to ignore a second start while the first is under way.
    page->create();
    ASSERT_TRUE(waitFor([this] { return !router->pushed.isEmpty(); }));

    const QList<Chat> created = groups();
    ASSERT_EQ(created.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Group-[A-Z2-9]{4}$")).match(created[0].title).hasMatch())
        << created[0].title.toStdString();
    // The default title is random, so the location can only be checked against the title the
    // service stored. A name generated twice, once for the request and once for the location,
    // would fail here.
    EXPECT_EQ(openedName(), created[0].title);
    EXPECT_TRUE(router->pushed.last().startsWith(QStringLiteral("/chat/") + created[0].id));
    EXPECT_TRUE(router->pushed.last().contains(QStringLiteral("group=true")));
    EXPECT_TRUE(waitFor([this] { return sheetOutcome->done; })) << "the sheet closed";
}

TEST_F(CreateGroupPageTest, a_name_with_an_ampersand_reaches_the_chat_location_intact) {
    // One below the minimum width selects the narrow layout, replacing the wide value set by the
    // fixture's constructor. It is set before the page opens, and the chat location must be pushed
    // here too.
    container.set(shellWindowWidthProvider, kWideLayoutMinWidth - 1);
    CreateGroupPageDesktop* page = open();
    pick(page, carol);
    // Each of & ? = # has a meaning of its own in a URL, so an escaping mistake would cut or split
    // the name. The outer spaces must be trimmed, the inner ones kept.
    page->nameField()->setText(QStringLiteral("  Tom & Jerry?=#  "));
    click(page->createButton());
    ASSERT_TRUE(waitFor([this] { return !router->pushed.isEmpty(); }));
    EXPECT_EQ(openedName(), "Tom & Jerry?=#");
    ASSERT_EQ(groups().size(), 1);
    EXPECT_EQ(groups()[0].title, "Tom & Jerry?=#");
}

TEST_F(CreateGroupPageTest, a_refused_creation_keeps_the_page_with_an_error_snack) {
    CreateGroupPageDesktop* page = open();
    pick(page, bob);
    // An account that does not exist: the service refuses the whole group.
    page->toggle(QStringLiteral("usr_nobody"));
    click(page->createButton());
    ASSERT_TRUE(waitFor([this] { return !snacks->snacks.isEmpty(); }));
    EXPECT_TRUE(snackTexts().first().startsWith(QStringLiteral("Couldn't create: "))) << snackTexts().first().toStdString();
    EXPECT_EQ(snacks->snacks.first().type, AppSnackType::error);
    EXPECT_FALSE(page->busy());
    EXPECT_FALSE(page->createButton()->isInactive()) << "the user can press Create again";
    EXPECT_TRUE(router->pushed.isEmpty());
    EXPECT_EQ(page->selected().size(), 2) << "the selection is kept";
}

}  // namespace
}  // namespace ostrel::test
