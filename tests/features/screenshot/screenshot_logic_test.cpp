// The screenshot feature's App side without widgets: the "screenshot" channel as App speaks it,
// the stored screenshot actions and hot key with what "configure" sends, and what App does with
// each result the overlay reports.
#include "tests/features/screenshot/screenshot_fixture.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QUuid>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace test;

// ---- the channel ----------------------------------------------------------------------------------

TEST(ScreenshotHotkeyText, spells_combinations_as_the_desktop_does) {
    struct Case {
        qint64 modifiers;
        qint64 key;
        const char* text;
    };
    // The modifiers are a sum of bits: 1 Alt, 2 Ctrl, 4 Shift, 8 Meta. They are spelled in the
    // order Meta, Ctrl, Alt, Shift, so 10 = 8 + 2 gives "Meta+Ctrl" and 5 = 4 + 1 gives
    // "Alt+Shift". Function keys count from 111, so 124 is F13. A key without a name falls back to
    // hex (200 is 0xC8), and key 0 gives an empty text whatever the modifiers are.
    const Case cases[] = {
        {10, 65, "Meta+Ctrl+A"},      {5, 83, "Alt+Shift+S"},        {0, 65, "A"},
        {8, 113, "Meta+F2"},          {4, 124, "Shift+F13"},         {1, 135, "Alt+F24"},
        {2, 32, "Ctrl+Space"},        {0, 44, "PrintScreen"},        {4, 192, "Shift+`"},
        {9, 200, "Meta+Alt+0xC8"},    {15, 55, "Meta+Ctrl+Alt+Shift+7"}, {15, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenshotService::describeHotkey(c.modifiers, c.key), QString::fromUtf8(c.text))
            << c.modifiers << "/" << c.key;
}

TEST(ScreenshotChannel, configure_sends_labels_chips_and_hot_key_and_reads_the_answer) {
    HostSide host;
    const ScreenshotService service(&host.bus);
    const QVariantList chips{QVariantMap{{"id", "d1"}, {"name", "Fix"}, {"agent", "Helper"}, {"caption", "go"}}};
    // Here the key comes before the modifiers, the reverse of describeHotkey() and of the hot key
    // store's set(). Both are plain integers, so a swap would compile.
    EXPECT_TRUE(runTask(service.configure({{"labelSave", "Save"}}, chips, 83, 5)));
    ASSERT_EQ(host.calls.size(), 1);
    EXPECT_EQ(host.calls[0].method, QStringLiteral("configure"));
    // The labels lie flat in the argument map, beside "directives" and the two hot key entries,
    // not in a map of their own.
    const QVariantMap sent = host.calls[0].argumentMap();
    EXPECT_EQ(sent.value("labelSave"), QVariant("Save"));
    EXPECT_EQ(sent.value("directives"), QVariant(chips));
    EXPECT_EQ(channelInt(sent.value("hotkeyKey")), 83);
    EXPECT_EQ(channelInt(sent.value("hotkeyModifiers")), 5);

    // A refusal, an answer of another kind and a missing host all read as false.
    host.answer = false;
    EXPECT_FALSE(runTask(service.configure({}, {}, 83, 5)));
    // QVariant would convert the string "true" to a true bool, so this case holds only while the
    // service checks the answer's type instead of converting it.
    host.answer = QStringLiteral("true");
    EXPECT_FALSE(runTask(service.configure({}, {}, 83, 5)));
    // An empty handler takes the host off the channel, which stands for a platform side that does
    // not exist.
    host.bus.setHandler(ChannelSide::Host, QStringLiteral("screenshot"), {});
    EXPECT_FALSE(runTask(service.configure({}, {}, 83, 5)));
    // Nobody to ask whether shortcuts exist at all: the conflict is the likelier reading.
    EXPECT_TRUE(runTask(service.hotkeyAvailable()));
}

TEST(ScreenshotChannel, capture_asks_for_the_current_chat_and_hot_key_availability_is_the_hosts_answer) {
    HostSide host;
    const ScreenshotService service(&host.bus);
    runTask(service.capture());
    host.answer = false;
    EXPECT_FALSE(runTask(service.hotkeyAvailable()));
    // The list is in call order, so index 0 is the capture and index 1 the availability question.
    ASSERT_EQ(host.calls.size(), 2);
    EXPECT_EQ(host.calls[0].method, QStringLiteral("capture"));
    EXPECT_EQ(host.calls[0].boolArgument(QStringLiteral("sendToCurrent")), true);
    EXPECT_EQ(host.calls[1].method, QStringLiteral("hotkeyAvailable"));
}

TEST(ScreenshotChannel, the_listener_hears_each_result_with_missing_strings_empty) {
    MethodChannelBus bus;
    QStringList heard;
    // The service is a temporary that is gone after this statement, yet later calls are still
    // heard. The listener therefore lives on with the bus, not with the service object.
    ScreenshotService(&bus).setActionListener([&](const QString& action, const QString& path, const QString& id) {
        heard.append(action + "|" + path + "|" + id);
    });
    // Invokes from the Host side, the direction in which the overlay reports, so the call reaches
    // the handler the service registered for App.
    const auto send = [&](const QString& method, const QVariant& arguments) {
        return runTask(bus.invoke(ChannelSide::Host, QStringLiteral("screenshot"), method, arguments));
    };
    send("onAction", QVariantMap{{"action", "save"}, {"path", "/tmp/a.png"}});
    send("onAction", QVariantMap{{"action", "directive"}, {"path", "/tmp/b.png"}, {"directiveId", "d1"}});
    // Arguments that are no map, and a method with another name, are passed over without an error
    // and add nothing to heard.
    send("onAction", QStringLiteral("not a map"));
    send("onOther", QVariantMap{{"action", "save"}});
    // A missing string reads as empty, but one of the wrong type is an error that goes back to the
    // caller, and the listener is not called.
    EXPECT_THROW(send("onAction", QVariantMap{{"action", 7}}), PlatformException);
    EXPECT_EQ(heard, (QStringList{"save|/tmp/a.png|", "directive|/tmp/b.png|d1"}));

    // Once the root is gone the host is still answered, and nothing is heard.
    ScreenshotService(&bus).setActionListener({});
    EXPECT_NO_THROW(send("onAction", QVariantMap{{"action", "copy"}}));
    EXPECT_EQ(heard.size(), 2);
}

// ---- the store ------------------------------------------------------------------------------------

TEST(SnapDirectivesStore, unreadable_elements_are_dropped_on_load_and_gone_after_the_next_write) {
    StoreFixture f;
    // Two of the five survive. "b" has no agentId, "c" has an empty name and the last is no
    // object. "d" stays, because a caption of the wrong type costs only the caption, which becomes
    // empty.
    f.store(Json::array({directiveJson("a", "Fix", "agt_1", "  kept as stored "),
                         Json{{"id", "b"}, {"name", "No agent"}},
                         directiveJson("c", "", "agt_1"),
                         Json{{"id", "d"}, {"name", "Odd caption"}, {"agentId", "agt_2"}, {"caption", 5}},
                         Json("not an object")}));
    runTask(f.directives().ensureLoaded());
    EXPECT_EQ(f.names(), (QStringList{"Fix", "Odd caption"}));
    // Loading keeps the spaces around a caption; trimming belongs to add() and update().
    EXPECT_EQ(f.directives().state()[0].caption, QStringLiteral("  kept as stored "));
    EXPECT_EQ(f.directives().state()[1].caption, QString());
    // The file still holds them until something is written.
    EXPECT_EQ(f.stored().size(), 5u);
    // The id matches nothing, but remove() writes all the same, and that write replaces the file's
    // five elements with the two that were loaded.
    runTask(f.directives().remove(QStringLiteral("nothing")));
    EXPECT_EQ(f.stored(), Json::array({directiveJson("a", "Fix", "agt_1", "  kept as stored "),
                                       directiveJson("d", "Odd caption", "agt_2")}));
}

TEST(SnapDirectivesStore, text_that_is_not_an_array_leaves_the_list_empty) {
    // Three ways to end up empty: JSON that breaks off, an object where an array belongs, and an
    // array in which no element is an object.
    for (const char* text : {"{", "{\"id\":\"a\"}", "[1, 2]"}) {
        StoreFixture f;
        f.preferences->setString(kSnapDirectivesKey, QString::fromUtf8(text));
        runTask(f.directives().ensureLoaded());
        EXPECT_TRUE(f.directives().state().isEmpty()) << text;
    }
}

TEST(SnapDirectivesStore, add_trims_update_keeps_the_place_and_remove_drops_the_id) {
    StoreFixture f;
    // Nothing has been loaded explicitly before this first add. The name and the caption are
    // trimmed, but the agent id is stored as passed, spaces included.
    runTask(f.directives().add(QStringLiteral("  Fix  "), QStringLiteral(" agt_1 "), QStringLiteral("  look  ")));
    runTask(f.directives().add(QStringLiteral("Two"), QStringLiteral("agt_2"), QString()));
    const QList<SnapDirective> added = f.directives().state();
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[0].name, QStringLiteral("Fix"));
    EXPECT_EQ(added[0].caption, QStringLiteral("look"));
    EXPECT_EQ(added[0].agentId, QStringLiteral(" agt_1 "));
    // The id has to parse as a random (version 4) UUID, which is what keeps two entries apart even
    // when their names are the same.
    EXPECT_EQ(QUuid::fromString(added[0].id).version(), QUuid::Random);
    EXPECT_NE(added[0].id, added[1].id);

    runTask(f.directives().update(added[0].id, QStringLiteral(" New "), QStringLiteral("agt_3"), QStringLiteral(" t ")));
    // Compares the whole entry at index 0: the id and the place are unchanged, while the new name
    // and caption are trimmed as in add().
    EXPECT_EQ(f.directives().state()[0], (SnapDirective{added[0].id, "New", "agt_3", "t"}));
    runTask(f.directives().remove(added[0].id));
    EXPECT_EQ(f.names(), QStringList{"Two"});
    EXPECT_EQ(f.stored(), Json::array({added[1].toJson()}));
}

