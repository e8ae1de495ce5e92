// The window's settings: where conf.ini is read from and written to (beside the
// program, or the user's own when the program is installed), what it says (the
// screenshot folder, the TNC's link, the recordings, the sharing station), and
// the TNC settings written back.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "config.h"
#include "linksettings.h"
#include "sidssender.h"
#include "tncsettings.h"

namespace kestrel::ui {

struct SettingsFolders {
    QString program;         // holds conf.ini; the default screenshot folder
    QString userConfig;      // conf.ini when the program's folder has none (~/.config/kestrel)
    QString data;            // recordings and the spool (~/.local/share/kestrel)
    QString pictures;        // screenshots when the program's folder is not writable (~/Pictures)
};

class WindowSettings {
public:
    explicit WindowSettings(SettingsFolders folders) : folders_(std::move(folders)) {}

    // Reads conf.ini beside the program, or, when there is none, the user's own.
    Config Read();

    // The conf.ini that was read, or that settings are written to when none was.
    const QString& ConfigPath() const { return configPath_; }
    const QString& ImagePath() const { return imagePath_; }
    const link::LinkSettings& Link() const { return link_; }
    const StationFields& Station() const { return station_; }
    // Where each live run is recorded; empty when none is.
    const QString& RecordFolder() const { return recordFolder_; }
    QString SpoolFolder() const { return folders_.data + QStringLiteral("/spool"); }
    // What conf.ini held that cannot be used.
    const QStringList& Problems() const { return problems_; }

    // The link and station chosen in "TNC Settings…" hold from now on and are
    // written into conf.ini, every other line kept. Why they could not be saved, or none.
    std::optional<QString> SaveTnc(const link::LinkSettings& link, const StationFields& station);

private:
    // Settings go into the conf.ini that was read while its folder can take a new
    // file; otherwise, and when there was none, into the user's own, unless the
    // program's folder is writable (a program run from its build folder).
    QString WritePath() const;

    SettingsFolders folders_;
    QString configPath_;
    QString imagePath_;
    link::LinkSettings link_;
    StationFields station_;
    QString recordFolder_;
    QStringList problems_;
};

// The sharing the station asks for: none when its fields are empty, or none with
// the problem when they cannot share.
std::unique_ptr<link::SidsSharing> MakeStationSharing(const StationFields& station, const QString& spoolRoot,
                                                     QString& problem);

}  // namespace kestrel::ui
