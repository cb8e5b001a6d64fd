/*
 * Runs an editor for one longer Markdown text, or shows the same text locked. The constructor
 * fills the field, and the layout waits for the first show, when the sheet learns whether it sits
 * in a modal. From then on edits arrive in textChanged, which trims what exceeds the limit and
 * calls refresh to update the counter and the Save control. Toolbar, shortcuts and menu meet in
 * applyFormat, whose edits come back along the same path. Saving runs as a detached coroutine that
 * holds the sheet weakly and reports to finishSave.
 */
#include "app/core/widgets/markdown/markdown_text_sheet.h"

#include "app/core/network/api_exception.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/theme/theme_context.h"
#include "app/core/network/human_error.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/markdown/editor_toolbar.h"
#include "app/core/widgets/markdown/markdown_highlight_controller.h"
#include "app/core/widgets/markdown/markdown_view.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/l10n/app_localizations.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace ostrel {
namespace {

constexpr int kSheetFieldMaxWidth = 640;

/// The label of an inline action: its text, two spaces and the shortcut as Linux writes it.
QString withSheetShortcutHint(const QString& label, const QString& keys) { return label + QStringLiteral("  ") + keys; }

/// The strip under the text: the card surface with a hairline on top.
class SheetBottomBar final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.fillRect(rect(), palette.surface);
        painter.fillRect(QRectF(0, 0, width(), 0.5), palette.divider);
    }
};

QLabel* sheetSmallLabel(const QString& text, const QColor& colour) {
    auto* label = new QLabel(text);
    label->setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

// An exception_ptr can't be inspected directly, so it is thrown again here and sorted by the
// handler that catches it. It must not be null: rethrowing a null one is undefined.
bool isSheetApiFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// The parameters are taken by value because they live in the coroutine's frame: onSave and
// whatever it captured stay alive across the await, even when the sheet that owned the original is
// gone.
QCoro::Task<void> runMarkdownSheetSave(QPointer<MarkdownTextSheet> sheet,
                                       std::function<QCoro::Task<void>(QString)> onSave, QString text) {
    std::exception_ptr failure;
    try {
        // The call stands inside the try as well, so a callback that throws before it returns its
        // task is reported like one that fails later.
        auto saving = onSave(std::move(text));
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // The sheet may have been destroyed during the await; the QPointer is null then and the result
    // is dropped.
    if (sheet) sheet->finishSave(failure);
}

// Sets up the field without any layout. The text and its line format go in before contentsChange
// is connected, so filling the field neither trims a long initial text nor counts as an edit.
MarkdownTextSheet::MarkdownTextSheet(ProviderContainer& container, MarkdownTextSheetOptions options, QWidget* parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)), m_editor(new QTextEdit) {
    const AppPalette palette = ThemeContext::instance().palette();
    const AppTextStyle style = AppTextStyles::bodyMedium().copyWith({.height = 1.6});
    m_editor->setAcceptRichText(false);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(ThemeContext::instance().font(style));
    m_editor->setPlaceholderText(m_options.hintText);
    m_editor->setCursorWidth(2);
    m_editor->setReadOnly(m_options.mode != MarkdownTextMode::edit);
    // The viewport and the Base colour are both see-through, so the colour painted by the sheet
    // itself shows behind the text.
    m_editor->viewport()->setAutoFillBackground(false);
    QPalette colours = m_editor->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, palette.textPrimary);
    colours.setColor(QPalette::PlaceholderText, palette.textTertiary);
    m_editor->setPalette(colours);

    QTextDocument* document = m_editor->document();
    // Undo is off while the initial text and line heights go in; otherwise the first undo steps
    // would take the format and then the text itself away.
    document->setUndoRedoEnabled(false);
    m_editor->setPlainText(m_options.initialText);
    QTextCursor all(document);
    all.select(QTextCursor::Document);
    // Merging over the whole document gives the fixed line height to the paragraphs already there;
    // a paragraph split off by Enter takes over the format of the one it came from.
    all.mergeBlockFormat(markdownLineFormat(markdownLineHeight(style)));
    document->setUndoRedoEnabled(true);
    m_editor->moveCursor(QTextCursor::Start);

    m_highlighter = new MarkdownHighlightController(m_editor);
    m_count = graphemeClusterCount(m_options.initialText);
    if (m_options.mode == MarkdownTextMode::edit) {
        connect(document, &QTextDocument::contentsChange, this, &MarkdownTextSheet::textChanged);
    }
    // Two filters are needed because a scroll area splits its events: focus and keys reach the
    // field, mouse presses and context menu requests reach its viewport.
    m_editor->installEventFilter(this);
    m_editor->viewport()->installEventFilter(this);
}

MarkdownTextSheet::~MarkdownTextSheet() = default;

QString MarkdownTextSheet::text() const { return m_editor->toPlainText(); }

