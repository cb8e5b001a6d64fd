/*
 * Draws and wires the building blocks of the sign-in screens: the window shell, the underlined
 * field, the code cells, the resend button, the phone/e-mail card and the dial code picker. User
 * actions leave through callbacks or signals, so no request is sent from here. Colours and fonts
 * are read from ThemeContext, either at paint time or in an applyTheme that runs again on its
 * changed signal. The picker is the one asynchronous path: showDialPicker pushes a route onto the
 * overlay stack, a clicked row closes that route with an index, and the awaiting coroutine turns
 * the index back into a DialCode.
 */
#include "app/features/auth/presentation/auth_widgets.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/locale_pref.h"
#include "app/core/providers/session_providers.h"
#include "app/core/theme/theme_context.h"
#include "app/core/utils/legal_doc.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/search_fields.h"
#include "app/core/widgets/window_dots.h"
#include "app/features/auth/data/code_input.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

namespace {

constexpr int kShellSideMargin = 40;
constexpr int kOtpCellGap = 8;
constexpr int kOtpCellHeight = 44;
// Shared by the row widget, the card's size hint and placeDialPicker, so the height the placement
// expects matches the height the rows really take.
constexpr qreal kDialRowHeight = 36;

// Builds the consent line as rich text. The href values are the bare keys "terms" and "privacy",
// not addresses: QLabel hands them to openLegalDoc, and legalDocLink turns them into a URL.
// Colours are baked into the markup, so the text has to be rebuilt when the theme changes.
QString consentHtml(const AppLocalizations& l10n, const QColor& text, const QColor& link) {
    // A link never breaks inside itself: the line wraps between the links instead.
    const QString anchor =
        QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none; white-space:nowrap\">%3</a>");
    // The multi-argument arg() fills every placeholder in one pass, so a percent sign followed by
    // a digit inside a translation is not taken for another placeholder. The translations are
    // escaped first, as they land inside HTML.
    return QStringLiteral("<span style=\"color:%1\">%2%3 · %4</span>")
        .arg(text.name(), l10n.authConsentPrefix().toHtmlEscaped(),
             anchor.arg(QStringLiteral("terms"), link.name(), l10n.authTermsOfService().toHtmlEscaped()),
             anchor.arg(QStringLiteral("privacy"), link.name(), l10n.authPrivacyPolicy().toHtmlEscaped()));
}

