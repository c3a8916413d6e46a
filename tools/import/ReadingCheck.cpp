/*
 * Turns one row of raw Jet values into a reading ready to store, or into a sentence saying why it
 * is refused. The values come in the order of the column list given here, and the checks run one
 * after another, so the first problem found is the one reported. A null string means the row
 * passed. The reading is filled in along the way, so after a refusal it is only partly set and
 * must not be used.
 */
#include "ReadingCheck.h"

#include "ImportError.h"
#include "SqlText.h"

#include <QDateTime>
#include <limits>

namespace importer {

namespace {

// Indexes into a row's values: the order must stay that of readingColumns().
enum Column { Product, Count, Battery, Time };

// The length of UTF-8 text as the database counts it (QString's units, as
// the other tables' texts are measured).
qsizetype characters(const QByteArray& utf8)
{
    // Pure ASCII has one unit per byte, so only other text pays for a conversion: "é" is two bytes
    // but counts as 1.
    for (const char c : utf8)
        if (uchar(c) >= 0x80)
            return QString::fromUtf8(utf8).size();
    return utf8.size();
}

QString longerThan(const char* column, qsizetype length, int size)
{
    return Tr::tr("%1 is %2 characters long, more than the %3 of the database")
        .arg(QLatin1String(column))
        .arg(length)
        .arg(size);
}

}  // namespace

const QStringList& readingColumns()
{
    static const QStringList columns{QStringLiteral("produ_id"), QStringLiteral("charge_time"),
                                     QStringLiteral("bett_con"), QStringLiteral("take_date")};
    return columns;
}

// `values` must hold at least as many entries as `columns`. For a value of kind TooLong, `whole`
// carries the stored length in bytes, not a number from the column.
QString tooLongValue(const JetValue* values, const QStringList& columns)
{
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (values[i].kind == JetValue::Kind::TooLong)
            return Tr::tr("%1 too long (%2 bytes, more than the %3 bytes read at most)")
                .arg(columns[i])
                .arg(values[i].whole)
                .arg(kJetTextLimit);
    return QString();
}

QString checkReading(const JetValue* values, const ReadingSizes& sizes, Reading& r)
{
    if (const QString why = tooLongValue(values, readingColumns()); !why.isNull())
        return why;
    r.product = values[Product].utf8();
    if (r.product.isEmpty())
        return Tr::tr("no product number");

    const JetValue& when = values[Time];
    if (when.kind == JetValue::Kind::Null)
        return Tr::tr("no collection time");
    std::optional<storage::StampFields> moment;
    if (when.kind == JetValue::Kind::Moment) {
        moment = jetStamp(when.real);
    } else {
        // Any other kind is read as text; fractions of a second are dropped here.
        const QDateTime parsed = storage::parseStamp(when.text().trimmed());
        if (parsed.isValid())
            moment = storage::stampFieldsAt(parsed.toSecsSinceEpoch());
    }
    if (!moment)
        return when.kind == JetValue::Kind::Moment
            ? Tr::tr("invalid collection time (the stored number %1 is not within the years 1 to 9999)").arg(when.real)
            : Tr::tr("invalid collection time \"%1\"").arg(when.text());
    // Sized first, because the stamp is written through a bare pointer.
    r.stamp.resize(storage::kStampTextLength);
    storage::writeStampText(*moment, r.stamp.data());

    const JetValue& count = values[Count];
    // A null count is accepted and stays unset; the reset keeps a value already in `r` from
    // passing as this row's.
    r.count.reset();
    if (count.kind == JetValue::Kind::Whole) {
        r.count = count.whole;
    } else if (count.kind != JetValue::Kind::Null) {
        // Spaces around the number are allowed, so " 12 " gives 12, but "12.5" and an empty text
        // are refused.
        bool whole = false;
        const QString countText = count.text().trimmed();
        const qlonglong number = countText.toLongLong(&whole);
        if (!whole)
            return Tr::tr("discharge count \"%1\" is not a whole number").arg(countText);
        r.count = number;
    }
    // The count must fit 32 signed bits: 2147483647 passes, 2147483648 does not.
    constexpr qint64 least = std::numeric_limits<qint32>::min();
    constexpr qint64 most = std::numeric_limits<qint32>::max();
    if (r.count && (*r.count < least || *r.count > most))
        return Tr::tr("discharge count \"%1\" out of range (it must be from %2 to %3)")
            .arg(*r.count)
            .arg(least)
            .arg(most);

    r.battery = values[Battery].utf8();
    // A size of 0 or less means no limit. The battery, unlike the product, may be empty.
    if (const qsizetype length = characters(r.product); sizes.product > 0 && length > sizes.product)
        return longerThan("produ_id", length, sizes.product);
    if (const qsizetype length = characters(r.battery); sizes.battery > 0 && length > sizes.battery)
        return longerThan("bett_con", length, sizes.battery);
    return QString();
}

}  // namespace importer
