// The packet log as a list model: lines are formatted from the decoder's compact
// entries when the view asks for them, and new lines are announced in one batch
// after each command, so a million packets cost one view update.
#pragma once

#include <QAbstractListModel>

#include "packetwalker.h"

namespace kestrel::ui {

class PacketLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit PacketLogModel(const PacketLog& log, QObject* parent = nullptr) : QAbstractListModel(parent), log_(log) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : shown_; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= shown_) return {};
        return QString::fromStdString(log_.Line(static_cast<size_t>(index.row())));
    }
    // Announces the lines appended since the last call.
    void Refresh() {
        const int size = static_cast<int>(std::min<size_t>(log_.Size(), INT32_MAX));
        if (size <= shown_) return;
        beginInsertRows({}, shown_, size - 1);
        shown_ = size;
        endInsertRows();
    }

private:
    const PacketLog& log_;
    int shown_ = 0;
};

}  // namespace kestrel::ui
