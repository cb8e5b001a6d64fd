// The agent's settings form: what each document shows (the edge cases and wrong JSON types as a
// table), what each control reports, the local echo across new documents, the action's confirm and
// busy second, and a failed report putting the previous value back.
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/ink_response.h"
#include "app/core/widgets/manage_config_renderer.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/framework/errors/app_exception.h"
#include "tests/core/widgets/overlay_window.h"

#include <QLineEdit>
#include <QScrollArea>
#include <gtest/gtest.h>
#include <stdexcept>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// One call of the renderer's report callback, kept in the order the calls came in. A report that
// later fails is listed too, because it is stored before the failure is thrown.
struct ManageConfigReport {
    QString id;
    QVariant value;
};

// Puts a real renderer in an overlay window and stands in for the agent through record(). The
// lookup helpers go through the renderer pointer, so show() must run before any of them.
class ManageConfigRendererTest : public ::testing::Test {
protected:
    // The window's layout takes the new form in beside anything already there, and the old pointer
    // is simply overwritten. A test that shows several documents therefore deletes each form
    // before showing the next.
    ManageConfigRenderer& show(const QString& json) {
        renderer = new ManageConfigRenderer(
            window.container, json,
            [this](QString id, QVariant value) -> QCoro::Task<void> { return record(std::move(id), std::move(value)); },
            window.window.get());
        window.window->layout()->addWidget(renderer);
        test::frames(2);
        return *renderer;
    }
    // The id picks the outcome: one starting with "fail" throws after 100 ms of fake time, the
    // others succeed at once. The parameters are taken by value so that they stay valid in the
    // coroutine while it sleeps.
    QCoro::Task<void> record(QString id, QVariant value) {
        reports.append({id, value});
        if (id.startsWith(u"fail")) {
            // This copy lives in the coroutine's frame, so the scheduler stays alive while the
            // sleep is pending.
            std::shared_ptr<FakeScheduler> scheduler = window.scheduler;
            co_await scheduler->sleepFor(100ms);
            throw std::runtime_error("the agent did not answer");
        }
    }
    // Finds the first descendant of the given type in the item's row. The result is null when
    // there is no such row or the row holds no such widget, and most callers dereference it
    // directly.
    template <typename T>
    T* in(const QString& id) {
        QWidget* row = renderer->rowOf(id);
        return row ? row->findChild<T*>() : nullptr;
    }
    // The search also returns hidden switches, so the first visible one is taken. The id must have
    // a row, because the row itself is not checked for null here.
    AppSwitch* switchOf(const QString& id) {
        for (AppSwitch* toggle : renderer->rowOf(id)->findChildren<AppSwitch*>()) {
            if (toggle->isVisible()) return toggle;
        }
        return nullptr;
    }
    // An empty result can mean either that the row has no value label or that the label is blank.
    QString valueText(const QString& id) {
        auto* label = renderer->rowOf(id)->findChild<QLabel*>(QStringLiteral("manageConfigValue"));
        return label ? label->text() : QString();
    }
    // Null when nothing is open, and also when the top route holds something other than a dialog,
    // such as the select menu.
    DialogFrame* dialog() { return window.top() ? qobject_cast<DialogFrame*>(window.top()->content()) : nullptr; }
    QStringList menuLabels() {
        QStringList labels;
        if (!window.top()) return labels;
        for (ContextMenuRow* row : window.top()->findChildren<ContextMenuRow*>()) labels << row->item().label;
        return labels;
    }
    // Repeated values are kept, so a test can count reports as well as compare them.
    QList<QVariant> reportedValues(const QString& id) const {
        QList<QVariant> values;
        for (const ManageConfigReport& report : reports) {
            if (report.id == id) values << report.value;
        }
        return values;
    }

    test::OverlayWindow window{QSize(480, 900)};
    // The window deletes the form as its child. After an explicit delete this pointer is stale
    // until the next show().
    ManageConfigRenderer* renderer = nullptr;
    QList<ManageConfigReport> reports;
};