// Compares against the text at opening, so typing something and deleting it again counts as
// unchanged.
bool MarkdownTextSheet::changed() const { return text() != m_options.initialText; }

bool MarkdownTextSheet::canCommit() const { return m_options.mode == MarkdownTextMode::edit && changed(); }

// The question whether a modal encloses the sheet needs its final place in the widget tree, so the
// layout is made here and not in the constructor. m_built keeps later shows from making it twice.
void MarkdownTextSheet::showEvent(QShowEvent* event) {
    if (!m_built) buildLayout();
    QWidget::showEvent(event);
}

void MarkdownTextSheet::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter(this).fillRect(rect(), m_insideModal ? palette.surface : palette.canvas);
}

// Sets m_insideModal first, since buildBottomBar and the choice of toolbar depend on it, and ends
// with refresh, which gives the empty counter and Save controls their text and callbacks.
void MarkdownTextSheet::buildLayout() {
    m_built = true;
    const std::shared_ptr<DesktopModalScopeLookup> lookup = *m_container.read(desktopModalScopeLookupProvider);
    m_insideModal = lookup && lookup->of(this) != nullptr;
    const bool editing = m_options.mode == MarkdownTextMode::edit;
    const AppLocalizations& texts = activeAppLocalizations();
    const auto action = [this](int icon, const QString& label, MarkdownFormat format) {
        return EditorAction{icon, label, [this, format] { applyFormat(format); }};
    };
    const EditorAction undo{icons::kUndo, texts.menuUndo(), [this] { m_editor->undo(); }};
    const EditorAction redo{icons::kRedo, texts.menuRedo(), [this] { m_editor->redo(); }};

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* area = new QWidget;
    auto* areaLayout = new QHBoxLayout(area);
    areaLayout->setSpacing(0);
    if (m_insideModal) {
        if (editing) {
            EditorAction undoHinted = undo;
            undoHinted.label = withSheetShortcutHint(undo.label, QStringLiteral("Ctrl+Z"));
            EditorAction redoHinted = redo;
            redoHinted.label = withSheetShortcutHint(redo.label, QStringLiteral("Ctrl+Shift+Z"));
            m_toolbar = new EditorToolbar(
                {undoHinted, redoHinted, EditorAction::divider(),
                 action(icons::kTitle, texts.markdownHeading(), MarkdownFormat::heading),
                 action(icons::kFormatBold, withSheetShortcutHint(texts.markdownBold(), QStringLiteral("Ctrl+B")), MarkdownFormat::bold),
                 action(icons::kFormatListBulleted, texts.markdownList(), MarkdownFormat::list),
                 action(icons::kLink, withSheetShortcutHint(texts.markdownLink(), QStringLiteral("Ctrl+K")), MarkdownFormat::link)},
                EditorToolbarVariant::inlined);
            layout->addWidget(m_toolbar);
        }
        areaLayout->setContentsMargins(20, 16, 20, 12);
        m_editor->setMaximumWidth(kSheetFieldMaxWidth);
        // The stretches take only what the field can't use. In an area 1000 wide the margins leave
        // 960, the field stops at 640, and 160 remain on either side, which centres it.
        areaLayout->addStretch(0);
        areaLayout->addWidget(m_editor, 1);
        areaLayout->addStretch(0);
        layout->addWidget(area, 1);
        layout->addWidget(buildBottomBar());
    } else {
        QList<QWidget*> barActions;
        if (editing) {
            // Created with an empty callback; refresh sets the real one as soon as there is
            // something to save.
            m_saveAction = new AppBarTextAction(texts.commonSave(), {});
            barActions.append(m_saveAction);
        }
        auto* back = new AppBackButton(icons::kArrowBackIosNew, {}, texts.commonBack(), &m_container);
        layout->addWidget(new FrostedAppBar(m_options.title, {.leading = back, .actions = barActions, .centerTitle = true}));
        areaLayout->setContentsMargins(20, 8, 20, 12);
        areaLayout->addWidget(m_editor, 1);
        layout->addWidget(area, 1);
        layout->addWidget(buildBottomBar());
        if (editing) {
            m_toolbar = new EditorToolbar(
                {undo, redo, EditorAction::divider(), action(icons::kTitle, texts.markdownHeading(), MarkdownFormat::heading),
                 action(icons::kFormatBold, texts.markdownBold(), MarkdownFormat::bold),
                 action(icons::kFormatItalic, texts.markdownItalic(), MarkdownFormat::italic),
                 action(icons::kFormatListBulleted, texts.markdownList(), MarkdownFormat::list),
                 action(icons::kFormatQuote, texts.markdownQuote(), MarkdownFormat::quote),
                 action(icons::kCode, texts.markdownInlineCode(), MarkdownFormat::inlineCode),
                 action(icons::kLink, texts.markdownLink(), MarkdownFormat::link)},
                EditorToolbarVariant::floating,
                EditorAction{icons::kKeyboardHide, texts.markdownHideKeyboard(), [this] { m_editor->clearFocus(); }});
            layout->addWidget(m_toolbar);
        }
    }
    refresh();
}

