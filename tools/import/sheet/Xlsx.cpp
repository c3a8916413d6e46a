// The workbook reader. Each part is streamed out of the zip through
// QXmlStreamReader, so no part is ever held whole and none is unpacked
// beyond kMaxPartBytes (nor all of them beyond kMaxUnpackedBytes), whatever
// its zip header claims. Elements are matched by their local names, so
// Strict workbooks read like Transitional ones.
//
// QXmlStreamReader holds a text node whole before it reports it, so the
// sheets and the shared strings reach it through a filter that cuts every
// run of text between markup short of that: a cell of 200 MB is never held,
// and reads as a text beyond kMaxCellLength, which refuses its row.
#include "Readers.h"
#include "ShownValue.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstring>
#include <functional>
#include <zip.h>

namespace sheet::detail {

namespace {

constexpr int kMaxRows = 1'048'576;
constexpr int kMaxColumns = 16'384;

// A run of text longer than this many bytes is cut.
constexpr qint64 kMaxRunBytes = 3 * (kMaxCellLength + 1);

// One part of the zip as a device that QXmlStreamReader pulls from. Its
// bytes count against the part's limit and the workbook's (unpacked).
//
// With cutRuns, the bytes of a run between markup ('<' or '>') past
// kMaxRunBytes are dropped, at a character's first byte and outside an
// entity, so that the text stays UTF-8 and the XML well-formed (a CDATA
// section's or a comment's end is kept). In their place comes a filler of
// kMaxCellLength + 1 letters, so that a cell cut so reads as too long
// however few characters its kept bytes decode to (entities).
class PartDevice : public QIODevice {
public:
    PartDevice(zip_file_t* file, const QString& part, qint64& unpacked, bool cutRuns)
        : m_file(file), m_part(part), m_unpacked(unpacked), m_cutRuns(cutRuns)
    {
        open(QIODevice::ReadOnly);
    }
    ~PartDevice() override { zip_fclose(m_file); }
    bool isSequential() const override { return true; }
    const QString& failure() const { return m_failure; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (!m_cutRuns)
            return unpack(data, maxSize);
        qint64 out = 0;
        while (out < maxSize) {
            if (m_pendingAt < m_pending.size()) {
                const qint64 n = qMin(maxSize - out, qint64(m_pending.size() - m_pendingAt));
                memcpy(data + out, m_pending.constData() + m_pendingAt, size_t(n));
                out += n;
                m_pendingAt += n;
                continue;
            }
            m_pending.clear();
            m_pendingAt = 0;
            if (m_at == m_in.size()) {
                if (out > 0)
                    break;
                m_in.resize(64 * 1024);
                const qint64 n = unpack(m_in.data(), m_in.size());
                m_in.resize(qMax<qint64>(n, 0));
                m_at = 0;
                if (n <= 0)
                    return n;
            }
            out += pass(data + out, maxSize - out);
        }
        return out;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // Unpacked bytes as they come, counted against the limits.
    qint64 unpack(char* data, qint64 maxSize)
    {
        if (!m_failure.isEmpty())
            return -1;
        const zip_int64_t n = zip_fread(m_file, data, zip_uint64_t(maxSize));
        if (n < 0) {
            m_failure =
                Tr::tr("the workbook is damaged, %1 cannot be unpacked: %2").arg(m_part, zip_file_strerror(m_file));
            return -1;
        }
        m_read += n;
        m_unpacked += n;
        if (m_read > kMaxPartBytes)
            m_failure = Tr::tr("the workbook's %1 is larger than %2 MB unpacked; not read")
                            .arg(m_part)
                            .arg(kMaxPartBytes / (1024 * 1024));
        else if (m_unpacked > kMaxUnpackedBytes)
            m_failure = Tr::tr("unpacked up to %1, the workbook's parts take more than %2 MB together; not read")
                            .arg(m_part)
                            .arg(kMaxUnpackedBytes / (1024 * 1024));
        return m_failure.isEmpty() ? n : -1;
    }

    // Moves bytes of m_in to data, cutting runs; stops when data is full or
    // something is pending. Returns the bytes written.
    qint64 pass(char* data, qint64 room)
    {
        qint64 out = 0;
        while (out < room && m_at < m_in.size() && m_pending.isEmpty()) {
            if (m_dropping) {
                // Skip to the run's end at once.
                const char* begin = m_in.constData() + m_at;
                const char* end = m_in.constData() + m_in.size();
                const char* stop = std::find_if(begin, end, [](char c) { return c == '<' || c == '>'; });
                for (const char* p = qMax(begin, stop - 2); p < stop; ++p) {
                    m_dropped[0] = m_dropped[1];
                    m_dropped[1] = *p;
                }
                m_at += stop - begin;
                if (stop == end)
                    break;
                m_dropping = false;
                if (*stop == '>' && m_dropped[0] == m_dropped[1] && (m_dropped[0] == ']' || m_dropped[0] == '-'))
                    m_pending = QByteArray(2, m_dropped[0]);  // the end of a CDATA section or a comment
                continue;
            }
            // A stretch without markup, entities or anything near the cut
            // passes at once.
            const char* in = m_in.constData();
            const qsizetype inEnd = m_in.size();
            if (m_entity == 0 && m_run < kMaxRunBytes) {
                const qsizetype limit =
                    std::min({inEnd, m_at + qsizetype(room - out), m_at + qsizetype(kMaxRunBytes - m_run)});
                qsizetype i = m_at;
                while (i < limit && in[i] != '<' && in[i] != '>' && in[i] != '&')
                    ++i;
                if (i > m_at) {
                    memcpy(data + out, in + m_at, size_t(i - m_at));
                    out += i - m_at;
                    m_run += i - m_at;
                    m_at = i;
                    continue;
                }
            }
            const char c = in[m_at];
            if (c == '<' || c == '>') {
                m_run = 0;
                m_entity = 0;
            } else {
                ++m_run;
                // Cut before c: at a character's first byte, and not inside
                // an entity (one of more than 32 bytes is none).
                if (m_run > kMaxRunBytes && (uchar(c) & 0xC0) != 0x80 && (m_entity == 0 || m_entity > 32)) {
                    m_dropping = true;
                    m_dropped[0] = m_dropped[1] = 0;
                    m_pending = QByteArray(kMaxCellLength + 1, 'x');
                    continue;
                }
                if (c == '&')
                    m_entity = 1;
                else if (c == ';')
                    m_entity = 0;
                else if (m_entity > 0)
                    ++m_entity;
            }
            data[out++] = c;
            ++m_at;
        }
        return out;
    }

    zip_file_t* m_file;
    QString m_part;
    qint64& m_unpacked;
    bool m_cutRuns;
    qint64 m_read = 0;
    QString m_failure;
    QByteArray m_in;  // unpacked, not yet passed on
    qsizetype m_at = 0;
    QByteArray m_pending;  // to pass on before anything more of m_in
    qsizetype m_pendingAt = 0;
    qint64 m_run = 0;  // bytes since the last '<' or '>'
    int m_entity = 0;  // bytes of the entity being passed, from its '&'; 0 outside one
    bool m_dropping = false;
    char m_dropped[2] = {0, 0};  // the last two bytes dropped
};

// Excel writes characters XML cannot hold as _xHHHH_ (and a literal "_x" as _x005F_x).
QString unescape(const QString& text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    static const QRegularExpression escaped(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    qsizetype done = 0;
    for (auto it = escaped.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(text).mid(done, m.capturedStart() - done);
        out += QChar(m.captured(1).toUShort(nullptr, 16));
        done = m.capturedEnd();
    }
    out += QStringView(text).mid(done);
    return out;
}

// A text read as far as kMaxCellLength and no further.
struct Text {
    QString text;
    bool tooLong = false;

    void append(QStringView more)
    {
        if (tooLong)
            return;
        if (text.size() + more.size() > kMaxCellLength) {
            tooLong = true;
            text = QString();
            return;
        }
        text += more;
    }
};

// The characters of the element the reader stands on, up to its end.
void collect(QXmlStreamReader& xml, Text& into)
{
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: ++depth; break;
        case QXmlStreamReader::EndElement: --depth; break;
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference: into.append(xml.text()); break;
        default: break;
        }
    }
}

// The text of an <si> or an <is>: its <t>, or the <t> of its runs joined,
// without the phonetic guides (<rPh>) that Japanese workbooks carry.
Text readText(QXmlStreamReader& xml)
{
    const QString element = xml.name().toString();
    Text text;
    int phonetic = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"rPh")
                ++phonetic;
            else if (xml.name() == u"t" && phonetic == 0)
                collect(xml, text);
        } else if (xml.isEndElement()) {
            if (xml.name() == u"rPh")
                --phonetic;
            else if (xml.name() == element)
                break;
        }
    }
    if (!text.tooLong)
        text.text = unescape(text.text);
    return text;
}

