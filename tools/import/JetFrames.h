// The messages between the import and the process that reads a Jet file,
// over a local socket. A frame is its kind (one byte), the length of what
// follows (32 bits) and that many bytes; numbers are in the machine's own
// order, as both ends are the same program.
//
// From the import: a request for a table's rows (table index, column count,
// column positions). From the reader: the catalogue once, then for each
// request frames of rows and an end, or a failure that ends the reading.
// The import trusts nothing it receives: every count and length is checked
// against what it asked for and against the frame.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <cstring>
#include <vector>

namespace importer::frames {

enum Kind : std::uint8_t {
    Request = 1,  // u32 table, u32 count, u32 column...
    Catalogue = 2,  // u32 tables; each: text name, i64 rows, u32 columns; each: text name, i32 type, u8 auto
    Rows = 3,  // u32 rows; each: the requested values (see Value)
    End = 4,  // the table's rows are all sent
    Failure = 5,  // text: what is wrong with the file
};

// How a value is sent: its kind byte (JetValue::Kind), then i64 for Whole
// and TooLong, f64 for Real and Moment, a text for Text and Bytes.
enum Value : std::uint8_t { Null = 0, Whole, Real, Moment, Text, Bytes, TooLong };

// Rows are sent once a frame holds this much; no frame is longer than kMaxFrame.
constexpr std::size_t kRowsFrame = 64 * 1024;
constexpr std::uint32_t kMaxFrame = 4u << 20;

// Frames built one after another in a buffer, sent together.
class Writer {
public:
    void begin(Kind kind)
    {
        m_buffer.push_back(char(kind));
        m_start = m_buffer.size();
        m_buffer.resize(m_buffer.size() + 4);
    }
    void end()
    {
        const auto length = std::uint32_t(m_buffer.size() - m_start - 4);
        std::memcpy(m_buffer.data() + m_start, &length, 4);
    }
    std::size_t frameSize() const { return m_buffer.size() - m_start - 4; }
    // The first bytes of the frame being built (a count known last).
    char* head() { return m_buffer.data() + m_start + 4; }
    // Gives up the frame being built.
    void drop() { m_buffer.resize(m_start - 1); }

    void u8(std::uint8_t v) { m_buffer.push_back(char(v)); }
    void u32(std::uint32_t v) { put(&v, 4); }
    void i64(std::int64_t v) { put(&v, 8); }
    void f64(double v) { put(&v, 8); }
    void text(const char* data, std::size_t size)
    {
        u32(std::uint32_t(size));
        put(data, size);
    }
    void text(QByteArrayView v) { text(v.data(), std::size_t(v.size())); }
    // Room for a text of at most `size` bytes, to be written in place and
    // then given its length by `close`.
    char* open(std::size_t size)
    {
        m_text = m_buffer.size();
        m_buffer.resize(m_text + 4 + size);
        return m_buffer.data() + m_text + 4;
    }
    void close(std::size_t size)
    {
        const auto length = std::uint32_t(size);
        std::memcpy(m_buffer.data() + m_text, &length, 4);
        m_buffer.resize(m_text + 4 + size);
    }

    // Sends every frame built so far. False when the other end is gone.
    bool send(int socket);

private:
    void put(const void* data, std::size_t size)
    {
        const std::size_t at = m_buffer.size();
        m_buffer.resize(at + size);
        if (size > 0)
            std::memcpy(m_buffer.data() + at, data, size);
    }
    std::vector<char> m_buffer;
    std::size_t m_start = 0;
    std::size_t m_text = 0;
};

// What a frame holds, read with every length checked: a read past the end
// sets `bad` and gives zeros.
class Reader {
public:
    explicit Reader(const QByteArray& frame) : m_at(frame.constData()), m_end(frame.constData() + frame.size()) { }
    bool bad = false;
    bool atEnd() const { return m_at == m_end; }

    std::uint8_t u8() { return get<std::uint8_t>(); }
    std::uint32_t u32() { return get<std::uint32_t>(); }
    std::int64_t i64() { return get<std::int64_t>(); }
    double f64() { return get<double>(); }
    // A text into `out`, whose buffer is kept where it is large enough.
    void text(QByteArray& out)
    {
        const std::uint32_t size = u32();
        if (bad || std::size_t(m_end - m_at) < size) {
            bad = true;
            out.clear();
            return;
        }
        out.resize(qsizetype(size));
        if (size > 0)
            std::memcpy(out.data(), m_at, size);
        m_at += size;
    }
    QString text()
    {
        QByteArray bytes;
        text(bytes);
        return QString::fromUtf8(bytes);
    }

private:
    template <typename T> T get()
    {
        T v{};
        if (bad || std::size_t(m_end - m_at) < sizeof(T)) {
            bad = true;
            return v;
        }
        std::memcpy(&v, m_at, sizeof(T));
        m_at += sizeof(T);
        return v;
    }
    const char* m_at;
    const char* m_end;
};

// Reads one frame: its kind, its bytes into `frame`. -1 when the other end
// is gone (or sent less than a whole frame), -2 for a frame beyond kMaxFrame.
int receive(int socket, QByteArray& frame);

}  // namespace importer::frames
