// The CSV reader. The file is read twice in blocks, never whole: once to
// tell UTF-8 from GBK, then to decode and split it by RFC 4180, leniently
// where spreadsheets are: a quote inside an unquoted field, or text after a
// closing quote, is kept as it stands. A field is collected only as far as
// kMaxCellLength.
#include "Readers.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <iconv.h>
#include <memory>

namespace sheet::detail {

namespace {

constexpr qint64 kBlockBytes = 256 * 1024;

QString neitherEncoding(qint64 line)
{
    return Tr::tr("line %1 is neither UTF-8 nor GBK; save it as a CSV in UTF-8 or GBK").arg(line);
}

// GBK to UTF-16 through glibc's iconv, a block at a time: Qt's ICU codec
// here passes bytes that are not GBK without reporting them, and a file in
// neither encoding must be refused rather than read as garbage.
class GbkDecoder {
public:
    explicit GbkDecoder(const QString& path) : m_path(path), m_codec(iconv_open("UTF-8", "GBK"))
    {
        if (m_codec == iconv_t(-1))
            fail(path, Tr::tr("not UTF-8, and this computer cannot convert GBK"));
    }
    ~GbkDecoder() { iconv_close(m_codec); }
    GbkDecoder(const GbkDecoder&) = delete;
    GbkDecoder& operator=(const GbkDecoder&) = delete;

    // The text of this block, with what the last one left unfinished; at
    // the end, what is still unfinished is refused.
    QString decode(const QByteArray& block, bool last)
    {
        m_pending += block;
        QByteArray utf8;
        char* in = m_pending.data();
        size_t inLeft = size_t(m_pending.size());
        char buffer[64 * 1024];
        while (inLeft > 0) {
            char* out = buffer;
            size_t outLeft = sizeof buffer;
            const size_t converted = iconv(m_codec, &in, &inLeft, &out, &outLeft);
            utf8.append(buffer, qsizetype(sizeof buffer - outLeft));
            if (converted != size_t(-1) || errno == E2BIG)
                continue;
            if (errno == EINVAL && !last)
                break;  // a character cut at the block's end: the next block has the rest
            const qsizetype bad = in - m_pending.constData();
            fail(m_path, neitherEncoding(m_lines + m_pending.left(bad).count('\n') + 1));
        }
        const qsizetype used = in - m_pending.constData();
        m_lines += m_pending.left(used).count('\n');
        m_pending.remove(0, used);
        return QString::fromUtf8(utf8);
    }

private:
    QString m_path;
    iconv_t m_codec;
    QByteArray m_pending;
    qint64 m_lines = 0;  // line breaks before m_pending
};

// Splits the text into rows as it comes, a block at a time.
class Splitter {
public:
    Splitter(const QString& path, RowSink& sink, ReadStats& stats) : m_rows(path), m_sink(sink), m_stats(stats)
    {
        m_rows.start(m_line);
    }

    void feed(QStringView text)
    {
        for (const QChar c : text) {
            if (m_afterCr) {
                m_afterCr = false;
                if (c == u'\n')
                    continue;  // CRLF: the CR ended the line
            }
            const bool lineBreak = c == u'\r' || c == u'\n';
            m_afterCr = c == u'\r';
            if (m_quoteInQuotes) {  // a quote inside quotes: doubled, or the closing one
                m_quoteInQuotes = false;
                if (c == u'"') {
                    append(u'"');
                    continue;
                }
                m_inQuotes = false;
            }
            if (m_inQuotes) {
                if (c == u'"') {
                    m_quoteInQuotes = true;
                } else if (lineBreak) {
                    append(u'\n');  // as a workbook's cell holds it, whatever the file's line ends
                    ++m_line;
                } else {
                    append(c);
                }
            } else if (c == u'"' && m_field.isEmpty() && !m_tooLong && !m_wasQuoted) {
                m_inQuotes = m_wasQuoted = true;
                m_quoteLine = m_line;
            } else if (c == u',') {
                endField();
            } else if (lineBreak) {
                endField();
                finishRow();
                m_column = 0;
                m_rows.start(++m_line);
            } else {
                append(c);
            }
        }
    }

    void end(const QString& path)
    {
        if (m_inQuotes && !m_quoteInQuotes)
            fail(path, Tr::tr("the quote of line %1 is not closed before the end of the file").arg(m_quoteLine));
        endField();
        finishRow();
    }

private:
    void finishRow()
    {
        m_rows.finish(m_finished);
        for (Row& row : m_finished)
            m_sink.row(row);
        m_finished.clear();
    }

