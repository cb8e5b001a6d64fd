#pragma once

// The square in front of a file's name, tinted by its file type.
#include <QString>
#include <QWidget>
#include <optional>

namespace ostrel {

class AttachmentLeadingBox : public QWidget {
    Q_OBJECT
public:
    AttachmentLeadingBox(const std::optional<QString>& name, const std::optional<QString>& mime, int size,
                         QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_slug;
};

}  // namespace ostrel
