// The window's seams: everything platform-specific it asks for (dialogs, the
// converter, the link, the clock), so tests can drive it without a dialog, a
// keyboard or a port; and the real ones it uses when a seam is left empty.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "bytelink.h"
#include "linksettings.h"
#include "reception.h"
#include "satnogsdialog.h"
#include "screenshot.h"
#include "tncsettings.h"

class QWidget;

namespace kestrel::ui {

struct WindowSeams {
    // Shows a file-open dialog for several files; none when it is cancelled.
    std::function<std::optional<QStringList>(const QString& title, const QString& filter)> openFiles;
    // Shows a folder chooser starting at start; none when it is cancelled.
    std::function<std::optional<QString>(const QString& title, const QString& start)> chooseFolder;
    // Shows a save dialog starting at start; none when it is cancelled.
    std::function<std::optional<QString>(const QString& title, const QString& start, const QString& filter)>
        chooseSaveFile;
    // Shows a message box with an OK button.
    std::function<void(const QString& title, const QString& text)> message;
    // Asks a yes/no question; true for yes.
    std::function<bool(const QString& title, const QString& text)> ask;
    ConverterSeam converter;
    // Makes the link to the TNC.
    std::function<std::unique_ptr<link::ByteLink>(const link::LinkSettings&)> makeLink;
    // The time of reception, milliseconds since 1970-01-01 UTC.
    Clock clock;
    // Called with the wait window after each step of progress (for tests).
    std::function<void(QWidget& waitWindow)> watchProgress;
    // "File > TNC Settings…": the link and station chosen, none when cancelled.
    std::function<std::optional<TncChoice>(const TncChoice& current)> chooseTnc;
    // "Import from SatNOGS DB…": stands in for the dialog; its progress dialog watched.
    SatnogsAsk askSatnogs;
    std::function<void(QProgressDialog&)> watchSatnogs;
};

// Fills the seams left empty with the real dialogs (over parent), converter, links
// and clock; the open dialog starts in the folder openFolder names when it is asked.
void FillDefaultSeams(WindowSeams& seams, QWidget* parent, std::function<QString()> openFolder);

}  // namespace kestrel::ui