// The column (0-based) of a reference such as "C5", or -1.
int columnOf(QStringView ref)
{
    int column = 0;
    qsizetype i = 0;
    for (; i < ref.size() && i < 3 && ref[i].toUpper() >= u'A' && ref[i].toUpper() <= u'Z'; ++i)
        column = column * 26 + (ref[i].toUpper().unicode() - 'A' + 1);
    if (i == 0 || i == ref.size() || column > kMaxColumns)
        return -1;
    for (qsizetype d = i; d < ref.size(); ++d)
        if (!ref[d].isDigit())
            return -1;
    return column - 1;
}

// The row (1-based) of a reference such as "C5", or -1.
int rowOf(QStringView ref)
{
    if (columnOf(ref) < 0)
        return -1;
    qsizetype i = 0;
    while (i < ref.size() && !ref[i].isDigit())
        ++i;
    bool ok = false;
    const int row = ref.mid(i).toInt(&ok);
    return ok && row >= 1 && row <= kMaxRows ? row : -1;
}

class Workbook {
public:
    Workbook(const QString& path, RowSink& sink, ReadStats& stats) : m_path(path), m_sink(sink), m_stats(stats) { }
    ~Workbook()
    {
        if (m_zip)
            zip_discard(m_zip);
    }
    void read();

private:
    struct Relation {
        QString type;
        QString part;
    };

