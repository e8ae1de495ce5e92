// "File > Limits…": the limits of every channel in a table to edit, saved to
// limits.ini with the lines not edited (comments, dated entries) as they were.
#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

#include "limitsfile.h"

class QLabel;
class QTableWidget;

namespace kestrel::ui {

class LimitsDialog : public QDialog {
    Q_OBJECT
public:
    // The columns of the table.
    enum Column { kChannel, kRedLow, kYellowLow, kYellowHigh, kRedHigh, kStates, kLater, kColumns };

    LimitsDialog(const Limits& current, const QString& path, QWidget* parent = nullptr);

    QTableWidget* Table() const { return table_; }
    // The row of a key ("Batt A Volt"), or -1.
    int RowOf(const QString& key) const;
    // Checks the edited rows and writes them to the file; on success the dialog is
    // accepted, else the problem shows in the dialog and every field stays as typed.
    bool Save();
    QString Problem() const;
    // The limits the file holds after a save.
    const Limits& Saved() const { return saved_; }

private:
    // What follows "=" for a row as it is typed now.
    std::string RowValue(int row) const;

    QString path_;
    QTableWidget* table_ = nullptr;
    QLabel* problem_ = nullptr;
    std::vector<std::string> keys_;       // per row
    std::vector<bool> enumerated_;        // per row
    std::vector<std::string> original_;   // per row, the value it started with
    Limits saved_;
};

}  // namespace kestrel::ui
