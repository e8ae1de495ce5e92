// The window's settings.
#include "windowsettings.h"

#include <QSettings>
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

// Adds one native separator unless the folder already ends in the native separator or '/', then
// makes all separators native. For example, "/home/u/pics" becomes "/home/u/pics/". An empty
// folder stays empty.
QString WithSeparator(QString folder) {
    if (!folder.isEmpty() && !folder.endsWith(QDir::separator()) && !folder.endsWith(QLatin1Char('/')))
        folder += QDir::separator();
    return QDir::toNativeSeparators(folder);
}

}  // namespace

QString SystemConfigFolder() {
#ifdef KESTREL_SYSCONFDIR
    return QStringLiteral(KESTREL_SYSCONFDIR "/kestrel");
#else
    return QStringLiteral("/etc/kestrel");
#endif
}

// The program's file first, unless that folder is a system folder, then the user's file, then the
// system's.
QStringList ConfigSearchOrder(const SettingsFolders& folders) {
    QStringList order;
    if (!IsSystemFolder(folders.program.toStdString())) order << folders.program + QStringLiteral("/conf.ini");
    order << folders.userConfig + QStringLiteral("/conf.ini") << folders.system + QStringLiteral("/conf.ini");
    return order;
}

QString ConfigSearchText(const SettingsFolders& folders) {
    QString text = QStringLiteral("conf.ini is read from the first of these that exists:");
    int n = 0;
    if (!IsSystemFolder(folders.program.toStdString()))
        text += QStringLiteral("\n  %1. %2 (beside the program)").arg(++n).arg(folders.program + QStringLiteral("/conf.ini"));
    text += QStringLiteral("\n  %1. %2").arg(++n).arg(folders.userConfig + QStringLiteral("/conf.ini"));
    text += QStringLiteral("\n  %1. %2 (the system's, every key commented out)")
                .arg(++n)
                .arg(folders.system + QStringLiteral("/conf.ini"));
    // n is 2 only when the program's folder was left out above.
    if (n == 2) text += QStringLiteral("\nThe program's folder %1 is a system folder and holds none.").arg(folders.program);
    return text;
}

// Empty when the program sits in a system folder. Callers test isEmpty() for that case.
QString WindowSettings::ProgramConf() const {
    return IsSystemFolder(folders_.program.toStdString()) ? QString() : folders_.program + QStringLiteral("/conf.ini");
}

// The limits file follows configPath_, so it moves when SaveTnc switches to another conf.ini.
QString WindowSettings::LimitsPath() const {
    return QFileInfo(configPath_).absolutePath() + QStringLiteral("/limits.ini");
}

QString WindowSettings::UserConf() const { return folders_.userConfig + QStringLiteral("/conf.ini"); }

