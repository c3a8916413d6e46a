// One row of a Jet readings table checked before it is stored: the reading
// it makes, or why it is refused.
#pragma once

#include "JetFile.h"
#include "Target.h"

#include <QString>
#include <QStringList>

namespace importer {

// The columns of a readings table, in the order checkReading takes them.
const QStringList& readingColumns();

// The defined lengths of the target's columns (0: none).
struct ReadingSizes {
    int product = 0;
    int battery = 0;
};

// Checks the values of one row (readingColumns' order) and fills `reading`;
// returns why the row is refused, or a null text when it is taken. Texts and
// stamps stay UTF-8 bytes from the file to the database: a QString is made
// only for a row that is refused.
QString checkReading(const JetValue* values, const ReadingSizes& sizes, Reading& reading);

// Why a row is refused for a value beyond what is read of a text (see
// kJetTextLimit), naming its column; a null text when there is none.
QString tooLongValue(const JetValue* values, const QStringList& columns);

}  // namespace importer
