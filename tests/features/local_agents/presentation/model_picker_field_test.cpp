// The model picker: its rows for a search, when the search box and the count appear, the check
// marks and the cursor's start, the keys, and a disabled field.
#include "app/features/local_agents/presentation/model_picker_field.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/framework/widgets/virtual_list.h"
#include "tests/features/local_agents/presentation/la_flow_harness.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace ostrel::test {
namespace {

// Tests the picker on two levels: rowsFor as a plain function over a table of queries, then a live
// field that is opened, typed into and clicked in the harness window. Rows are flattened to one
// string so that a case can state kind, value and order together, and long lists get predictable
// names so that match counts can be worked out by hand. Fields report through recorder() into
// changes, except the one that must stay disabled, so an empty list proves that nothing was
// committed. After opening, typing or closing, frames() runs before rows or labels are read.
QStringList modelsNamed(int count) {
    QStringList models;
    for (int i = 0; i < count; ++i) models << QStringLiteral("model-%1").arg(i);
    return models;
}

// A typed row is marked first; a row that is neither typed nor listed is the host default, which
// prints as default: with nothing after it because its value is empty. A typed GPT-4O ahead of a
// listed gpt-4o gives typed:GPT-4O,gpt-4o.
QString describe(const QList<ModelPickerRow>& rows) {
    QStringList parts;
    for (const ModelPickerRow& row : rows)
        parts << (row.typed ? QStringLiteral("typed:") : row.listed ? QString() : QStringLiteral("default:")) + row.value;
    return parts.join(u',');
}

TEST(ModelPickerRowsTest, offer_a_typed_row_the_host_default_and_the_matches) {
    const QStringList models{"gpt-4o", "GPT-4o-mini", "o3"};
    struct Case {
        QString query;
        bool custom;
        bool hostDefault;
        QString rows;
    };
    // The query is trimmed and matched without regard to case, so 4O between spaces finds both
    // gpt-4o and GPT-4o-mini. A typed row needs custom names allowed and a query that equals no
    // model exactly: gpt-4o adds none, GPT-4O does. The host default is offered only while the
    // query is empty, so it is missing for sonnet even where it is allowed.
    const QList<Case> cases{
        {"", false, false, "gpt-4o,GPT-4o-mini,o3"},
        {"", true, true, "default:,gpt-4o,GPT-4o-mini,o3"},
        {"  4O ", false, true, "gpt-4o,GPT-4o-mini"},
        {"gpt-4o", true, true, "gpt-4o,GPT-4o-mini"},
        {"GPT-4O", true, false, "typed:GPT-4O,gpt-4o,GPT-4o-mini"},
        {"sonnet", true, true, "typed:sonnet"},
        {"sonnet", false, true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(ModelPickerField::rowsFor(models, c.query, c.custom, c.hostDefault)), c.rows)
            << "query '" << c.query.toStdString() << "' custom " << c.custom << " default " << c.hostDefault;
    }
}

// Each test gets its own fixture, so changes starts empty and holds just the values committed in
// that test.
class ModelPickerFieldTest : public LaFlowHarness {
protected:
    ModelPickerFieldTest() { start({}); }

