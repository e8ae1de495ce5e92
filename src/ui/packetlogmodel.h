// The packet log as a list model: lines are formatted from the decoder's compact
// entries when the view asks for them, and new lines are announced in one batch
// after each command, so a million packets cost one view update.
#pragma once

#include <QAbstractListModel>
#include <QSize>

#include "packetwalker.h"

namespace kestrel::ui {

class PacketLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit PacketLogModel(const PacketLog& log, QObject* parent = nullptr) : QAbstractListModel(parent), log_(log) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : shown_; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= shown_) return {};
        // Every row as wide as the longest line can be, so none is cut and the
        // view scrolls sideways (a view of uniform rows asks the first row only).
        if (role == Qt::SizeHintRole && rowSize_.isValid()) return rowSize_;
        if (role != Qt::DisplayRole) return {};
        return QString::fromStdString(log_.Line(static_cast<size_t>(index.row())));
    }
    void SetRowSize(QSize size) { rowSize_ = size; }
    // The log was emptied.
    void Reset() {
        beginResetModel();
        shown_ = 0;
        endResetModel();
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
    QSize rowSize_;
};

}  // namespace kestrel::ui
