#include "app/core/widgets/image_picker_dialog.h"

#include "app/framework/async/shared_completion.h"
#include "app/framework/errors/app_exception.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace ostrel {

QCoro::Task<std::optional<PickedImage>> FileDialogImagePicker::pickImage() {
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Not the process's working folder, where the dialog would open by default.
    dialog->setDirectory(QDir::homePath());
    dialog->setNameFilters({QFileDialog::tr("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.heic *.heif)")});

    // The dialog is modal to its window but runs on the main loop: no nested event loop.
    SharedCompletion<QString> chosen;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString& path) mutable {
        chosen.resolve(path);
    });
    QObject::connect(dialog, &QObject::destroyed, [chosen]() mutable { chosen.resolve(QString()); });
    dialog->open();

    auto waiting = chosen.wait();
    const QString path = co_await waiting;
    if (path.isEmpty()) co_return std::nullopt;

    co_return readPickedImage(path);
}

PickedImage FileDialogImagePicker::readPickedImage(const QString& path) {
    const QFileInfo info(path);
    if (info.size() > kMaxPickedImageBytes)
        throw AppException(QStringLiteral("the picked image is larger than %1 MB").arg(kMaxPickedImageBytes >> 20));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("cannot read the picked image: ") + file.errorString());
    // The file may have grown since its size was taken: read no more than the bound allows.
    PickedImage picked{info.fileName(), file.read(kMaxPickedImageBytes + 1)};
    if (file.error() != QFileDevice::NoError)
        throw AppException(QStringLiteral("cannot read the picked image: ") + file.errorString());
    if (picked.bytes.size() > kMaxPickedImageBytes)
        throw AppException(QStringLiteral("the picked image is larger than %1 MB").arg(kMaxPickedImageBytes >> 20));
    return picked;
}

}  // namespace ostrel
