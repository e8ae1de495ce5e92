// The window and a radio's audio: "Sound card" in the TNC settings (the devices
// ALSA lists, the modem, saved in conf.ini), live reception from the tests'
// loopback sound card with the level beside the light and the frames whose FCS
// failed, the card disappearing; and "File > Open Audio File…" with the wait
// window's progress. Each test has an ALSA configuration of its own.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <fstream>

#include "afsk.h"
#include "loopbackradio.h"
#include "modemfixtures.h"
#include "receptionpanel.h"
#include "tncsettings.h"
#include "waitfor.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

using modem::Modem;

class SoundCardTest : public WindowTest {
protected:
    // kestrel-gen frames as a KISS TNC hands them over, and their audio at 48 kHz.
    void MakeAudio(size_t frames, uint64_t seed) {
        sent = modem::KestrelFrames(frames, seed);
        audio = std::vector<int16_t>(4800, 0);
        const auto sound = modem::ModulateFrames(sent, Modem::Afsk1200, 48000);
        audio.insert(audio.end(), sound.begin(), sound.end());
    }
    std::string Frames() const {
        std::string text;
        for (size_t i = 0; i < window->decoder().frameLog.Size(); ++i) text += window->decoder().frameLog.Line(i) + "\n";
        return text;
    }

    kestrel::test::LoopbackRadio radio{folder_.path().toStdString()};
    std::vector<std::vector<uint8_t>> sent;
    std::vector<int16_t> audio;
};

TEST_F(SoundCardTest, ChosenInTheTncSettingsAndKeptInConfIni) {
    radio.Configure("pcm.radio { type null hint { show on description \"Radio receiver\" } }\n");
    Open("SERIAL_PORT=/dev/ttyUSB0\r\n");
    TncSettingsDialog dialog(TncChoice{linkSettings, {}});
    const auto ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(dialog.AudioDevices()->isEnabled());  // only with "Sound card" chosen
    dialog.AudioChoice()->click();
    EXPECT_TRUE(dialog.AudioDevices()->isEnabled());
    ASSERT_GE(dialog.AudioDevices()->count(), 2);
    EXPECT_EQ(dialog.AudioDevices()->itemData(0).toString(), "default");
    const int radioItem = dialog.AudioDevices()->findData(QStringLiteral("radio"));
    ASSERT_GE(radioItem, 0);
    EXPECT_EQ(dialog.AudioDevices()->itemText(radioItem), "radio  (Radio receiver)");
    emit dialog.AudioDevices()->activated(radioItem);
    EXPECT_EQ(dialog.AudioDevices()->currentText(), "radio");
    dialog.Modems()->setCurrentIndex(1);
    ASSERT_TRUE(dialog.Choice());
    EXPECT_EQ(dialog.Choice()->link.kind, link::LinkSettings::Kind::Audio);
    EXPECT_EQ(dialog.Choice()->link.audioDevice, "radio");
    EXPECT_EQ(dialog.Choice()->link.modem, Modem::G3ruh9600);
    dialog.AudioDevices()->setEditText(QString());
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(dialog.Choice());

    chosenTnc = linkSettings;
    chosenTnc->kind = link::LinkSettings::Kind::Audio;
    chosenTnc->audioDevice = QStringLiteral("radio");
    chosenTnc->modem = Modem::G3ruh9600;
    window->TncSettings();
    EXPECT_EQ(linkSettings.kind, link::LinkSettings::Kind::Audio);
    std::ifstream in(Path("conf.ini").toStdString(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "SERIAL_PORT=/dev/ttyUSB0\r\nAUDIO_DEVICE=radio\r\nMODEM=g3ruh9600\r\nLINK=AUDIO\r\n");
    Open();  // read back at the next start
    EXPECT_EQ(linkSettings.kind, link::LinkSettings::Kind::Audio);
    EXPECT_EQ(linkSettings.audioDevice, "radio");
    EXPECT_EQ(linkSettings.modem, Modem::G3ruh9600);
    Open("LINK=AUDIO\r\nMODEM=bpsk\r\n");
    EXPECT_TRUE(window->StatusText().contains("MODEM in ")) << window->StatusText().toStdString();
}

TEST_F(SoundCardTest, LiveFromTheSoundCardWithItsLevelUntilItDisappears) {
    MakeAudio(3, 12);
    modem::AppendFrameFailingFcs(audio, sent[0], 48000);
    audio.resize(audio.size() + 9600, 0);
    radio.Play(audio);  // at a sound card's pace: a busy machine keeps up
    fakeLinks = false;
    Open("LINK=AUDIO\r\nAUDIO_DEVICE=radio\r\nRECORD=NO\r\n");
    ReceptionPanel& reception = window->receptionPanel();
    // Before reception, the box beside the light is there and hears nothing.
    EXPECT_FALSE(reception.AudioLevel()->isHidden());
    EXPECT_EQ(reception.AudioLevel()->text(), "no audio");
    reception.Switch()->click();
    EXPECT_EQ(reception.LightColor(), QColor(0, 192, 0)) << window->StatusText().toStdString();
    // While the frames sound, the level is good.
    ASSERT_TRUE(kestrel::test::WaitFor([&] { return reception.AudioLevel()->text() == "good"; }, 20000))
        << reception.AudioLevel()->text().toStdString();
    // The card goes (the test's FIFO is used up): said, and the light turns red.
    ASSERT_TRUE(kestrel::test::WaitFor([&] { return reception.LightColor() == QColor(255, 0, 0); }, 20000));
    EXPECT_TRUE(window->StatusText().contains("is gone (unplugged, or its sound server stopped)"))
        << window->StatusText().toStdString();
    EXPECT_EQ(window->decoder().FrameCount, 3) << Frames();
    EXPECT_EQ(window->FrameCountText(), "3");
    EXPECT_EQ(reception.FcsFailures(), 1u);
    EXPECT_TRUE(reception.AudioLevel()->toolTip().contains("Frames heard whose FCS failed: 1"))
        << reception.AudioLevel()->toolTip().toStdString();
    EXPECT_EQ(reception.AudioLevel()->text(), "no audio");
}

TEST_F(SoundCardTest, OpenAudioFileShowsProgressAndDecodesItsFrames) {
    MakeAudio(4, 13);
    const std::string path = Path("satnogs_77_2026-01-02T03-04-05.wav").toStdString();
    {
        std::vector<uint8_t> bytes;
        const auto header = afsk::WavHeader(48000, audio.size());
        bytes.assign(header.begin(), header.end());
        afsk::AppendLittleEndian(bytes, audio);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Open();
    std::vector<int> progress;  // the wait window's bar, each time it moves
    window->SetProgressWatch([&](QWidget& wait) { progress.push_back(wait.findChild<QProgressBar*>()->value()); });
    dialogAnswers.push_back(QStringList{QString::fromStdString(path)});
    window->Files().OpenAudioFile();
    EXPECT_EQ(window->decoder().FrameCount, 4) << window->StatusText().toStdString();
    EXPECT_EQ(window->CurrentFile(), QString::fromStdString(path));
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // Audio that cannot be read says why.
    const std::string notes = Path("notes.wav").toStdString();
    std::ofstream(notes) << "not audio\n";
    dialogAnswers.push_back(QStringList{QString::fromStdString(notes)});
    window->Files().OpenAudioFile();
    EXPECT_TRUE(window->StatusText().startsWith(QString::fromStdString("Could not read " + notes)))
        << window->StatusText().toStdString();
}

}  // namespace
}  // namespace kestrel::ui::test