// Shows the counter when editing and the lock with its hint when viewing. The Save button appears
// here only in a modal, since the page has its Save in the top bar.
QWidget* MarkdownTextSheet::buildBottomBar() {
    const AppPalette palette = ThemeContext::instance().palette();
    auto* bar = new SheetBottomBar;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 12, 20, 16);
    row->setSpacing(0);
    if (m_options.mode == MarkdownTextMode::edit) {
        m_counter = sheetSmallLabel(QString(), palette.textSecondary);
        m_counter->setObjectName(QStringLiteral("markdownCounter"));
        row->addWidget(m_counter);
    } else {
        auto* lock = new QLabel;
        lock->setPixmap(AppIcons::pixmap(icons::kLock, 16, palette.textTertiary, devicePixelRatioF()));
        row->addWidget(lock);
        row->addSpacing(4);
        row->addWidget(sheetSmallLabel(m_options.lockHint.value_or(QString()), palette.textSecondary));
    }
    row->addStretch(1);
    if (m_insideModal && m_options.mode == MarkdownTextMode::edit) {
        m_saveButton = AppButton::primary(activeAppLocalizations().commonSave(), {},
                                          {.fullWidth = false, .size = AppButtonSize::medium});
        row->addWidget(m_saveButton);
    }
    return bar;
}

// Runs after the document has changed, so an overlong insertion is cut back rather than prevented.
// Deletions have added at 0 and are never trimmed.
void MarkdownTextSheet::textChanged(int position, int, int added) {
    // Removing the overflow changes the document and enters this handler again; the flag makes
    // that inner call return, and the outer one does the counting.
    if (m_trimming) return;
    int count = graphemeClusterCount(text());
    if (m_options.maxLength && count > *m_options.maxLength && added > 0) {
        // Typing or pasting past the limit keeps only what fits; text that was already longer
        // (an initial text over the limit) stays as it is.
        QTextCursor cursor(m_editor->document());
        // Walks back from the end of the insertion, one character per excess count, and never past
        // its start. With a limit of 10, pasting "abcd" after 8 characters gives 12, so the cursor
        // steps back 2 and "cd" goes.
        cursor.setPosition(position + added);
        int overflow = count - *m_options.maxLength;
        while (overflow > 0 && cursor.position() > position) {
            cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
            --overflow;
        }
        m_trimming = true;
        // Joining the previous edit block puts the trimming into the same undo step as the
        // insertion, so one undo takes back both.
        cursor.joinPreviousEditBlock();
        cursor.removeSelectedText();
        cursor.endEditBlock();
        m_trimming = false;
        count = graphemeClusterCount(text());
    }
    m_count = count;
    refresh();
}

// Brings the counter and Save controls in line with m_count, canCommit and m_saving. The parts are
// checked for null because some layouts lack them and edits can come before the first show.
void MarkdownTextSheet::refresh() {
    const AppPalette palette = ThemeContext::instance().palette();
    if (m_counter) {
        const QString count = QString::number(m_count);
        m_counter->setText(m_options.maxLength ? count + QStringLiteral(" / ") + QString::number(*m_options.maxLength)
                                               : count);
        QPalette colours = m_counter->palette();
        // Exactly at the limit is still fine: 500 of 500 stays in the ordinary colour, 501 turns
        // it to danger.
        const bool over = m_options.maxLength && m_count > *m_options.maxLength;
        colours.setColor(QPalette::WindowText, over ? palette.danger : palette.textSecondary);
        m_counter->setPalette(colours);
    }
    const bool commit = canCommit();
    if (m_saveButton) {
        // With nothing to commit the control gets an empty callback, so a press has nothing to
        // run.
        m_saveButton->setOnPressed(commit ? AppButton::Callback([this] { save(); }) : AppButton::Callback());
        m_saveButton->setLoading(m_saving);
    }
    if (m_saveAction) {
        m_saveAction->setOnPressed(commit ? std::function<void()>([this] { save(); }) : std::function<void()>());
        m_saveAction->setLoading(m_saving);
    }
}

