/*
 * Builds the app's modal dialogs and hands their answers back to coroutine callers. The show
 * functions look up the OverlayStack for a widget, fill a DialogFrame inside a DialogRoute, push
 * the route and await a QVariant. Confirm, input and choice buttons answer by closing the route
 * with a value, and an invalid variant means that nothing was chosen. The update dialog differs:
 * its body listens to a stage object and swaps the frame's title, content and buttons in place.
 * Without an overlay stack nothing is built and the call returns at once.
 */
#include "app/core/widgets/app_dialog.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/overlay_support.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

// The role is a pointer to an AppPalette member instead of a colour, so the theme callback can
// read the current palette again whenever it runs. Plain text format shows a message such as "<b>"
// as written, where QLabel would otherwise detect markup.
QLabel* dialogTextLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role,
                        std::optional<int> weight = std::nullopt) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    followTheme(label, [label, style, role, weight] {
        QFont font = ThemeContext::instance().font(style);
        // Overrides the weight that came with the style, so it has to follow the font lookup and
        // precede setFont().
        if (weight) font.setWeight(QFont::Weight(*weight));
        label->setFont(font);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
    return label;
}

QLineEdit* dialogLineEdit(const QString& hint) {
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("dialogField"));
    field->setPlaceholderText(hint);
    followTheme(field, [field] { field->setFont(ThemeContext::instance().font(AppTextStyles::bodyLarge())); });
    return field;
}

// The action holds a factory instead of a finished button, so whoever lays out the row decides
// fullWidth when the button is made. The label is stored beside it too and can be read without
// creating a widget.
DialogAction neutralAction(const QString& label, std::function<void()> onPressed) {
    return {label, [label, onPressed](bool fullWidth) {
                auto* button = new AppButton(label, onPressed, AppButtonKind::neutral, AppButtonSize::medium);
                button->setFullWidth(fullWidth);
                return button;
            }};
}

// Same factory as neutralAction(), with the button kind left to the caller.
DialogAction filledAction(const QString& label, AppButtonKind kind, std::function<void()> onPressed) {
    return {label, [label, kind, onPressed](bool fullWidth) {
                auto* button = new AppButton(label, onPressed, kind, AppButtonSize::medium);
                button->setFullWidth(fullWidth);
                return button;
            }};
}

// Dereferences context, so it must not be null. The width is read once as a dialog is built; the
// update dialog keeps that number for the action bars it makes later.
int windowWidthOf(QWidget* context) { return context->window()->width(); }

// ---- confirm ----

/// The phrase form: Confirm is enabled only while the trimmed input equals the trimmed phrase.
class PhraseConfirmState final : public QObject {
public:
    // The phrase is trimmed once here and the input on each comparison, so the phrase " delete "
    // is matched by "delete". Upper and lower case still differ.
    PhraseConfirmState(QString phrase, QObject* parent) : QObject(parent), m_phrase(phrase.trimmed()) {}
    // Stores the button and the callback before the closing update(), which uses both. That first
    // update() is needed because the button was built with a live callback and must be brought in
    // line with the field's text.
    void attach(QLineEdit* field, AppButton* confirm, std::function<void()> onConfirm) {
        m_confirm = confirm;
        m_onConfirm = std::move(onConfirm);
        QObject::connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { update(text); });
        QObject::connect(field, &QLineEdit::returnPressed, this, [this] {
            // Return has to obey the same match as the button, or it would confirm with a wrong
            // phrase.
            if (m_matches.value_or(false)) m_onConfirm();
        });
        update(field->text());
    }

private:
    void update(const QString& text) {
        const bool matches = text.trimmed() == m_phrase;
        // m_matches starts unset, so the first call gets past this line even when the answer is
        // false. After that only a flip does: on the way to "abcd", typing "abc" leaves the button
        // alone.
        if (m_matches && *m_matches == matches) return;
        m_matches = matches;
        // The button is switched through its callback: an empty one in place of m_onConfirm leaves
        // it nothing to run.
        if (m_confirm) m_confirm->setOnPressed(matches ? m_onConfirm : AppButton::Callback());
    }

    QString m_phrase;
    // A QPointer, because this object hangs on the frame and not on the button, and attach() may
    // be handed a null button.
    QPointer<AppButton> m_confirm;
    std::function<void()> m_onConfirm;
    std::optional<bool> m_matches;
};

