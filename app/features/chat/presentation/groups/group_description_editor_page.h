#pragma once

// A group's description in the shared Markdown text sheet: editable by the owner (at most 3,000
// characters), read-only with a lock hint for everyone else.
#include <QString>
#include <QWidget>

namespace ostrel {

class MarkdownTextSheet;
class ProviderContainer;

class GroupDescriptionEditorPage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxDescriptionLength = 3000;

    GroupDescriptionEditorPage(ProviderContainer& container, QString chatId, QString description, bool canEdit,
                               QWidget* parent = nullptr);

    MarkdownTextSheet* sheet() const { return m_sheet; }

private:
    MarkdownTextSheet* m_sheet;
};

}  // namespace ostrel
