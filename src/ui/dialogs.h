// The Info dialog and the wait window shown while a file decodes.
#pragma once

#include <QDialog>
#include <QWidget>

class QProgressBar;

namespace kestrel::ui {

inline constexpr const char* kProgramTitle = "Kestrel Telemetry Decoder";
inline constexpr const char* kVersionLine = "Version 0.6    (16 May 2018)";
inline constexpr const char* kOperatorCallSign = "N0CALL";

class InfoDialog : public QDialog {
    Q_OBJECT
public:
    // configPath: the conf.ini that was read, or that settings are written to.
    explicit InfoDialog(const QString& configPath, QWidget* parent = nullptr);
};

// A borderless picture with a progress bar that repaints itself while the
// decoder runs, without letting other window events in.
class WaitWindow : public QWidget {
    Q_OBJECT
public:
    explicit WaitWindow(QWidget* parent = nullptr);
    // Shows the window and returns once it is on the screen and painted.
    void ShowPainted();
    void SetProgress(uint64_t done, uint64_t total);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QProgressBar* bar_;
    int lastPercent_ = -1;
};

}  // namespace kestrel::ui