Config WindowSettings::Read() {
    // Screenshots go beside a copy run from its own folder, else to the user's pictures.
    const bool ownFolder = !ProgramConf().isEmpty() && QFileInfo(folders_.program).isWritable();
    // The default screenshot folder. An IMAGE_PATH entry read below replaces it.
    imagePath_ = WithSeparator(ownFolder ? folders_.program : folders_.pictures);
    QStringList order = ConfigSearchOrder(folders_);
    // The user's file written in place of the program's, which could not be written, comes first.
    const Config user = ReadConfigFile(UserConf().toStdString());
    // When the user's file names the program's file as READ_BEFORE, as SaveTnc's fallback writes
    // it, the user's file moves to the front of the order.
    if (!ProgramConf().isEmpty() && user.readBefore &&
        QFileInfo(Q(*user.readBefore)).absoluteFilePath() == QFileInfo(ProgramConf()).absoluteFilePath())
        order.move(order.indexOf(UserConf()), 0);
    readFrom_.clear();
    // The first path that is a regular file wins. A missing file or a folder is skipped.
    for (const QString& path : order) {
        if (QFileInfo(path).isFile()) {
            readFrom_ = path;
            break;
        }
    }
    // readFrom_ must be set before WritePath() is called, because WritePath uses it. With nothing
    // read, the defaults stand and configPath_ is where a save would go.
    const Config config = readFrom_.isEmpty() ? Config{} : ReadConfigFile(readFrom_.toStdString());
    configPath_ = readFrom_.isEmpty() ? WritePath() : readFrom_;
    if (config.imagePath) imagePath_ = Q(*config.imagePath);

    // The serial port is always set, from the file or from the platform default.
    link_.serialPort = config.serialPort ? Q(*config.serialPort) : DefaultSerialPort();
    // Both addresses are kept; LINK says which one is used. Without LINK, a KISS_TCP
    // entry selects that link, as files written before LINK existed meant it.
    std::optional<link::HostPort> tcp;
    // An unparsable KISS_TCP is reported and leaves link_.tcp untouched.
    if (config.kissTcp) {
        tcp = link::ParseHostPort(Q(*config.kissTcp));
        if (tcp) link_.tcp = *tcp;
        else problems_ << QStringLiteral("KISS_TCP in %1 is no host:port: %2").arg(configPath_, Q(*config.kissTcp));
    }
    if (config.audioDevice) link_.audioDevice = Q(*config.audioDevice);
    if (config.modem) {
        // An unknown MODEM is reported and leaves link_.modem as it was.
        if (const auto modem = modem::ModemNamed(*config.modem)) link_.modem = *modem;
        else problems_ << QStringLiteral("MODEM in %1 is neither afsk1200 nor g3ruh9600: %2").arg(configPath_, Q(*config.modem));
    }
    // useTcp starts true when KISS_TCP parsed, and LINK, when present, decides instead. LINK=AUDIO
    // or SERIAL turns it off. LINK=KISS_TCP with an unparsable address was already reported above,
    // so only a missing address is reported here.
    bool useTcp = tcp.has_value();
    if (config.link) {
        useTcp = *config.link == "KISS_TCP";
        if (*config.link == "AUDIO")
            link_.kind = link::LinkSettings::Kind::Audio;
        else if (!useTcp && *config.link != "SERIAL")
            problems_ << QStringLiteral("LINK in %1 is none of SERIAL, KISS_TCP and AUDIO: %2").arg(configPath_, Q(*config.link));
        else if (useTcp && !tcp && !config.kissTcp)
            problems_ << QStringLiteral("LINK in %1 is KISS_TCP, but no KISS_TCP address is given").arg(configPath_);
    }
    // KissTcp is chosen only when it was asked for and an address parsed.
    if (useTcp && tcp) link_.kind = link::LinkSettings::Kind::KissTcp;
    // A missing station entry becomes an empty string.
    const auto field = [](const std::optional<std::string>& value) { return Q(value.value_or(std::string())); };
    station_ = {field(config.sidsUrl), field(config.noradId), field(config.callsign), field(config.latitude),
                field(config.longitude)};
    // RECORD counts as on when absent. When off, recordFolder_ is not set here.
    if (config.record.value_or(true))
        recordFolder_ = config.recordPath ? Q(*config.recordPath) : folders_.data + QStringLiteral("/recordings");
    // Reset first, so a missing or unreadable limits.ini leaves the default limits.
    limits_ = Limits();
    if (const QString path = LimitsPath(); QFileInfo(path).isFile()) {
        std::string why;
        if (auto read = Limits::Read(path.toStdString(), why)) limits_ = std::move(*read);
        else problems_ << QString::fromStdString(why);
        // Bad lines of a file that was read are reported and ignored, not fatal.
        for (const std::string& error : limits_.Errors())
            problems_ << QStringLiteral("%1: %2 (ignored)").arg(path, QString::fromStdString(error));
    }
    return config;
}

// For example, after reading the system's file, settings go beside the program when that folder is
// writable, else into the user's file.
QString WindowSettings::WritePath() const {
    const QString programConf = ProgramConf();
    // A file that was read is written back in place, but only if it is the program's or the
    // user's.
    if (!readFrom_.isEmpty() && (readFrom_ == programConf || readFrom_ == UserConf())) return readFrom_;
    // The system's file is the administrator's: a user's choice goes into a file of the user's.
    if (!programConf.isEmpty() && QFileInfo(folders_.program).isWritable()) return programConf;
    return UserConf();
}