/// One row of the credential card: icon, label and a chevron, with a hover fill.
class CredentialRow final : public QAbstractButton {
public:
    CredentialRow(int icon, const QString& label, QWidget* parent) : QAbstractButton(parent), m_icon(icon) {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFixedHeight(52);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        if (underMouse()) painter.fillRect(rect(), palette.hoverFill);
        AppIcons::paint(painter, QRectF(16, (height() - 20) / 2.0, 20, 20), m_icon, palette.textPrimary);
        painter.setFont(ThemeContext::instance().font(AppTextStyles::bodyLarge()));
        painter.setPen(palette.textPrimary);
        // The label starts at 48 (16 margin, 20 icon, 12 gap) and ends at width - 40, which leaves
        // 4 px before the chevron at width - 36.
        painter.drawText(QRectF(48, 0, width() - 88, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        AppIcons::paint(painter, QRectF(width() - 36, (height() - 18) / 2.0, 18, 18), icons::kChevronRight,
                        palette.textTertiary);
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    int m_icon;
};

/// A dial picker row: the localised name, and the prefix right-aligned in the small style.
class DialRow final : public QAbstractButton {
public:
    DialRow(QString name, QString dial, bool current, QWidget* parent)
        : QAbstractButton(parent), m_name(std::move(name)), m_dial(std::move(dial)), m_current(current) {
        setAttribute(Qt::WA_Hover);
        setFixedHeight(int(kDialRowHeight));
        setCursor(Qt::PointingHandCursor);
        // The row paints its own strings and never calls setText, so a screen reader would have no
        // name to read without this.
        setAccessibleName(m_name + QLatin1Char(' ') + m_dial);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const AppPalette palette = ThemeContext::instance().palette();
        if (underMouse()) painter.fillRect(rect(), palette.hoverFill);
        QFont nameFont = ThemeContext::instance().font(AppTextStyles::bodyMedium());
        nameFont.setWeight(m_current ? QFont::Medium : QFont::Normal);
        const QFont dialFont = ThemeContext::instance().font(AppTextStyles::bodySmall());
        const int dialWidth = QFontMetrics(dialFont).horizontalAdvance(m_dial);
        painter.setFont(dialFont);
        painter.setPen(palette.textSecondary);
        painter.drawText(QRect(width() - 12 - dialWidth, 0, dialWidth, height()), Qt::AlignVCenter, m_dial);
        painter.setFont(nameFont);
        painter.setPen(palette.textPrimary);
        // The name gives way to the prefix: it ends 12 px before it and is elided to fit. In a row
        // 232 wide with a prefix of 30, the prefix covers 190 to 220 and the name 12 to 178.
        const QRect nameBox(12, 0, width() - 36 - dialWidth, height());
        painter.drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(nameFont).elidedText(m_name, Qt::ElideRight, nameBox.width()));
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    QString m_name;
    QString m_dial;
    bool m_current;
};

/// The dial picker's card: the search field and the filtered rows.
class DialPickerCard final : public QWidget {
public:
    DialPickerCard(QList<DialCode> codes, DialCode current, std::function<void(int)> onChosen)
        : m_codes(std::move(codes)), m_current(std::move(current)), m_onChosen(std::move(onChosen)) {
        setObjectName(QStringLiteral("dialPicker"));
        const AppLocalizations& l10n = appL10n();
        m_search = new DesktopSearchField(l10n.authCountrySearchHint(), icons::kSearch, false, this);
        m_search->setObjectName(QStringLiteral("dialPickerSearch"));
        // Created without a parent because setWidget below hands it to the scroll area, which then
        // owns it and its rows.
        m_list = new QWidget;
        m_rows = new QVBoxLayout(m_list);
        m_rows->setContentsMargins(0, 0, 0, 0);
        m_rows->setSpacing(0);
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(m_list);
        scroll->viewport()->setAutoFillBackground(false);
        // Has to follow setWidget, which switches the widget's background fill on. With the fill
        // left on, the list would cover the card colour painted in paintEvent.
        m_list->setAutoFillBackground(false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 8, 4, 4);
        layout->setSpacing(4);
        layout->addWidget(m_search);
        layout->addWidget(scroll, 1);
        connect(m_search->lineEdit(), &QLineEdit::textChanged, this, [this](const QString& query) { fill(query); });
        // The empty field has emitted no textChanged yet, so the first, unfiltered list is filled
        // by hand.
        fill(QString());
    }

    QLineEdit* searchEdit() const { return m_search->lineEdit(); }

    // Counts all codes, not the filtered rows, so the hint stays the same while the user types.
    // The 16 is the layout's own 8 + 4 margins and 4 spacing; three codes give a list height of 36
    // * 3 + 8 = 116. placeDialPicker uses the same list formula, so change both together.
    QSize sizeHint() const override {
        const int listHeight = int(kDialRowHeight * m_codes.size() + 8);
        return {240, m_search->sizeHint().height() + 16 + listHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        painter.setPen(QPen(palette.divider, 1));
        painter.setBrush(palette.card);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    // Rebuilds the rows for a query; an empty query is what the constructor passes for the first
    // fill. Labels are looked up in the current language on each call, and the same labels are
    // given to the filter, so the search matches what the rows show.
    void fill(const QString& query) {
        // takeAt passes the layout item to the caller but does not delete its widget, so both are
        // deleted here. The trailing stretch has no widget, and deleting its null pointer does
        // nothing.
        while (QLayoutItem* item = m_rows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        const QString language = QLocale::languageToCode(QLocale().language());
        const AppLocalizations& l10n = appL10n();
        const auto labelOf = [&](const DialCode& code) { return code.label(language, l10n); };
        for (const DialCode& code : filterDialCodes(m_codes, query, labelOf)) {
            // The index refers to the full list, not to the row's place among the matches. If a
            // search leaves only the code at position 7, its row still reports 7, which is what
            // showDialPicker looks up.
            const int index = int(m_codes.indexOf(code));
            auto* row = new DialRow(labelOf(code), code.dial, code == m_current, m_list);
            row->setObjectName(QStringLiteral("dialRow_") + code.code);
            connect(row, &QAbstractButton::clicked, this, [this, index] { m_onChosen(index); });
            m_rows->addWidget(row);
        }
        // Keeps a short result list at the top instead of spreading the rows over the height. The
        // next fill takes this item out again along with the rows.
        m_rows->addStretch(1);
    }

    QList<DialCode> m_codes;
    DialCode m_current;
    std::function<void(int)> m_onChosen;
    DesktopSearchField* m_search;
    QWidget* m_list;
    QVBoxLayout* m_rows;
};

// Overlay route that places the card next to its anchor button instead of at the base class's
// position. The anchor is held by QPointer, since the button can be destroyed while the picker is
// open; the base geometry is used from then on.
class DialPickerRoute final : public OverlayRoute {
public:
    DialPickerRoute(QPointer<QWidget> anchor, int entries) : m_anchor(std::move(anchor)), m_entries(entries) {}

protected:
    QRect contentGeometry(const QRect& area) const override {
        if (!content() || !m_anchor) return OverlayRoute::contentGeometry(area);
        // The button is mapped to window coordinates, and of the area only the size is used, so
        // the rectangle is right for an area that starts at the window's origin.
        const QPoint topLeft = m_anchor->mapTo(m_anchor->window(), QPoint(0, 0));
        const QRectF button(topLeft, m_anchor->size());
        return placeDialPicker(button, area.size(), m_entries, content()->sizeHint()).rect.toRect();
    }

private:
    QPointer<QWidget> m_anchor;
    int m_entries;
};

}  // namespace

// Lays out a page: content sits slightly above the middle because the free height is split 4 to 5,
// with the consent line at the bottom. A page with showBack gets a back dot and no identity block;
// otherwise it gets the block and a close dot. The shell becomes the parent, and so the owner, of
// both content and topRight.
LoginWindowShell::LoginWindowShell(ProviderContainer& container, QWidget* content, bool showBack,
                                   std::function<void()> onBack, QWidget* topRight, QWidget* parent)
    : QWidget(parent), m_container(container), m_topRight(topRight) {
    setObjectName(QStringLiteral("loginWindowShell"));
    setAutoFillBackground(true);
    const AppLocalizations& l10n = appL10n();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kShellSideMargin, 0, kShellSideMargin, 16);
    layout->setSpacing(0);
    layout->addSpacing(56);
    layout->addStretch(4);
    if (!showBack) {
        auto* identity = new AppIdentityBlock(l10n.welcomeTagline(), this);
        // Full width: the block centres its own lines, and its tagline wraps only when it must.
        layout->addWidget(identity);
        layout->addSpacing(64);
    }
    content->setParent(this);
    layout->addWidget(content);
    layout->addStretch(5);
    layout->addSpacing(16);
    m_consent = new QLabel(this);
    m_consent->setObjectName(QStringLiteral("consentLine"));
    m_consent->setAlignment(Qt::AlignCenter);
    m_consent->setWordWrap(true);
    m_consent->setTextFormat(Qt::RichText);
    connect(m_consent, &QLabel::linkActivated, this, &LoginWindowShell::openLegalDoc);
    layout->addWidget(m_consent);

    if (showBack) {
        auto* back = new MacBackDot(onBack ? onBack : std::function<void()>([] {}), 14, this);
        back->setObjectName(QStringLiteral("login.back"));
        m_dot = back;
        // Without a callback the back dot is still shown but does nothing, and Escape is not
        // claimed by this shell.
        if (onBack) {
            auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
            // Limits Escape to focus inside this shell. With the default window-wide context, two
            // shells in one window would both claim the key, and Qt activates neither handler
            // normally when a shortcut is ambiguous.
            escape->setContext(Qt::WidgetWithChildrenShortcut);
            connect(escape, &QShortcut::activated, this, [onBack] { onBack(); });
        }
    } else {
        auto* close = new MacTrafficLightClose(
            [this] {
                if (QWidget* window = this->window()) window->close();
            },
            14, this);
        close->setObjectName(QStringLiteral("login.close"));
        m_dot = close;
    }
    if (m_topRight) m_topRight->setParent(this);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &LoginWindowShell::applyTheme);
    // Also sets the consent text for the first time; until here the label is empty.
    applyTheme();
}

// The dot and the top right widget are not in the layout, so they are placed by hand on each
// resize and raised above the laid-out content.
void LoginWindowShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The dot's face is centred in its 24 px button: its 14 px circle sits 14 from the left and
    // 13 from the top.
    m_dot->move(14 - 5, 13 - 5);
    m_dot->raise();
    if (m_topRight) {
        // Nothing else sizes this widget, and its width is needed on the next line to keep it 19
        // px from the right edge.
        m_topRight->adjustSize();
        m_topRight->move(width() - 19 - m_topRight->width(), 18);
        m_topRight->raise();
    }
}

// Sets the canvas colour, which shows only because the constructor turned autoFillBackground on,
// and rebuilds the consent markup, since its colours are part of the text.
void LoginWindowShell::applyTheme() {
    const AppPalette palette = ThemeContext::instance().palette();
    QPalette colours = this->palette();
    colours.setColor(QPalette::Window, palette.canvas);
    setPalette(colours);
    QFont small = ThemeContext::instance().font(AppTextStyles::bodySmall());
    // Large text scales would push the consent line into the content.
    small.setPointSizeF(std::min(small.pointSizeF(), AppTextStyles::bodySmall().size * 1.3));
    m_consent->setFont(small);
    m_consent->setText(consentHtml(appL10n(), palette.textTertiary, palette.accent));
}

void LoginWindowShell::openLegalDoc(const QString& link) { QDesktopServices::openUrl(legalDocLink(link)); }

// Any key other than "privacy" opens the terms. Locale and origin are read at the time of the
// click, so a language changed while the window is open is respected. A locale with no particular
// script passes an empty script string.
QUrl LoginWindowShell::legalDocLink(const QString& link) const {
    const LegalDoc doc = link == QStringLiteral("privacy") ? LegalDoc::privacy : LegalDoc::terms;
    const QLocale locale = m_container.read(localeProvider).locale();
    const QString script = locale.script() == QLocale::AnyScript ? QString() : QLocale::scriptToCode(locale.script());
    const QString origin = m_container.read(serviceEndpointsProvider)->websiteOrigin();
    return QUrl(legalDocUrl(doc, QLocale::languageToCode(locale.language()), script, origin));
}

// Wraps a field, which becomes a child of the inner row, and leaves 8 px under it for the line
// that paintEvent draws. The error label sits below that line.
AuthUnderlineField::AuthUnderlineField(QWidget* child, QWidget* parent) : QWidget(parent) {
    m_row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(m_row);
    rowLayout->setContentsMargins(0, 0, 0, 8);
    rowLayout->addWidget(child);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("fieldError"));
    m_error->setWordWrap(true);
    m_error->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_row);
    layout->addWidget(m_error);
    // Focus moves between the wrapped descendants, and this widget gets no focus event for that.
    // The application-wide signal is what repaints the line when focus enters or leaves.
    connect(qApp, &QApplication::focusChanged, this, [this] { update(); });
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &AuthUnderlineField::applyTheme);
    applyTheme();
}

