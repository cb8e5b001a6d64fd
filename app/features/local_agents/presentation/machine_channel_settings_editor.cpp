/*
 * Edits one label's machine channel settings as text, with a strip above the editor listing the
 * lines that did not parse. `openMachineChannelSettingsEditor` loads the text and supplies a
 * writer that saves it and returns the settings as stored; the page knows the runtime only through
 * that writer. Saving goes from the sheet's callback to `save`, which closes the page when the
 * stored settings have no issues and otherwise keeps it open with the strip rebuilt.
 */
#include "app/features/local_agents/presentation/machine_channel_settings_editor.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/markdown/markdown_text_sheet.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace ostrel {

MachineChannelSettingsEditorPage::MachineChannelSettingsEditorPage(ProviderContainer& container,
                                                                   MachineChannelSettingsWriter store, QString text,
                                                                   QWidget* parent)
    : QWidget(parent), m_container(container), m_store(std::move(store)) {
    setObjectName(QStringLiteral("machineChannelSettingsEditorPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_strip = new QWidget(this);
    m_strip->setObjectName(QStringLiteral("machineChannelSettingsIssues"));
    m_stripLines = new QVBoxLayout(m_strip);
    m_stripLines->setContentsMargins(16, 10, 16, 10);
    m_stripLines->setSpacing(4);
    followTheme(m_strip, [strip = m_strip] {
        // The selector names the strip's object, so the background does not spread to the labels
        // inside it as an unscoped rule would.
        strip->setStyleSheet(QStringLiteral("#machineChannelSettingsIssues { background: %1; }")
                                 .arg(ThemeContext::instance().palette().warningSoft.name(QColor::HexArgb)));
    });
    column->addWidget(m_strip);
    MarkdownTextSheetOptions options;
    options.initialText = text;
    options.title = activeAppLocalizations().machineChannelSettingsTitle();
    // The sheet's save callback can be called after the page is gone; the guarded pointer then
    // ends it without touching the page.
    const QPointer<MachineChannelSettingsEditorPage> self(this);
    options.onSave = [self](QString edited) -> QCoro::Task<void> {
        if (!self) co_return;
        auto saving = self->save(std::move(edited));
        co_await std::move(saving);
    };
    m_sheet = new MarkdownTextSheet(container, std::move(options), this);
    column->addWidget(m_sheet, 1);
    // Problems already present in the loaded text show on opening, before any save.
    showIssues(text);
}

QStringList MachineChannelSettingsEditorPage::issueTexts() const {
    QStringList lines;
    // `isHidden` reports an explicit hide, so the lines can be read even before the page itself is
    // on screen, when `isVisible` would still be false.
    if (m_strip->isHidden()) return lines;
    for (const QLabel* label : m_strip->findChildren<QLabel*>()) lines.append(label->text());
    return lines;
}

void MachineChannelSettingsEditorPage::showIssues(const QString& text) {
    // `takeAt` returns null once the layout is empty, which ends the loop. A layout item does not
    // own its widget, so both are deleted; otherwise old lines would remain as children of the
    // strip.
    while (QLayoutItem* item = m_stripLines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const MachineChannelSettings parsed = MachineChannelSettings::parse(text);
    m_strip->setVisible(parsed.hasIssues());
    const AppLocalizations& texts = activeAppLocalizations();
    for (const MachineChannelSettingsIssue& issue : parsed.issues) {
        auto* line = new QLabel(texts.machineChannelSettingsIssue(issue.lineIndex + 1, machineChannelSettingDefault(issue.line)),
                                m_strip);
        line->setWordWrap(true);
        line->setTextFormat(Qt::PlainText);
        followTheme(line, [line] {
            line->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
            QPalette colours = line->palette();
            colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textPrimary);
            line->setPalette(colours);
        });
        m_stripLines->addWidget(line);
    }
}

// The write comes first: if the writer throws, neither the success message nor the close happens,
// and the exception passes to whoever awaits the save.
QCoro::Task<void> MachineChannelSettingsEditorPage::save(QString text) {
    ProviderContainer* container = &m_container;
    const MachineChannelSettings stored = m_store(text);
    const PageContext page{this, QPointer<QObject>(this)};
    const QString saved = activeAppLocalizations().commonSaved();
    if (stored.hasIssues()) {
        // The strip is rebuilt from the stored settings rendered back to text, not from what was
        // typed, so its line numbers refer to the stored form.
        showIssues(stored.render());
        showPageSnack(*container, page, saved, AppSnackType::success);
        co_return;
    }
    // The message is raised before the pop, while this page can still serve as its context.
    showPageSnack(*container, page, saved, AppSnackType::success);
    popModalResult(*container, this, QVariant(true));
}

QCoro::Task<void> openMachineChannelSettingsEditor(ProviderContainer& container, PageContext page, QString label) {
    const std::shared_ptr<MachineChannelRuntime> runtime = *container.read(machineChannelRuntimeProvider);
    // Without a runtime the editor still opens, on an empty text.
    const QString text = runtime ? runtime->settingsOf(label).render() : QString();
    ProviderContainer* owner = &container;
    // The runtime is looked up again on each save, because it may have been replaced or stopped
    // while the editor was open. The settings are read back after saving, so the page judges what
    // was kept instead of what was sent.
    MachineChannelSettingsWriter store = [owner, label](const QString& edited) {
        const std::shared_ptr<MachineChannelRuntime> current =
            owner->isDisposed() ? nullptr : *owner->read(machineChannelRuntimeProvider);
        // Throwing keeps `save` from reporting success when nothing was written.
        if (!current) throw AppException(QStringLiteral("the machine channel is not running"));
        current->saveSettings(edited, label);
        return current->settingsOf(label);
    };
    auto* editor = new MachineChannelSettingsEditorPage(container, std::move(store), text);
    auto pushing = pushModalSubPage(container, std::move(page), editor, activeAppLocalizations().machineChannelSettingsTitle());
    // Completes when the page is dismissed; its result is ignored, so callers cannot tell a save
    // from a cancel.
    co_await std::move(pushing);
}

}  // namespace ostrel