    void append(QChar c)
    {
        if (m_tooLong)
            return;
        if (m_field.size() == kMaxCellLength) {
            m_tooLong = true;
            m_field = QString();
            return;
        }
        m_field += c;
    }

    void endField()
    {
        if (m_tooLong) {
            m_rows.refuse(m_column++);
            ++m_stats.cutCells;
        } else {
            m_rows.set(m_column++, m_field);
        }
        m_field.clear();
        m_tooLong = m_wasQuoted = false;
    }

    RowBuilder m_rows;
    RowSink& m_sink;
    QList<Row> m_finished;
    ReadStats& m_stats;
    int m_line = 1;
    int m_quoteLine = 1;  // where the last quoted field opened, should it never close
    int m_column = 0;
    QString m_field;
    bool m_tooLong = false;
    bool m_inQuotes = false;
    bool m_quoteInQuotes = false;
    bool m_wasQuoted = false;
    bool m_afterCr = false;
};

// Whether UTF-8 bytes end inside a character.
bool cutAtEnd(const QByteArray& tail)
{
    qsizetype lead = tail.size() - 1;
    while (lead >= 0 && (uchar(tail[lead]) & 0xC0) == 0x80)
        --lead;
    if (lead < 0)
        return !tail.isEmpty();
    const uchar b = uchar(tail[lead]);
    const qsizetype length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    return tail.size() - lead < length;
}

// Calls onBlock with each block of the file, the first without a UTF-8 BOM.
template <typename OnBlock> void readBlocks(const QString& path, QFile& file, ReadStats& stats, OnBlock onBlock)
{
    if (!file.seek(0))
        fail(path, Tr::tr("cannot read: %1").arg(file.errorString()));
    bool first = true;
    qint64 read = 0;
    QByteArray block(kBlockBytes, Qt::Uninitialized);  // one buffer for every block
    for (;;) {
        block.resize(kBlockBytes);
        const qint64 n = file.read(block.data(), kBlockBytes);
        if (n < 0 || file.error() != QFileDevice::NoError)
            fail(path, Tr::tr("cannot read: %1").arg(file.errorString()));
        block.resize(n);
        read += block.size();
        stats.unpackedBytes += block.size();
        if (read > kMaxPartBytes)  // the file grew while it was read
            fail(path, Tr::tr("the file is larger than %1 MB; not read").arg(kMaxPartBytes / (1024 * 1024)));
        if (first && block.startsWith("\xEF\xBB\xBF"))
            block.remove(0, 3);
        first = false;
        const bool last = block.isEmpty();
        onBlock(block, last);
        if (last)
            return;
    }
}

}  // namespace

void readCsv(const QString& path, RowSink& sink, ReadStats& stats)
{
    QFile file(path);
    if (file.size() > kMaxPartBytes)
        fail(path, Tr::tr("the file is larger than %1 MB; not read").arg(kMaxPartBytes / (1024 * 1024)));
    if (!file.open(QIODevice::ReadOnly))
        fail(path, Tr::tr("cannot open: %1").arg(file.errorString()));

    // UTF-8 where the bytes are valid UTF-8 (a BOM says so outright), else GBK.
    const bool bom = file.peek(3) == QByteArray("\xEF\xBB\xBF");
    bool utf8 = true;
    {
        QStringDecoder check(QStringDecoder::Utf8);
        QByteArray tail;  // the file's last bytes, for a character cut off at its end
        readBlocks(path, file, stats, [&](const QByteArray& block, bool) {
            if (!check.hasError())
                const QString decoded = check.decode(block);  // the decoder works only when its text is taken
            tail = (tail + block).right(4);
        });
        utf8 = !check.hasError() && !cutAtEnd(tail);
    }
    if (!utf8 && bom)
        fail(path, Tr::tr("marked as UTF-8 but holds bytes that are not UTF-8"));

    sink.sheet(QFileInfo(path).completeBaseName());
    Splitter splitter(path, sink, stats);
    QStringDecoder fromUtf8(QStringDecoder::Utf8);
    std::unique_ptr<GbkDecoder> fromGbk;
    if (!utf8)
        fromGbk = std::make_unique<GbkDecoder>(path);
    QString text(fromUtf8.requiredSpace(kBlockBytes), Qt::Uninitialized);  // one buffer for every block
    readBlocks(path, file, stats, [&](const QByteArray& block, bool last) {
        if (!utf8) {
            splitter.feed(fromGbk->decode(block, last));
            return;
        }
        const QChar* end = fromUtf8.appendToBuffer(text.data(), block);
        splitter.feed(QStringView(text.constData(), end - text.constData()));
    });
    splitter.end(path);
}

}  // namespace sheet::detail
