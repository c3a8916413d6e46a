/*
 * Turns a walk over records into worksheet cells and reports failures as EExportError.
 * writeWorkbook checks the announced total, then passes writeRows as a callback to the atomic file
 * writer, which supplies the temporary path; the callback's bool travels back to become Written or
 * Cancelled. writeRows pulls records through the RecordCursor it is given, and DataSetWalk fits a
 * TDataSet to that interface. Storage failures are reworded on the way out, while an EExportError
 * raised during writing is not caught by that handler and keeps its message.
 */
#include "XlsxExport.h"

#include "AtomicFile.h"

#include <QDir>
#include <QFile>

#include <xlsxwriter.h>

#include <cmath>

namespace records {

namespace {

QString lxwText(lxw_error e)
{
    return QString::fromUtf8(lxw_strerror(e));
}

// The text in what names the place of the failure and goes in front of the library's own message.
void check(lxw_error e, const QString& what)
{
    if (e != LXW_NO_ERROR)
        throw EExportError(QStringLiteral("%1: %2").arg(what, lxwText(e)));
}

// Holds the dataset by reference, so the dataset must outlive the cursor.
class DataSetWalk final : public storage::RecordCursor {
public:
    explicit DataSetWalk(storage::TDataSet& ds) : m_ds(ds) { }
    QList<storage::FieldDef> fields() const override { return m_ds.Fields(); }
    bool next() override
    {
        // The first call rewinds instead of stepping: First already stands on a record, and a Next
        // here would skip it.
        if (!m_started) {
            m_started = true;
            m_ds.First();
        } else {
            m_ds.Next();
        }
        return !m_ds.Eof();
    }
    QVariant value(int index) const override { return m_ds.FieldValue(index); }

private:
    storage::TDataSet& m_ds;
    bool m_started = false;
};

// Judges the value's own type, not the column's declared one, so each cell is decided separately.
bool isNumber(const QVariant& v)
{
    const storage::FieldKind kind = storage::fieldKindOf(v.metaType());
    return kind == storage::FieldKind::Integer || kind == storage::FieldKind::Real;
}

EExportError exportErrorOf(const storage::EFileWriteError& e)
{
    using Reason = storage::EFileWriteError::Reason;
    const QString path = QDir::toNativeSeparators(e.path());
    switch (e.reason()) {
    case Reason::NoName: return EExportError(QStringLiteral("没有给出文件名"));
    case Reason::NoFolder: return EExportError(QStringLiteral("文件夹不存在: %1").arg(path));
    case Reason::IsFolder: return EExportError(QStringLiteral("这是一个文件夹: %1").arg(path));
    case Reason::CannotReserve:
        return EExportError(QStringLiteral("无法在文件夹中写入: %1 (%2)").arg(path, e.detail()));
    case Reason::CannotRename: return EExportError(QStringLiteral("无法写入文件 %1: %2").arg(path, e.detail()));
    }
    // Reached only for a reason without a case above; the error's own text then serves as the
    // message.
    return EExportError(QString::fromUtf8(e.what()));
}

// Writes the workbook into path; false when progress cancelled it.
// path is the temporary file; fileName the workbook the user chose, which
// the messages name.
bool writeRows(const QString& path, const QString& fileName, const QStringList& titles, storage::RecordCursor& cursor,
               const ExportProgress& progress)
{
    const QByteArray name = QFile::encodeName(path);
    lxw_workbook_options options{};
    // In this mode a row is flushed once a later one begins, so cells must be written in ascending
    // row order: header first, then record by record.
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(name.constData(), &options);
    if (!wb)
        throw EExportError(QStringLiteral("无法创建工作簿: %1").arg(QDir::toNativeSeparators(fileName)));
    // workbook_close also frees the workbook, so it must run exactly once on every way out. The
    // flag is set before the call, which keeps the catch block from closing again when the close
    // itself reported the error.
    bool closed = false;
    auto closeBook = [&]() {
        closed = true;
        return workbook_close(wb);
    };
    try {
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        if (!ws)
            throw EExportError(QStringLiteral("无法创建工作表"));
        lxw_format* stampFormat = workbook_add_format(wb);
        if (!stampFormat)
            throw EExportError(QStringLiteral("无法创建单元格格式"));
        format_set_num_format(stampFormat, "yyyy-mm-dd hh:mm:ss");

        for (int c = 0; c < titles.size(); ++c)
            check(worksheet_write_string(ws, 0, lxw_col_t(c), titles[c].toUtf8().constData(), nullptr),
                  QStringLiteral("表头第 %1 列").arg(c + 1));

        const QList<storage::FieldDef> fields = cursor.fields();
        lxw_row_t row = 1;
        qint64 written = 0;
        while (cursor.next()) {
            // Guards the case where the total was unknown or too low. Row is always written + 1,
            // so the last record allowed, number 1048575, lands in zero-based row 1048575, the
            // sheet's last.
            if (written >= kMaxDataRows)
                throw EExportError(QStringLiteral("结果超过工作表可容纳的 %1 行，未写出文件").arg(kMaxDataRows));
            for (int c = 0; c < fields.size(); ++c) {
                const QVariant v = cursor.value(c);
                // A null leaves its cell empty; the column index still advances, so later fields
                // stay under their titles.
                if (v.isNull())
                    continue;
                lxw_error e = LXW_NO_ERROR;
                // A plain date is given midnight, so it shows 00:00:00 in the shared format.
                if (v.metaType().id() == QMetaType::QDateTime || v.metaType().id() == QMetaType::QDate) {
                    const QDateTime dt =
                        v.metaType().id() == QMetaType::QDate ? QDateTime(v.toDate(), QTime(0, 0)) : v.toDateTime();
                    const QDate d = dt.date();
                    const QTime t = dt.time();
                    // Milliseconds become a fraction of the seconds: 5 s and 250 ms give 5.25.
                    lxw_datetime cell{d.year(), d.month(),  d.day(),
                                      t.hour(), t.minute(), t.second() + t.msec() / 1000.0};
                    e = worksheet_write_datetime(ws, row, lxw_col_t(c), &cell, stampFormat);
                } else if (isNumber(v)) {
                    const double n = v.toDouble();
                    // A numeric cell cannot hold NaN or infinity, so these go in as text.
                    if (std::isfinite(n))
                        e = worksheet_write_number(ws, row, lxw_col_t(c), n, nullptr);
                    else
                        e = worksheet_write_string(ws, row, lxw_col_t(c), v.toString().toUtf8().constData(), nullptr);
                } else {
                    e = worksheet_write_string(ws, row, lxw_col_t(c), v.toString().toUtf8().constData(), nullptr);
                }
                // Tested here first so that the message is not built for every good cell. Both
                // numbers count from 1 as a spreadsheet does: the first record is reported as row
                // 2.
                if (e != LXW_NO_ERROR)
                    check(e, QStringLiteral("第 %1 行第 %2 列").arg(row + 1).arg(c + 1));
            }
            ++row;
            ++written;
            // Asks at 256, 512, 768 and so on, whenever the low eight bits are zero.
            if (progress && (written & 0xFF) == 0 && !progress(written)) {
                closeBook();
                return false;
            }
        }
        // Reports the final count, including 0 for an empty result, and gives the last chance to
        // cancel before the save.
        if (progress && !progress(written)) {
            closeBook();
            return false;
        }
        // libxlsxwriter reports its file errors only here.
        const lxw_error e = closeBook();
        if (e != LXW_NO_ERROR)
            throw EExportError(QStringLiteral("保存失败: %1").arg(lxwText(e)));
    } catch (...) {
        // The result of this close is ignored so that the first error is the one passed on.
        if (!closed)
            closeBook();
        throw;
    }

    return true;
}

}  // namespace

std::unique_ptr<storage::RecordCursor> walkDataSet(storage::TDataSet& dataSet)
{
    return std::make_unique<DataSetWalk>(dataSet);
}

// A negative total, meaning unknown, passes, as does exactly kMaxDataRows; 1048576 throws.
void checkRowLimit(qint64 totalRows)
{
    if (totalRows > kMaxDataRows)
        throw EExportError(
            QStringLiteral("结果有 %1 条记录，超过工作表可容纳的 %2 行，未写出文件").arg(totalRows).arg(kMaxDataRows));
}

ExportOutcome writeWorkbook(const QString& fileName, const QStringList& titles, storage::RecordCursor& cursor,
                            qint64 totalRows, const ExportProgress& progress)
{
    checkRowLimit(totalRows);
    try {
        const bool written = storage::writeFileAtomically(
            fileName,
            [&](const QString& temporaryPath) { return writeRows(temporaryPath, fileName, titles, cursor, progress); });
        return written ? ExportOutcome::Written : ExportOutcome::Cancelled;
    } catch (const storage::EFileWriteError& e) {
        throw exportErrorOf(e);
    }
}

}  // namespace records
