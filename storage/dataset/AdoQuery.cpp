/*
 * Runs the query through a RecordCursor and gathers its rows in a ResultStore, while m_recNo keeps
 * the current record counted from 1, with 0 for none. Open creates both objects and reads the
 * first rows; the timer and the methods that need more rows then continue through readOn, the one
 * place that adds rows. A cursor in m_reader means the end has not been reached. readOn stores a
 * failure in m_readError instead of throwing, so its callers must check that text where an
 * incomplete result matters.
 */
#include "AdoQuery.h"

#include "SqlText.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QTimer>
#include <QVarLengthArray>
#include <limits>

namespace storage {

TADOQuery::TADOQuery(QObject* parent) : TDataSet(parent), m_slices(new QTimer(this))
{
    // Zero interval: a slice runs whenever the event loop has nothing else
    // to do, so the window stays responsive while the rest is read.
    m_slices->setInterval(0);
    connect(m_slices, &QTimer::timeout, this, &TADOQuery::readSlice);
}

TADOQuery::~TADOQuery() = default;

void TADOQuery::setDatabaseProvider(DatabaseProvider provider)
{
    m_provider = std::move(provider);
}

void TADOQuery::setDatabase(const QSqlDatabase& db)
{
    // The lambda keeps its own copy of the handle; copies of a QSqlDatabase refer to the same
    // connection.
    m_provider = [db]() { return db; };
}

void TADOQuery::setSQL(const QString& text)
{
    m_sql = text;
}

QSqlDatabase TADOQuery::db() const
{
    if (!m_provider)
        throw EDatabaseError(QStringLiteral("%1: Missing Connection or ConnectionString").arg(objectName()));
    QSqlDatabase d = m_provider();
    if (!d.isOpen() && !d.open())
        throw EDatabaseError(engineMessage(d.lastError()));
    return d;
}

bool TADOQuery::isPostgres() const
{
    return db().driverName() == QLatin1String("QPSQL");
}

void TADOQuery::readOnly() const
{
    throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(objectName()));
}

void TADOQuery::Post()
{
    throw EDatabaseError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(objectName()));
}

// Dropping m_store gives up only this object's share, so a result handed out by result() outlives
// the reset.
void TADOQuery::resetState()
{
    m_slices->stop();
    m_reader.reset();
    m_store.reset();
    m_readError.clear();
    m_fields.clear();
    m_open = false;
    m_bof = m_eof = true;
    m_recNo = 0;
}

void TADOQuery::Open()
{
    if (m_open)
        return;
    resetState();
    if (m_sql.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("%1: CommandText does not return a result set").arg(objectName()));
    try {
        m_reader = openCursor(db(), m_sql, m_params, m_dateTimeFields);
        m_fields = m_reader->fields();
        m_store = std::make_shared<ResultStore>(m_fields);
        m_open = true;
        readOn(kFirstRows, -1);
        // readOn has swallowed the exception, so it is raised again here. A failure within the
        // first rows fails the whole Open, even if some rows arrived, and the catch block returns
        // the set to its closed state.
        if (!m_readError.isEmpty())
            throwReadError();
        // An empty result keeps what resetState set: record 0 with both Bof and Eof true.
        if (m_store->rowCount() > 0) {
            m_recNo = 1;
            m_eof = false;
        }
    } catch (...) {
        resetState();
        throw;
    }
    // The cursor survives when reading stopped at the row limit. In the row-by-row loop that
    // includes a result of exactly 64 rows, since the end shows only when next() fails.
    if (m_reader) {
        // Without an event loop nothing would read the rest: read it now
        // rather than hold the statement open.
        if (QAbstractEventDispatcher::instance())
            m_slices->start();
        else
            readOn(std::numeric_limits<int>::max(), -1);
    }
    emit stateChanged(DataSetState::Browse);
    emit dataSetChanged();
}

void TADOQuery::Close()
{
    if (!m_open)
        return;
    resetState();
    emit stateChanged(DataSetState::Inactive);
    emit dataSetChanged();
}

DataSetState TADOQuery::State() const
{
    return m_open ? DataSetState::Browse : DataSetState::Inactive;
}

// The row limit is a total for the store, not a number to add. The method is const, with mutable
// members behind it, so that const getters such as RecordCount can read on.
void TADOQuery::readOn(int rows, int ms) const
{
    if (!m_reader)
        return;
    QElapsedTimer clock;
    clock.start();
    const int columns = int(m_fields.size());
    QVarLengthArray<QVariant, 16> values(columns);
    const auto ended = [this] {
        // The end: the statement goes at once, and with it the lock.
        m_reader.reset();
        m_store->squeeze();
        m_slices->stop();
    };
    try {
        // An empty optional means the cursor did not fill the store itself, and the loop below
        // goes row by row. Otherwise true says the end was reached and false that a limit stopped
        // it.
        const std::optional<bool> direct =
            m_reader->readInto(*m_store, rows, ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms));
        if (direct) {
            if (*direct)
                ended();
            return;
        }
        for (int n = 0; m_store->rowCount() < rows; ++n) {
            // The clock is consulted once in 64 passes, first at n = 63, so a timed slice makes
            // progress before it can stop.
            if (ms >= 0 && (n & 0x3F) == 0x3F && clock.elapsed() >= ms)
                return;
            if (!m_reader->next()) {
                ended();
                return;
            }
            for (int i = 0; i < columns; ++i)
                values[i] = m_reader->value(i);
            m_store->append(values.constData());
        }
    } catch (const std::exception& e) {
        // The rows read so far stay; whoever needs the rest hears why.
        m_readError = QString::fromUtf8(e.what());
        // With the cursor gone, later calls return at once, while m_readError stays until
        // resetState and makes each readToEnd throw again.
        m_reader.reset();
        m_slices->stop();
    }
}

