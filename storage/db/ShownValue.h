// A value that came from outside (a cell, a product number, a table name, a
// line of a file) as a message quotes it: short enough to read, on one line.
// Every program quotes outside values through this, so that a damaged or
// hostile file cannot put a megabyte or a terminal's control sequence into a
// refusal line, a terminal or the journal.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace storage {

// How many characters of a value a message shows.
inline constexpr qsizetype kShownValueLength = 40;

// The value cut after `length` characters (code points: a character outside
// the Basic Multilingual Plane counts once and is never split) with "…"
// appended when anything was cut; every control character (a line break, a
// tab, an escape) shows as a space. A value within the length reads as it
// stands. A null value gives a null text.
QString shownValue(QStringView value, qsizetype length = kShownValueLength);
// The same for UTF-8 bytes (invalid sequences show as U+FFFD). Only the
// bytes the shown characters need are decoded.
QString shownValue(const QByteArray& utf8, qsizetype length = kShownValueLength);

}  // namespace storage