    void open();
    // Streams the part and hands each start element to onElement, which may
    // read on into the element. A missing part is an error unless optional.
    // With cutRuns, runs of text are cut (see PartDevice).
    void parse(const QString& part, const std::function<void(QXmlStreamReader&)>& onElement, bool optional = false,
               bool cutRuns = false);
    QHash<QString, Relation> relations(const QString& part);
    Sheet readWorksheet(const QString& name, const QString& part);
    void readSharedStrings(const QString& part);
    // Reads the <c> the reader stands on; where names it should it be wrong.
    // A text beyond kMaxCellLength sets tooLong and gives nothing.
    QVariant readCell(QXmlStreamReader& xml, const std::function<QString()>& where, bool& tooLong);

    QString m_path;
    RowSink& m_sink;
    ReadStats& m_stats;
    zip_t* m_zip = nullptr;
    // The shared strings, end to end: string i is m_pool from m_starts[i] to
    // m_starts[i + 1] (or the pool's end), or too long when i is in m_long.
    QString m_pool;
    QList<quint32> m_starts;
    QSet<qsizetype> m_long;
    RowBuilder m_rows{m_path};
};

void Workbook::open()
{
    int code = 0;
    m_zip = zip_open(QFile::encodeName(m_path).constData(), ZIP_RDONLY, &code);
    if (m_zip)
        return;
    if (code == ZIP_ER_NOZIP) {
        QFile file(m_path);
        if (file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("\xD0\xCF\x11\xE0", 4))
            fail(m_path, Tr::tr("not an xlsx workbook (an old .xls workbook or an encrypted one)"));
        fail(m_path, Tr::tr("not an xlsx workbook (not a zip file, or an incomplete file)"));
    }
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString reason = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    if (code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_MEMORY)
        fail(m_path, Tr::tr("cannot open: %1").arg(reason));
    fail(m_path, Tr::tr("the workbook is damaged or incomplete: %1").arg(reason));
}

void Workbook::parse(const QString& part, const std::function<void(QXmlStreamReader&)>& onElement, bool optional,
                     bool cutRuns)
{
    const zip_int64_t index = zip_name_locate(m_zip, part.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0) {
        if (optional)
            return;
        fail(m_path, Tr::tr("the workbook is incomplete, %1 is missing").arg(part));
    }
    zip_stat_t stat;
    if (zip_stat_index(m_zip, zip_uint64_t(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)
        && stat.size > zip_uint64_t(kMaxPartBytes))
        fail(m_path,
             Tr::tr("the workbook's %1 is larger than %2 MB unpacked; not read")
                 .arg(part)
                 .arg(kMaxPartBytes / (1024 * 1024)));
    zip_file_t* file = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
    if (!file)
        fail(m_path, Tr::tr("the workbook is damaged, %1 cannot be read: %2").arg(part, zip_strerror(m_zip)));
    ++m_stats.partsParsed;
    PartDevice device(file, part, m_stats.unpackedBytes, cutRuns);
    QXmlStreamReader xml(&device);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement)
            onElement(xml);
    }
    if (!device.failure().isEmpty())
        fail(m_path, device.failure());
    if (xml.hasError())
        fail(m_path,
             Tr::tr("the workbook is damaged, line %2 of %1 is not valid XML: %3")
                 .arg(part)
                 .arg(xml.lineNumber())
                 .arg(xml.errorString()));
}

