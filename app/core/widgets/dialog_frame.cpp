/*
 * Builds, styles and places the kit's dialogs. The action bar picks row or column once, at
 * construction, from its widest label. The card stacks title, content and actions in slots, and
 * its setters hide a slot that is given nothing. The route chooses a width, asks the card for its
 * height at that width and centres the result. On a language change it finds the texts on show in
 * the old catalogue, swaps them for the new ones and lays out again.
 */
#include "app/core/widgets/dialog_frame.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/theme_follow.h"
#include "app/l10n/app_localizations.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

namespace ostrel {

namespace {

constexpr int kDialogRadius = 16;
constexpr int kDialogPadding = 24;

}  // namespace

// ---- DialogActionBar ----

qreal DialogActionBar::labelWidth(const QString& label) {
    // This font has to match the one the buttons draw with: measured at a lighter weight, labels
    // would seem narrower and a row could be chosen that is too tight for them.
    QFont font = ThemeContext::instance().font(AppTextStyles::bodyMedium());
    font.setWeight(QFont::DemiBold);
    return QFontMetricsF(font).horizontalAdvance(label);
}

DialogActionBar::DialogActionBar(const QList<DialogAction>& actions, int windowWidth, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("dialogActionBar"));
    qreal widest = 0;
    // The buttons of a row share its width equally, so the longest label decides for all of them.
    for (const DialogAction& action : actions) widest = std::max(widest, labelWidth(action.label));
    m_stacked = !dialogActionsFitInRow(widest, int(actions.size()), windowWidth);
    for (const DialogAction& action : actions) m_buttons.append(action.build(true));
    if (m_stacked) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        // The first action (Cancel) goes to the bottom, so the confirming one stands on top.
        for (int i = 1; i < m_buttons.size(); ++i) column->addWidget(m_buttons[i]);
        // Cancel, Save, Delete stack as Save, Delete, Cancel, while m_buttons keeps the given
        // order. The check is needed because front() must not be called on an empty list.
        if (!m_buttons.isEmpty()) column->addWidget(m_buttons.front());
    } else {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        for (AppButton* button : m_buttons) row->addWidget(button, 1);
    }
}

// ---- DialogFrame ----

DialogFrame::DialogFrame(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dialogFrame"));
    // A click on the card itself gives it focus, so keyPressEvent can see Enter even when no child
    // has focus; Tab still skips the card.
    setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("dialogTitle"));
    m_title->setWordWrap(true);
    // Markup in a title is shown as typed instead of being interpreted.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setContentsMargins(kDialogPadding, kDialogPadding, kDialogPadding, 12);
    column->addWidget(m_title);

    m_contentBox = new QWidget;
    m_contentLayout = new QVBoxLayout(m_contentBox);
    m_contentLayout->setContentsMargins(kDialogPadding, 0, kDialogPadding, 20);
    column->addWidget(m_contentBox);

    m_actionBox = new QWidget;
    m_actionLayout = new QVBoxLayout(m_actionBox);
    m_actionLayout->setContentsMargins(kDialogPadding, 0, kDialogPadding, 20);
    column->addWidget(m_actionBox);

    followTheme(this, [this] {
        QFont font = ThemeContext::instance().font(AppTextStyles::titleMedium());
        font.setWeight(QFont::DemiBold);
        m_title->setFont(font);
        QPalette colours = m_title->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textPrimary);
        m_title->setPalette(colours);
        // The card's surface colour is read at paint time, so a repaint is enough to renew it.
        update();
    });
    setTitle(title);
    // Hidden until setActions() provides a bar, so the box's bottom margin takes no room in a
    // dialog without buttons.
    m_actionBox->hide();
}

void DialogFrame::setTitle(const QString& title) {
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
}