// An empty string clears the error: the label is hidden, takes no room in the layout, and the line
// returns to its focus or divider colour.
void AuthUnderlineField::setError(const QString& error) {
    m_errorText = error;
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    update();
}

bool AuthUnderlineField::isFocused() const {
    const QWidget* focus = QApplication::focusWidget();
    return focus && m_row->isAncestorOf(focus);
}

void AuthUnderlineField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    const bool focused = isFocused();
    // An error wins over focus for the colour, but the width still follows focus, so a focused
    // field with an error has a thick danger line.
    const QColor colour = !m_errorText.isEmpty() ? palette.danger : focused ? palette.accent : palette.divider;
    const qreal width = focused ? 1.5 : 1.0;
    // QRect::bottom() is one less than the real edge, hence the + 1; half the pen width is then
    // taken off so the stroke ends at the edge. For a row from 0 to 40, a focused line is centred
    // at 39.25 and covers 38.5 to 40.
    const qreal y = m_row->geometry().bottom() + 1 - width / 2;
    painter.setPen(QPen(colour, width));
    painter.drawLine(QPointF(0, y), QPointF(this->width(), y));
}

void AuthUnderlineField::applyTheme() {
    QFont font = ThemeContext::instance().font(AppTextStyles::bodySmall());
    font.setWeight(QFont::Medium);
    m_error->setFont(font);
    QPalette colours = m_error->palette();
    colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().danger);
    m_error->setPalette(colours);
    update();
}

