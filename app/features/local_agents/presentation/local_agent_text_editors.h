#pragma once

// The two files of a local agent's workspace the owner edits from its manage page: the persona
// appended to its system prompt, and the schedule its runtime reads. Both open on the file as
// written, or on the template when the file is missing.
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/core/services/shell/page_navigator.h"

#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

namespace ostrel {

class MarkdownTextSheet;
class ProviderContainer;

/// The binding's workspace root, else its working directory.
QString localAgentWorkspaceOf(const LocalAgentBinding& binding);

class LocalAgentPersonaEditorPage final : public QWidget {
    Q_OBJECT

public:
    LocalAgentPersonaEditorPage(ProviderContainer& container, QString workspace, QString text, QWidget* parent = nullptr);
    MarkdownTextSheet* sheet() const { return m_sheet; }

private:
    MarkdownTextSheet* m_sheet = nullptr;
};

class LocalAgentScheduleEditorPage final : public QWidget {
    Q_OBJECT

public:
    LocalAgentScheduleEditorPage(ProviderContainer& container, QString workspace, QString text, QWidget* parent = nullptr);
    MarkdownTextSheet* sheet() const { return m_sheet; }

private:
    MarkdownTextSheet* m_sheet = nullptr;
};

/// Pushes the persona editor of `agent` as a sub-page titled "Persona".
QCoro::Task<void> openLocalAgentPersonaEditor(ProviderContainer& container, PageContext page, LocalAgentBinding agent);
/// Pushes the schedule editor of `agent` as a sub-page titled "Behavior schedule".
QCoro::Task<void> openLocalAgentScheduleEditor(ProviderContainer& container, PageContext page, LocalAgentBinding agent);

}  // namespace ostrel
