/*
 * Maps engine types to field kinds, finds fields by name, and holds the dataset steps shared by
 * every implementation. The lookups by name end in fieldIndexOf, then use the virtual
 * FieldValue(int). settlePending and TDataSource::RequestEdit read the state first and then call
 * the virtual Post, Cancel, Edit or Append, so the state changes themselves happen in the derived
 * class.
 */
#include "DataSet.h"

#include <QRegularExpression>

namespace storage {

FieldKind fieldKindOf(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::QString:
    case QMetaType::QChar: return FieldKind::Text;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return FieldKind::Integer;
    case QMetaType::Double:
    case QMetaType::Float: return FieldKind::Real;
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime: return FieldKind::DateTime;
    default: return FieldKind::Other;
    }
}

// The order of the tests decides when several words match: "DATETIME" stops at the first test, and
// a name holding both INT and CHAR counts as Integer. "NUMBER(10,2)" passes the first three tests
// and becomes Real through "NUM".
FieldKind fieldKindOfDeclared(const QString& declared)
{
    const QString t = declared.toUpper();
    if (t.contains(QLatin1String("DATE")) || t.contains(QLatin1String("TIME")))
        return FieldKind::DateTime;
    if (t.contains(QLatin1String("INT")))
        return FieldKind::Integer;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT")))
        return FieldKind::Text;
    // "NUM" takes NUMERIC and NUMBER alike: both hold numbers with a fraction.
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("DOUB"))
        || t.contains(QLatin1String("NUM")) || t.contains(QLatin1String("DEC")))
        return FieldKind::Real;
    return FieldKind::Other;
}

int sizeOfDeclared(const QString& declared)
{
    // Takes the first number after an opening bracket: "NUMBER(10,2)" gives 10, while "TEXT" has
    // no match and gives 0.
    static const QRegularExpression size(QStringLiteral("\\(\\s*(\\d+)"));
    const auto m = size.match(declared);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

int fieldIndexOf(const QList<FieldDef>& fields, const QString& name)
{
    for (int i = 0; i < fields.size(); ++i) {
        if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int TDataSet::FieldIndex(const QString& name) const
{
    return fieldIndexOf(Fields(), name);
}

void TDataSet::settlePending()
{
    if (State() != DataSetState::Edit && State() != DataSetState::Insert)
        return;
    // Must come before Modified() is read: a control handing in its text here can set the flag,
    // and testing earlier would cancel that last change. An exception from Post passes on to the
    // caller.
    emit updateRecordRequested();
    if (Modified())
        Post();
    else
        Cancel();
}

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
    // Calls nest, so two disables need two enables before the signal goes out. An enable without a
    // matching disable is ignored, which keeps the count from going below zero.
    if (m_disableCount > 0 && --m_disableCount == 0) {
        emit dataSetChanged();
    }
}

bool TDataSource::RequestEdit()
{
    if (!m_dataSet || !AutoEdit() || !m_dataSet->CanModify())
        return false;
    switch (m_dataSet->State()) {
    case DataSetState::Edit:
    case DataSetState::Insert: return true;
    case DataSetState::Browse:
        // With no records there is nothing to edit, so the first change starts a new record
        // instead.
        if (m_dataSet->IsEmpty())
            m_dataSet->Append();
        else
            m_dataSet->Edit();
        return true;
    case DataSetState::Inactive: return false;
    }
    return false;
}

}  // namespace storage