// These cases call the parser directly and need no window. A document that can't be used as a
// whole gives no sections, while a bad entry inside a usable one is dropped on its own.
TEST(ManageConfigDocument, reads_shapes_and_wrong_types_without_throwing) {
    struct Case {
        const char* name;
        // A std::string rather than a literal, since the nesting case is put together at run time
        // from 70 opening and 70 closing brackets.
        std::string json;
        // A section whose items are not a list still counts, with no items. In the mixed case the
        // bare 7 is dropped, so one section of the two entries is left, and of its six items only
        // "kept" has a usable id: the number 5 is not turned into text.
        int sections;
        QStringList ids;  // of every item kept, in order
    };
    const QList<Case> cases{
        {"empty sections", R"({"sections":[]})", 0, {}},
        {"not json", "not json", 0, {}},
        {"an array document", R"([{"sections":[]}])", 0, {}},
        {"sections not a list", R"({"sections":{"title":"x"}})", 0, {}},
        {"items not a list", R"({"sections":[{"title":"A","items":"toggle"}]})", 1, {}},
        {"non-object section and items, missing and numeric ids",
         R"({"sections":[7,{"items":[1,"x",{"type":"toggle","label":"no id"},{"id":5},{"id":""},{"id":"kept"}]}]})",
         1,
         {"kept"}},
        {"nesting beyond the limit", "{\"sections\":[{\"items\":[{\"id\":\"a\",\"value\":" + std::string(70, '[') + std::string(70, ']') + "}]}]}", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<ManageConfigSection> sections = parseManageConfig(QString::fromStdString(c.json));
        // The loops below are meaningful only with the right section count. A mismatch ends the
        // whole test, so later cases don't run, and the trace above names the one that failed.
        ASSERT_EQ(sections.size(), c.sections);
        QStringList ids;
        for (const ManageConfigSection& section : sections) {
            for (const ManageConfigItem& item : section.items) ids << item.id;
        }
        EXPECT_EQ(ids, c.ids);
    }
}

// Each item pairs a type with a value that doesn't fit it. The items keep the document's order,
// which is what the indexes below rely on.
TEST(ManageConfigDocument, values_of_the_wrong_type_read_as_the_default) {
    const QList<ManageConfigSection> sections = parseManageConfig(QStringLiteral(R"({"sections":[{"items":[
        {"id":"plain","label":"No type","value":12},
        {"id":"on","type":"toggle","value":"true"},
        {"id":"missing","type":"toggle"},
        {"id":"level","type":"slider","value":"high","min":"0","max":10,"step":0.5},
        {"id":"mode","type":"select","value":true,"options":[1,2.5,"three",null,false]},
        {"id":"go","type":"action","style":"loud","confirm":3},
        {"id":"odd","type":42}
    ]}]})"));
    ASSERT_EQ(sections.size(), 1);
    const QList<ManageConfigItem>& items = sections[0].items;
    ASSERT_EQ(items.size(), 7);
    EXPECT_EQ(items[0].type, ManageConfigItemType::text);
    // Without a type the item is text, and its number 12 becomes the string "12".
    EXPECT_EQ(items[0].value, QVariant(QStringLiteral("12")));
    // The string "true" is not taken for a boolean, so it reads the same as the missing value of
    // the next item.
    EXPECT_EQ(items[1].value, QVariant(false));
    EXPECT_EQ(items[2].value, QVariant(false));
    // "high" is not a number and falls back to zero, while the numeric max beside it is kept.
    EXPECT_EQ(items[3].value, QVariant(0.0));
    EXPECT_EQ(items[3].min, 0.0);
    EXPECT_EQ(items[3].max, 10.0);
    // Select values and options are both turned into text, so a boolean true can match an option
    // written "true". A null option becomes an empty string and keeps its place in the list.
    EXPECT_EQ(items[4].value, QVariant(QStringLiteral("true")));
    EXPECT_EQ(items[4].options, (QStringList{"1", "2.5", "three", "", "false"}));
    // An unknown style falls back to primary, and a confirm that is not a string counts as absent.
    EXPECT_EQ(items[5].style, ManageConfigActionStyle::primary);
    EXPECT_FALSE(items[5].confirm.has_value());
    EXPECT_EQ(items[6].type, ManageConfigItemType::text);
}

// The count is the range divided by the step: 10 / 0.5 gives 20. A step of 20 over a range of 10
// is raised to 1, and 0.1 over 0 to 1 gives 10 although 0.1 has no exact binary form. Zero comes
// back for a zero or negative step, for a max below the min, and for 1e-300, whose quotient would
// not fit an int.
TEST(ManageConfigDocument, slider_divisions) {
    struct Case {
        double min, max, step;
        int divisions;
    };
    for (const Case& c : QList<Case>{{0, 10, 0.5, 20}, {0, 10, 20, 1}, {0, 1, 0.1, 10}, {0, 10, 0, 0}, {0, 10, -1, 0},
                                     {5, 1, 1, 0}, {0, 1, 1e-300, 0}}) {
        EXPECT_EQ(manageConfigSliderDivisions(c.min, c.max, c.step), c.divisions) << c.min << " " << c.max << " " << c.step;
    }
}

