// The status line and the byte counts.
#include "statuspanel.h"

#include <QLabel>
#include <QLineEdit>

#include "textformat.h"
#include "toolkit.h"

namespace kestrel::ui {

StatusPanel::StatusPanel(QWidget* client, Clock clock, std::function<bool()> lineLost, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), lineLost_(std::move(lineLost)) {
    line_ = new QLineEdit(client);
    Place(line_, 720, 11040, 8415, 285);
    line_->setReadOnly(true);
    line_->setFrame(false);
    line_->setFocusPolicy(Qt::NoFocus);
    QPalette status = line_->palette();
    status.setColor(QPalette::Text, QColor(128, 128, 128));
    status.setColor(QPalette::Base, kFace);
    line_->setPalette(status);
    // The byte counts of live reception have a place of their own, so they never
    // push a link's or the sharing's message out of the status line.
    counter_ = new QLabel(client);
    Place(counter_, 4800, 240, 3960, 255);
    counter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette grey = counter_->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    grey.setColor(QPalette::Text, QColor(128, 128, 128));
    counter_->setPalette(grey);
}

void StatusPanel::SetStatus(const QString& text) {
    line_->setText(text);
    messageShownMs_ = clock_();
}

void StatusPanel::ShowCounts(const Reception& reception, const QString& text6) {
    counter_->setText(QStringLiteral("received %1 bytes, this run %2")
                          .arg(Q(GroupedText(static_cast<int64_t>(reception.BytesReceived()))),
                               Q(GroupedText(static_cast<int64_t>(reception.BytesThisReception())))));
    // A message of the link or the sharing stands for a second at least, a lost
    // line's for as long as the line is lost; the counts wait meanwhile.
    if (clock_() - messageShownMs_ < 1000 || lineLost_()) return;
    line_->setText(QStringLiteral("%1 Bytes received  Readbuffer: %2  (%3)")
                       .arg(reception.BytesReceived())
                       .arg(reception.BytesThisReception())
                       .arg(text6));
}

QString StatusPanel::Text() const { return line_->text(); }
QString StatusPanel::CountText() const { return counter_->text(); }

}  // namespace kestrel::ui