    // The window becomes the field's parent and so its owner, which is why most tests never delete
    // it. The fixed position matters to the test that measures where the panel hangs.
    ModelPickerField* place(ModelPickerOptions options) {
        auto* field = new ModelPickerField(std::move(options));
        field->setParent(window.get());
        field->setGeometry(40, 80, 240, 28);
        // A widget given a parent that is already visible stays hidden until it is shown itself.
        field->show();
        frames(2);
        return field;
    }
    // The callback keeps a pointer to the fixture and appends, so the order of commits and any
    // repeats stay visible.
    std::function<void(const QString&)> recorder() {
        return [this](const QString& value) { changes << value; };
    }
    QStringList changes;
};

TEST_F(ModelPickerFieldTest, shows_the_search_box_and_the_count_from_nine_models) {
    // Eight and nine are the two sides of the threshold: with eight models both the box and the
    // count are absent, with nine both are there.
    for (int count : {8, 9}) {
        ModelPickerField* field = place({.models = modelsNamed(count), .value = "model-0", .onChanged = recorder()});
        field->open();
        frames(3);
        ASSERT_TRUE(field->isOpen());
        EXPECT_EQ(field->searchEdit() != nullptr, count == 9) << count;
        EXPECT_EQ(field->countLabel() != nullptr, count == 9) << count;
        if (count == 9) EXPECT_EQ(field->countLabel()->text(), "9 models");
        EXPECT_LE(field->list()->height(), ModelPickerField::kMaxListHeight);
        field->close();
        frames(3);
        // The next field goes to the same spot, so this one is removed first. It is closed and
        // given frames before that, so no open panel is left behind.
        delete field;
    }
}

TEST_F(ModelPickerFieldTest, checks_the_default_model_and_the_host_default_for_an_empty_value) {
    ModelPickerField* field = place({.models = {"a", "b", "c"},
                                     .value = "",
                                     .onChanged = recorder(),
                                     .label = QStringLiteral("Model"),
                                     .width = 200,
                                     .defaultModel = QStringLiteral("b"),
                                     .allowHostDefault = true});
    field->open();
    frames(3);
    // Three models and the host-default row.
    ASSERT_EQ(field->rows().size(), 4);
    QStringList checked;
    // An empty value marks two rows: the host default itself and b, the model it stands for. They
    // are collected in row order, so default comes first.
    for (const ModelPickerRow& row : field->rows())
        if (field->isSelectedRow(row)) checked << (row.listed ? row.value : QStringLiteral("default"));
    EXPECT_EQ(checked, (QStringList{"default", "b"}));
    // The rows are default, a, b, c, so the cursor is expected at index 2 and not on the host
    // default at the top.
    EXPECT_EQ(field->rows().at(field->cursor()).value, "b") << "the cursor starts on the default model";
}

TEST_F(ModelPickerFieldTest, keys_move_commit_and_close_and_the_current_value_changes_nothing) {
    ModelPickerField* field = place({.models = modelsNamed(12), .value = "model-3", .onChanged = recorder()});
    field->open();
    frames(3);
    // There is no host-default row here, so the index in the list is the number in the name.
    EXPECT_EQ(field->cursor(), 3);
    QLineEdit* search = field->searchEdit();
    ASSERT_TRUE(search);
    QTest::keyClick(search, Qt::Key_Return);
    frames(3);
    EXPECT_FALSE(field->isOpen());
    EXPECT_TRUE(changes.isEmpty()) << "choosing the current value calls nothing";

    field->open();
    frames(3);
    // The search box is asked for again after reopening, since the pointer taken earlier belonged
    // to the panel that was closed.
    QTest::keyClicks(field->searchEdit(), "zzz");
    frames(2);
    EXPECT_TRUE(field->rows().isEmpty());
    EXPECT_TRUE(field->noMatchLabel()->isVisible());
    // While a search is on, the count gives matches out of the total instead of the plain number
    // of models.
    EXPECT_EQ(field->countLabel()->text(), "0 of 12");
    QTest::keyClick(field->searchEdit(), Qt::Key_Return);
    frames(3);
    EXPECT_TRUE(field->isOpen()) << "Enter on no rows does nothing";
    EXPECT_TRUE(changes.isEmpty());

    // Without this the next key would be added to zzz and still match nothing.
    field->searchEdit()->clear();
    QTest::keyClicks(field->searchEdit(), "1");
    frames(2);
    EXPECT_EQ(field->cursor(), 0) << "a new search starts at the top";
    // Three presses on three rows: the cursor goes from 0 to 1 to 2 and then stays.
    QTest::keyClick(field->searchEdit(), Qt::Key_Down);
    QTest::keyClick(field->searchEdit(), Qt::Key_Down);
    QTest::keyClick(field->searchEdit(), Qt::Key_Down);
    EXPECT_EQ(field->cursor(), 2) << "clamped to the last of model-1, model-10, model-11";
    QTest::keyClick(field->searchEdit(), Qt::Key_Return);
    frames(3);
    // A single entry also confirms that neither earlier Return, on the current value or on no
    // rows, committed anything.
    EXPECT_EQ(changes, QStringList{"model-11"});
    EXPECT_FALSE(field->isOpen());

    field->open();
    frames(3);
    QTest::keyClick(field->searchEdit(), Qt::Key_Escape);
    frames(3);
    EXPECT_FALSE(field->isOpen());
}

// Sonnet matches the listed sonnet but is not equal to it, so a typed row goes on top. Return
// takes that top row and commits the name with its capital letter.
TEST_F(ModelPickerFieldTest, a_typed_name_differing_in_case_is_offered_and_committed) {
    ModelPickerField* field = place({.models = {"sonnet"}, .value = "", .onChanged = recorder(), .allowCustom = true});
    field->open();
    frames(3);
    QTest::keyClicks(field->searchEdit(), "Sonnet");
    frames(2);
    ASSERT_FALSE(field->rows().isEmpty());
    EXPECT_TRUE(field->rows().first().typed);
    EXPECT_FALSE(field->isSelectedRow(field->rows().first())) << "a typed row never carries the check";
    QTest::keyClick(field->searchEdit(), Qt::Key_Return);
    frames(3);
    EXPECT_EQ(changes, QStringList{"Sonnet"});
}

TEST_F(ModelPickerFieldTest, the_labelled_row_follows_the_host_default_and_hangs_its_panel_from_the_right) {
    ModelPickerField* field = place({.models = {"a", "b"},
                                     .value = "",
                                     .onChanged = recorder(),
                                     .label = QStringLiteral("Model"),
                                     .width = 200,
                                     .allowHostDefault = true,
                                     .allowCustom = true});
    // At 420 wide the row leaves room for a panel of 280 or more, so hanging from the right edge
    // can be told apart from hanging from the left.
    field->setGeometry(40, 80, 420, 40);
    frames(2);
    EXPECT_EQ(field->shownText(), "host default");
    auto* button = field->findChild<PanelPopupButton*>(QStringLiteral("model-picker-value"));
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    frames(4);
    ASSERT_TRUE(field->isOpen());
    ASSERT_TRUE(field->searchEdit()) << "a typed name needs the box";
    const QRect fieldRect(field->mapTo(window.get(), QPoint(0, 0)), field->size());
    // The panel widget reaches 16 beyond its visible card on each side, so that margin is taken
    // off before the edges are compared.
    const QRect card = field->panel()->geometry().adjusted(16, 16, -16, -16);
    // The geometry is relative to the panel's parent, so the corner is mapped from there into the
    // window, where the field's rectangle is measured too.
    const QRect cardInWindow(field->panel()->parentWidget()->mapTo(window.get(), card.topLeft()), card.size());
    EXPECT_EQ(cardInWindow.right(), fieldRect.right());
    EXPECT_GE(cardInWindow.width(), 280);
    // QRect::bottom() is the last row inside the field, so 1 steps just below it and 4 is the gap.
    // The field starts at 80 and is 40 high: its bottom is 119 and the card starts at 124.
    EXPECT_EQ(cardInWindow.top(), fieldRect.bottom() + 1 + 4);
    QTest::keyClick(field->searchEdit(), Qt::Key_Return);
    frames(3);
    EXPECT_TRUE(changes.isEmpty()) << "the host-default row is the current value";

    field->setValue("b");
    EXPECT_EQ(field->shownText(), "b");
}

TEST_F(ModelPickerFieldTest, a_disabled_or_empty_field_never_opens) {
    // No onChanged is given, and that is what disables this field although it has models to offer.
    ModelPickerField* disabled = place({.models = {"a", "b"}, .value = "a"});
    QTest::mouseClick(disabled, Qt::LeftButton);
    frames(3);
    EXPECT_FALSE(disabled->isOpen());
    // With no models and no custom names there is nothing to choose, so the field turns static,
    // and with no value either it shows the word Model.
    ModelPickerField* empty = place({.models = {}, .value = "", .onChanged = recorder()});
    EXPECT_TRUE(empty->isStatic());
    EXPECT_EQ(empty->shownText(), "Model");
    QTest::mouseClick(empty, Qt::LeftButton);
    frames(3);
    EXPECT_FALSE(empty->isOpen());
}

TEST_F(ModelPickerFieldTest, only_the_rows_in_view_are_built_among_two_thousand) {
    ModelPickerField* field = place({.models = modelsNamed(2000), .value = "model-1500", .onChanged = recorder()});
    field->open();
    frames(4);
    VirtualList* list = field->list();
    ASSERT_TRUE(list);
    // A loose bound far below 2000: it proves that rows are built on demand without fixing how
    // many fit in the list.
    EXPECT_LT(list->builtRows().size(), 40);
    EXPECT_TRUE(settle([&] { return list->rowWidget(QStringLiteral("m:model-1500")) != nullptr; }))
        << "the cursor row is scrolled into view";
    QTest::keyClicks(field->searchEdit(), "model-19");
    frames(3);
    // The matches are model-19 itself, model-190 to model-199 and model-1900 to model-1999, so 1 +
    // 10 + 100 = 111.
    EXPECT_EQ(field->rows().size(), 111);
    EXPECT_EQ(field->countLabel()->text(), "111 of 2000");
}

TEST_F(ModelPickerFieldTest, the_panel_takes_the_new_theme_s_surface) {
    ModelPickerField* field = place({.models = modelsNamed(12), .value = "model-3", .onChanged = recorder()});
    field->open();
    frames(3);
    auto* panel = window->findChild<QWidget*>(QStringLiteral("model-picker-panel"));
    ASSERT_TRUE(panel);
    // The panel's own paint alone, without the rows and the search box over it.
    const auto surfaceAtCentre = [panel] {
        QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
        // Starts from transparent, so a centre the panel left unpainted would not pass for the
        // surface colour.
        image.fill(Qt::transparent);
        panel->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        return QColor(image.pixel(image.rect().center()));
    };
    // Light comes again at the end, so the same open panel has to follow the theme in both
    // directions.
    for (const bool dark : {false, true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        frames(2);
        EXPECT_EQ(surfaceAtCentre().rgb(), ThemeContext::instance().palette().surface.rgb());
    }
}

}  // namespace
}  // namespace ostrel::test