// The parser's empty result must also leave the form without size or labels, so that a bad
// document takes no room on the page.
TEST_F(ManageConfigRendererTest, undecodable_and_empty_documents_show_nothing) {
    for (const char* json : {R"({"sections":[]})", "not json", R"({"sections":"all"})"}) {
        ManageConfigRenderer& shown = show(QString::fromUtf8(json));
        EXPECT_TRUE(shown.sizeHint().isEmpty()) << json;
        EXPECT_TRUE(shown.findChildren<QLabel*>().isEmpty()) << json;
        // Deleting the form also takes it out of the window's layout, so the next document is
        // shown alone.
        delete renderer;
    }
}

// The first section has a blank title and gets no title label, which is why only "Tuning" is
// found.
TEST_F(ManageConfigRendererTest, every_item_type_shows_its_value) {
    ManageConfigRenderer& shown = show(QStringLiteral(R"({"sections":[
        {"title":"","items":[
            {"id":"version","label":"Version","value":1.5},
            {"id":"quiet","type":"toggle","label":"Quiet hours"},
            {"id":"loud","type":"toggle","label":"Wrong type","value":"yes"},
            {"id":"mode","type":"select","label":"Mode","description":"How it answers","value":2,"options":[1,2,3]}
        ]},
        {"title":"Tuning","items":[
            {"id":"fine","type":"slider","label":"Fine","min":0,"max":10,"step":0.5,"value":2.5},
            {"id":"coarse","type":"slider","label":"Coarse","min":0,"max":10,"step":20,"value":"high"},
            {"id":"over","type":"slider","label":"Over","min":0,"max":1,"value":3.26},
            {"id":"name","type":"input","label":"Name","placeholder":"Agent name"},
            {"id":"wipe","type":"action","label":"Wipe memory","style":"danger"},
            {"id":"odd","type":"chart","label":"Chart"}
        ]}]})"));
    const QList<QLabel*> titles = shown.findChildren<QLabel*>(QStringLiteral("manageConfigSectionTitle"));
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles[0]->text(), "Tuning");

    EXPECT_EQ(in<ElidedLabel>("version")->text(), "1.5");
    EXPECT_FALSE(switchOf("quiet")->value());
    EXPECT_FALSE(switchOf("loud")->value());
    // The document gives the number 2, and the row shows it as text.
    EXPECT_EQ(valueText("mode"), "2");
    EXPECT_EQ(in<ManageConfigSlider>("fine")->divisions(), 20);
    // The thumb sits at (value - min) / (max - min), here 2.5 / 10.
    EXPECT_DOUBLE_EQ(in<ManageConfigSlider>("fine")->thumbFraction(), 0.25);
    EXPECT_EQ(in<ManageConfigSlider>("coarse")->divisions(), 1);
    // The unreadable "high" reads as 0, which is the minimum, so the thumb rests at the start and
    // the text shows one decimal.
    EXPECT_DOUBLE_EQ(in<ManageConfigSlider>("coarse")->thumbFraction(), 0.0);
    EXPECT_EQ(valueText("coarse"), "0.0");
    // Out of range: drawn at the end, but the text tells the real value.
    EXPECT_DOUBLE_EQ(in<ManageConfigSlider>("over")->thumbFraction(), 1.0);
    // 3.26 is rounded to one decimal and is not cut to the maximum of 1.
    EXPECT_EQ(valueText("over"), "3.3");
    EXPECT_EQ(in<QLineEdit>("name")->placeholderText(), "Agent name");
    EXPECT_EQ(in<ManageConfigActionButton>("wipe")->styleColour(), ThemeContext::instance().palette().danger);
    // A type that is a string but not a known one is named in the row, unlike a type that is not a
    // string at all, which falls back to text.
    EXPECT_EQ(in<ElidedLabel>("odd")->text(), "Unknown type: chart");
}