TEST(SnapDirectivesStore, reorder_takes_the_final_position_and_ignores_an_index_out_of_range) {
    struct Case {
        int from;
        int to;
        QStringList order;
        bool written;
    };
    // The target is the index after the item has been taken out: 0 to 2 turns A, B, C into B, C,
    // A. A target out of range is clamped, so 9 means last and -4 means first; the latter leaves
    // the order alone but still writes. A source out of range does nothing and writes nothing.
    const Case cases[] = {
        {0, 2, {"B", "C", "A"}, true}, {2, 0, {"C", "A", "B"}, true},  {1, 9, {"A", "C", "B"}, true},
        {0, -4, {"A", "B", "C"}, true}, {3, 0, {"A", "B", "C"}, false}, {-1, 0, {"A", "B", "C"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
        StoreFixture f;
        // Stored in a layout of its own, so any write shows.
        const QString before = QString::fromUtf8(dumpJsonPretty(
            Json::array({directiveJson("a", "A", "x"), directiveJson("b", "B", "x"), directiveJson("c", "C", "x")})));
        f.preferences->setString(kSnapDirectivesKey, before);
        // There is no ensureLoaded() before this, so the expected names also show that reorder()
        // loads the stored list itself, even when it then ignores the index.
        runTask(f.directives().reorder(c.from, c.to));
        EXPECT_EQ(f.names(), c.order);
        // The seed is pretty-printed and the store writes another layout, so a write shows as
        // changed text even when the order is the same.
        EXPECT_EQ(f.preferences->getString(kSnapDirectivesKey).value_or(QString()) != before, c.written);
    }
}

TEST(SnapHotkeyStore, a_stored_key_is_used_only_when_whole_and_not_zero) {
    struct Case {
        std::optional<qint64> modifiers;
        std::optional<qint64> key;
        SnapHotkey loaded;
    };
    // The two numbers count as a pair. A key of 0 or a missing half gives the default {5, 83}, and
    // the half that was stored is never mixed with it: {8, none} does not become {8, 83}.
    const Case cases[] = {
        {10, 75, {10, 75}},
        {3, 0, {5, 83}},
        {std::nullopt, 75, {5, 83}},
        {8, std::nullopt, {5, 83}},
    };
    for (const Case& c : cases) {
        StoreFixture f;
        if (c.modifiers) f.preferences->setInt(kSnapHotkeyModifiersKey, *c.modifiers);
        if (c.key) f.preferences->setInt(kSnapHotkeyKeyKey, *c.key);
        runTask(f.container->read(snapHotkeyProvider).ensureLoaded());
        EXPECT_EQ(f.container->read(snapHotkeyProvider).state(), c.loaded);
    }
    // A fresh fixture, so the label below comes from the pair set here: 10 is Meta and Ctrl, and
    // 75 is K.
    StoreFixture f;
    runTask(f.container->read(snapHotkeyProvider).set(10, 75));
    EXPECT_EQ(f.preferences->getInt(kSnapHotkeyModifiersKey), 10);
    EXPECT_EQ(f.preferences->getInt(kSnapHotkeyKeyKey), 75);
    EXPECT_EQ(runTask(snapHotkeyLabel(f.container.get())), QStringLiteral("Meta+Ctrl+K"));
}

TEST(SnapConfigure, sends_every_label_the_friend_chips_and_the_hot_key) {
    StoreFixture f;
    // The second directive points at an agent who is not among the friends loaded next, so just
    // the first one may turn into a chip.
    f.store(Json::array({directiveJson("a", "Fix", "agt_1", "look"), directiveJson("b", "Gone", "agt_9")}));
    f.loadFriends({agent("agt_1", "Helper", "My helper")});
    EXPECT_TRUE(runTask(pushSnapConfigure(f.container.get(), activeAppLocalizations())));
    ASSERT_EQ(f.host.calls.size(), 1);
    const QVariantMap sent = f.host.calls[0].argumentMap();
    const QStringList labelKeys{"labelPen",  "labelRect",   "labelArrow",         "labelPenRed", "labelPenWhite",
                                "labelPenMask", "labelUndo", "labelCopy",         "labelSave",   "labelSendTo",
                                "labelSendToCurrent", "labelCancel", "labelMore", "labelManage", "labelAddDirective",
                                "labelSendPrefix", "labelSelfHint", "labelSelfHintKey"};
    for (const QString& key : labelKeys) EXPECT_FALSE(sent.value(key).toString().isEmpty()) << key.toStdString();
    // The 18 labels plus "directives", "hotkeyKey" and "hotkeyModifiers" make 21 entries. The
    // exact count makes the test fail when a label is added to the code but not to this list.
    EXPECT_EQ(sent.size(), labelKeys.size() + 3);
    EXPECT_EQ(sent.value("labelCopy"), QVariant("Copy"));
    EXPECT_EQ(sent.value("labelAddDirective"), QVariant(QStringLiteral("\uFF0B Add screenshot action")));
    // A chip carries the name to show, taken from the remark, and not the agent's id. The overlay
    // reports the directive's id back, and App looks the agent up from that.
    EXPECT_EQ(sent.value("directives"),
              QVariant(QVariantList{QVariantMap{{"id", "a"}, {"name", "Fix"}, {"agent", "My helper"}, {"caption", "look"}}}));
    // No hot key was stored, so the default pair is what gets sent.
    EXPECT_EQ(channelInt(sent.value("hotkeyKey")), 83);
    EXPECT_EQ(channelInt(sent.value("hotkeyModifiers")), 5);
}

TEST(SnapConfigure, before_the_friends_load_every_directive_is_a_chip_without_an_agent_name) {
    StoreFixture f;
    // loadFriends() is left out on purpose here: until the list is known nobody can be ruled out,
    // so "agt_9" gets a chip too.
    f.store(Json::array({directiveJson("a", "Fix", "agt_1"), directiveJson("b", "Gone", "agt_9")}));
    runTask(pushSnapConfigure(f.container.get(), activeAppLocalizations()));
    ASSERT_EQ(f.host.calls.size(), 1);
    const QVariantList chips = f.host.calls[0].argument("directives").toList();
    ASSERT_EQ(chips.size(), 2);
    // The entry has to be present and hold an empty string; a missing one would read as an invalid
    // QVariant and not compare equal.
    for (const QVariant& chip : chips) EXPECT_EQ(chip.toMap().value("agent"), QVariant(QString()));
}

TEST(SnapConfigure, answers_false_without_a_host) {
    StoreFixture f;
    f.host.bus.setHandler(ChannelSide::Host, QStringLiteral("screenshot"), {});
    EXPECT_FALSE(runTask(pushSnapConfigure(f.container.get(), activeAppLocalizations())));
}

// ---- the overlay's results --------------------------------------------------------------------------

QString writePng(const QString& path, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    // QImage leaves its pixels uninitialised, so they are filled with an opaque colour before
    // saving.
    image.fill(0xff336699);
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and so does not
    // compile in a function that returns a QString.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// Each callback the action code may use writes to a list or counter here, so a test can check both
// what happened and what did not. These members are destroyed before the container in the base.
struct ActionFixture : StoreFixture {
    TempRoots folders;
    // A QWidget needs a QApplication, so the test program has to have created one before this
    // fixture is built.
    std::unique_ptr<QWidget> page = std::make_unique<QWidget>();
    int raised = 0;
    int settingsOpened = 0;
    QStringList tabs;
    QStringList opened;
    QStringList notices;
    QStringList forwarded;
    QList<SnapImageMessage> sent;

    // The callbacks capture this, so the context must not outlive the fixture. They never suspend,
    // so their records are complete as soon as the call returns. With withRoot false the page
    // context is empty, as when no window is there to act on.
    SnapActionContext context(bool withRoot = true) {
        return {.container = container.get(),
                .root = withRoot ? PageContext{page.get(), page.get()} : PageContext{},
                .showMainWindow = [this]() -> QCoro::Task<void> {
                    ++raised;
                    co_return;
                },
                .openChat = [this](QString chatId, QString title, QString peerId) -> QCoro::Task<void> {
                    opened.append(chatId + "|" + title + "|" + peerId);
                    co_return;
                },
                .openSettings = [this] { ++settingsOpened; },
                .notice = [this](QString title, QString, QString button) -> QCoro::Task<void> {
                    // The body text is left out; title and button are joined so that one
                    // comparison covers both.
                    notices.append(title + "|" + button);
                    co_return;
                },
                .switchPrimaryTab = [this](QString path) { tabs.append(path); },
                .forwardFile = [this](QString path, QString name) -> QCoro::Task<void> {
                    forwarded.append(path + "|" + name);
                    co_return;
                },
                .sendImage = [this](SnapImageMessage message) -> QCoro::Task<void> {
                    sent.append(message);
                    co_return;
                }};
    }
    // Runs the action to its end before returning, so a test can check the records on the next
    // line. With chat left out there is no current chat.
    void handle(const QString& action, const QString& path = {}, const QString& id = {},
                std::optional<QString> chat = std::nullopt) {
        runTask(handleSnapAction(context(), action, path, id, chat));
    }
    QStringList snackTexts() const {
        QStringList out;
        for (const auto& [text, type] : snacks->shown) out.append(text);
        return out;
    }
    // The file name is fixed, so a second call in the same fixture overwrites the first capture
    // and returns the same path.
    QString capture(QSize size = {120, 80}) { return writePng(root.filePath(QStringLiteral("ostrel-snap-1.png")), size); }
};

TEST(SnapActions, the_current_chat_is_the_routed_one_or_the_chat_tabs_selection) {
    struct Case {
        const char* path;
        const char* selected;
        std::optional<SnapChatTarget> target;
    };
    const SnapChatTarget bea{QStringLiteral("cnv_b"), QStringLiteral("direct"), QStringLiteral("usr_b")};
    // An id in the route is looked up in the chat list, and an unknown one gives no target. The
    // selection counts only on the bare "/chat" path: with "/downloads" in front, the selected
    // "cnv_b" is ignored.
    const Case cases[] = {
        {"/chat/cnv_b", "", bea},
        {"/chat", "cnv_b", bea},
        {"/chat", "", std::nullopt},
        {"/downloads", "cnv_b", std::nullopt},
        {"/chat/cnv_unknown", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ActionFixture f;
        f.container->read(chatListProvider).ensureChatPresent(QStringLiteral("cnv_b"), false, QStringLiteral("Bea"),
                                                             QStringLiteral("usr_b"));
        f.router->path = QString::fromUtf8(c.path);
        // Tests the first character, so an empty string leaves the selection provider untouched
        // instead of selecting a chat with an empty id.
        if (*c.selected)
            f.container->set(selectedChatProvider,
                             std::make_shared<const ChatSelection>(ChatSelection{.sessionId = QString::fromUtf8(c.selected)}));
        EXPECT_EQ(currentChatTarget(*f.container), c.target);
    }
}

TEST(SnapActions, copy_only_confirms_and_nothing_happens_without_a_root) {
    ActionFixture f;
    f.handle(QStringLiteral("copy"));
    ASSERT_EQ(f.snacks->shown.size(), 1);
    EXPECT_EQ(f.snacks->shown[0], std::make_pair(QStringLiteral("Screenshot copied"), AppSnackType::success));
    EXPECT_EQ(f.raised, 0);

    // Without a root even the known actions do nothing, although a real file is passed with them.
    // The snack count below stays at the one from the first "copy".
    for (const char* action : {"copy", "save", "manage", "permission", "unknown", "cancel", ""})
        runTask(handleSnapAction(f.context(false), QString::fromUtf8(action), f.capture(), {}, std::nullopt));
    // This one has a root, but action names are matched by case, so "Copy" counts as unknown and
    // is ignored.
    f.handle(QStringLiteral("Copy"));
    EXPECT_EQ(f.snacks->shown.size(), 1);
    EXPECT_EQ(f.raised, 0);
}

TEST(SnapActions, manage_and_add_raise_the_window_and_open_the_settings) {
    ActionFixture f;
    f.handle(QStringLiteral("manage"));
    f.handle(QStringLiteral("addDirective"));
    EXPECT_EQ(f.raised, 2);
    EXPECT_EQ(f.settingsOpened, 2);
}

TEST(SnapActions, a_refused_capture_explains_itself_with_one_close_button) {
    ActionFixture f;
    f.handle(QStringLiteral("permission"));
    // Comparing the whole list also proves that there was a single notice with the single button
    // text.
    EXPECT_EQ(f.notices, QStringList{"The desktop refused the screen capture|Close"});
    EXPECT_EQ(f.raised, 1);
}

TEST(SnapActions, a_capture_without_a_file_says_it_could_not_be_kept) {
    struct Case {
        const char* action;
        const char* text;
    };
    const Case cases[] = {{"save", "Couldn’t save"},
                          {"sendTo", "Couldn’t send"},
                          {"sendToCurrent", "Couldn’t send"},
                          {"directive", "Couldn’t send"}};
    for (const Case& c : cases) {
        ActionFixture f;
        // "d1" is not in this fixture's store. An unknown directive with a file stays silent, as a
        // later test shows, so the snack here means that the missing file is noticed before the
        // directive is looked up.
        f.handle(QString::fromUtf8(c.action), QString(), QStringLiteral("d1"), QStringLiteral("cnv_1"));
        EXPECT_EQ(f.snackTexts(), QStringList{QString::fromUtf8(c.text)}) << c.action;
        EXPECT_TRUE(f.tabs.isEmpty() && f.forwarded.isEmpty() && f.sent.isEmpty() && f.opened.isEmpty()) << c.action;
        // A chat id was given, so this also checks that a failed "sendToCurrent" stages nothing in
        // that chat's draft.
        EXPECT_TRUE(f.container->read(chatComposerAttachmentDraftProvider(QStringLiteral("cnv_1"))).get()->isEmpty());
    }
}

TEST(SnapActions, save_lands_in_downloads_shows_all_and_reveals_the_file) {
    ActionFixture f;
    // Starts from a narrow filter, under which a saved screenshot could be hidden, so that the
    // reset to all can be seen.
    f.container->set(downloadFilterProvider, DownloadCategory::sticker);
    const QDateTime local(QDate(2026, 3, 1), QTime(23, 59, 59));
    f.scheduler->fakeClock().setNowMs(local.toMSecsSinceEpoch());
    const QString path = f.capture();
    f.handle(QStringLiteral("save"), path);
    // Two seconds after 23:59:59 is 00:00:01 on the next day, so both the date and the time in the
    // second name change.
    f.scheduler->fakeClock().setNowMs(local.addSecs(2).toMSecsSinceEpoch());
    f.handle(QStringLiteral("save"), path);

    // Either side of midnight: the date moves with the local time of the save.
    EXPECT_EQ(QDir(f.downloads).entryList(QDir::Files),
              (QStringList{"Screenshot-20260301-235959.png", "Screenshot-20260302-000001.png"}));
    EXPECT_EQ(*f.container->read(downloadFilterProvider), DownloadCategory::all);
    EXPECT_EQ(f.tabs, (QStringList{"/downloads", "/downloads"}));
    EXPECT_EQ(f.raised, 2);
    // Both saves ask for their file to be shown, and the later request is the one that stands.
    EXPECT_TRUE(f.container->read(downloadLocateProvider).state().matches(
        QDir(f.downloads).filePath(QStringLiteral("Screenshot-20260302-000001.png"))));
    EXPECT_TRUE(f.snacks->shown.isEmpty());
    // The capture is copied into the downloads folder, not moved, so saving the same path twice
    // works.
    EXPECT_TRUE(QFile::exists(path));
}

TEST(SnapActions, a_failed_save_says_so_and_keeps_the_tab) {
    ActionFixture f;
    // Has to be set before the first action, because the downloads provider is built on its first
    // read and looks at the flag then.
    f.noDownloadsFolder = true;
    f.handle(QStringLiteral("save"), f.capture());
    EXPECT_EQ(f.snackTexts(), QStringList{"Couldn’t save"});
    EXPECT_TRUE(f.tabs.isEmpty());
}

TEST(SnapActions, send_to_forwards_under_the_screenshot_name_and_send_to_current_stages_in_that_chat) {
    ActionFixture f;
    f.scheduler->fakeClock().setNowMs(QDateTime(QDate(2026, 7, 4), QTime(9, 5, 7)).toMSecsSinceEpoch());
    const QString path = f.capture();
    const auto readAll = [](const QString& file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    // The dialog's name is the name of the file that is sent, so the message and the Files page
    // show it too; the overlay's own file stays where it is.
    f.handle(QStringLiteral("sendTo"), path);
    // Each entry is "path|name", so the sections below take the path and the dialog's name apart.
    ASSERT_EQ(f.forwarded.size(), 1);
    const QString sentPath = f.forwarded[0].section(QLatin1Char('|'), 0, 0);
    EXPECT_EQ(f.forwarded[0].section(QLatin1Char('|'), 1), "Screenshot-20260704-090507.png");
    EXPECT_EQ(QFileInfo(sentPath).fileName(), "Screenshot-20260704-090507.png");
    EXPECT_EQ(readAll(sentPath), readAll(path));
    EXPECT_TRUE(QFile::exists(path));

    // Without a current chat there is no draft to fill. The next call names "grp_1", and its draft
    // ends up with one file.
    f.handle(QStringLiteral("sendToCurrent"), path, {}, std::nullopt);
    f.handle(QStringLiteral("sendToCurrent"), path, {}, QStringLiteral("grp_1"));
    const QList<PickedFileHandle> staged = *f.container->read(chatComposerAttachmentDraftProvider(QStringLiteral("grp_1")));
    ASSERT_EQ(staged.size(), 1);
    EXPECT_EQ(QFileInfo(staged[0].path).fileName(), "Screenshot-20260704-090507.png");
    EXPECT_EQ(staged[0].name, "Screenshot-20260704-090507.png");
    // Both files have the same name since the fake clock stands still, so they can only differ by
    // folder. A shared folder would let the second overwrite a file that may still be waiting to
    // be sent.
    EXPECT_NE(staged[0].path, sentPath) << "two captures of one second keep their own files";
    EXPECT_EQ(readAll(staged[0].path), readAll(path));
    EXPECT_EQ(f.raised, 2);
}

TEST(SnapActions, a_directive_opens_the_agents_chat_and_sends_the_image_with_its_task) {
    struct Case {
        const char* label;
        bool friendLoaded;
        const char* title;
    };
    // The chat title is the friend's remark when the agent is among the friends, and otherwise the
    // directive's own name.
    const Case cases[] = {{"friend", true, "My helper"}, {"no longer a friend", false, "Fix it"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ActionFixture f;
        f.store(Json::array({directiveJson("d1", "Fix it", "agt_helper", " What is wrong here? ")}));
        // In the second case the list is loaded but empty. pushSnapConfigure() would offer no chip
        // for this agent, but a result that still arrives is carried out.
        f.loadFriends(c.friendLoaded ? QList<Friendship>{agent("agt_helper", "Helper", "My helper")} : QList<Friendship>{});
        runTask(f.directives().ensureLoaded());
        // Tells the fake which direct chat belongs to the agent; both the opened chat and the sent
        // message must carry this id.
        f.profiles->directChats.insert(QStringLiteral("agt_helper"), QStringLiteral("cnv_helper"));
        const QString path = f.capture({120, 80});
        f.handle(QStringLiteral("directive"), path, QStringLiteral("d1"));
        EXPECT_EQ(f.opened, QStringList{QStringLiteral("cnv_helper|") + c.title + "|agt_helper"});
        ASSERT_EQ(f.sent.size(), 1);
        EXPECT_EQ(f.sent[0].chatId, QStringLiteral("cnv_helper"));
        EXPECT_TRUE(QFileInfo(f.sent[0].path).fileName().startsWith("Screenshot-"));
        EXPECT_EQ(f.sent[0].peerId, QStringLiteral("agt_helper"));
        // The caption goes out with the spaces it was stored with; sending does not trim it.
        EXPECT_EQ(f.sent[0].caption, QStringLiteral(" What is wrong here? "));
        EXPECT_EQ(QSize(f.sent[0].width, f.sent[0].height), QSize(120, 80));
        EXPECT_TRUE(f.snacks->shown.isEmpty());
    }
}

TEST(SnapActions, a_directive_that_cannot_reach_its_agent_sends_nothing) {
    ActionFixture f;
    f.store(Json::array({directiveJson("d1", "Fix it", "agt_helper")}));
    runTask(f.directives().ensureLoaded());
    const QString path = f.capture();
    // An id that matches no stored directive ends the action without a message, unlike a failure
    // to send.
    f.handle(QStringLiteral("directive"), path, QStringLiteral("unknown"));
    EXPECT_TRUE(f.snacks->shown.isEmpty());

    f.signedOut = true;
    // The repository may already have been built and kept. Invalidating the provider makes its
    // factory run again and see the flag, which now yields a null repository.
    f.container->invalidate(profileRepositoryProvider);
    f.handle(QStringLiteral("directive"), path, QStringLiteral("d1"));
    EXPECT_EQ(f.snackTexts(), QStringList{"Couldn’t send"});
    // The chat is not opened either, so the user is not taken to a conversation in which nothing
    // was sent.
    EXPECT_TRUE(f.opened.isEmpty());
    EXPECT_TRUE(f.sent.isEmpty());
}

TEST(SnapActions, an_undecodable_capture_is_sent_without_a_size_and_a_vanished_one_is_reported) {
    ActionFixture f;
    f.store(Json::array({directiveJson("d1", "Fix it", "agt_helper")}));
    runTask(f.directives().ensureLoaded());
    const QString path = f.root.filePath(QStringLiteral("broken.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    file.close();
    f.handle(QStringLiteral("directive"), path, QStringLiteral("d1"));
    ASSERT_EQ(f.sent.size(), 1);
    // The file's bytes are sent as they are, without being decoded and encoded again, so a picture
    // that cannot be read still goes out, with 0 by 0 as its size.
    EXPECT_EQ(f.sent[0].bytes, QByteArray("not an image"));
    EXPECT_EQ(QSize(f.sent[0].width, f.sent[0].height), QSize(0, 0));

    // This path was never written. The count stays at one from the send before, and the single
    // snack shows that the unreadable picture itself raised no complaint.
    f.handle(QStringLiteral("directive"), f.root.filePath(QStringLiteral("gone.png")), QStringLiteral("d1"));
    EXPECT_EQ(f.sent.size(), 1);
    EXPECT_EQ(f.snackTexts(), QStringList{"Couldn’t send"});
}

}  // namespace
}  // namespace ostrel
