// The CSV reader. The file is decoded whole (it is at most kMaxPartBytes),
// then split by RFC 4180, leniently where spreadsheets are: a quote inside
// an unquoted field, or text after a closing quote, is kept as it stands.
#include "Readers.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <iconv.h>

namespace sheet::detail {

namespace {

QString neitherEncoding(const QByteArray& bytes, qsizetype badByte)
{
    const qsizetype line = bytes.left(badByte).count('\n') + 1;
    return QStringLiteral("第 %1 行既不是 UTF-8 也不是 GBK 编码，请另存为 UTF-8 或 GBK 编码的 CSV").arg(line);
}

// GBK through glibc's iconv: Qt's ICU codec here passes bytes that are not
// GBK without reporting them, and a file in neither encoding must be
// refused rather than read as garbage.
QString fromGbk(const QString& path, const QByteArray& bytes)
{
    const iconv_t codec = iconv_open("UTF-8", "GBK");
    if (codec == iconv_t(-1))
        fail(path, QStringLiteral("不是 UTF-8 编码，而本机无法转换 GBK 编码"));
    QByteArray utf8;
    utf8.reserve(bytes.size() * 3 / 2);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char buffer[64 * 1024];
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t converted = iconv(codec, &in, &inLeft, &out, &outLeft);
        utf8.append(buffer, qsizetype(sizeof buffer - outLeft));
        if (converted == size_t(-1) && errno != E2BIG) {  // EILSEQ, or EINVAL: cut off at the end
            iconv_close(codec);
            fail(path, neitherEncoding(bytes, in - bytes.constData()));
        }
    }
    iconv_close(codec);
    return QString::fromUtf8(utf8);
}

// UTF-8 where the bytes are valid UTF-8 (a BOM says so outright), else GBK.
QString decode(const QString& path, QByteArray bytes)
{
    const bool bom = bytes.startsWith("\xEF\xBB\xBF");
    if (bom)
        bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    if (bom)
        fail(path, QStringLiteral("标明是 UTF-8 编码，却含有不是 UTF-8 的字节"));
    return fromGbk(path, bytes);
}

}  // namespace

Sheet readCsv(const QString& path)
{
    QFile file(path);
    if (file.size() > kMaxPartBytes)
        fail(path, QStringLiteral("文件超过 %1 MB，不读取").arg(kMaxPartBytes / (1024 * 1024)));
    if (!file.open(QIODevice::ReadOnly))
        fail(path, QStringLiteral("无法打开：%1").arg(file.errorString()));
    const QString text = decode(path, file.readAll());
    if (file.error() != QFileDevice::NoError)
        fail(path, QStringLiteral("无法读取：%1").arg(file.errorString()));

    Sheet sheet{QFileInfo(path).completeBaseName(), {}};
    RowBuilder rows(path);
    int line = 1;
    int quoteLine = 1;  // where the last quoted field opened, should it never close
    int column = 0;
    QString field;
    bool inQuotes = false;
    bool wasQuoted = false;
    const auto endField = [&] {
        rows.set(column++, field);
        field.clear();
        wasQuoted = false;
    };
    // CRLF, LF or a lone CR: returns where the break ends.
    const auto lineBreakAt = [&](qsizetype i) -> qsizetype {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            return i + 1;
        return text[i] == u'\r' || text[i] == u'\n' ? i : -1;
    };

    rows.start(line);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const qsizetype breakEnd = lineBreakAt(i);
        if (inQuotes) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                inQuotes = false;
            } else if (breakEnd >= 0) {
                field += u'\n';  // as a workbook's cell holds it, whatever the file's line ends
                ++line;
                i = breakEnd;
            } else {
                field += c;
            }
        } else if (c == u'"' && field.isEmpty() && !wasQuoted) {
            inQuotes = wasQuoted = true;
            quoteLine = line;
        } else if (c == u',') {
            endField();
        } else if (breakEnd >= 0) {
            endField();
            rows.finish(sheet.rows);
            column = 0;
            rows.start(++line);
            i = breakEnd;
        } else {
            field += c;
        }
    }
    if (inQuotes)
        fail(path, QStringLiteral("第 %1 行的引号直到文件末尾都没有闭合").arg(quoteLine));
    endField();
    rows.finish(sheet.rows);
    return sheet;
}

}  // namespace sheet::detail
