// A main window in a temporary program folder, with a scripted file dialog, a
// fake link, and helpers that store records straight into the decoder's tables.
#pragma once

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <utility>

#include "fakelink.h"
#include "mainwindow.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace kestrel::ui::test {

class WindowTest : public ::testing::Test {
protected:
    // Makes the window; conf.ini holds confText unless it is null.
    void Open(const std::string& confText) { Open(confText.c_str()); }
    void Open(const char* confText = nullptr) {
        if (confText) std::ofstream(Path("conf.ini").toStdString(), std::ios::binary) << confText;
        WindowOptions options;
        options.programFolder = folder_.path();
        options.seams.openFiles = [this](const QString&, const QString&) -> std::optional<QStringList> {
            ++dialogsShown;
            if (dialogAnswers.empty() || !dialogAnswers.front()) {
                if (!dialogAnswers.empty()) dialogAnswers.pop_front();
                return std::nullopt;
            }
            QStringList answer = *dialogAnswers.front();
            dialogAnswers.pop_front();
            return answer;
        };
        options.userConfigFolder = Path("user-config");
        options.settingsFile = Path("user-config/kestrel-decoder.conf");
        options.dataFolder = Path("user-data");
        options.seams.clock = [this] { return std::exchange(clockMs, clockMs + clockStep); };
        options.seams.ask = [this](const QString&, const QString& text) {
            questions << text;
            return askAnswer;
        };
        options.seams.chooseTnc = [this](const TncChoice& current) -> std::optional<TncChoice> {
            if (!chosenTnc) return std::nullopt;
            return TncChoice{*chosenTnc, chosenStation.value_or(current.station)};
        };
        options.seams.chooseSaveFile = [this](const QString&, const QString& start,
                                              const QString&) -> std::optional<QString> {
            saveDialogStart = start;
            return saveAnswer;
        };
        if (fakeLinks) {
            options.seams.makeLink = [this](const link::LinkSettings& settings) {
                linkSettings = settings;
                auto made = std::make_unique<kestrel::test::FakeLink>();
                link = made.get();
                return made;
            };
        }
        window = std::make_unique<MainWindow>(std::move(options));
    }
    QString Path(const QString& name) const { return folder_.filePath(name); }
    void WriteFile(const QString& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(Path(name).toStdString(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Appends a record to a table as a decoded packet would.
    void AddRecord(TableId table, int32_t stamp, std::initializer_list<std::pair<int, double>> values) {
        HistoryTable& t = window->decoder().Tables[table];
        const int n = t.BeginRecord(stamp);
        if (n == 0) return;  // counted, but beyond the records the table keeps
        for (const auto& [index, value] : values) t.MutableValues(n)[index] = value;
    }

    QTemporaryDir folder_;
    std::unique_ptr<MainWindow> window;
    std::deque<std::optional<QStringList>> dialogAnswers;
    int dialogsShown = 0;
    // The window's link: a fake unless a test asks for the real one.
    bool fakeLinks = true;
    kestrel::test::FakeLink* link = nullptr;
    link::LinkSettings linkSettings;  // what the last link was made for
    int64_t clockMs = 1797111000000;  // 2026-12-12 21:30:00 UTC
    int64_t clockStep = 0;            // what the clock moves on after each reading
    std::optional<link::LinkSettings> chosenTnc;  // what "TNC Settings…" answers
    std::optional<StationFields> chosenStation;
    QString saveDialogStart;           // where the last save dialog started
    std::optional<QString> saveAnswer;  // what the save dialog answers
    QStringList questions;   // what the window asked
    bool askAnswer = false;  // and what it was answered
};

}  // namespace kestrel::ui::test
