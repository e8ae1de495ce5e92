// The window's settings.
#include "windowsettings.h"

#include <QDir>
#include <QFileInfo>

#include "toolkit.h"

namespace kestrel::ui {

namespace {

// Without a SERIAL_PORT entry: port number 6 in the platform's naming.
QString DefaultSerialPort() {
#ifdef Q_OS_WIN
    return QStringLiteral("COM6");
#else
    return QStringLiteral("/dev/ttyS5");
#endif
}

QString WithSeparator(QString folder) {
    if (!folder.isEmpty() && !folder.endsWith(QDir::separator()) && !folder.endsWith(QLatin1Char('/')))
        folder += QDir::separator();
    return QDir::toNativeSeparators(folder);
}

}  // namespace

Config WindowSettings::Read() {
    // Screenshots go beside the program, unless it is installed where no user writes.
    imagePath_ = WithSeparator(QFileInfo(folders_.program).isWritable() ? folders_.program : folders_.pictures);
    const QString programConf = folders_.program + QStringLiteral("/conf.ini");
    const QString userConf = folders_.userConfig + QStringLiteral("/conf.ini");
    configPath_ = QFileInfo(programConf).isFile() || !QFileInfo(userConf).isFile() ? programConf : userConf;
    const Config config = ReadConfigFile(configPath_.toStdString());
    if (!QFileInfo(configPath_).isFile()) configPath_ = WritePath();
    if (config.imagePath) imagePath_ = Q(*config.imagePath);

    link_.serialPort = config.serialPort ? Q(*config.serialPort) : DefaultSerialPort();
    if (config.kissTcp) {
        if (const auto where = link::ParseHostPort(Q(*config.kissTcp))) {
            link_.kind = link::LinkSettings::Kind::KissTcp;
            link_.tcp = *where;
        } else {
            problems_ << QStringLiteral("KISS_TCP in %1 is no host:port: %2").arg(configPath_, Q(*config.kissTcp));
        }
    }
    const auto field = [](const std::optional<std::string>& value) { return Q(value.value_or(std::string())); };
    station_ = {field(config.sidsUrl), field(config.noradId), field(config.callsign), field(config.latitude),
                field(config.longitude)};
    if (config.record.value_or(true))
        recordFolder_ = config.recordPath ? Q(*config.recordPath) : folders_.data + QStringLiteral("/recordings");
    return config;
}

QString WindowSettings::WritePath() const {
    const QString programConf = folders_.program + QStringLiteral("/conf.ini");
    const QString userConf = folders_.userConfig + QStringLiteral("/conf.ini");
    const bool programFolderWritable = QFileInfo(folders_.program).isWritable();
    if (QFileInfo(programConf).isFile()) return programFolderWritable ? programConf : userConf;
    if (QFileInfo(userConf).isFile()) return userConf;
    return programFolderWritable ? programConf : userConf;
}

std::optional<QString> WindowSettings::SaveTnc(const link::LinkSettings& link, const StationFields& station) {
    link_ = link;
    station_ = station;
    // Keys that are off and not in the file stay out of it.
    const QString path = WritePath();
    const Config existing = ReadConfigFile(path.toStdString());
    const bool tcp = link.kind == link::LinkSettings::Kind::KissTcp;
    std::vector<ConfigChange> changes = {{"SERIAL_PORT", link.serialPort.toStdString()}};
    if (tcp || existing.kissTcp) changes.push_back({"KISS_TCP", tcp ? link.tcp.Text().toStdString() : ""});
    const bool stationInFile =
        existing.sidsUrl || existing.noradId || existing.callsign || existing.latitude || existing.longitude;
    if (!station.Empty() || stationInFile) {
        changes.push_back({"SIDS_URL", station.urls.toStdString()});
        changes.push_back({"NORAD_ID", station.noradId.toStdString()});
        changes.push_back({"CALLSIGN", station.callsign.toStdString()});
        changes.push_back({"LATITUDE", station.latitude.toStdString()});
        changes.push_back({"LONGITUDE", station.longitude.toStdString()});
    }
    if (const auto why = SaveConfigChanges(path.toStdString(), changes)) return Q(*why);
    configPath_ = path;
    return std::nullopt;
}

std::unique_ptr<link::SidsSharing> MakeStationSharing(const StationFields& station, const QString& spoolRoot,
                                                     QString& problem) {
    if (station.Empty()) return nullptr;
    if (const auto why = StationProblem(station)) {
        problem = *why;
        return nullptr;
    }
    link::SharingSettings settings = SharingOf(station);
    settings.spoolRoot = spoolRoot;
    return link::SidsSharing::Make(std::move(settings), problem);
}

}  // namespace kestrel::ui