// Hands the text and selection to markdownFormatEdit and applies its answer, which is one
// replacement: a position, a number of characters to remove, the text to insert and the caret
// afterwards.
void MarkdownTextSheet::applyFormat(MarkdownFormat format) {
    if (m_options.mode != MarkdownTextMode::edit || !m_hadCaret) return;
    // A composition in progress is committed as it stands before the text changes under it.
    if (m_editor->hasFocus()) QGuiApplication::inputMethod()->commit();
    // Read only after the input method has committed, since the commit can change both the text
    // and the caret.
    const QTextCursor current = m_editor->textCursor();
    const MarkdownEdit edit = markdownFormatEdit(text(), current.selectionStart(), current.selectionEnd(), format);
    QTextCursor cursor(m_editor->document());
    // Removal and insertion form one edit block, so a single undo reverts the formatting and
    // textChanged hears of one change.
    cursor.beginEditBlock();
    cursor.setPosition(edit.position);
    cursor.setPosition(edit.position + edit.removed, QTextCursor::KeepAnchor);
    cursor.insertText(edit.inserted);
    cursor.endEditBlock();
    // Placed after the insertion because edit.caret counts in the changed text. The document
    // doesn't move the field's own caret there, hence setTextCursor.
    cursor.setPosition(edit.caret);
    m_editor->setTextCursor(cursor);
    m_editor->setFocus();
}

void MarkdownTextSheet::save() {
    if (m_options.mode != MarkdownTextMode::edit || m_saving || !canCommit() || !m_options.onSave) return;
    // Set before the coroutine starts, so a second press during the save stops at the check above.
    // The refresh then shows the controls as loading.
    m_saving = true;
    refresh();
    fireAndForget(runMarkdownSheetSave(QPointer<MarkdownTextSheet>(this), m_options.onSave, text()),
                  QStringLiteral("markdown sheet save"));
}

// Called for success and failure alike, with a null pointer for success. The saving state is
// cleared first, so a failed save can be tried again.
void MarkdownTextSheet::finishSave(std::exception_ptr failure) {
    m_saving = false;
    refresh();
    if (!failure) return;
    const QString message =
        isSheetApiFailure(failure) ? humanError(failure) : activeAppLocalizations().profileSaveFailed();
    if (const std::shared_ptr<AppSnackService> snacks = *m_container.read(appSnackServiceProvider)) {
        snacks->showAppSnack(this, message, AppSnackType::error);
    }
}

QMenu* MarkdownTextSheet::buildContextMenu(const QPoint& position) {
    QMenu* menu = m_editor->createStandardContextMenu(position);
    // The formatting entries are added in a modal, whose toolbar offers fewer formats than the
    // page's. The locked viewer keeps the standard menu.
    if (m_options.mode != MarkdownTextMode::edit || !m_insideModal) return menu;
    const AppLocalizations& texts = activeAppLocalizations();
    const std::pair<QString, MarkdownFormat> items[] = {
        {texts.markdownHeading(), MarkdownFormat::heading},     {texts.markdownBold(), MarkdownFormat::bold},
        {texts.markdownItalic(), MarkdownFormat::italic},       {texts.markdownList(), MarkdownFormat::list},
        {texts.markdownQuote(), MarkdownFormat::quote},         {texts.markdownInlineCode(), MarkdownFormat::inlineCode},
        {texts.markdownLink(), MarkdownFormat::link},
    };
    menu->addSeparator();
    for (const auto& [label, format] : items) {
        QAction* item = menu->addAction(label);
        // Triggered once the menu has closed, so the action edits a field that has its focus back.
        connect(item, &QAction::triggered, this, [this, format = format] { applyFormat(format); });
    }
    return menu;
}

bool MarkdownTextSheet::eventFilter(QObject* watched, QEvent* event) {
    const bool editing = m_options.mode == MarkdownTextMode::edit;
    if (watched == m_editor) {
        // Focus or a mouse press means the user has placed a caret. Until then applyFormat
        // refuses, as there is no position the user chose.
        if (event->type() == QEvent::FocusIn) m_hadCaret = true;
        if (editing && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
            auto* key = static_cast<QKeyEvent*>(event);
            // The keypad flag is masked out and the rest must be Control alone, so Ctrl+Shift+B
            // doesn't count as bold.
            const bool control = (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
            std::optional<MarkdownFormat> format;
            if (control && key->key() == Qt::Key_B) format = MarkdownFormat::bold;
            if (control && key->key() == Qt::Key_I) format = MarkdownFormat::italic;
            if (control && key->key() == Qt::Key_K) format = MarkdownFormat::link;
            if (format) {
                // Accepting the ShortcutOverride keeps a shortcut elsewhere in the window from
                // taking the key; Qt then delivers it as a KeyPress, and only that one formats.
                // Formatting on both would apply it twice.
                event->accept();
                if (event->type() == QEvent::KeyPress) applyFormat(*format);
                return true;
            }
        }
    } else if (watched == m_editor->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) m_hadCaret = true;
        if (event->type() == QEvent::ContextMenu) {
            auto* request = static_cast<QContextMenuEvent*>(event);
            QMenu* menu = buildContextMenu(request->pos());
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(request->globalPos());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace ostrel
