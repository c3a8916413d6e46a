// Writes a result set to an .xlsx workbook: a header row of titles, then one
// row per record with each field in its own type.
//
// The workbook is written row by row in libxlsxwriter's constant-memory mode,
// into a temporary file beside the target, and renamed over the target only
// when it is complete: a failed or cancelled export leaves no partial file and
// an existing file of that name as it was.
#pragma once

#include "AdoQuery.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

namespace records {

// Data rows a worksheet holds below its header row.
// @note 1,048,576 rows per sheet, one taken by the header.
inline constexpr qint64 kMaxDataRows = 1048575;

// Why an export failed, in words for the user (UTF-8 what()).
class EExportError : public std::runtime_error {
public:
    explicit EExportError(const QString& message) : std::runtime_error(message.toStdString()) { }
    QString message() const { return QString::fromUtf8(what()); }
};

// Throws EExportError when totalRows records cannot fit one worksheet.
void checkRowLimit(qint64 totalRows);

// Called after each written record with the number written so far; returns
// false to cancel. Called at least every few hundred records.
using ExportProgress = std::function<bool(qint64 written)>;

enum class ExportOutcome { Written, Cancelled };

// Writes titles and every row of cursor to fileName (used as it stands: no
// extension added). totalRows, when known (>= 0), is checked against
// kMaxDataRows before anything is written. Throws EExportError.
ExportOutcome writeWorkbook(const QString& fileName, const QStringList& titles, storage::RecordCursor& cursor,
                            qint64 totalRows, const ExportProgress& progress = {});

// A cursor over a dataset's records from First to Eof (for datasets without
// a forward cursor of their own); the dataset is left past its last record.
std::unique_ptr<storage::RecordCursor> walkDataSet(storage::TDataSet& dataSet);

}  // namespace records
