// The status line and the byte counts.
#include "statuspanel.h"

#include <QLabel>
#include <QEvent>
#include <QLineEdit>

#include <algorithm>

#include "textformat.h"
#include "toolkit.h"

namespace kestrel::ui {

StatusPanel::StatusPanel(QWidget* client, QObject* parent) : QObject(parent) {
    line_ = new QLineEdit(client);
    Place(line_, 720, 11040, 8415, 285);
    line_->setReadOnly(true);
    line_->setFrame(false);
    line_->setFocusPolicy(Qt::NoFocus);
    QPalette status = line_->palette();
    status.setColor(QPalette::Text, QColor(128, 128, 128));
    status.setColor(QPalette::Base, kFace);
    line_->setPalette(status);
    line_->installEventFilter(this);
    // The byte counts of live reception have a place of their own, so they never
    // push a link's or the sharing's message out of the status line.
    counter_ = new QLabel(client);
    Place(counter_, 4680, 240, 3900, 255);
    counter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette grey = counter_->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    grey.setColor(QPalette::Text, QColor(128, 128, 128));
    counter_->setPalette(grey);
}

void StatusPanel::SetStatus(const QString& text) {
    text_ = text;
    Fit();
}

void StatusPanel::Fit() {
    // The start of a message says what it is about: a long one is cut at its end.
    const int room = line_->contentsRect().width() - 6;
    const QString shown = line_->fontMetrics().elidedText(text_, Qt::ElideRight, std::max(room, 0));
    line_->setText(shown);
    line_->setCursorPosition(0);
    line_->setToolTip(shown == text_ ? QString() : text_);
}

bool StatusPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == line_ && event->type() == QEvent::Resize) Fit();
    return QObject::eventFilter(watched, event);
}

// The counts have their own place, so the status line keeps the messages.
void StatusPanel::ShowCounts(const Reception& reception, std::optional<uint64_t> fcsFailures) {
    QString text = QStringLiteral("received %1 bytes, this run %2")
                       .arg(Q(GroupedText(static_cast<int64_t>(reception.BytesReceived()))),
                            Q(GroupedText(static_cast<int64_t>(reception.BytesThisReception()))));
    if (fcsFailures) text += QStringLiteral(", FCS failed %1").arg(Q(GroupedText(static_cast<int64_t>(*fcsFailures))));
    counter_->setText(text);
}

QString StatusPanel::CountText() const { return counter_->text(); }

}  // namespace kestrel::ui
