// The status line and live reception's byte counts: a message stands for a second
// at least, a lost line's for as long as the line is lost, and the counts wait
// meanwhile; the counts also have a place of their own on the top row.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "reception.h"

class QLabel;
class QLineEdit;
class QWidget;

namespace kestrel::ui {

class StatusPanel : public QObject {
    Q_OBJECT
public:
    // lineLost: whether the live line is lost now.
    StatusPanel(QWidget* client, Clock clock, std::function<bool()> lineLost, QObject* parent = nullptr);

    void SetStatus(const QString& text);
    // After received bytes: the counts, and in the status line unless a message
    // holds it; text6 is the count in parentheses.
    void ShowCounts(const Reception& reception, const QString& text6);

    QString Text() const;
    QString CountText() const;

private:
    Clock clock_;
    std::function<bool()> lineLost_;
    QLineEdit* line_ = nullptr;     // Text4
    QLabel* counter_ = nullptr;     // live reception's byte counts
    int64_t messageShownMs_ = INT64_MIN / 2;  // when the status line last got a message
};

}  // namespace kestrel::ui