OverlayRoute* buildConfirmRoute(const AppConfirmDialogOptions& options, int windowWidth) {
    const AppLocalizations& texts = activeAppLocalizations();
    auto* route = new DialogRoute;
    auto* frame = new DialogFrame(options.title);
    const auto confirm = [route] { route->close(true); };
    const auto cancel = [route] { route->close(false); };
    const AppButtonKind confirmKind = options.destructive ? AppButtonKind::danger : AppButtonKind::primary;
    // The order counts: cancel is index 0 and confirm index 1, and the phrase form below picks its
    // button by that index.
    const QList<DialogAction> actions{neutralAction(options.cancelLabel.value_or(texts.commonCancel()), cancel),
                                      filledAction(options.confirmLabel, confirmKind, confirm)};
    auto* bar = new DialogActionBar(actions, windowWidth);
    if (options.confirmPhrase) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(16);
        column->addWidget(dialogTextLabel(options.message, AppTextStyles::bodyMedium(), &AppPalette::textSecondary));
        QLineEdit* field = dialogLineEdit(texts.appDialogTypeToConfirmHint());
        column->addWidget(field);
        frame->setContent(content, 32);
        frame->setActions(bar);
        // The frame is the parent and deletes this object, so no pointer is kept.
        auto* phrase = new PhraseConfirmState(*options.confirmPhrase, frame);
        // Needs the finished bar, whose second button is the confirm. value(1) gives null if there
        // is no such button, which update() tolerates.
        phrase->attach(field, bar->buttons().value(1), confirm);
        route->setInitialFocus(field);
    } else {
        frame->setMessage(options.message);
        frame->setActions(bar);
        // A stray Enter must never destroy anything: only a plain confirm takes it.
        if (!options.destructive) frame->setOnEnter(confirm);
        // Focus starts on the frame and not on a button, so neither answer is preselected for the
        // keyboard.
        route->setInitialFocus(frame);
    }
    route->setContent(frame);
    return route;
}

// ---- input ----

OverlayRoute* buildInputRoute(const AppInputDialogOptions& options, int windowWidth) {
    const AppLocalizations& texts = activeAppLocalizations();
    auto* route = new DialogRoute;
    auto* frame = new DialogFrame(options.title);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLineEdit* field = dialogLineEdit(options.hint);
    // Set before the text, so a longer initial value is cut to fit: with a limit of 64, a
    // 70-character value keeps its first 64.
    field->setMaxLength(options.maxLength);
    if (options.digitsOnly) {
        // The star also accepts an empty string, so the user can clear the field. The field owns
        // the validator.
        field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
        // This is only a hint for on-screen keyboards; the validator does the filtering.
        field->setInputMethodHints(Qt::ImhDigitsOnly);
    }
    field->setText(options.initialValue);
    // With everything selected, the first key typed replaces the initial value.
    field->selectAll();
    column->addWidget(field);
    const bool counterHidden = options.counterText && options.counterText->isEmpty();
    if (!counterHidden) {
        QLabel* counter = dialogTextLabel(QString(), AppTextStyles::bodySmall(), &AppPalette::textTertiary);
        counter->setAlignment(Qt::AlignRight);
        // Counts the untrimmed text, so " ab" shows 3/64 although submit would answer "ab". The
        // options are captured by value because the reference passed in need not last as long as
        // the label.
        const auto syncCounter = [counter, field, options] {
            counter->setText(options.counterText.value_or(
                QStringLiteral("%1/%2").arg(field->text().size()).arg(options.maxLength)));
        };
        // The initial text was set before this connection existed, so the direct call below fills
        // the label for the first time.
        QObject::connect(field, &QLineEdit::textChanged, counter, syncCounter);
        syncCounter();
        column->addWidget(counter);
    }
    frame->setContent(content, counterHidden ? 20 : 4);
    const bool allowEmpty = options.allowEmpty;
    // Shared by Return and Save. Trimming comes first, so " Ann " answers "Ann" and a field of
    // spaces counts as empty. With allowEmpty an empty field closes with a valid variant; without
    // it the route closes with no result, which the caller can't tell from a cancel.
    const auto submit = [route, field, allowEmpty] {
        const QString text = field->text().trimmed();
        if (!text.isEmpty()) {
            route->close(text);
        } else if (allowEmpty) {
            route->close(QString(""));
        } else {
            route->close();
        }
    };
    QObject::connect(field, &QLineEdit::returnPressed, frame, submit);
    frame->setActions(new DialogActionBar(
        {neutralAction(texts.commonCancel(), [route] { route->close(); }),
         filledAction(texts.commonSave(), AppButtonKind::primary, submit)},
        windowWidth));
    route->setContent(frame);
    route->setInitialFocus(field);
    return route;
}

