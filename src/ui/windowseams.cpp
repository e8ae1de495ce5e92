// The window's real dialogs, converter, links and clock.
#include "windowseams.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace kestrel::ui {

// A seam already set, for example by a test, is kept; only empty ones get the real ones.
// openFolder is called each time the open dialog is shown, so it starts in the folder current at
// that moment.
void FillDefaultSeams(WindowSeams& seams, QWidget* parent, std::function<QString()> openFolder) {
    if (!seams.openFiles)
        seams.openFiles = [parent, openFolder](const QString& title,
                                               const QString& filter) -> std::optional<QStringList> {
            const QStringList files = QFileDialog::getOpenFileNames(parent, title, openFolder(), filter);
            // The file dialog returns an empty list on cancel, which becomes none.
            if (files.isEmpty()) return std::nullopt;
            return files;
        };
    if (!seams.chooseFolder)
        seams.chooseFolder = [parent](const QString& title, const QString& start) -> std::optional<QString> {
            const QString folder = QFileDialog::getExistingDirectory(parent, title, start);
            // An empty folder means the chooser was cancelled.
            if (folder.isEmpty()) return std::nullopt;
            return folder;
        };
    if (!seams.chooseSaveFile)
        seams.chooseSaveFile = [parent](const QString& title, const QString& start,
                                        const QString& filter) -> std::optional<QString> {
            const QString path = QFileDialog::getSaveFileName(parent, title, start, filter);
            // An empty path means the save dialog was cancelled.
            if (path.isEmpty()) return std::nullopt;
            return path;
        };
    if (!seams.message)
        seams.message = [parent](const QString& title, const QString& text) {
            QMessageBox::information(parent, title, text);
        };
    if (!seams.ask)
        seams.ask = [parent](const QString& title, const QString& text) {
            // Only Yes gives true; No or closing the box gives false.
            return QMessageBox::question(parent, title, text) == QMessageBox::Yes;
        };
    // The converter counts as empty when its find is empty, and is then replaced whole.
    if (!seams.converter.find) seams.converter = SystemConverter();
    if (!seams.makeLink) seams.makeLink = link::MakeLink;
    if (!seams.clock) seams.clock = SystemClockMilliseconds;
    if (!seams.chooseTnc)
        seams.chooseTnc = [parent](const TncChoice& current) -> std::optional<TncChoice> {
            TncSettingsDialog dialog(current, parent);
            // Any result other than Accepted, such as Cancel or closing the dialog, gives none.
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return dialog.Choice();
        };
}

}  // namespace kestrel::ui
