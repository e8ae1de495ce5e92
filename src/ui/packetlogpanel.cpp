// The packet log and the packet-id counts.
#include "packetlogpanel.h"

#include <QListView>
#include <QListWidget>
#include <QScrollBar>

#include "packetlogmodel.h"
#include "toolkit.h"

namespace kestrel::ui {

PacketLogPanel::PacketLogPanel(const Decoder& decoder, QWidget* page, int tabBar, QObject* parent)
    : QObject(parent), decoder_(decoder) {
    logView_ = new QListView(page);
    logView_->setGeometry(Px(120), Px(420) - tabBar, Px(9855), Px(4350));
    logView_->setFont(FixedPitchFont());
    logView_->setUniformItemSizes(true);
    logView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    logView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    logView_->setTextElideMode(Qt::ElideNone);
    // Scrolled by pixels, the last line ends above the horizontal scroll bar instead
    // of being cut by it.
    logView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    model_ = new PacketLogModel(decoder_.packetLog, this);
    // The longest line a packet can make, in the log's fixed-pitch font.
    const QString longest = QStringLiteral(
        "offset: -2147483648 | SPLEN: -32768 | DIAGNOSIS_HISTORY | 15 | 2068-01-19 03:14:07 | SOLID_0 | 173 "
        "(TmEpsCtrlBatteryPowerTemp)");
    const QFontMetrics metrics(logView_->font());
    model_->SetRowSize(QSize(metrics.horizontalAdvance(longest) + 8, metrics.height() + 2));
    logView_->setModel(model_);
    // The log follows new lines while it is scrolled to its end (also while its tab
    // is hidden and its range grows later); scrolled up, it stays where it is.
    QScrollBar* lines = logView_->verticalScrollBar();
    connect(lines, &QScrollBar::valueChanged, this, [this, lines](int value) { follows_ = value >= lines->maximum(); });
    connect(lines, &QScrollBar::rangeChanged, this, [this, lines](int, int maximum) {
        if (follows_) lines->setValue(maximum);
    });
    counts_ = new QListWidget(page);
    counts_->setGeometry(Px(10080), Px(420) - tabBar, Px(1575), Px(4350));
    counts_->setFont(FixedPitchFont());
}

void PacketLogPanel::Refresh() { model_->Refresh(); }

void PacketLogPanel::Reset() { model_->Reset(); }

void PacketLogPanel::FollowToEnd() {
    follows_ = true;
    logView_->verticalScrollBar()->setValue(logView_->verticalScrollBar()->maximum());
}

void PacketLogPanel::FillCounts() {
    counts_->clear();
    QStringList lines;
    for (const std::string& line : decoder_.PacketIdCountLines()) lines.push_back(QString::fromStdString(line));
    counts_->addItems(lines);
}

QStringList PacketLogPanel::CountLines() const {
    QStringList lines;
    for (int i = 0; i < counts_->count(); ++i) lines.push_back(counts_->item(i)->text());
    return lines;
}

}  // namespace kestrel::ui