// One real QLineEdit takes the typing, pasting and caret handling, while the cells are only
// painted from its text. Its text is therefore the single source of the code, and the row keeps
// just the last reported value beside it.
AuthOtpCellRow::AuthOtpCellRow(const QString& accessibleLabel, QWidget* parent)
    : QWidget(parent), m_accessibleLabel(accessibleLabel) {
    setObjectName(QStringLiteral("otpCells"));
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    // The field stays on screen (a hidden widget cannot hold the focus) but draws nothing: the
    // cells show what it holds.
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("otpField"));
    m_field->setFrame(false);
    m_field->setGeometry(0, 0, 1, 1);
    m_field->setInputMethodHints(Qt::ImhDigitsOnly);
    m_field->setContextMenuPolicy(Qt::NoContextMenu);
    QPalette clear = m_field->palette();
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Text, QPalette::Highlight, QPalette::HighlightedText})
        clear.setColor(role, Qt::transparent);
    m_field->setPalette(clear);
    // Focus events go to the field, not to this widget, yet the highlighted cell depends on them.
    m_field->installEventFilter(this);
    setFocusProxy(m_field);
    setAccessibleName(accessibleLabel);
    setAccessibleDescription(QStringLiteral("0/%1").arg(kCells));
    connect(m_field, &QLineEdit::textChanged, this, &AuthOtpCellRow::onEdited);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
}

