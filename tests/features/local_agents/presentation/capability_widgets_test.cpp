// The shared capability widgets: the dots' opacity curve, our own marks and the harness badge, the
// failure box's proxy hint, the checkup list's title column and copy action, and the kind chip.
#include "app/core/theme/theme_context.h"
#include "app/features/local_agents/presentation/capability_widgets.h"
#include "tests/features/local_agents/presentation/la_flow_harness.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

namespace ostrel::test {
namespace {

// Checks the small shared widgets one by one, mostly without the flow pages around them: the
// opacity curve and text helpers as plain functions, the others by building a widget and reading
// its state, children or geometry. Tables of cases pair an input with the expected result, so a
// new rule usually means a new row. The geometry checks measure text with the theme's own font and
// compare it with laid-out widths, which is why those widgets are shown and given time for layout
// first. The theme is shared by the whole process.
TEST(CheckingDotsTest, every_dot_stays_between_a_quarter_and_full_and_takes_its_turn) {
    for (int step = 0; step <= 120; ++step) {
        const qreal value = step / 120.0;
        for (int dot = 0; dot < 3; ++dot) {
            const qreal opacity = CheckingDots::dotOpacity(value, dot);
            EXPECT_GE(opacity, 0.25) << value << " dot " << dot;
            EXPECT_LE(opacity, 1.0) << value << " dot " << dot;
        }
    }
    // Each dot peaks where its phase starts: the first at 0, the second a third earlier.
    EXPECT_DOUBLE_EQ(CheckingDots::dotOpacity(0.0, 0), 1.0);
    EXPECT_DOUBLE_EQ(CheckingDots::dotOpacity(2.0 / 3.0, 1), 1.0);
    EXPECT_DOUBLE_EQ(CheckingDots::dotOpacity(0.5, 0), 0.25) << "resting for the second half of its phase";
}

TEST(ServiceBrandMarkTest, draws_our_monogram_for_branded_hosts_the_generic_mark_otherwise_and_badges_the_harness) {
    struct Case {
        QString id;
        QString name;
        std::optional<QString> brand;
        QString monogram;  // empty: the generic mark
        bool badge;
    };
    // The monogram takes one letter for each word of the name, so "DeepSeek TUI" gives "DT" and
    // not "DST". It depends on the host having a brand: the API host has a two-word name but no
    // brand, and gets the generic mark.
    const QList<Case> cases{
        {"claude-code", "Claude Code", "assets/brands/claude.svg", "CC", false},
        {"codex", "Codex", "assets/brands/openai.svg", "C", false},
        {"deepseek_harness", "DeepSeek TUI", "assets/brands/deepseek.svg", "DT", true},
        {"openai_compatible", "OpenAI API", std::nullopt, "", false},
        {"hermes", "Hermes", "assets/hermes.png", "H", false},
    };
    for (const Case& c : cases) {
        auto host = std::make_shared<TestProgramHost>(c.id, c.name);
        host->brand = c.brand;
        ServiceBrandMark mark(host, 32);
        EXPECT_EQ(mark.monogram(), c.monogram) << c.id.toStdString();
        EXPECT_EQ(mark.isGeneric(), c.monogram.isEmpty()) << c.id.toStdString();
        EXPECT_EQ(!ServiceBrandMark::badgeLabelOf(c.id).isEmpty(), c.badge) << c.id.toStdString();
        // The badge hangs out of the corner; the bare mark keeps the exact size.
        EXPECT_EQ(mark.sizeHint().width() > 32, c.badge) << c.id.toStdString();
        // Grabbing paints the mark without showing it, so the drawing code runs for every case.
        EXPECT_FALSE(mark.grab().isNull());
    }
}

TEST(ProbeFailureDetailTest, offers_the_proxy_hint_only_for_a_timeout_when_allowed) {
    struct Case {
        QString detail;
        bool allowed;
        bool hint;
    };
    // The first two rows share one text and differ only in the permission. The third shows that
    // the match is case-sensitive: "Timed Out" gets no hint even when hints are allowed.
    const QList<Case> cases{
        {"connect to api: timed out after 30s", true, true},
        {"connect to api: timed out after 30s", false, false},
        {"connect to api: Timed Out", true, false},
        {"401 unauthorised", true, false},
    };
    for (const Case& c : cases) {
        ProbeFailureDetail box(c.detail, c.allowed);
        EXPECT_EQ(box.showsProxyHint(), c.hint) << c.detail.toStdString() << " allowed " << c.allowed;
        auto* text = box.findChild<QLabel*>(QStringLiteral("probe-failure-text"));
        ASSERT_TRUE(text);
        // The error text has to be selectable so that a user can copy it.
        EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_LE(box.maximumWidth(), 440);
    }
}

TEST(HostCheckupListTest, aligns_titles_in_one_column_under_a_large_text_scale_and_copies_the_hinted_command) {
    // The scaler is global to the process, so the old one is kept and put back at the end of the
    // test.
    const TextScaler before = ThemeContext::instance().textScaler();
    // Set before the list and the metrics below are made, so both work with text 1.6 times as
    // large.
    ThemeContext::instance().setTextScaler(TextScaler::linear(1.6));
    HostCheckup checkup = HostCheckup::pending()
                              .withCheck({.kind = HostCheckKind::executable, .status = HostCheckStatus::pass,
                                          .detail = QStringLiteral("/usr/bin/claude")})
                              .withCheck({.kind = HostCheckKind::login,
                                          .status = HostCheckStatus::fail,
                                          .hint = HostCheckHint{.kind = HostCheckHintKind::setProxyEnv,
                                                                .command = QStringLiteral("export HTTPS_PROXY=http://127.0.0.1:7890"),
                                                                .subject = QStringLiteral("127.0.0.1:7890")}})
                              .skippingAfter(HostCheckKind::login);
    QStringList copied;
    // The callback receives the command in place of the clipboard, so the test can compare the
    // exact text.
    HostCheckupList list(checkup, QStringLiteral("claude"), QStringLiteral("/login"),
                         [&](const QString& command) { copied << command; });
    list.resize(520, 400);
    list.show();
    frames(2);

    const QList<QLabel*> titles = list.findChildren<QLabel*>(QStringLiteral("checkup-title"));
    // Only two stages are given a result; the three after the failed login are skipped but still
    // keep their rows.
    ASSERT_EQ(titles.size(), 5);
    const QFontMetricsF metrics(ThemeContext::instance().font(AppTextStyles::bodySmall()));
    for (QLabel* title : titles) {
        EXPECT_EQ(title->width(), titles.first()->width()) << "one column";
        // All titles share one width, and that width must hold the longest of them at the enlarged
        // size; a fixed column made for normal text would fail here.
        EXPECT_GE(title->width(), metrics.horizontalAdvance(title->text())) << title->text().toStdString() << " would wrap";
    }
    const QList<QWidget*> hints = list.findChildren<QWidget*>(QStringLiteral("checkup-hint"));
    ASSERT_EQ(hints.size(), 1) << "only the failed stage with guidance has a hint bar";
    QWidget* copy = list.findChild<QWidget*>(QStringLiteral("copy-command"));
    ASSERT_TRUE(copy);
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(copied, QStringList{"export HTTPS_PROXY=http://127.0.0.1:7890"});
    ThemeContext::instance().setTextScaler(before);
}

TEST(AgentKindChipTest, joins_the_detail_with_a_middle_dot) {
    // An empty detail leaves the name alone, with no dangling dot.
    EXPECT_EQ(AgentKindChip::textOf("Claude Code", ""), "Claude Code");
    EXPECT_EQ(AgentKindChip::textOf("Claude Code", "not added"), "Claude Code · not added");
}

TEST(AgentKindChipTest, the_label_gets_its_width_with_room_and_shrinks_without) {
    const QFontMetricsF metrics(ThemeContext::instance().font(AppTextStyles::labelSmall()));
    const QString text = AgentKindChip::textOf("Claude Code", "not added");
    // The wide row has room for the whole label; the narrow one is meant to be too small for it
    // and forces the chip to shrink.
    for (const int width : {400, 60}) {
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        // Without margins the chip can use the full width of the row, so the limits below can be
        // compared with that width directly.
        column->setContentsMargins(0, 0, 0, 0);
        auto* chip = new AgentKindChip(0xF636, "Claude Code", "not added");
        column->addWidget(chip);
        host.resize(width, 40);
        host.show();
        // Lets the layout run, since the label has no final width before it.
        QApplication::processEvents();
        auto* label = chip->findChild<QWidget*>(QStringLiteral("agent-kind-chip-label"));
        ASSERT_TRUE(label);
        if (width == 400) {
            // Widget widths are whole pixels while the text advance can have a fraction, so the
            // fraction is cut off: an advance of 150.7 asks for at least 150.
            EXPECT_GE(label->width(), int(metrics.horizontalAdvance(text))) << "the whole label shows";
        } else {
            EXPECT_GT(label->width(), 0) << "what is left of the row goes to the label";
            // The label's right edge is mapped into the row, so whatever stands before the label
            // counts too: a label starting at 20 may be at most 40 wide in the row of 60.
            EXPECT_LE(label->mapTo(&host, QPoint(label->width(), 0)).x(), width) << "cut short, not past the row";
        }
    }
}

}  // namespace
}  // namespace ostrel::test