void TADOQuery::readSlice()
{
    readOn(std::numeric_limits<int>::max(), kSliceMs);
}

void TADOQuery::throwReadError() const
{
    throw EDatabaseError(QStringLiteral("%1: %2").arg(objectName(), m_readError));
}

void TADOQuery::readToEnd() const
{
    if (!m_open)
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(objectName()));
    readOn(std::numeric_limits<int>::max(), -1);
    if (!m_readError.isEmpty())
        throwReadError();
}

// False means the row lies past the end. It throws only if the wanted row is missing because
// reading failed; rows already stored stay reachable.
bool TADOQuery::ensureRow(int index) const
{
    if (!m_store || index < 0)
        return false;
    if (index >= m_store->rowCount()) {
        readOn(index + 1, -1);
        if (index >= m_store->rowCount() && !m_readError.isEmpty())
            throwReadError();
    }
    return index < m_store->rowCount();
}

// With 64 rows stored and a count of 100, row index 163 is requested. A result of 90 rows in all
// then gives 26.
int TADOQuery::fetchMore(int count)
{
    const int before = fetchedCount();
    if (!m_open || count <= 0)
        return 0;
    ensureRow(before + count - 1);
    return fetchedCount() - before;
}

QVariant TADOQuery::cachedValue(int row, int column) const
{
    return m_store ? m_store->value(row, column) : QVariant();
}

std::shared_ptr<const ResultStore> TADOQuery::result() const
{
    readToEnd();
    return m_store;
}

std::unique_ptr<RecordCursor> TADOQuery::resultCursor() const
{
    return storeCursor(result());
}

int TADOQuery::RecordCount() const
{
    if (!m_open)
        return 0;
    readToEnd();
    return m_store->rowCount();
}

bool TADOQuery::IsEmpty() const
{
    // No reading on is needed: Open has already fetched a row if there is one.
    return !m_open || m_store->rowCount() == 0;
}

void TADOQuery::setRecNo(int recNo)
{
    if (!m_open)
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(objectName()));
    // Reads as far as the target record if necessary. Zero and negative numbers give a negative
    // index and end in the same exception.
    if (!ensureRow(recNo - 1))
        throw EDatabaseError(QStringLiteral("%1: Record %2 not found").arg(objectName()).arg(recNo));
    m_recNo = recNo;
    m_bof = m_eof = false;
    if (!ControlsDisabled())
        emit recordChanged();
}

void TADOQuery::First()
{
    if (!m_open)
        return;
    const bool empty = m_store->rowCount() == 0;
    m_bof = true;
    m_eof = empty;
    m_recNo = empty ? 0 : 1;
    if (!ControlsDisabled())
        emit recordChanged();
}

void TADOQuery::Next()
{
    if (!m_open || m_store->rowCount() == 0)
        return;
    // As m_recNo counts from 1, it is also the index of the following row. On record 64 with 64
    // rows stored, this reads one more. Past the end the record stays current and only Eof
    // changes, without a signal.
    if (ensureRow(m_recNo)) {
        ++m_recNo;
        m_bof = false;
        if (!ControlsDisabled())
            emit recordChanged();
    } else {
        m_eof = true;
    }
}

void TADOQuery::Prior()
{
    if (!m_open || m_store->rowCount() == 0)
        return;
    if (m_recNo > 1) {
        --m_recNo;
        m_eof = false;
        if (!ControlsDisabled())
            emit recordChanged();
    } else {
        m_bof = true;
    }
}

void TADOQuery::Last()
{
    if (!m_open || m_store->rowCount() == 0)
        return;
    // Throws before the position is touched if the result is incomplete.
    readToEnd();
    m_recNo = m_store->rowCount();
    m_eof = true;
    m_bof = false;
    if (!ControlsDisabled())
        emit recordChanged();
}

// The statement runs again into a new store and the position returns to the first record. If Open
// throws, the set stays closed.
void TADOQuery::Refresh()
{
    if (!m_open)
        return;
    Close();
    Open();
}

QVariant TADOQuery::FieldValue(int index) const
{
    if (m_recNo < 1)
        return QVariant();
    return cachedValue(m_recNo - 1, index);
}

}  // namespace storage