QString AuthOtpCellRow::code() const { return m_field->text(); }

// Clearing a non-empty field runs onEdited at once, so listeners may get codeChanged with an empty
// string before this returns. With m_reported emptied, typing the same code again is reported as
// new.
void AuthOtpCellRow::clearAndFocus() {
    m_field->clear();
    m_reported.clear();
    m_field->setFocus(Qt::OtherFocusReason);
    update();
}

// The highlighted cell is the next one to fill: after three digits it is index 3, the fourth cell.
// There is none when the code is full or the field has no focus.
std::optional<int> AuthOtpCellRow::highlightedCell() const {
    const int entered = int(m_field->text().size());
    if (!m_field->hasFocus() || entered >= kCells) return std::nullopt;
    return entered;
}

// Shares the width left after the gaps equally. With six cells and a width of 304, each is (304 -
// 40) / 6 = 44 wide and cell 2 starts at 2 * 52 = 104. That width is also what sizeHint asks for.
QRectF AuthOtpCellRow::cellRect(int index) const {
    const qreal cell = (width() - kOtpCellGap * (kCells - 1)) / qreal(kCells);
    return {index * (cell + kOtpCellGap), 0, cell, qreal(kOtpCellHeight)};
}

QSize AuthOtpCellRow::sizeHint() const { return {kCells * 44 + (kCells - 1) * kOtpCellGap, kOtpCellHeight}; }

// Passes each edit through formatOtpInput, writes the result back if it differs, and emits
// codeChanged only when the formatted code has changed.
void AuthOtpCellRow::onEdited(const QString& text) {
    const EditedText formatted = formatOtpInput(EditedText{text, int(m_field->cursorPosition())});
    if (formatted.text != text) {
        // Without the blocker, setText would emit textChanged and enter this method again. The
        // caret is set afterwards because setText moves it to the end.
        const QSignalBlocker quiet(m_field);
        m_field->setText(formatted.text);
        m_field->setCursorPosition(formatted.caret);
    }
    setAccessibleDescription(QStringLiteral("%1/%2").arg(formatted.text.size()).arg(kCells));
    update();
    // A refused seventh digit leaves the code as it was: no second submission of the same code.
    if (formatted.text == m_reported) return;
    // Stored before the signal on purpose: a handler may call clearAndFocus, which empties
    // m_reported. Storing it afterwards would put the old code back, and retyping that code would
    // then be ignored.
    m_reported = formatted.text;
    Q_EMIT codeChanged(formatted.text);
}

void AuthOtpCellRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    QFont digitFont = ThemeContext::instance().font(AppTextStyles::titleLarge());
    painter.setFont(digitFont);
    const QString text = m_field->text();
    const std::optional<int> highlighted = highlightedCell();
    for (int i = 0; i < kCells; ++i) {
        const QRectF box = cellRect(i).adjusted(0.5, 0.5, -0.5, -0.5);
        // An empty optional compares unequal to every index, so no cell is active without focus.
        const bool active = highlighted == i;
        painter.setPen(QPen(active ? palette.accent : palette.divider, active ? 1.5 : 1));
        painter.setBrush(active ? palette.surface : palette.inputFill);
        painter.drawRoundedRect(box, 10, 10);
        if (i < text.size()) {
            painter.setPen(palette.textPrimary);
            painter.drawText(box, Qt::AlignCenter, text.mid(i, 1));
        }
    }
}

void AuthOtpCellRow::mousePressEvent(QMouseEvent*) { m_field->setFocus(Qt::MouseFocusReason); }

bool AuthOtpCellRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    // The event is only observed; passing it on lets the field handle its own focus as usual.
    return QWidget::eventFilter(watched, event);
}

AuthResendButton::AuthResendButton(std::function<void()> onResend, QWidget* parent)
    : QWidget(parent), m_onResend(std::move(onResend)) {
    const AppLocalizations& l10n = appL10n();
    m_button = AppButton::ghost(l10n.authResendCode(), nullptr, {}, this);
    m_button->setObjectName(QStringLiteral("auth.resend"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    // The width is fixed to the wider of the two labels, measured with the countdown at 60, so the
    // button does not change size when the label switches or the number loses a digit.
    const qreal width = AppButton::measureGhostLabelWidth({l10n.authResendWithCountdown(60), l10n.authResendCode()});
    m_button->setFixedWidth(int(std::ceil(width)));
    setRemaining(0);
}

// Switches between countdown and ready. While seconds are left the button has no press handler, so
// m_onResend cannot run; at zero or below the handler is put back. A repeated value returns early.
// The counting itself is done by the caller.
void AuthResendButton::setRemaining(int seconds) {
    if (seconds == m_remaining) return;
    m_remaining = seconds;
    const AppLocalizations& l10n = appL10n();
    if (seconds > 0) {
        m_button->setText(l10n.authResendWithCountdown(seconds));
        m_button->setOnPressed(nullptr);
    } else {
        m_button->setText(l10n.authResendCode());
        m_button->setOnPressed([this] {
            if (m_onResend) m_onResend();
        });
    }
    m_button->update();
}

CredentialPickerCard::CredentialPickerCard(std::function<void(CredentialChoice)> onPick, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("credentialPickerCard"));
    const AppLocalizations& l10n = appL10n();
    m_phone = new CredentialRow(icons::kSmartphone, l10n.authCredentialPhone(), this);
    m_phone->setObjectName(QStringLiteral("credential.phone"));
    m_email = new CredentialRow(icons::kMailOutline, l10n.authCredentialEmail(), this);
    m_email->setObjectName(QStringLiteral("credential.email"));
    connect(m_phone, &QAbstractButton::clicked, this, [onPick] { onPick(CredentialChoice::phone); });
    connect(m_email, &QAbstractButton::clicked, this, [onPick] { onPick(CredentialChoice::email); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Leaves a 1 px gap between the rows, where paintEvent draws the divider.
    layout->setSpacing(1);
    layout->addWidget(m_phone);
    layout->addWidget(m_email);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
}

QAbstractButton* CredentialPickerCard::row(CredentialChoice choice) const {
    return choice == CredentialChoice::phone ? m_phone : m_email;
}

void CredentialPickerCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.setPen(QPen(palette.border, 1));
    painter.setBrush(palette.card);
    painter.drawPath(outline);
    // The divider lies in the gap under the first row: with a row from 0 to 51, y is 52. It starts
    // at 48, in line with the row labels.
    const qreal y = m_phone->geometry().bottom() + 1;
    painter.setPen(QPen(palette.divider, 1));
    painter.drawLine(QPointF(48, y), QPointF(width(), y));
    // The rows' hover fill stays inside the rounded corners.
    for (QWidget* row : {static_cast<QWidget*>(m_phone), static_cast<QWidget*>(m_email)}) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(row->rect()), 14, 14);
        // The outline is in card coordinates, so it is shifted by the row's position before it is
        // cut with the row's own shape. A second row at y = 53 gets the outline moved up by 53.
        // This is done while painting because the rows have their final geometry by then.
        row->setMask(QRegion(clip.intersected(outline.translated(-row->pos())).toFillPolygon().toPolygon()));
    }
}