void DialogFrame::setMessage(const QString& message) {
    auto* label = new QLabel(message);
    label->setObjectName(QStringLiteral("dialogMessage"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    followTheme(label, [label] {
        label->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textSecondary);
        label->setPalette(colours);
    });
    setContent(label, 20);
}

void DialogFrame::setContent(QWidget* content, int bottomPadding) {
    // The old content goes at once, which also takes it out of the layout, so `content` must not
    // be the widget already shown. The QPointer is null if that widget was destroyed elsewhere,
    // and deleting null does nothing.
    delete m_content;
    m_content = content;
    m_contentLayout->setContentsMargins(kDialogPadding, 0, kDialogPadding, bottomPadding);
    if (content) m_contentLayout->addWidget(content);
    m_contentBox->setVisible(content != nullptr);
}

void DialogFrame::setActions(DialogActionBar* actions) {
    // A button may be the one being clicked: it goes on the next turn.
    if (m_actions) {
        // Layouts skip hidden widgets, so the old bar takes no space beside the new one while it
        // waits for deletion.
        m_actions->hide();
        m_actions->deleteLater();
    }
    m_actions = actions;
    if (actions) m_actionLayout->addWidget(actions);
    m_actionBox->setVisible(actions != nullptr);
}

int DialogFrame::heightForWidth(int width) const {
    const int height = QWidget::heightForWidth(width);
    // QWidget answers -1 when the layout's height does not depend on width; the size hint stands
    // in, so callers get a usable height.
    return height >= 0 ? height : sizeHint().height();
}

void DialogFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ThemeContext::instance().palette().surface);
    painter.drawRoundedRect(rect(), kDialogRadius, kDialogRadius);
}

void DialogFrame::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keys arrive here when the focused child leaves them unhandled. Without a handler, Enter goes
    // on to the base class like any other key.
    if (enter && m_onEnter) {
        event->accept();
        m_onEnter();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- DialogRoute ----

DialogRoute::DialogRoute()
    : OverlayRoute(OverlayRouteOptions{.barrier = ThemeContext::instance().palette().dialogBarrier}),
      m_texts(&activeAppLocalizations()) {
    setObjectName(QStringLiteral("dialogRoute"));
    connect(&ThemeContext::instance(), &ThemeContext::changed, this,
            [this] { setBarrier(ThemeContext::instance().palette().dialogBarrier); });
}

void DialogRoute::changeEvent(QEvent* event) {
    OverlayRoute::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) return;
    const AppLocalizations& now = activeAppLocalizations();
    if (&now == m_texts) return;
    // The callers hand the dialog finished texts; those that are a catalogue entry without values
    // are found in the language they were written in and taken in the new one.
    QHash<QString, int> entries;
    // A reverse index from old-language text to entry number. If two entries read the same in the
    // old language, the later one replaces the earlier, and both texts take its translation.
    for (int index = 0; index < AppLocalizations::entryCount(); ++index) {
        if (!AppLocalizations::entryPlaceholders(index).isEmpty()) continue;
        entries.insert(m_texts->formatEntry(index), index);
    }
    const auto translated = [&](const QString& text) {
        const auto found = entries.constFind(text);
        return found == entries.cend() ? text : now.formatEntry(*found);
    };
    for (QLabel* label : findChildren<QLabel*>()) label->setText(translated(label->text()));
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) button->setText(translated(button->text()));
    // Only the hint is translated; what the user has typed stays.
    for (QLineEdit* field : findChildren<QLineEdit*>()) field->setPlaceholderText(translated(field->placeholderText()));
    // Must follow the replacements: the next change looks texts up in the language now on show.
    m_texts = &now;
    relayout();
}

QRect DialogRoute::contentGeometry(const QRect& area) const {
    if (!content()) return {};
    // Leaves 40 on each side up to the maximum, but does not shrink below 280 unless the area
    // itself is narrower. Widths of 1000, 400, 340 and 200 give 420, 320, 280 and 200.
    const int width = std::max(std::min(area.width() - 80, kDialogMaxWidth), std::min(280, area.width()));
    const int wanted = content()->hasHeightForWidth() ? content()->heightForWidth(width) : content()->sizeHint().height();
    // A tall card is cut to leave 24 above and below: in an area 600 high it gets at most 552.
    QRect box(0, 0, width, std::min(wanted, area.height() - 48));
    box.moveCenter(area.center());
    return box;
}

}  // namespace ostrel
