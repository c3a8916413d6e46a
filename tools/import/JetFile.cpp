/*
 * Forks a child process that decodes the Jet file and talks to it in frames over a socket pair.
 * The JetFile constructor checks the file's header and length, starts the child and takes the
 * catalogue; a Cursor then sends one request and takes frames of rows until the End frame. The
 * socket, the child's pid and the frame buffer belong to JetFile and are shared with its cursors,
 * so only one cursor may be open at a time. Failures are thrown as JetError, and once the socket
 * is closed no further cursor can be opened on that file.
 */
#include "JetFile.h"

#include "ImportError.h"
#include "JetCage.h"
#include "JetFrames.h"
#include "JetReader.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace importer {

namespace {

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// One set for the whole program. Each JetFile copies it when constructed, so setLimits() must come
// before the file is opened and leaves open files as they are.
JetLimits& limits()
{
    static JetLimits l;
    return l;
}

// The most tables and columns a catalogue may list (Jet's own bounds are
// 2048 open tables and 255 columns).
constexpr std::uint32_t kMostTables = 32768;
constexpr std::uint32_t kMostColumns = 4096;

}  // namespace

int JetTable::column(const QString& columnName) const
{
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (columns[i].name.compare(columnName, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int JetTable::keyColumn() const
{
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (columns[i].autoNumber)
            return int(i);
    return -1;
}

// The whole part, cut towards zero, is the day, and the size of the fraction is the time of day.
// So -1.25 is day -1 (1899-12-29) plus 0.25 * 86400 = 21600 seconds, 06:00, and not 18:00 of the
// day before. The bound on `stored` also keeps the conversion to qint64 in range.
std::optional<storage::StampFields> jetStamp(double stored)
{
    // Jet's own range is the years 100 to 9999, about -657,434 to 2,958,466.
    if (!std::isfinite(stored) || std::fabs(stored) > 3.0e6)
        return std::nullopt;
    const double whole = std::trunc(stored);
    qint64 days = qint64(whole);
    qint64 seconds = std::llround(std::fabs(stored - whole) * 86400.0);
    // Rounding can reach a full day: a fraction of 0.999999 is 86399.91 seconds, which rounds to
    // 86400 and must become midnight of the next day.
    if (seconds >= 86400) {
        days += 1;
        seconds -= 86400;
    }
    // 1899-12-30 is 25,569 days before 1970-01-01.
    return storage::stampFieldsAt((days - 25569) * 86400 + seconds);
}

QString JetValue::text() const
{
    switch (kind) {
    case Kind::Null:
    case Kind::TooLong: return QString();
    case Kind::Whole: return QString::number(whole);
    // A whole value goes through qint64 so that it shows its digits rather than an exponent; below
    // 1e18 it is sure to fit.
    case Kind::Real:
        if (std::isfinite(real) && real == std::trunc(real) && std::fabs(real) < 1e18)
            return QString::number(qint64(real));
        return QString::number(real, 'g', QLocale::FloatingPointShortest);
    case Kind::Moment: {
        const std::optional<storage::StampFields> f = jetStamp(real);
        if (!f)
            return QString();
        char stamp[storage::kStampTextLength];
        storage::writeStampText(*f, stamp);
        return QString::fromLatin1(stamp, sizeof stamp);
    }
    case Kind::Text:
    case Kind::Bytes: return QString::fromUtf8(bytes);
    }
    return QString();
}

// A text skips the round trip through QString. Null and TooLong both give a null array, so a
// caller that must tell them apart has to look at `kind`.
QByteArray JetValue::utf8() const
{
    switch (kind) {
    case Kind::Null:
    case Kind::TooLong: return QByteArray();
    case Kind::Text: return bytes;
    default: return text().toUtf8();
    }
}

void JetFile::setLimits(const JetLimits& l)
{
    limits() = l;
}

JetFile::JetFile(const QString& path) : m_path(path), m_limits(limits())
{
    const QFileInfo info(path);
    if (!info.exists())
        fail(Tr::tr("the file does not exist"));
    if (!info.isFile() || !info.isReadable())
        fail(Tr::tr("cannot be read (not a readable file)"));
    // Every Jet file opens with its format's name; libmdb would take a file
    // of zeros.
    QFile head(path);
    if (!head.open(QIODevice::ReadOnly))
        fail(Tr::tr("cannot be read (%1)").arg(head.errorString()));
    // The format name with its closing zero stands at bytes 4 to 19. A file shorter than 20 bytes
    // gives a shorter piece, which matches neither name.
    const QByteArray start = head.read(20);
    head.close();
    if (start.mid(4, 16) != QByteArray("Standard Jet DB\0", 16)
        && start.mid(4, 16) != QByteArray("Standard ACE DB\0", 16))
        fail(Tr::tr("not a Jet database (wrong file header)"));
    // Pages are 2048 bytes (Jet 3) or 4096 bytes (Jet 4): any other length
    // is a file cut short.
    if (info.size() < 4096 || info.size() % 2048 != 0)
        fail(Tr::tr("not a whole Jet database (its length of %1 bytes is not a whole number of pages; the file may be "
                    "cut short)")
                 .arg(info.size()));

    // The division drops the remainder, so only full steps of 100 MB count: a file of 250 MB gets
    // 10 + 10 * 2 = 30 seconds. The result stays in m_limits because failOfProcess() names it in
    // its message.
    if (m_limits.cpuSeconds <= 0)
        m_limits.cpuSeconds = int(10 + 10 * (info.size() / (100 << 20)));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        fail(Tr::tr("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    const QByteArray encoded = QFile::encodeName(path);
    // Each side closes the end it does not use. If the parent kept pair[1], a read would not see
    // the end of the stream when the child dies and would wait for ever. runJetReader must not
    // return, or the child would go on as a second copy of the import.
    m_child = ::fork();
    if (m_child == 0) {
        ::close(pair[0]);
        runJetReader(encoded, info.size(), pair[1], m_limits.memoryBytes, m_limits.cpuSeconds);
    }
    ::close(pair[1]);
    if (m_child < 0) {
        ::close(pair[0]);
        fail(Tr::tr("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    m_socket = pair[0];

    // No destructor runs for an object whose constructor throws, so the child and the socket have
    // to be released here. receive() may have done so already, which end() allows for.
    try {
        if (receive() != frames::Catalogue)
            fail(Tr::tr("the reading process returned invalid data (the file is damaged)"));
        frames::Reader in(m_frame);
        const std::uint32_t tables = in.u32();
        // A false count cannot keep the loop going, as the first read past the frame sets `bad`. A
        // list that really holds more tables than kMostTables leaves bytes unread and is refused
        // by the atEnd() check below instead of being cut.
        for (std::uint32_t t = 0; !in.bad && t < tables && t < kMostTables; ++t) {
            JetTable table;
            table.name = in.text();
            table.rows = in.i64();
            const std::uint32_t columns = in.u32();
            for (std::uint32_t c = 0; !in.bad && c < columns && c < kMostColumns; ++c) {
                JetColumn column;
                column.name = in.text();
                column.type = int(in.u32());
                column.autoNumber = in.u8() != 0;
                table.columns << column;
            }
            m_tables << table;
        }
        if (in.bad || !in.atEnd())
            fail(Tr::tr("the reading process returned invalid data (the file is damaged)"));
    } catch (...) {
        end();
        throw;
    }
}

JetFile::~JetFile()
{
    end();
}

// May be called repeatedly. The kill comes before waitpid, which would otherwise wait for a child
// still at work; the wait leaves no zombie, and resetting m_child keeps a later call from
// signalling a pid that has since been given to another process.
void JetFile::end()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    if (m_child > 0) {
        ::kill(m_child, SIGKILL);
        while (::waitpid(m_child, nullptr, 0) < 0 && errno == EINTR) { }
    }
    m_child = -1;
}

void JetFile::fail(const QString& what) const
{
    throw JetError(Tr::tr("%1: %2").arg(fileName(m_path), what));
}

// Turns the way the child ended into the error. The child is waited for and not killed, because a
// SIGKILL sent from here would be reported below as processor time used up.
void JetFile::failOfProcess()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    int status = 0;
    pid_t ended = -1;
    while (m_child > 0 && (ended = ::waitpid(m_child, &status, 0)) < 0 && errno == EINTR) { }
    m_child = -1;
    const QString nothing = Tr::tr(" (the file is damaged); nothing was written");
    if (ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == cage::ReaderOutOfMemory)
        fail(Tr::tr("libmdb used up its limit of %1 MB of memory while reading").arg(m_limits.memoryBytes >> 20)
             + nothing);
    // The soft processor limit ends a process with SIGXCPU and the hard one with SIGKILL, so both
    // are told as time run out.
    if (ended > 0 && WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))
        fail(Tr::tr("libmdb read for %1 seconds of processor time without a result").arg(m_limits.cpuSeconds)
             + nothing);
    // Other ends arrive here too, such as an exit with ReaderLibraryFailed or a SIGSYS from the
    // call filter.
    fail(Tr::tr("libmdb crashed while reading") + nothing);
}

// Returns only kinds other than Failure; the caller checks that the kind fits the moment. The
// socket is closed before any throw, so a later call fails at once instead of reading on from the
// middle of a stream.
int JetFile::receive()
{
    if (m_socket < 0)
        fail(Tr::tr("reading was interrupted"));
    const int kind = frames::receive(m_socket, m_frame);
    if (kind == -1)
        failOfProcess();
    if (kind == frames::Failure) {
        frames::Reader in(m_frame);
        const QString what = in.text();
        end();
        fail(what);
    }
    if (kind < 0) {
        end();
        fail(Tr::tr("the reading process returned invalid data (the file is damaged)"));
    }
    return kind;
}

// The pointer stays good as long as the JetFile, whose list is filled in the constructor and not
// changed afterwards.
const JetTable* JetFile::table(const QString& name) const
{
    for (const JetTable& t : m_tables)
        if (t.name.compare(name, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

JetFile::Cursor::Cursor(JetFile& file, const JetTable& table, const QList<int>& columns)
    : m_file(file), m_table(table), m_width(columns.size())
{
    // The index comes from the table's address, so `table` must be an element of this file's own
    // list; a copy of it would give a meaningless number.
    const qsizetype index = &table - file.m_tables.constData();
    Q_ASSERT(index >= 0 && index < file.m_tables.size());
    Q_ASSERT(!file.m_reading);
    if (file.m_socket < 0)
        file.fail(Tr::tr("reading was interrupted"));
    frames::Writer request;
    request.begin(frames::Request);
    request.u32(std::uint32_t(index));
    request.u32(std::uint32_t(columns.size()));
    for (const int c : columns)
        request.u32(std::uint32_t(c));
    request.end();
    if (!request.send(file.m_socket))
        file.failOfProcess();
    // Set last: if the constructor throws, no destructor runs to clear it.
    file.m_reading = true;
}

JetFile::Cursor::~Cursor()
{
    // The rest of the table would still come: the reading ends instead.
    if (!m_ended)
        m_file.end();
    m_file.m_reading = false;
}

// Replaces the chunk with the next frame's rows. m_chunk grows but never shrinks, so values and
// their byte buffers are used again from frame to frame.
void JetFile::Cursor::fill()
{
    m_rows = 0;
    m_taken = 0;
    const int kind = m_file.receive();
    if (kind == frames::End) {
        m_ended = true;
        m_file.m_reading = false;
        return;
    }
    frames::Reader in(m_file.m_frame);
    // The count is checked before it sizes anything: with 4 columns, a frame of 65,536 bytes may
    // claim at most 16,384 rows, so a false count cannot force a huge allocation.
    const std::uint32_t rows = in.u32();
    // Every value takes a byte at least.
    if (kind != frames::Rows || rows == 0
        || std::uint64_t(rows) * std::uint64_t(m_width) > std::uint64_t(m_file.m_frame.size()))
        in.bad = true;
    else if (m_chunk.size() < std::size_t(rows) * std::size_t(m_width))
        m_chunk.resize(std::size_t(rows) * std::size_t(m_width));
    using Kind = JetValue::Kind;
    for (std::size_t i = 0, n = in.bad ? 0 : std::size_t(rows) * std::size_t(m_width); i < n && !in.bad; ++i) {
        // Only the fields that belong to the new kind are set; the others still hold an earlier
        // row's data, so `kind` must be read first.
        JetValue& v = m_chunk[i];
        switch (in.u8()) {
        case frames::Null: v.kind = Kind::Null; break;
        case frames::Whole:
            v.kind = Kind::Whole;
            v.whole = in.i64();
            break;
        case frames::TooLong:
            v.kind = Kind::TooLong;
            v.whole = in.i64();
            break;
        case frames::Real:
            v.kind = Kind::Real;
            v.real = in.f64();
            break;
        case frames::Moment:
            v.kind = Kind::Moment;
            v.real = in.f64();
            break;
        case frames::Text:
            v.kind = Kind::Text;
            in.text(v.bytes);
            break;
        case frames::Bytes:
            v.kind = Kind::Bytes;
            in.text(v.bytes);
            break;
        default: in.bad = true;
        }
    }
    if (in.bad || !in.atEnd()) {
        m_file.end();
        m_file.fail(Tr::tr("the reading process returned invalid data (the file is damaged)"));
    }
    // Set only once the whole frame has proved good. Until then m_rows is 0, so no half-read row
    // can be handed out after a throw.
    m_rows = qsizetype(rows);
}

// Steps through the chunk and calls fill() when it is used up. With 3 columns, the row at m_taken
// = 2 starts at element 6. After the End frame, further calls give null without touching the
// socket.
const JetValue* JetFile::Cursor::next()
{
    if (m_taken >= m_rows) {
        if (m_ended)
            return nullptr;
        fill();
        if (m_ended)
            return nullptr;
    }
    ++m_rowNumber;
    return m_chunk.data() + std::size_t(m_taken++) * std::size_t(m_width);
}

}  // namespace importer