std::optional<QString> WindowSettings::SaveTnc(const link::LinkSettings& link, const StationFields& station,
                                               const std::function<bool(const QString&)>& offerUserFile) {
    // Set before saving, so the choice holds for this run even when the save fails.
    link_ = link;
    station_ = station;
    // A new file starts as a copy of the one read, so nothing it said is lost.
    const auto seedFor = [this](const QString& path) -> std::optional<std::string> {
        // Seeds a new file from the one read. It does not seed when the target exists, when
        // nothing was read, or when the target is the file read.
        if (QFileInfo::exists(path) || readFrom_.isEmpty() || readFrom_ == path) return std::nullopt;
        return ReadConfigText(readFrom_.toStdString());
    };
    // SERIAL_PORT and LINK are always written. KISS_TCP, the audio pair and the station group are
    // written only when they are in use or the file already has one of them. So an empty value can
    // overwrite an old entry, but never adds a new key.
    const auto changesFor = [&](const QString& path, const std::optional<std::string>& seed) {
        // Keys that are off and not in the file stay out of it.
        const Config existing = seed ? ParseConfig(*seed) : ReadConfigFile(path.toStdString());
        std::vector<ConfigChange> changes = {{"SERIAL_PORT", link.serialPort.toStdString()}};
        // An empty host writes an empty KISS_TCP, clearing one already in the file.
        const std::string tcpText = link.tcp.host.isEmpty() ? std::string() : link.tcp.Text().toStdString();
        if (!tcpText.empty() || existing.kissTcp) changes.push_back({"KISS_TCP", tcpText});
        const bool audio = link.kind == link::LinkSettings::Kind::Audio;
        if (audio || existing.audioDevice || existing.modem) {
            changes.push_back({"AUDIO_DEVICE", link.audioDevice.toStdString()});
            changes.push_back({"MODEM", std::string(modem::ModemName(link.modem))});
        }
        changes.push_back({"LINK", audio                                            ? "AUDIO"
                                   : link.kind == link::LinkSettings::Kind::KissTcp ? "KISS_TCP"
                                                                                    : "SERIAL"});
        const bool stationInFile =
            existing.sidsUrl || existing.noradId || existing.callsign || existing.latitude || existing.longitude;
        // All five station keys go together, so a partly filled station leaves no stale keys
        // behind.
        if (!station.Empty() || stationInFile) {
            changes.push_back({"SIDS_URL", station.urls.toStdString()});
            changes.push_back({"NORAD_ID", station.noradId.toStdString()});
            changes.push_back({"CALLSIGN", station.callsign.toStdString()});
            changes.push_back({"LATITUDE", station.latitude.toStdString()});
            changes.push_back({"LONGITUDE", station.longitude.toStdString()});
        }
        return changes;
    };

    const QString path = WritePath();
    const auto seed = seedFor(path);
    // SaveConfigChanges returns why it failed, or none on success.
    const auto why = SaveConfigChanges(path.toStdString(), changesFor(path, seed), seed);
    if (!why) {
        // After a save, reads and later saves use the file just written.
        configPath_ = readFrom_ = path;
        return std::nullopt;
    }
    const QString problem = Q(*why);
    // The user's file is offered only when the failed file was the program's and a callback was
    // given; otherwise the failure is returned as it is.
    if (path != ProgramConf() || !offerUserFile) return problem;
    const QString userConf = UserConf();
    const QString question =
        QStringLiteral("The settings cannot be saved beside the program: %1.\n\nSave them in your own %2 instead? "
                       "It is then read before %3 at every start.")
            .arg(problem, userConf, path);
    if (!offerUserFile(question)) return problem;
    // The program's file holds what the user set so far: the user's starts from it.
    std::optional<std::string> userSeed;
    // A new user file starts from the program's file text. An existing one keeps its own lines.
    if (!QFileInfo::exists(userConf)) userSeed = ReadConfigText(path.toStdString());
    std::vector<ConfigChange> changes = changesFor(userConf, userSeed);
    // READ_BEFORE holds the program's file as an absolute path, which Read compares against so the
    // user's file is read first from then on.
    changes.push_back({"READ_BEFORE", QFileInfo(path).absoluteFilePath().toStdString()});
    if (const auto userWhy = SaveConfigChanges(userConf.toStdString(), changes, userSeed)) return Q(*userWhy);
    configPath_ = readFrom_ = userConf;
    return std::nullopt;
}

std::unique_ptr<link::SidsSharing> MakeStationSharing(const StationFields& station, const QString& spoolRoot,
                                                     QString& problem) {
    // Returns null with problem untouched, which is how ApplySharing tells "not asked" from a
    // failure.
    if (station.urls.trimmed().isEmpty()) return nullptr;  // sharing was not asked for
    if (const auto why = StationProblem(station)) {
        problem = *why;
        return nullptr;
    }
    link::SharingSettings settings = SharingOf(station);
    settings.spoolRoot = spoolRoot;
    // Make can also fail, and then sets problem itself.
    return link::SidsSharing::Make(std::move(settings), problem);
}

// A QSettings is opened on memoryFile_ for each call. A kind never remembered gives an empty
// string.
QString WindowSettings::LastFolder(const QString& kind) const {
    const QSettings memory(memoryFile_, QSettings::IniFormat);
    return memory.value(QStringLiteral("folders/") + kind).toString();
}

void WindowSettings::RememberFolder(const QString& kind, const QString& folder) const {
    QSettings memory(memoryFile_, QSettings::IniFormat);
    // QSettings writes the value out when it is destroyed at the end of this call.
    memory.setValue(QStringLiteral("folders/") + kind, folder);
}

QByteArray WindowSettings::WindowGeometry() const {
    const QSettings memory(memoryFile_, QSettings::IniFormat);
    // An empty array when no geometry was remembered.
    return memory.value(QStringLiteral("window/geometry")).toByteArray();
}

void WindowSettings::RememberWindowGeometry(const QByteArray& geometry) const {
    QSettings memory(memoryFile_, QSettings::IniFormat);
    memory.setValue(QStringLiteral("window/geometry"), geometry);
}

}  // namespace kestrel::ui
