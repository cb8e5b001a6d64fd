#pragma once

// The settings file of one machine agent, edited as text: the lines the channel did not
// understand are listed above the editor with the default that applies in their place.
#include "app/core/services/shell/page_navigator.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace ostrel {

class MarkdownTextSheet;
class ProviderContainer;
struct MachineChannelSettings;

/// Writes the agent's settings file and gives the settings as the channel reads them back;
/// throws when the file cannot be written.
using MachineChannelSettingsWriter = std::function<MachineChannelSettings(const QString& text)>;

class MachineChannelSettingsEditorPage final : public QWidget {
    Q_OBJECT

public:
    MachineChannelSettingsEditorPage(ProviderContainer& container, MachineChannelSettingsWriter store, QString text,
                                     QWidget* parent = nullptr);

    MarkdownTextSheet* sheet() const { return m_sheet; }
    /// The issue strip's lines as shown; empty while the text has no issue.
    QStringList issueTexts() const;

private:
    QCoro::Task<void> save(QString text);
    void showIssues(const QString& text);

    ProviderContainer& m_container;
    MachineChannelSettingsWriter m_store;
    QWidget* m_strip = nullptr;
    QVBoxLayout* m_stripLines = nullptr;
    MarkdownTextSheet* m_sheet = nullptr;
};

/// Pushes the editor of `label`'s settings as a sub-page titled "Device channel · Settings".
QCoro::Task<void> openMachineChannelSettingsEditor(ProviderContainer& container, PageContext page, QString label);

}  // namespace ostrel