// Chooses the side, height and position of the picker. For a 800 by 600 window, a button from y
// 500 to 540 at x 100, 20 entries and content 240 by 780, there is 44 below and 484 above, so it
// opens above; the height is capped at 320 and the top is 500 - 4 - 320 = 176.
DialPickerPlacement placeDialPicker(const QRectF& button, const QSizeF& window, int entries, const QSizeF& content) {
    constexpr qreal gap = 4;
    constexpr qreal margin = 12;
    const qreal wanted = kDialRowHeight * entries + 8;
    const qreal spaceBelow = window.height() - button.bottom() - gap - margin;
    const qreal spaceAbove = button.top() - gap - margin;
    DialPickerPlacement placement;
    // Below is preferred when the whole list fits there, and also when neither side is better;
    // above is used only if it has more room and the list does not fit below.
    placement.below = spaceBelow >= wanted || spaceAbove <= spaceBelow;
    // The 160 floor can exceed the free space. The card is then kept inside the window by the
    // limits on top further down, and may cover the button.
    placement.maxHeight = std::clamp(placement.below ? spaceBelow : spaceAbove, 160.0, 320.0);
    const qreal width = std::min(content.width(), 240.0);
    const qreal height = std::min(content.height(), placement.maxHeight);
    qreal left = button.left();
    if (left + width > window.width() - margin) left = window.width() - margin - width;
    qreal top = placement.below ? button.bottom() + gap : button.top() - gap - height;
    // The margin is applied last, so in a window too small for the card the left and top edges
    // stay visible and the overflow goes to the right and bottom.
    left = std::max(margin, std::min(left, window.width() - margin - width));
    top = std::max(margin, std::min(top, window.height() - margin - height));
    placement.rect = QRectF(left, top, width, height);
    return placement;
}

// Shows the picker and resumes when it closes. An empty result means that nothing was chosen or
// that the anchor has no overlay stack. The codes are taken by value, so the list lives in the
// coroutine frame while it is suspended and still matches the indices of the card's copy.
QCoro::Task<std::optional<DialCode>> showDialPicker(QWidget* anchor, QList<DialCode> codes, DialCode current) {
    OverlayStack* stack = OverlayStack::of(anchor);
    if (!stack) co_return std::nullopt;
    auto* route = new DialPickerRoute(QPointer<QWidget>(anchor), int(codes.size()));
    // The card's callback must not keep a plain pointer to the route, which could be gone when a
    // click arrives; the guard turns such a click into nothing.
    QPointer<OverlayRoute> routeGuard(route);
    auto* card = new DialPickerCard(codes, current, [routeGuard](int index) {
        if (routeGuard) routeGuard->close(index);
    });
    route->setContent(card);
    route->setInitialFocus(card->searchEdit());
    QCoro::Task<QVariant> closed = stack->push(route);
    const QVariant result = co_await std::move(closed);
    bool ok = false;
    const int index = result.toInt(&ok);
    // A QVariant that holds no number leaves ok false, and the range check guards the at() call
    // below, which requires a valid index.
    if (!ok || index < 0 || index >= codes.size()) co_return std::nullopt;
    co_return codes.at(index);
}

}  // namespace ostrel
