// Opening audio files.
#include "audiofiles.h"

#include <QEventLoop>

#include <cmath>
#include <memory>

#include "audiolink.h"
#include "reception.h"
#include "textformat.h"

namespace kestrel::ui {

namespace {

// The wait window's bar counts thousandths of the file.
constexpr uint64_t kProgressSteps = 1000;

// Demodulates one file into entry; the reason when it could not be read.
std::optional<std::string> Demodulate(FrameEntry& entry, FileCommandViews& views, const std::string& path,
                                      modem::Modem modem) {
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
    QObject::connect(&audio, &link::AudioLink::StatusChanged, &loop, [&audio, &views] {
        if (const auto done = audio.Status().progress)
            views.Progress(static_cast<uint64_t>(std::llround(*done * kProgressSteps)), kProgressSteps);
    });
    QObject::connect(&audio, &link::ByteLink::Lost, &loop, &QEventLoop::quit);
    audio.Open();
    if (audio.state() == link::ByteLink::State::Open) loop.exec();
    reception.Stop();
    if (audio.Reason().isEmpty()) return std::nullopt;
    // The reason of a file names it first; the view names it already.
    std::string why = audio.Reason().toStdString();
    if (why.starts_with(path + ": ")) why.erase(0, path.size() + 2);
    return why;
}

}  // namespace

std::optional<std::vector<std::string>> OpenAudioFiles(Decoder& decoder, FileCommandViews& views, modem::Modem modem,
                                                       const FileChooser& choose) {
    views.RelabelSlots();
    auto chosen = choose();
    if (!chosen) return std::nullopt;
    for (const std::string& path : *chosen) {
        views.SetCurrentFile(path);
        views.ShowFileName(path);
        if (path.empty()) continue;
        if (const auto why = views.Refuse(path)) {
            views.FileFailed(path, *why);
            views.AfterFile();
            continue;
        }
        views.WaitShown();
        const int64_t framesBefore = decoder.framesHandled;
        const size_t packetsBefore = decoder.packetLog.Size();
        std::unique_ptr<FrameEntry> own = views.EntryFor(path);
        FrameEntry plain(decoder);
        if (const auto why = Demodulate(own ? *own : plain, views, path, modem))
            views.FileFailed(path, *why);
        else
            views.ShowStatus("Read from: " + path + ": " + GroupedText(decoder.framesHandled - framesBefore) +
                             " frames, " + GroupedText(static_cast<int64_t>(decoder.packetLog.Size() - packetsBefore)) +
                             " packets");
        views.WaitClosed();
        views.AfterFile();
    }
    views.CommandEnded();
    return chosen;
}

}  // namespace kestrel::ui