// ---- choice ----

OverlayRoute* buildChoiceRoute(const QString& title, const QString& message, const QList<AppDialogOption>& options,
                               int windowWidth) {
    auto* route = new DialogRoute;
    auto* frame = new DialogFrame(title);
    frame->setMessage(message);
    // Cancel comes first and closes without a value; the options follow in the order given.
    QList<DialogAction> actions{neutralAction(activeAppLocalizations().commonCancel(), [route] { route->close(); })};
    for (const AppDialogOption& option : options) {
        // Wrapped, so that a null value still reads as a pick rather than as a dismissal.
        const QVariant picked = QVariantList{option.value};
        // Captures a copy, since picked ends with this turn of the loop while the button lives on.
        const auto pick = [route, picked] { route->close(picked); };
        actions.append(option.primary ? filledAction(option.label, AppButtonKind::primary, pick)
                                      : neutralAction(option.label, pick));
    }
    frame->setActions(new DialogActionBar(actions, windowWidth));
    route->setContent(frame);
    route->setInitialFocus(frame);
    return route;
}

// ---- update ----

class UpdateDialogBody final : public QObject {
public:
    // m_stage is read from m_options because the parameter has been moved from by then. Members
    // are initialised in declaration order, so m_options must stay declared ahead of m_stage.
    UpdateDialogBody(AppUpdateDialogOptions options, DialogRoute* route, DialogFrame* frame, int windowWidth)
        : QObject(frame), m_options(std::move(options)), m_stage(m_options.stage), m_route(route), m_frame(frame),
          m_windowWidth(windowWidth) {
        const bool staged = m_options.stage != nullptr;
        // staged asks whether a stage object was given, even one that holds no stage yet. The
        // setting is made once and does not change as stages come and go.
        route->setBarrierDismissible(!m_options.force && !staged);
        // Unlike the barrier setting, the guard looks at the stage at the time it is called: an
        // optional update passes it while no stage is set and is held once one is.
        route->setDismissGuard([this] { return !m_options.force && !currentStage(); });
        if (m_stage) connect(m_stage, &AppUpdateStageValue::changed, this, [this] { rebuild(); });
        rebuild();
    }

private:
    // Empty when no stage object was given, when that object has been destroyed, or when it holds
    // no stage at the moment.
    std::optional<AppUpdateStage> currentStage() const {
        return m_stage ? m_stage->stage() : std::optional<AppUpdateStage>();
    }

    // The callback is copied, so the button does not depend on this object. The tag is kept as a
    // bare pointer and must outlive the button, as string literals do.
    std::function<void()> call(const std::function<void()>& callback, const char* tag) const {
        return [callback, tag] { runAfterClose(callback, QString::fromLatin1(tag)); };
    }

    // An empty value is passed on to the bar as progress of unknown extent; a download of unknown
    // size and the install stage use it.
    QWidget* progress(std::optional<qreal> value, const QString& caption) const {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto* bar = new LinearProgressIndicator(4);
        bar->setObjectName(QStringLiteral("updateProgress"));
        bar->setRadius(8);
        bar->setValue(value);
        followTheme(bar, [bar] {
            const AppPalette palette = ThemeContext::instance().palette();
            bar->setColors(palette.surfaceMuted, palette.accent);
        });
        column->addWidget(bar);
        column->addWidget(dialogTextLabel(caption, AppTextStyles::bodySmall(), &AppPalette::textTertiary));
        return box;
    }

