// The stored date-time text, read in one place: the record query, the SQLite
// reader and the report all take a stamp by these rules.
#pragma once

#include <QByteArrayView>
#include <QStringView>
#include <QtGlobal>
#include <optional>

namespace storage {

// A moment's calendar fields as written; stored stamps carry no zone.
struct StampFields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;

    // Milliseconds since 1970-01-01 00:00 with the fields taken as UTC (no
    // local-time conversion, the same for every engine).
    qint64 msecsSinceEpoch() const;
};

// Reads the forms a database gives for a stamp:
//   2017-01-02 13:45:07      (SQLite's take_date)
//   2017-01-02               (00:00:00)
//   2017-01-02 13:45         (seconds 00)
//   2017-01-02 13:45:07.250  (Qt's SQLite driver binds date-times so)
// and the same with 'T' in place of the space. Every number has its full
// width in ASCII digits; the date is a day of the calendar (no 2026-02-29,
// no 2026-11-31, no year 0000) and the time lies in 00:00:00..23:59:59.
// Nothing may stand before or after (no spaces, no zone). Empty when the text
// is none of these.
//
// @note Allocation-free: the SQLite reader calls it once for each stamp of a
// result.
std::optional<StampFields> parseStampText(QStringView text) noexcept;
// The same, from the engine's UTF-8 bytes.
std::optional<StampFields> parseStampText(QByteArrayView text) noexcept;

// The length of the stored form 'YYYY-MM-DD HH:MM:SS'.
inline constexpr qsizetype kStampTextLength = 19;

// Writes the fields (a year from 1 to 9999; milliseconds left out) in the
// stored form: kStampTextLength bytes at `out`, without a terminator.
//
// @note Allocation-free: imports and the demo write one for every reading.
void writeStampText(const StampFields& fields, char* out) noexcept;

// The calendar fields of a moment given as seconds since 1970-01-01 00:00,
// counted without a zone (the inverse of msecsSinceEpoch, to the second);
// empty outside the years 1 to 9999.
std::optional<StampFields> stampFieldsAt(qint64 secondsSinceEpoch) noexcept;

}  // namespace storage