// The relations of a part, by id, with their targets as part names
// (relative to the part's folder, or absolute from the package's root).
QHash<QString, Workbook::Relation> Workbook::relations(const QString& part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    const QString folder = part.left(slash + 1);
    QHash<QString, Relation> found;
    parse(
        folder + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels"),
        [&](QXmlStreamReader& xml) {
            const auto a = xml.attributes();
            if (xml.name() != u"Relationship" || a.value(QLatin1String("TargetMode")) == u"External")
                return;
            const QString target = QUrl::fromPercentEncoding(a.value(QLatin1String("Target")).toUtf8());
            found.insert(a.value(QLatin1String("Id")).toString(),
                         {a.value(QLatin1String("Type")).toString(),
                          QDir::cleanPath(target.startsWith(u'/') ? target.mid(1) : folder + target)});
        },
        part.isEmpty());
    return found;
}

void Workbook::read()
{
    open();
    QString workbookPart = QStringLiteral("xl/workbook.xml");
    for (const Relation& r : relations(QString()))
        if (r.type.endsWith(QLatin1String("/officeDocument")))
            workbookPart = r.part;
    if (zip_name_locate(m_zip, workbookPart.toUtf8().constData(), ZIP_FL_NOCASE) < 0)
        fail(m_path, Tr::tr("not an xlsx workbook (the zip holds no %1)").arg(workbookPart));

    QList<std::pair<QString, QString>> sheets;  // name, relation id
    parse(workbookPart, [&](QXmlStreamReader& xml) {
        if (xml.name() != u"sheet")
            return;
        QString id;
        for (const auto& a : xml.attributes())
            if (a.name() == u"id" && !a.namespaceUri().isEmpty())
                id = a.value().toString();
        sheets.append({xml.attributes().value(QLatin1String("name")).toString(), id});
    });
    const QHash<QString, Relation> parts = relations(workbookPart);

    // One table of shared strings, read once however many relations name it.
    QSet<QString> stringParts;
    for (const Relation& r : parts)
        if (r.type.endsWith(QLatin1String("/sharedStrings")))
            stringParts.insert(r.part);
    if (stringParts.size() > 1)
        fail(m_path, Tr::tr("the workbook is damaged, it has %1 shared string tables").arg(stringParts.size()));
    if (!stringParts.isEmpty())
        readSharedStrings(*stringParts.cbegin());

    // Every sheet's relation first: a damaged workbook is refused before
    // any of its rows is handed on.
    QList<std::pair<QString, QString>> worksheets;  // name, part
    for (const auto& [name, id] : sheets) {
        const auto relation = parts.constFind(id);
        if (relation == parts.cend())
            fail(m_path,
                 Tr::tr("the workbook is damaged, the content of the sheet \"%1\" is not found")
                     .arg(storage::shownValue(name)));
        if (relation->type.endsWith(QLatin1String("/worksheet")))  // not a chart or dialog sheet
            worksheets.append({name, relation->part});
    }
    if (worksheets.isEmpty())
        fail(m_path, Tr::tr("the workbook holds no sheet"));
    for (const auto& [name, part] : std::as_const(worksheets)) {
        Sheet sheet = readWorksheet(name, part);
        m_sink.sheet(sheet.name);
        for (Row& row : sheet.rows)
            m_sink.row(row);
    }
}

void Workbook::readSharedStrings(const QString& part)
{
    parse(
        part,
        [&](QXmlStreamReader& xml) {
            if (xml.name() != u"si")
                return;
            if (m_starts.size() >= kMaxSharedStrings)
                fail(m_path, Tr::tr("the workbook has more than %1 shared strings; not read").arg(kMaxSharedStrings));
            const Text text = readText(xml);
            if (text.tooLong) {
                m_long.insert(m_starts.size());
                ++m_stats.cutCells;
            } else if (m_pool.size() + text.text.size() > kMaxSharedCharacters) {
                fail(m_path,
                     Tr::tr("the workbook's shared strings take more than %1 characters together; not read")
                         .arg(kMaxSharedCharacters));
            }
            m_starts.append(quint32(m_pool.size()));
            if (!text.tooLong)
                m_pool += text.text;
        },
        true,  // a cell that needs it says so
        true);
    m_stats.sharedStrings = m_starts.size();
}