    QWidget* offer() const {
        const AppLocalizations& texts = activeAppLocalizations();
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        const QString to = QString::number(m_options.toBuild);
        const QString build = m_options.fromBuild
                                  ? texts.appDialogUpdateBuildTransition(QString::number(*m_options.fromBuild), to)
                                  : texts.appDialogUpdateBuild(to);
        column->addWidget(dialogTextLabel(build, AppTextStyles::bodySmall(), &AppPalette::textTertiary));
        // Trimming only decides whether there are notes at all; real notes are shown with their
        // own whitespace.
        const QString notes = m_options.changelog.trimmed().isEmpty() ? texts.appDialogUpdateDefaultDescription()
                                                                      : m_options.changelog;
        QLabel* changelog = dialogTextLabel(notes, AppTextStyles::bodyMedium(), &AppPalette::textSecondary);
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        // Lets the label take the viewport's width, so long lines wrap; with the horizontal bar
        // off they could not be scrolled to.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(changelog);
        scroll->viewport()->setAutoFillBackground(false);
        // Has to follow setWidget(), which turns this property on for the widget it takes. With it
        // off here and on the viewport, the dialog's own surface shows through.
        changelog->setAutoFillBackground(false);
        scroll->setMaximumHeight(240);
        column->addWidget(scroll);
        return box;
    }

    // Runs from the constructor and again on each stage change. Title, content and actions are
    // replaced together, so nothing of the former stage stays behind, and a stage reset to empty
    // brings the offer back.
    void rebuild() {
        const AppLocalizations& texts = activeAppLocalizations();
        const std::optional<AppUpdateStage> stage = currentStage();
        const bool force = m_options.force;
        QList<DialogAction> actions;
        const auto later = [route = m_route] { route->close(); };
        if (!stage) {
            m_frame->setTitle(texts.appDialogUpdateTitle(m_options.version));
            m_frame->setContent(offer(), 20);
            if (!force) actions.append(neutralAction(texts.appDialogUpdateLater(), later));
            // Tests the pointer from the options and not the current stage, which is empty in this
            // branch anyway. That pointer is only compared with null, since its object may be gone
            // by now.
            const bool closesFirst = !force && !m_options.stage;
            const auto update = [route = m_route, closesFirst, onUpdate = m_options.onUpdate] {
                if (closesFirst) route->close();
                runAfterClose(onUpdate, QStringLiteral("update_dialog.update"));
            };
            actions.append(filledAction(texts.appDialogUpdateNow(), AppButtonKind::primary, update));
        } else if (const auto* downloading = std::get_if<AppUpdateDownloading>(&*stage)) {
            m_frame->setTitle(texts.appversionDownloadingTitle(m_options.version));
            // A total of 0 or less means the size is unknown, which also keeps it out of the
            // division. With 30 of 120 received, the fraction is 0.25 and the caption gets 25.
            const bool known = downloading->total > 0;
            const qreal fraction = known ? qreal(downloading->received) / qreal(downloading->total) : 0;
            m_frame->setContent(progress(known ? std::optional<qreal>(fraction) : std::nullopt,
                                         known ? texts.appversionDownloadPercent(qRound64(fraction * 100))
                                               : texts.appversionDownloadingUnknownSize()),
                                20);
            actions.append(neutralAction(texts.commonCancel(), call(m_options.onCancelDownload, "update_dialog.cancel")));
        } else if (std::holds_alternative<AppUpdateInstallPermission>(*stage)) {
            m_frame->setTitle(texts.appversionInstallPermissionTitle());
            m_frame->setContent(dialogTextLabel(texts.appversionInstallPermissionBody(), AppTextStyles::bodyMedium(),
                                                &AppPalette::textSecondary),
                                20);
            actions.append(neutralAction(texts.appversionUseBrowserDownload(),
                                         call(m_options.onFallbackToBrowser, "update_dialog.browser")));
            actions.append(filledAction(texts.appversionInstallPermissionContinue(), AppButtonKind::primary,
                                        call(m_options.onRetryAfterPermission, "update_dialog.retry")));
        } else if (std::holds_alternative<AppUpdateInstalling>(*stage)) {
            // Adds no action: while installing, the dialog has no button.
            m_frame->setTitle(texts.appversionInstallingTitle());
            m_frame->setContent(progress(std::nullopt, texts.appversionInstallingBody()), 20);
        } else {
            // Takes whatever the tests above left over, so a new kind of stage would show as a
            // failed update until it gets its own branch.
            m_frame->setTitle(texts.appversionUpdateFailedTitle());
            m_frame->setContent(dialogTextLabel(texts.appversionUpdateFailedBody(), AppTextStyles::bodyMedium(),
                                                &AppPalette::textSecondary),
                                20);
            // A forced update is left with the browser download as its only button.
            if (!force) actions.append(neutralAction(texts.appDialogUpdateLater(), later));
            actions.append(filledAction(texts.appversionUseBrowserDownload(), AppButtonKind::primary,
                                        call(m_options.onFallbackToBrowser, "update_dialog.browser")));
        }
        // An empty list passes null instead of a bar without buttons; only the installing branch
        // gets here with one.
        m_frame->setActions(actions.isEmpty() ? nullptr : new DialogActionBar(actions, m_windowWidth));
    }

