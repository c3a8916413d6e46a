/*
 * Holds the engine-independent part of a data set. Fields are read by name through the subclass's
 * index lookup, and a nested disable count ends in one change signal. RequestEdit moves a browsing
 * set into an edit or insert state on demand.
 */
#include "DataSet.h"

namespace storage {

FieldKind fieldKindOf(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::QString:
    case QMetaType::QChar:
        return FieldKind::Text;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return FieldKind::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return FieldKind::Real;
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return FieldKind::DateTime;
    default:
        return FieldKind::Other;
    }
}

// An unknown name throws here, so the by-index overload is never given a negative index from this
// path.
QVariant TDataSet::FieldValue(const QString& name) const
{
    const int i = FieldIndex(name);
    if (i < 0)
        throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(objectName(), name));
    return FieldValue(i);
}

QString TDataSet::FieldText(const QString& name) const
{
    const QVariant v = FieldValue(name);
    return v.isNull() ? QString() : v.toString();
}

void TDataSet::DisableControls()
{
    ++m_disableCount;
}

void TDataSet::EnableControls()
{
    // Two DisableControls calls need two EnableControls calls, and only the second emits; a
    // surplus call at zero does nothing.
    if (m_disableCount > 0 && --m_disableCount == 0) {
        emit dataSetChanged();
    }
}

bool TDataSource::RequestEdit()
{
    if (!m_dataSet || !m_autoEdit || !m_dataSet->CanModify())
        return false;
    switch (m_dataSet->State()) {
    case DataSetState::Edit:
    case DataSetState::Insert:
        return true;
    case DataSetState::Browse:
        // An empty set has no record to edit, so a new one is started.
        if (m_dataSet->IsEmpty())
            m_dataSet->Append();
        else
            m_dataSet->Edit();
        return true;
    case DataSetState::Inactive:
        return false;
    }
    return false;
}

}  // namespace storage