Sheet Workbook::readWorksheet(const QString& name, const QString& part)
{
    Sheet sheet{name, {}};
    int rowNumber = 0;
    int column = -1;
    QList<MergedRange> merged;
    parse(
        part,
        [&](QXmlStreamReader& xml) {
            if (xml.name() == u"mergeCell") {
                // "B4:B7"; a range of one row is a heading across columns and
                // is left as it is.
                const QString ref = xml.attributes().value(QLatin1String("ref")).toString();
                const QStringList ends = ref.split(u':');
                const MergedRange range{ends.size() == 2 ? rowOf(ends[0]) : -1, ends.size() == 2 ? rowOf(ends[1]) : -1,
                                        ends.size() == 2 ? columnOf(ends[0]) : -1};
                if (range.firstRow < 1 || range.lastRow < 1 || range.column < 0)
                    fail(m_path,
                         Tr::tr("the sheet \"%1\" has an invalid merged range \"%2\"")
                             .arg(storage::shownValue(name), storage::shownValue(ref)));
                if (range.lastRow > range.firstRow)
                    merged << range;
                return;
            }
            if (xml.name() == u"row") {
                m_rows.finish(sheet.rows);  // the one before: a row's cells end where the next row starts
                const auto r = xml.attributes().value(QLatin1String("r"));
                bool ok = true;
                rowNumber = r.isEmpty() ? rowNumber + 1 : r.toInt(&ok);
                if (!ok || rowNumber < 1 || rowNumber > kMaxRows)
                    fail(m_path,
                         Tr::tr("the sheet \"%1\" has an invalid row number \"%2\"")
                             .arg(storage::shownValue(name), storage::shownValue(r)));
                column = -1;
                m_rows.start(rowNumber);
            } else if (xml.name() == u"c") {
                const auto r = xml.attributes().value(QLatin1String("r"));
                column = r.isEmpty() ? column + 1 : columnOf(r);
                if (column < 0 || column >= kMaxColumns)
                    fail(m_path,
                         Tr::tr("the sheet \"%1\" has an invalid cell reference \"%3\" in row %2")
                             .arg(storage::shownValue(name))
                             .arg(rowNumber)
                             .arg(storage::shownValue(r)));
                const auto where = [&] {
                    return Tr::tr("the cell %2%3 of the sheet \"%1\"")
                        .arg(storage::shownValue(name), columnLetters(column))
                        .arg(rowNumber);
                };
                bool tooLong = false;
                const QVariant value = readCell(xml, where, tooLong);
                if (tooLong)
                    m_rows.refuse(column);
                else
                    m_rows.set(column, value);
            }
        },
        false, true);
    m_rows.finish(sheet.rows);
    m_rows.fillMerged(sheet.rows, std::move(merged), m_stats);
    return sheet;
}

QVariant Workbook::readCell(QXmlStreamReader& xml, const std::function<QString()>& where, bool& tooLong)
{
    const QString type = xml.attributes().value(QLatin1String("t")).toString();
    Text value;
    bool hasValue = false;
    Text inlineText;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == u"c")
            break;
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"v") {
            value = Text();
            collect(xml, value);
            hasValue = true;
        } else if (xml.name() == u"is") {
            inlineText = readText(xml);
        }
    }
    if (type == u"inlineStr") {
        tooLong = inlineText.tooLong;
        m_stats.cutCells += tooLong ? 1 : 0;
        return inlineText.text;
    }
    if (!hasValue)
        return {};
    if (value.tooLong) {
        tooLong = true;
        ++m_stats.cutCells;
        return {};
    }
    if (type == u"s") {
        bool ok = false;
        const qsizetype index = value.text.trimmed().toLongLong(&ok);
        if (!ok || index < 0 || index >= m_starts.size())
            fail(m_path,
                 Tr::tr("the workbook is damaged, %1 refers to the shared string %2, which does not exist")
                     .arg(where(), storage::shownValue(value.text)));
        if (m_long.contains(index)) {
            tooLong = true;
            return {};
        }
        const qsizetype start = m_starts.at(index);
        const qsizetype end = index + 1 < m_starts.size() ? qsizetype(m_starts.at(index + 1)) : m_pool.size();
        return m_pool.mid(start, end - start);
    }
    if (type == u"str" || type == u"e" || type == u"d")
        return unescape(value.text);
    if (value.text.trimmed().isEmpty())
        return {};
    bool ok = false;
    const double number = value.text.trimmed().toDouble(&ok);
    if (!ok)
        fail(m_path, Tr::tr("the value \"%2\" of %1 is invalid").arg(where(), storage::shownValue(value.text)));
    return number;
}

}  // namespace

void readXlsx(const QString& path, RowSink& sink, ReadStats& stats)
{
    Workbook(path, sink, stats).read();
}

}  // namespace sheet::detail
