// The first tab's logs: the packet log, which follows new lines while it is
// scrolled to its end, and the packet-id counts beside it.
#pragma once

#include <QObject>
#include <QStringList>

#include "packetwalker.h"

class QListView;
class QListWidget;
class QWidget;

namespace kestrel::ui {

class PacketLogModel;

class PacketLogPanel : public QObject {
    Q_OBJECT
public:
    // Places both in page; places inside a page are written from the tab control's
    // top edge, which lies tabBar pixels above it.
    PacketLogPanel(const Decoder& decoder, QWidget* page, int tabBar, QObject* parent = nullptr);

    // Announces the packet log's new lines.
    void Refresh();
    // The decoder's logs were emptied.
    void Reset();
    // The packet log to its last line, following new ones from now on.
    void FollowToEnd();
    // The counts as the decoder has them now.
    void FillCounts();

    QListView* LogView() const { return logView_; }
    QStringList CountLines() const;

private:
    const Decoder& decoder_;
    QListView* logView_ = nullptr;  // List1
    PacketLogModel* model_ = nullptr;
    QListWidget* counts_ = nullptr;  // List4
    bool follows_ = true;  // the packet log shows its last line as lines come
};

}  // namespace kestrel::ui
