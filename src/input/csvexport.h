// CSV export of the history tables: one file per decoded packet type.
#pragma once

#include <string>
#include <vector>

#include "history.h"
#include "packets.h"

namespace kestrel {

// "131_TmAocsStateEstimationA.csv"
std::string CsvFileName(const PacketLayout& layout);
// record, timestamp, time, then one column per value named from its slot's caption
// and unit ("Ang Rate X (°/s)"), made unique within the file ("MagField X (nT) #2").
std::vector<std::string> CsvColumnNames(const PacketLayout& layout);
// The whole file: a header row and one row per stored record, CR LF line ends.
std::string CsvText(const PacketLayout& layout, const HistoryTable& table);

// Writes the six files into folder (created if missing). Each file is written
// beside its final name and renamed into place, so a failure leaves no partial
// file. Returns the error messages, empty when everything was written.
std::vector<std::string> WriteCsvFiles(const HistoryTables& tables, const std::string& folder);

}  // namespace kestrel
