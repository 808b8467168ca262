/*
 * Asks for a path to save to without blocking: begin opens the dialog and returns, and the
 * completion later gets the chosen path, or no value if the dialog was dismissed.
 */
#include "platform/qtwidgets/QtSavePanel.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include <memory>

namespace tessarine {

std::filesystem::path QtSavePanel::startingFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The desktop may name a documents folder that does not exist, hence the second test.
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents.toStdString();
    return QDir::homePath().toStdString();
}

void QtSavePanel::begin(Request request, Completion completion) {
    auto* dialog = new QFileDialog(parent_);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // With the option off, the dialog itself asks before an existing file is chosen.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    // The dialog frees itself when closed; nothing else deletes it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // An extension "wav" filters on "*.wav" and turns a typed "take" into "take.wav".
    if (!request.fileExtension.empty()) {
        const QString extension = QString::fromStdString(request.fileExtension);
        dialog->setNameFilter(QStringLiteral("*.") + extension);
        dialog->setDefaultSuffix(extension);
    }
    const QDir folder(QString::fromStdString(startingFolder().string()));
    dialog->setDirectory(folder);
    dialog->selectFile(folder.filePath(QString::fromStdString(request.proposedFileName)));
    auto done = std::make_shared<Completion>(std::move(completion));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        std::optional<std::filesystem::path> path;
        const QStringList files = dialog->selectedFiles();
        // The result is tested too, since a dismissed dialog can still have a selected file.
        if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty())
            path = std::filesystem::path(files.front().toStdString());
        if (*done) (*done)(std::move(path));
    });
    dialog->open();
}

}  // namespace tessarine
