// Opening audio files.
#include "audiofiles.h"

#include <QEventLoop>

#include <cmath>
#include <memory>

#include "audiolink.h"
#include "reception.h"

namespace kestrel::ui {

namespace {

// The wait window's bar counts thousandths of the file.
constexpr uint64_t kProgressSteps = 1000;

// Demodulates one file into entry; the reason when it could not be read.
FileRead Demodulate(FrameEntry& entry, const std::string& path, const ReadProgress& progress, modem::Modem modem) {
    link::AudioInput input;
    input.kind = link::AudioInput::Kind::File;
    input.path = path;
    input.modem = modem;
    link::AudioLink audio(input);
    Reception reception(entry, Framing::Kiss);
    QEventLoop loop;
    QObject::connect(&audio, &link::ByteLink::DatedBytesArrived, &loop,
                     [&reception](const QByteArray& bytes, std::optional<qint64> receivedMs) {
                         reception.FeedDated(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                             static_cast<size_t>(bytes.size()), receivedMs);
                     });
    QObject::connect(&audio, &link::AudioLink::StatusChanged, &loop, [&audio, &progress] {
        if (const auto done = audio.Status().progress)
            progress(static_cast<uint64_t>(std::llround(*done * kProgressSteps)), kProgressSteps);
    });
    QObject::connect(&audio, &link::ByteLink::Lost, &loop, &QEventLoop::quit);
    audio.Open();
    if (audio.state() == link::ByteLink::State::Open) loop.exec();
    reception.Stop();
    if (audio.Reason().isEmpty()) return {};
    // The reason of a file names it first; the views name it already.
    std::string why = audio.Reason().toStdString();
    if (why.starts_with(path + ": ")) why.erase(0, path.size() + 2);
    return {{false, why}, {}};
}

}  // namespace

std::optional<std::vector<std::string>> OpenAudioFiles(Decoder& decoder, FileCommandViews& views, modem::Modem modem,
                                                       const FileChooser& choose) {
    return OpenFilesReadBy(decoder, views, choose,
                           [modem](FrameEntry& entry, const std::string& path, const ReadProgress& progress) {
                               return Demodulate(entry, path, progress, modem);
                           });
}

}  // namespace kestrel::ui
