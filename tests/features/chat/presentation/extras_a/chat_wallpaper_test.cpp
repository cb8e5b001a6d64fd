// The wallpaper canvas, the preview's bubble colours and the wallpaper page: picking through a
// fake file dialog, the size bound, failures shown as snacks with the old wallpaper kept, colour
// matching, and screenshots of the page in its sheet.
#include "app/core/services/platform/last_pick_directory.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/features/chat/logic/wallpaper_palette.h"
#include "app/features/chat/presentation/wallpaper/chat_surface_preview.h"
#include "app/features/chat/presentation/wallpaper/chat_wallpaper_canvas.h"
#include "app/features/chat/presentation/wallpaper/chat_wallpaper_page.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "tests/features/chat/presentation/extras_a/extras_a_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

namespace ostrel::test {
namespace {

// Builds an entry directly, without the store, so a test can set matching, neutrality and scrim
// independently. The light and dark containers differ, which lets a check tell which of the two
// palettes was used. The image name is only a label here; no such file is written.
WallpaperEntry wallpaperEntryOf(bool follow, bool neutral, double scrim = 0) {
    WallpaperEntry entry;
    entry.image = QStringLiteral("a.png");
    entry.sourceName = QStringLiteral("a.png");
    entry.follow = follow;
    entry.derived.neutral = neutral;
    entry.derived.scrim = scrim;
    entry.derived.light.container = 0xFF3366CC;
    entry.derived.dark.container = 0xFF112244;
    return entry;
}

// Creates the folder if needed and replaces any file of the same name. The bytes are flushed when
// `file` is destroyed at return, so the caller can read the path at once.
QString writeWallpaperFile(const QString& dir, const QString& name, const QByteArray& bytes) {
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// The picture's container colour is used only when three things hold together: there is an entry,
// matching is on, and the derived palette is not neutral. If one is missing, fill and border both
// come from the app palette.
TEST(ChatSurfaceBubbleTest, own_bubble_takes_the_picture_colours_only_while_its_palette_is_in_effect) {
    struct Case {
        const char* name;
        std::optional<WallpaperEntry> entry;
        Brightness brightness;
        bool derived;
    };
    // Each row with `derived` false breaks exactly one of the conditions. The two true rows check
    // that brightness picks the container: 0xFF3366CC in light and 0xFF112244 in dark.
    const Case cases[] = {
        {"no wallpaper", std::nullopt, Brightness::light, false},
        {"matching, light", wallpaperEntryOf(true, false), Brightness::light, true},
        {"matching, dark", wallpaperEntryOf(true, false), Brightness::dark, true},
        {"neutral picture", wallpaperEntryOf(true, true), Brightness::light, false},
        {"matching off", wallpaperEntryOf(false, false), Brightness::dark, false},
    };
    for (const Case& c : cases) {
        const AppPalette& palette = AppPalette::of(c.brightness);
        // The function takes a pointer, and null stands for a chat without a wallpaper, so the
        // empty optional has to be turned into null here.
        const SurfaceBubbleLook look = chatSurfaceOwnBubble(c.entry ? &*c.entry : nullptr, c.brightness, palette);
        if (c.derived) {
            EXPECT_EQ(look.fill.rgba(), c.entry->derived.rolesFor(c.brightness).container) << c.name;
            // Only the fill comes from the picture; the border switches to the theme's hairline
            // instead of keeping the outgoing border colour.
            EXPECT_EQ(look.border, palette.hairline) << c.name;
        } else {
            EXPECT_EQ(look, (SurfaceBubbleLook{palette.bubbleOutgoing, palette.bubbleOutgoingBorder})) << c.name;
        }
    }
}

class ChatWallpaperCanvasTest : public ::testing::Test {
protected:
    // Renders the canvas into an image without showing a window. The fixed 120 by 80 size is what
    // gives the sample points their meaning: (60, 40) is the centre and y = 79 is the last row.
    QImage grab(ChatWallpaperCanvas& canvas) {
        canvas.resize(120, 80);
        QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        canvas.render(&image);
        return image;
    }
    TempRoots roots;
};

TEST_F(ChatWallpaperCanvasTest, base_colour_without_a_picture_cover_with_one_and_the_scrim_only_in_dark) {
    // The picture is 4:1 and the canvas 3:2, so covering scales by height: 10 to 80 is a factor of
    // 8, giving 320 by 80 with the sides cropped. Fitting the width instead would give 120 by 30
    // and leave 25 pixels of base colour above and below.
    const QString red = writeWallpaperFile(roots.path(), QStringLiteral("red.png"), extrasPng(0xFFE53935, {40, 10}));
    const QString missing = roots.path() + QStringLiteral("/gone.png");
    // `look.dark` picks the expected values below, so the checks do not depend on which of the two
    // looks is the dark one. The palette must be read after the look is applied.
    for (const KitLook& look : {kKitLooks[0], kKitLooks[1]}) {
        ScopedKitLook scoped(look);
        const AppPalette palette = ThemeContext::instance().palette();
        ChatWallpaperCanvas plain(std::nullopt, std::nullopt);
        EXPECT_EQ(grab(plain).pixelColor(60, 40), palette.chatCanvas) << look.suffix;

        // A stored picture that cannot be read any more shows the base colour too.
        ChatWallpaperCanvas broken(wallpaperEntryOf(true, false, 0.5), missing);
        // The entry still exists in this case; `showsPicture` depends on the file having been
        // decoded, not on an entry being set.
        EXPECT_FALSE(broken.showsPicture());
        EXPECT_EQ(grab(broken).pixelColor(60, 40), palette.chatCanvas) << look.suffix;

        // A wide picture covers a taller area: no base colour at the top or bottom edge.
        ChatWallpaperCanvas pictured(wallpaperEntryOf(true, false, 0.5), red);
        ASSERT_TRUE(pictured.showsPicture());
        const QImage shown = grab(pictured);
        // In dark the 0.5 scrim halves each channel: 0xE5 is 229 and becomes about 115 (0x73),
        // 0x39 is 57 and becomes about 28 (0x1C). In light the picture keeps its own colour. Blue
        // is not compared.
        const QColor expected = look.dark ? QColor(0x73, 0x1C, 0x1C) : QColor(0xE5, 0x39, 0x35);
        // Top, bottom and left edges, where a picture that was fitted rather than covering, or
        // drawn off centre, would let the base colour through. The tolerance of 2 absorbs rounding
        // from scaling and blending.
        for (QPoint at : {QPoint(60, 0), QPoint(60, 79), QPoint(0, 40)}) {
            EXPECT_NEAR(shown.pixelColor(at).red(), expected.red(), 2) << look.suffix;
            EXPECT_NEAR(shown.pixelColor(at).green(), expected.green(), 2) << look.suffix;
        }
        // The entry carries 0.5 in both looks, so the zero in light shows that the canvas drops
        // the scrim by brightness, not because the entry lacks one.
        EXPECT_DOUBLE_EQ(pictured.scrimOpacity(), look.dark ? 0.5 : 0.0) << look.suffix;
    }
}

TEST(ChatWallpaperDecodeTest, decode_width_is_the_screen_in_device_pixels_or_natural) {
    EXPECT_EQ(ChatWallpaperCanvas::decodeWidthFor(1280, 2.0), 2560);
    EXPECT_EQ(ChatWallpaperCanvas::decodeWidthFor(1001, 1.25), 1251);
    EXPECT_EQ(ChatWallpaperCanvas::decodeWidthFor(0, 2.0), 0);
}

// Adds a scripted file dialog to the shared fixture. The picker writes into the counters below, so
// a test can check how often the dialog opened, where it started and which extensions it offered.
class ChatWallpaperPageTest : public ExtrasFixture {
protected:
    /// A picker that records its calls and answers `answer`; `during` runs inside the dialog.
    WallpaperFilePicker recordingPicker(QString answer, std::function<void()> during = {}) {
        // `answer` is captured by value and stays fixed for the life of the picker. Tests that
        // change the answer between picks pass their own lambda with a reference instead.
        return [this, answer, during](QWidget*, const QString& start, const QStringList& extensions) {
            ++dialogs;
            startFolders << start;
            offered = extensions;
            // Runs after the call is counted and before the answer is returned, so the page is
            // still waiting for its dialog and counts as busy.
            if (during) during();
            return answer;
        };
    }
    // Lists one title per visible action row, in child order. The first label with text is taken
    // as the title, so a further label in the same row does not add an entry.
    QStringList actionTitles(QWidget* page) {
        QStringList titles;
        for (PanelActionRow* row : page->findChildren<PanelActionRow*>()) {
            // Visibility is asked relative to the page, so a row counts by its own hidden state
            // even if the page itself is not on screen.
            if (!row->isVisibleTo(page)) continue;
            for (QLabel* label : row->findChildren<QLabel*>()) {
                if (label->text().isEmpty()) continue;
                titles << label->text();
                break;
            }
        }
        return titles;
    }
    // A subfolder of the temporary root, so it can never equal the home folder the first dialog is
    // expected to start in.
    QString pickDir() const { return roots.path() + QStringLiteral("/pictures"); }

    int dialogs = 0;
    QStringList startFolders;
    QStringList offered;
    const QString chat = QStringLiteral("cnv_wall");
};

// Follows one pick from dialog to store to preview: the entry is stored under the chat's id, the
// folder is remembered in preferences, and the row titles change from choosing to replacing and
// removing.
TEST_F(ChatWallpaperPageTest, a_pick_stores_the_picture_and_remembers_its_folder) {
    const QString path = writeWallpaperFile(pickDir(), QStringLiteral("Sky.png"), extrasPng(0xFF1E88E5));
    auto* page = openInSheet(new ChatWallpaperPage(*container, chat, recordingPicker(path)), texts.chatWallpaperTitle());
    ASSERT_TRUE(page->showsDesktopControls());
    EXPECT_EQ(actionTitles(page), QStringList{texts.chatWallpaperChoosePhoto()});
    EXPECT_EQ(page->preview()->ownBubbleLook().fill, ThemeContext::instance().palette().bubbleOutgoing);

    // `runTask` returns when the pick has finished, so the store and the remembered folder can be
    // read right after it. The preview needs the later `settle` to catch up.
    runTask(page->pick());
    EXPECT_EQ(offered, (QStringList{"jpg", "jpeg", "png", "webp"}));
    EXPECT_EQ(startFolders.first(), QDir::homePath()) << "with nothing remembered the dialog opens at home";
    const WallpaperEntry* entry = wallpapers().state().find(chat);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->sourceName, "Sky.png");
    EXPECT_FALSE(page->busy());
    // What is remembered is the folder, without the file name, because it is used as the next
    // dialog's start.
    EXPECT_EQ(LastPickDirectory::chatWallpaper.read(prefs.get()), pickDir());
    settle();
    EXPECT_TRUE(page->preview()->canvas()->showsPicture());
    EXPECT_EQ(actionTitles(page), (QStringList{texts.chatWallpaperRepick(), texts.chatWallpaperRemove()}));

    // The next dialog starts where the last pick was made.
    runTask(page->pick());
    EXPECT_EQ(startFolders.last(), pickDir());
}

// The wallpaper is set through the store before the page opens, so the page starts with matching
// on and the picker is never called.
TEST_F(ChatWallpaperPageTest, matching_off_restores_the_own_bubble_at_once_and_the_picture_stays) {
    const QString path = writeWallpaperFile(pickDir(), QStringLiteral("sky.png"), extrasPng(0xFF1E88E5));
    runTask(wallpapers().setWallpaper(chat, extrasPng(0xFF1E88E5), QStringLiteral("sky.png")));
    auto* page = openInSheet(new ChatWallpaperPage(*container, chat, recordingPicker(path)), texts.chatWallpaperTitle());
    const AppPalette palette = ThemeContext::instance().palette();
    // Guards the test itself: a neutral picture leaves the bubble in theme colours anyway, and
    // switching matching off would then change nothing.
    ASSERT_FALSE(wallpapers().state().find(chat)->derived.neutral);
    EXPECT_NE(page->preview()->ownBubbleLook().fill, palette.bubbleOutgoing);

    PanelToggleRow* follow = page->findChild<PanelToggleRow*>();
    ASSERT_NE(follow, nullptr);
    QTest::mouseClick(follow->toggle(), Qt::LeftButton);
    // The store changes within the click, while the preview repaints from the new state and gets
    // one frame to do so.
    EXPECT_FALSE(wallpapers().state().find(chat)->follow);
    frames(1);
    EXPECT_EQ(page->preview()->ownBubbleLook(), (SurfaceBubbleLook{palette.bubbleOutgoing, palette.bubbleOutgoingBorder}));
    EXPECT_TRUE(page->preview()->canvas()->showsPicture());
}

TEST_F(ChatWallpaperPageTest, a_second_press_while_the_dialog_is_open_opens_no_second_dialog) {
    // Declared before the picker because the picker's callback captures it by reference. It is
    // assigned before the first pick, and the callback runs only during a pick.
    ChatWallpaperPage* page = nullptr;
    // The second `pick` starts while the first is inside its dialog and must end without opening
    // another. The empty answer then stands for a cancelled dialog.
    auto picker = recordingPicker(QString(), [&page] { fireAndForget(page->pick(), QStringLiteral("second")); });
    page = openInSheet(new ChatWallpaperPage(*container, chat, picker), texts.chatWallpaperTitle());
    runTask(page->pick());
    frames(2);
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(page->busy());
    // Cancelling is not a failure, so it shows no snack and leaves the store without an entry.
    EXPECT_TRUE(snacks->snacks.isEmpty());
    EXPECT_EQ(wallpapers().state().find(chat), nullptr);
}

// Each failing pick must leave the stored entry equal to the one from before, show exactly one
// error snack and free the page for the next pick.
TEST_F(ChatWallpaperPageTest, failures_show_a_snack_and_keep_the_previous_wallpaper) {
    runTask(wallpapers().setWallpaper(chat, extrasPng(0xFF43A047), QStringLiteral("old.png")));
    // Copied by value, since the pointer refers into the store's state and could not serve as a
    // record of the earlier value.
    const WallpaperEntry before = *wallpapers().state().find(chat);
    // Over the bound: a sparse file, so the size comes from the file system and nothing is read.
    const QString huge = pickDir() + QStringLiteral("/huge.png");
    QDir().mkpath(pickDir());
    {
        // The inner scope closes the file before a pick looks at it.
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte over the bound, the smallest size that has to be refused. Setting the length
        // this way writes no content.
        ASSERT_TRUE(file.resize(ChatWallpaperNotifier::maxImageBytes + 1));
    }
    struct Case {
        const char* name;
        QString path;
        QString snack;
    };
    // The rows fail at different stages: the first at the size check, the second after reading
    // because the bytes do not decode, the third because the file was never created. Only the
    // first has a message of its own.
    const Case cases[] = {
        {"over the bound", huge, texts.errorFileTooLarge()},
        {"not an image", writeWallpaperFile(pickDir(), QStringLiteral("fake.png"), "not a picture"), texts.errorGeneric()},
        {"gone before the read", pickDir() + QStringLiteral("/vanished.png"), texts.errorGeneric()},
    };
    // Captured by reference, so one page goes through all three failures in turn and has to
    // recover from each.
    QString answer;
    auto* page = openInSheet(new ChatWallpaperPage(*container, chat, [&answer](QWidget*, const QString&, const QStringList&) {
                                 return answer;
                             }),
                             texts.chatWallpaperTitle());
    for (const Case& c : cases) {
        // Cleared for each case; otherwise the count of one would fail from the second case on.
        snacks->snacks.clear();
        answer = c.path;
        runTask(page->pick());
        ASSERT_EQ(snacks->snacks.size(), 1) << c.name;
        EXPECT_EQ(snacks->snacks[0].message, c.snack) << c.name;
        EXPECT_EQ(snacks->snacks[0].type, AppSnackType::error) << c.name;
        EXPECT_EQ(*wallpapers().state().find(chat), before) << c.name;
        EXPECT_FALSE(page->busy()) << c.name;
    }
}

// Calls the store without the page, so the refusal comes from the store's own check and not from
// the page's test of the file size.
TEST_F(ChatWallpaperPageTest, the_store_refuses_bytes_over_the_bound) {
    QByteArray tooMany(ChatWallpaperNotifier::maxImageBytes + 1, '\0');
    EXPECT_THROW(runTask(wallpapers().setWallpaper(chat, std::move(tooMany), QStringLiteral("x.png"))),
                 WallpaperImageException);
    EXPECT_EQ(wallpapers().state().find(chat), nullptr);
}

TEST_F(ChatWallpaperPageTest, outside_a_sheet_the_touch_layout_shows_a_spinner_while_busy) {
    QString answer;
    ChatWallpaperPage* page = nullptr;
    bool spinnerWhileOpen = false;
    // Captures `page` by reference because the page is created later, with a picker that calls
    // this lambda.
    auto spinnerShown = [&page] {
        for (CircularProgressIndicator* spinner : page->findChildren<CircularProgressIndicator*>())
            if (spinner->isVisibleTo(page)) return true;
        return false;
    };
    page = new ChatWallpaperPage(*container, chat, [&](QWidget*, const QString&, const QStringList&) {
        // Sampled inside the dialog, the moment at which the page is known to be busy. After
        // `runTask` returns the spinner should already be gone.
        spinnerWhileOpen = spinnerShown();
        return answer;
    });
    // No sheet takes the page here, so the test owns it. It is destroyed when the test body ends,
    // before `TearDown` drops the container that the page refers to.
    std::unique_ptr<QWidget> owner(page);
    page->resize(400, 640);
    page->show();
    frames(2);
    EXPECT_FALSE(page->showsDesktopControls());
    runTask(page->pick());
    frames(1);
    EXPECT_TRUE(spinnerWhileOpen);
    EXPECT_FALSE(spinnerShown());
}

TEST_F(ChatWallpaperPageTest, gallery_with_and_without_a_wallpaper) {
    // A gradient rather than one flat colour, so the screenshots show how the picture is scaled
    // and cropped.
    const QByteArray picture = [] {
        QImage image(320, 200, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 320, 200);
        gradient.setColorAt(0, QColor(0x2E, 0x7D, 0x32));
        gradient.setColorAt(1, QColor(0x81, 0xD4, 0xFA));
        painter.fillRect(image.rect(), gradient);
        // Painting has to end before the image is encoded, as the painter is still active on it
        // until then.
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    // Only this chat gets a wallpaper; "cnv_plain" has no entry and shows the page's empty state.
    runTask(wallpapers().setWallpaper(QStringLiteral("cnv_pictured"), picture, QStringLiteral("meadow-at-dawn.png")));
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        for (const QString& id : {QStringLiteral("cnv_plain"), QStringLiteral("cnv_pictured")}) {
            // The title is looked up after the look is applied, since `texts` in the fixture is
            // always English.
            auto* page = openInSheet(new ChatWallpaperPage(*container, id), activeAppLocalizations().chatWallpaperTitle());
            ASSERT_NE(page, nullptr);
            // `mid(4)` drops the "cnv_" prefix, so the file names contain "plain" or "pictured"
            // followed by the look's suffix.
            EXPECT_FALSE(saveSnapshot(*window, QStringLiteral("chat_wallpaper_page_%1_%2").arg(id.mid(4), look.suffix)).isEmpty());
            // Closes the sheet before the next one opens, so that each screenshot holds a single
            // sheet. `settle` lets the removal finish.
            popModalResult(*container, page, QVariant());
            settle();
        }
    }
}

}  // namespace
}  // namespace ostrel::test
