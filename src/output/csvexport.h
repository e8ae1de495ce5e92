// CSV export of the history tables: one file per decoded packet type, written so
// that nothing is lost and no file of someone else's is replaced.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history.h"
#include "packets.h"

namespace kestrel {

// A field as CSV writes it: quoted (quotes doubled) when it holds a comma, a
// quote or a line end.
std::string CsvField(const std::string& text);
// "131_TmAocsStateEstimationA.csv"
std::string CsvFileName(const PacketLayout& layout);
// record, timestamp, time, then one column per value named from its slot's caption
// and unit ("Ang Rate X (°/s)"), made unique within the file ("MagField X (nT) #2").
std::vector<std::string> CsvColumnNames(const PacketLayout& layout);
// The header row, without its line end.
std::string CsvHeader(const PacketLayout& layout);
// The whole file: a header row and one row per stored record, CR LF line ends.
std::string CsvText(const PacketLayout& layout, const HistoryTable& table);

// Makes the folder when it is missing and checks that files can be made in it;
// none when they can, otherwise why not.
std::optional<std::string> PrepareCsvFolder(const std::string& folder);

// Writes the six files into folder (made when missing). Each is written under a
// unique temporary name in the folder, and only once all are written are they
// renamed over their targets, so a reader or another run never sees half a file
// and a disk that fills up leaves the export before whole; a failure removes the
// temporary files.
// A file of the target's name is replaced only when it is an export of ours (its
// first line is the header for its packet type); any other is left as it is.
// Returns the error messages, empty when everything was written.
std::vector<std::string> WriteCsvFiles(const HistoryTables& tables, const std::string& folder);

// For each table that received more records than it keeps, what its export holds:
// "171_TmEpsCtrlBatteryPowerTemp.csv: 1000 of 2,635 records written".
std::vector<std::string> CsvRecordsNotKept(const HistoryTables& tables);

}  // namespace kestrel
