// The status line and live reception's byte counts: the line keeps the last
// message (a link's, the sharing's, a command's) until the next one, and the
// counts have a place of their own on the top row.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "reception.h"

class QLabel;
class QLineEdit;
class QWidget;

namespace kestrel::ui {

class StatusPanel : public QObject {
    Q_OBJECT
public:
    explicit StatusPanel(QWidget* client, QObject* parent = nullptr);

    void SetStatus(const QString& text);
    // After received bytes: the counts in their place on the top row.
    // fcsFailures: of a sound card's frames, when it is the link.
    void ShowCounts(const Reception& reception, std::optional<uint64_t> fcsFailures = std::nullopt);

    // The status line's whole text; shown cut at its end with an ellipsis when
    // longer than the line, and whole in its tool tip.
    QString Text() const { return text_; }
    QString CountText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fit();

    QLineEdit* line_ = nullptr;     // Text4
    QLabel* counter_ = nullptr;     // live reception's byte counts
    QString text_;
};

}  // namespace kestrel::ui