// Each control is worked with real mouse and key events. The shown value is checked after each
// pick or click, and the reports are compared together afterwards.
TEST_F(ManageConfigRendererTest, controls_report_their_values) {
    show(QStringLiteral(R"({"sections":[{"items":[
        {"id":"quiet","type":"toggle","label":"Quiet hours","value":false},
        {"id":"mode","type":"select","label":"Mode","value":1,"options":[1,2,3]},
        {"id":"level","type":"slider","label":"Level","min":0,"max":10,"step":0.5},
        {"id":"name","type":"input","label":"Name"}
    ]}]})"));
    QTest::mouseClick(switchOf("quiet"), Qt::LeftButton);
    test::frames(2);
    EXPECT_TRUE(switchOf("quiet")->value());

    // A select row is itself the clickable widget, so the row is cast rather than searched for a
    // child.
    QTest::mouseClick(qobject_cast<InkResponse*>(renderer->rowOf("mode")), Qt::LeftButton);
    test::frames(2);
    EXPECT_EQ(menuLabels(), (QStringList{"1", "2", "3"}));
    for (ContextMenuRow* row : window.top()->findChildren<ContextMenuRow*>()) {
        // The tick is found by text: the document's number 1 matches the option labelled "1".
        EXPECT_EQ(row->item().isChecked, row->item().label == u"1");
        if (row->item().label == u"2") QTest::mouseClick(row, Qt::LeftButton);
    }
    test::frames(2);
    EXPECT_EQ(valueText("mode"), "2");

    ManageConfigSlider* slider = in<ManageConfigSlider>("level");
    // 0.3 of the way along 0 to 10 is 3.0, which lies exactly on a 0.5 step. Pressing and
    // releasing at the same point must give one report, not two.
    QTest::mousePress(slider, Qt::LeftButton, {}, slider->pointAt(0.3));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, slider->pointAt(0.3));
    EXPECT_EQ(valueText("level"), "3.0");

    QTest::keyClicks(in<QLineEdit>("name"), QStringLiteral("abc"));
    test::frames(2);

    EXPECT_EQ(reportedValues("quiet"), QList<QVariant>{true});
    // The pick is reported as the string "2", although the options were numbers in the document.
    EXPECT_EQ(reportedValues("mode"), QList<QVariant>{QStringLiteral("2")});
    EXPECT_EQ(reportedValues("level"), QList<QVariant>{3.0});
    // The field reports its whole text after every keystroke, not just the new letter.
    EXPECT_EQ(reportedValues("name"), (QList<QVariant>{QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc")}));

    // Closing the picker without a pick changes nothing.
    QTest::mouseClick(qobject_cast<InkResponse*>(renderer->rowOf("mode")), Qt::LeftButton);
    test::frames(2);
    window.press(Qt::Key_Escape);
    test::frames(2);
    EXPECT_EQ(reportedValues("mode").size(), 1);
}

// The click makes the shown value true, while the second document still says false. The switch
// must keep showing true, and the new "Again" title proves that the second document was really
// taken in.
TEST_F(ManageConfigRendererTest, the_echo_outlives_a_new_document) {
    const QString before = QStringLiteral(R"({"sections":[{"items":[{"id":"quiet","type":"toggle","value":false}]}]})");
    ManageConfigRenderer& shown = show(before);
    QTest::mouseClick(switchOf("quiet"), Qt::LeftButton);
    test::frames(2);
    shown.setJsonText(QStringLiteral(R"({"sections":[{"title":"Again","items":[{"id":"quiet","type":"toggle","value":false}]}]})"));
    test::frames(2);
    EXPECT_TRUE(switchOf("quiet")->value());
    EXPECT_EQ(shown.findChildren<QLabel*>(QStringLiteral("manageConfigSectionTitle")).size(), 1);
}

// Both ids start with "fail", so each report throws 100 ms after it was made. Until then the new
// value is shown.
TEST_F(ManageConfigRendererTest, a_failed_report_puts_the_previous_value_back) {
    ManageConfigRenderer& shown = show(QStringLiteral(R"({"sections":[{"items":[
        {"id":"fail-toggle","type":"toggle","value":false},
        {"id":"fail-name","type":"input","value":"old"}
    ]}]})"));
    QTest::mouseClick(switchOf("fail-toggle"), Qt::LeftButton);
    test::frames(2);
    EXPECT_TRUE(switchOf("fail-toggle")->value());
    // The whole delay of the toggle's report passes here, and its failure brings back false.
    window.scheduler->advance(100ms);
    test::frames(2);
    EXPECT_FALSE(switchOf("fail-toggle")->value());
    EXPECT_EQ(shown.shownValue("fail-toggle"), QVariant(false));

    // Only the newest value is taken back: a failure of an older keystroke leaves the newer text.
    QLineEdit* field = in<QLineEdit>("fail-name");
    QTest::keyClick(field, Qt::Key_X);
    // The two failures are spaced 50 ms apart: x is typed at 0 and fails at 100, y is typed at 50
    // and fails at 150.
    window.scheduler->advance(50ms);
    QTest::keyClick(field, Qt::Key_Y);
    window.scheduler->advance(50ms);
    // At 100 ms the report of "oldx" has failed, but "oldxy" is the newer value, so the text
    // stays.
    EXPECT_EQ(field->text(), "oldxy");
    window.scheduler->advance(50ms);
    // At 150 ms the newest value fails and the field goes back to what stood before it. That is
    // "oldx", not "old", even though the report of "oldx" had failed as well.
    EXPECT_EQ(field->text(), "oldx");
    EXPECT_EQ(reportedValues("fail-name"), (QList<QVariant>{QStringLiteral("oldx"), QStringLiteral("oldxy")}));
}