    AppUpdateDialogOptions m_options;
    // A QPointer, as the stage object belongs to the caller and may be destroyed while the dialog
    // is open.
    QPointer<AppUpdateStageValue> m_stage;
    DialogRoute* m_route;
    DialogFrame* m_frame;
    int m_windowWidth;
};

}  // namespace

// With a widest label of 80, two buttons need 120 * 2 + 8 = 248. A window 400 wide offers 320 - 48
// = 272, so they fit, while three need 376 and do not. Even a very wide window stops at 420 - 48 =
// 372.
bool dialogActionsFitInRow(qreal widestLabel, int count, int windowWidth) {
    const qreal needed = (widestLabel + 40) * count + 8 * (count - 1);
    const qreal available = std::min(windowWidth - 80, kDialogMaxWidth) - 48;
    return needed <= available;
}

QCoro::Task<bool> showAppConfirmDialog(QWidget* context, AppConfirmDialogOptions options) {
    OverlayStack* stack = OverlayStack::of(context);
    if (!stack) co_return false;
    // The whole route is built before the wait begins, and context is not used here after that.
    auto pushing = stack->push(buildConfirmRoute(options, windowWidthOf(context)));
    const QVariant result = co_await std::move(pushing);
    // A dismissal arrives as an invalid variant and counts as a no.
    co_return result.isValid() && result.toBool();
}

QCoro::Task<std::optional<QString>> showAppInputDialog(QWidget* context, AppInputDialogOptions options) {
    OverlayStack* stack = OverlayStack::of(context);
    if (!stack) co_return std::nullopt;
    auto pushing = stack->push(buildInputRoute(options, windowWidthOf(context)));
    const QVariant result = co_await std::move(pushing);
    // An allowed empty answer is a valid variant and passes this test, so it stays distinct from a
    // cancel.
    if (!result.isValid()) co_return std::nullopt;
    co_return result.toString();
}

QCoro::Task<std::optional<QVariant>> showAppChoiceDialog(QWidget* context, QString title, QString message,
                                                         QList<AppDialogOption> options) {
    OverlayStack* stack = OverlayStack::of(context);
    if (!stack) co_return std::nullopt;
    auto pushing = stack->push(buildChoiceRoute(title, message, options, windowWidthOf(context)));
    const QVariant result = co_await std::move(pushing);
    if (!result.isValid()) co_return std::nullopt;
    // Unwraps the one-element list made in buildChoiceRoute(). An option with a null value thus
    // gives a filled optional holding that null.
    co_return result.toList().value(0);
}

QCoro::Task<void> showAppUpdateDialog(QWidget* context, AppUpdateDialogOptions options) {
    OverlayStack* stack = OverlayStack::of(context);
    if (!stack) co_return;
    auto* route = new DialogRoute;
    auto* frame = new DialogFrame(QString());
    // The frame is the parent and deletes the body. Its constructor already calls rebuild(), so
    // the empty title above is replaced before the route is pushed.
    new UpdateDialogBody(std::move(options), route, frame, windowWidthOf(context));
    route->setContent(frame);
    route->setInitialFocus(frame);
    auto pushing = stack->push(route);
    // The result is dropped, because the buttons have run their callbacks themselves.
    co_await std::move(pushing);
}

}  // namespace ostrel
