#include "core/widgets/file_picker.h"

#include "core/printing/save_folder.h"

#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

namespace quorvel {

namespace {

class SystemFilePicker : public FilePicker
{
public:
    QCoro::Task<std::optional<QString>> pickImage(QWidget *context) override
    {
        QPointer<QFileDialog> dialog
            = new QFileDialog(context ? context->window() : nullptr, QStringLiteral("Choose a picture"));
        dialog->setFileMode(QFileDialog::ExistingFile);
        // Not the program's own folder: where the user last saved or picked, else their pictures.
        dialog->setDirectory(save_folder::currentForPictures());
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setNameFilters({QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.PNG *.JPG *.JPEG *.WEBP)"),
            QStringLiteral("All files (*)")});
        dialog->open();
        const int outcome = co_await qCoro(dialog.data(), &QFileDialog::finished);
        if (!dialog)
            co_return std::nullopt;
        const QStringList files = dialog->selectedFiles();
        dialog->deleteLater();
        if (outcome != QDialog::Accepted || files.isEmpty())
            co_return std::nullopt;
        save_folder::remember(files.first());
        co_return files.first();
    }
};

FilePicker *g_override = nullptr;

} // namespace

FilePicker &FilePicker::current()
{
    static SystemFilePicker system;
    return g_override ? *g_override : system;
}

void FilePicker::setCurrentForTesting(FilePicker *picker)
{
    g_override = picker;
}

} // namespace quorvel
