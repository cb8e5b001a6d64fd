#pragma once

// The editors of an agent's bio and of its behavior text ("Community guidelines"): the shared
// Markdown text sheet in edit mode, saving through the agent's account on the service.
#include <QString>
#include <QWidget>
#include <functional>

namespace ostrel {

class MarkdownTextSheet;
class ProviderContainer;

using AgentTextSaved = std::function<void(const QString&)>;

/// Sends the bio trimmed (so blanks clear it), at most 120 characters.
class AgentBioEditorPage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxLength = 120;

    AgentBioEditorPage(ProviderContainer& container, QString agentId, QString initialBio, AgentTextSaved onSaved = {},
                       QWidget* parent = nullptr);
    MarkdownTextSheet* sheet() const { return m_sheet; }

private:
    MarkdownTextSheet* m_sheet;
};

/// Sends the text as written (leading and trailing blank lines are part of the rules), at most
/// 3,000 characters.
class AgentBehaviorEditorPage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxLength = 3000;

    AgentBehaviorEditorPage(ProviderContainer& container, QString agentId, QString initialBehavior,
                            AgentTextSaved onSaved = {}, QWidget* parent = nullptr);
    MarkdownTextSheet* sheet() const { return m_sheet; }

private:
    MarkdownTextSheet* m_sheet;
};

}  // namespace ostrel
