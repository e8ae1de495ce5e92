// The window's settings: where conf.ini is read from and written to (beside a copy
// run from its own folder, the user's own, or the system's), what it says (the
// screenshot folder, the TNC's link, the recordings, the sharing station), and
// the TNC settings written back.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "config.h"
#include "limitsfile.h"
#include "linksettings.h"
#include "sidssender.h"
#include "tncsettings.h"

namespace kestrel::ui {

// The folder of the system-wide conf.ini, /etc/kestrel for a /usr install.
QString SystemConfigFolder();

struct SettingsFolders {
    QString program;         // holds conf.ini unless it is a system folder; the default screenshot folder
    QString userConfig;      // the user's conf.ini (~/.config/kestrel)
    QString data;            // recordings and the spool (~/.local/share/kestrel)
    QString pictures;        // screenshots when the program's folder is not writable (~/Pictures)
    QString system = SystemConfigFolder();  // the system-wide conf.ini, every key commented out
};

// The conf.ini files looked for, in this order; the first that is a file is read.
// The program's own folder only when it is no system folder such as /usr/bin.
QStringList ConfigSearchOrder(const SettingsFolders& folders);
// The order as a few lines, for --help and the Info dialog.
QString ConfigSearchText(const SettingsFolders& folders);

class WindowSettings {
public:
    explicit WindowSettings(SettingsFolders folders) : folders_(std::move(folders)) {}

    // Reads the first conf.ini of the search order; the user's own comes first when
    // it was written in place of the program's, which could not be written.
    Config Read();
    const SettingsFolders& Folders() const { return folders_; }

    // The conf.ini that was read, or that settings are written to when none was.
    const QString& ConfigPath() const { return configPath_; }
    const QString& ImagePath() const { return imagePath_; }
    const link::LinkSettings& Link() const { return link_; }
    const StationFields& Station() const { return station_; }
    // Where each live run is recorded; empty when none is.
    const QString& RecordFolder() const { return recordFolder_; }
    QString SpoolFolder() const { return QString::fromStdString(SpoolRootIn(folders_.data.toStdString())); }
    // limits.ini beside the conf.ini that was read (or would be written), and its
    // limits; none when it is missing.
    QString LimitsPath() const;
    const Limits& ChannelLimits() const { return limits_; }
    // What conf.ini held that cannot be used, and limits.ini's bad lines.
    const QStringList& Problems() const { return problems_; }

    // The link and station chosen in "TNC Settings…" hold from now on and are
    // written into conf.ini, every other line kept. When the conf.ini beside the
    // program cannot be written, offerUserFile is asked (with the question) whether
    // the user's own conf.ini may take them; it is then read first from now on.
    // Why they could not be saved, or none.
    std::optional<QString> SaveTnc(const link::LinkSettings& link, const StationFields& station,
                                   const std::function<bool(const QString& question)>& offerUserFile = {});

    // What the window keeps for the user between runs, in memoryFile: the folder a
    // dialog of a kind ("open", "export", "chart") last used, and the window's place.
    void SetMemoryFile(const QString& memoryFile) { memoryFile_ = memoryFile; }
    QString LastFolder(const QString& kind) const;
    void RememberFolder(const QString& kind, const QString& folder) const;
    QByteArray WindowGeometry() const;
    void RememberWindowGeometry(const QByteArray& geometry) const;

private:
    QString ProgramConf() const;  // empty when the program sits in a system folder
    QString UserConf() const;
    // Settings go into the conf.ini that was read, unless it is the system's; then,
    // and when none was read, beside a copy run from its own writable folder, or
    // into the user's own.
    QString WritePath() const;

    SettingsFolders folders_;
    QString configPath_;
    QString readFrom_;  // the conf.ini that was read; empty when none was
    QString imagePath_;
    link::LinkSettings link_;
    StationFields station_;
    QString recordFolder_;
    QStringList problems_;
    Limits limits_;
    QString memoryFile_;
};

// The sharing the station asks for: none when its fields are empty, or none with
// the problem when they cannot share.
std::unique_ptr<link::SidsSharing> MakeStationSharing(const StationFields& station, const QString& spoolRoot,
                                                     QString& problem);

}  // namespace kestrel::ui