// "wipe" carries a confirm text and must ask first, while "ping" has none and reports straight
// away.
TEST_F(ManageConfigRendererTest, actions_confirm_and_stay_busy_for_a_second) {
    show(QStringLiteral(R"({"sections":[{"items":[
        {"id":"wipe","type":"action","label":"Wipe memory","style":"danger","confirm":"Forget everything?"},
        {"id":"ping","type":"action","label":"Ping"}
    ]}]})"));
    QTest::mouseClick(in<ManageConfigActionButton>("wipe"), Qt::LeftButton);
    test::frames(2);
    ASSERT_TRUE(dialog());
    QStringList texts;
    for (QLabel* label : dialog()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Wipe memory"));
    EXPECT_TRUE(texts.contains("Forget everything?"));
    // The confirming button comes last in the dialog and the cancelling one first.
    AppButton* confirm = dialog()->actions()->buttons().last();
    EXPECT_EQ(confirm->text(), "OK");
    EXPECT_EQ(confirm->kind(), AppButtonKind::danger);
    QTest::mouseClick(dialog()->actions()->buttons().first(), Qt::LeftButton);
    test::frames(2);
    // Cancelling must not reach the report callback at all.
    EXPECT_TRUE(reportedValues("wipe").isEmpty());

    ManageConfigActionButton* ping = in<ManageConfigActionButton>("ping");
    QTest::mouseClick(ping, Qt::LeftButton);
    // The second click falls in the busy time, so one report is expected from the two clicks.
    QTest::mouseClick(ping, Qt::LeftButton);
    test::frames(2);
    EXPECT_EQ(reportedValues("ping"), QList<QVariant>{true});
    EXPECT_TRUE(ping->busy());
    EXPECT_FALSE(ping->isEnabled());
    // Checks both sides of the limit: still busy at 999 ms, free again at 1000 ms.
    window.scheduler->advance(999ms);
    EXPECT_TRUE(ping->busy());
    window.scheduler->advance(1ms);
    EXPECT_FALSE(ping->busy());
    // Once the busy second is over the button works again, which brings the count to two.
    QTest::mouseClick(ping, Qt::LeftButton);
    test::frames(2);
    EXPECT_EQ(reportedValues("ping").size(), 2);
}

// Draws one form with each item type in every look. The check is only that a snapshot was saved;
// the pictures are not compared here.
TEST_F(ManageConfigRendererTest, gallery) {
    const QString json = QStringLiteral(R"({"sections":[
        {"title":"General","items":[
            {"id":"version","label":"Version","value":"2.4.1"},
            {"id":"quiet","type":"toggle","label":"Quiet hours","value":true},
            {"id":"mode","type":"select","label":"Reply style","description":"How long the answers are","value":"Short","options":["Short","Long"]}
        ]},
        {"title":"Tuning","items":[
            {"id":"temp","type":"slider","label":"Creativity","min":0,"max":1,"step":0.1,"value":0.7},
            {"id":"name","type":"input","label":"Display name","placeholder":"Agent name"},
            {"id":"odd","type":"chart","label":"Usage"}
        ]},
        {"title":"Danger zone","items":[
            {"id":"sync","type":"action","label":"Sync now"},
            {"id":"reset","type":"action","label":"Reset settings","style":"warning"},
            {"id":"wipe","type":"action","label":"Wipe memory","style":"danger"}
        ]}]})");
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        // The window and form are created after the look is set and destroyed before it is undone,
        // so no widget carries over into the next look.
        test::OverlayWindow shot{QSize(420, 860)};
        // The report callback is left empty, as nothing is clicked here.
        auto* form = new ManageConfigRenderer(shot.container, json, {}, shot.window.get());
        // The window's own page is hidden so that the picture holds only the form.
        shot.page->hide();
        shot.window->layout()->addWidget(form);
        test::frames(2);
        EXPECT_FALSE(test::saveSnapshot(*shot.window, QStringLiteral("manage_config_") + QLatin1String(look.suffix)).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
