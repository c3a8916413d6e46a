// Bringing an old desk's Jet database in: its lines, devices and customer
// record copied as they stand (mapped where the target already holds other
// data), and its readings, from the table of the desk's own naming that holds
// the reading columns.
#pragma once

#include "JetFile.h"
#include "Summary.h"
#include "Target.h"

#include <QString>
#include <functional>

namespace importer {

using Progress = std::function<void(const QString&)>;

struct JetOptions {
    QString readingsTable;  // empty: found by its columns
};

// The table holding the readings: the one named, or else the only table
// beside ours that has the columns produ_id, charge_time, bett_con and
// take_date (any case). Throws cli::EExitError: ExitSource when the file lacks
// our tables or no table has those columns, ExitChoice when several have
// them or the named one does not.
const JetTable& readingsTable(const JetFile& file, const QString& named);

// Imports everything into the target, inside the transaction the caller
// opened. Throws cli::EExitError, JetError (the file fails while read).
void importJet(JetFile& file, Target& target, const JetOptions& options, Summary& summary,
               const Progress& progress = {});

}  // namespace importer
