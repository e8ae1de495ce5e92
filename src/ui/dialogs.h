// The Info dialog and the wait window shown while a file decodes.
#pragma once

#include <QDialog>
#include <QWidget>

class QProgressBar;

namespace kestrel::ui {

inline constexpr const char* kProgramTitle = "Kestrel Telemetry Decoder";
// The version line of the Info dialog, from the build's one version.
inline constexpr const char* kVersionLine = "Version " KESTREL_VERSION;
inline constexpr const char* kOperatorCallSign = "N0CALL";

class InfoDialog : public QDialog {
    Q_OBJECT
public:
    // configPath: the conf.ini that was read, or that settings are written to;
    // searchOrder: where conf.ini is looked for, as a sentence.
    InfoDialog(const QString& configPath, const QString& searchOrder, QWidget* parent = nullptr);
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
