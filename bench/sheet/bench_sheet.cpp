// velmora-import register on register files made to hurt it, generated once
// per run into a temporary folder, each imported into a fresh SQLite
// database as dbtool create makes it (targets: memory follows the rows kept,
// not the size of any cell; nothing quadratic). Each iteration starts the
// program as a user would. Counters: wall_s, cpu_s (user and system, which
// stays comparable on a machine busy with other work), peak_MB and exit (the
// program's exit code: 0 imported, 3 the file refused).
//
//   BM_Register/csv_1m_rows        1,000,000 devices in a CSV file of 37 MB
//   BM_Register/xlsx_giant_cell    a small workbook whose one cell
//                                  holds 200 MB of text (its row refused)
//   BM_Register/csv_giant_field    a CSV file whose one quoted field is 200 MB
//   BM_Register/xlsx_shared_bomb   50 million empty shared strings (zipped small),
//                                  named by three relations (refused)
//   BM_Register/xlsx_many_merges   100,000 rows under 4,000 merged ranges over
//                                  the same rows
#include "ChildUsage.h"
#include "Journal.h"
#include "Schema.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <zip.h>

#include <functional>

namespace {

const QByteArray kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const QByteArray kRelationNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const QByteArray kPackageRelationNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// A part written piece by piece into a scratch file, then zipped from it.
using Writer = std::function<void(QFile&)>;

// Builds a workbook from four possible parts: the book, its relations, one sheet and, when strings
// is set, the shared strings. The two small parts come from memory, while the sheet and the
// strings go through scratch files, so 200 MB of XML is never held at once. False when the archive
// or a scratch file cannot be opened, a part cannot be added or the archive cannot be closed.
bool writeWorkbook(const QString& path, const QString& scratch, const Writer& sheet, const Writer& strings,
                   int stringRelations)
{
    QByteArray rels = "<Relationships xmlns=\"" + kPackageRelationNs + "\"><Relationship Id=\"rId1\" Type=\""
        + kRelationNs + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    // The ids rIds0, rIds1, ... stay distinct from the sheet's rId1, while every one of them
    // targets the same part. With stringRelations 3 the one sharedStrings.xml is named three
    // times; with 0 it is not named at all.
    for (int i = 0; i < stringRelations; ++i)
        rels += "<Relationship Id=\"rIds" + QByteArray::number(i) + "\" Type=\"" + kRelationNs
            + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    rels += "</Relationships>";
    const QByteArray book = "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRelationNs
        + "\"><sheets><sheet name=\"台账\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    const auto addBytes = [&](const char* name, const QByteArray& bytes) {
        // The last argument 0 leaves the bytes owned by the QByteArray: libzip neither copies nor
        // frees them and reads them only in zip_close.
        zip_source_t* source = zip_source_buffer(zip, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        return zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8) >= 0;
    };
    // libzip reads the scratch file by name when the archive is closed, so the file must stay in
    // place, unchanged, until then. Start 0 and length -1 take the whole of it.
    const auto addFile = [&](const char* name, const Writer& write, const QString& file) {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        write(out);
        out.close();
        zip_source_t* source = zip_source_file(zip, QFile::encodeName(file).constData(), 0, -1);
        return zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8) >= 0;
    };
    bool ok = addBytes("xl/workbook.xml", book) && addBytes("xl/_rels/workbook.xml.rels", rels)
        && addFile("xl/worksheets/sheet1.xml", sheet, scratch + QStringLiteral(".sheet"));
    if (ok && strings)
        ok = addFile("xl/sharedStrings.xml", strings, scratch + QStringLiteral(".strings"));
    // zip_close stands left of && so that it runs even after a part has failed. The scratch files
    // can go only after it, as it is what reads them.
    ok = zip_close(zip) == 0 && ok;  // the buffers above live until here
    QFile::remove(scratch + QStringLiteral(".sheet"));
    QFile::remove(scratch + QStringLiteral(".strings"));
    return ok;
}

// Inline strings keep the titles inside the sheet, so the workbooks need no shared strings to be
// readable.
const QByteArray kTitles = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>产品编号</t></is></c>"
                           "<c r=\"B1\" t=\"inlineStr\"><is><t>线路</t></is></c>"
                           "<c r=\"C1\" t=\"inlineStr\"><is><t>杆塔</t></is></c>"
                           "<c r=\"D1\" t=\"inlineStr\"><is><t>相</t></is></c></row>";

// One device as sheet row r, counted from 1 as the cell references need. Row 3 gets number
// 201901000003, tower 3 % 500 + 1 = 4 and phase "ABC"[0] = A. An empty line leaves out the B cell
// altogether instead of writing an empty one.
QByteArray deviceRow(int r, const QByteArray& line)
{
    const QByteArray n = QByteArray::number(r);
    const char phase = "ABC"[r % 3];
    QByteArray row =
        "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + QByteArray::number(201901000000LL + r) + "</v></c>";
    if (!line.isEmpty())
        row += "<c r=\"B" + n + "\" t=\"inlineStr\"><is><t>" + line + "</t></is></c>";
    return row + "<c r=\"C" + n + "\"><v>" + QByteArray::number(r % 500 + 1) + "</v></c><c r=\"D" + n
        + "\" t=\"inlineStr\"><is><t>" + phase + "</t></is></c></row>";
}

// The constructor writes all five input files into one temporary folder, which also holds the
// database and is deleted with its contents when the static object is destroyed at exit. After a
// failed workbook the later ones are not attempted, and ok() stays false.
class Files {
public:
    static Files& instance()
    {
        // Built on the first call, which BM_Register makes before its loop, so the minutes or
        // seconds of writing never count as an iteration.
        static Files files;
        return files;
    }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    bool ok() const { return m_ok; }

private:
    Files()
    {
        // Written 200 times in a row, this block makes a cell or field of 209,715,200 bytes while
        // only 1 MB of it is in memory.
        const QByteArray mb(1024 * 1024, 'A');
        {
            QFile csv(path("rows-1m.csv"));
            m_ok = csv.open(QIODevice::WriteOnly);
            csv.write("产品编号,线路,杆塔,相\n");
            // Each line has 500 towers. For i = 1234 the record is 201901001234, 110kV线路2, 235号,
            // B.
            for (int i = 0; i < 1'000'000; ++i)
                csv.write(QByteArray::number(201901000000LL + i) + ",110kV线路" + QByteArray::number(i / 500) + ","
                          + QByteArray::number(i % 500 + 1) + "号," + "ABC"[i % 3] + "\n");
        }
        {
            QFile csv(path("giant-field.csv"));
            m_ok = m_ok && csv.open(QIODevice::WriteOnly);
            // The quote opened here closes only after the 200 blocks, so the giant field is the
            // device number of the second record. An ordinary record stands on either side of it,
            // to be read before and after.
            csv.write("产品编号,线路,杆塔,相\n201901020001,东风线,1,A\n\"");
            for (int i = 0; i < 200; ++i)
                csv.write(mb);
            csv.write("\",东风线,2,B\n201901020003,东风线,3,C\n");
        }
        m_ok = m_ok
            && writeWorkbook(
                   path("giant-cell.xlsx"), path("scratch"),
                   [&](QFile& f) {
                       // Row 2 holds nothing but the giant cell; the ordinary row 3 after it shows
                       // whether reading goes on past it.
                       f.write("<worksheet xmlns=\"" + kMain + "\"><sheetData>" + kTitles
                               + "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>");
                       for (int i = 0; i < 200; ++i)
                           f.write(mb);
                       f.write("</t></is></c></row>" + deviceRow(3, "东风线") + "</sheetData></worksheet>");
                   },
                   {}, 0);
        m_ok = m_ok
            && writeWorkbook(
                   path("shared-bomb.xlsx"), path("scratch"),
                   [&](QFile& f) {
                       // Titles and device use inline strings, so no cell refers to the shared
                       // strings that make this file heavy.
                       f.write("<worksheet xmlns=\"" + kMain + "\"><sheetData>" + kTitles + deviceRow(2, "东风线")
                               + "</sheetData></worksheet>");
                   },
                   [&](QFile& f) {
                       f.write("<sst xmlns=\"" + kMain + "\">");
                       // Five bytes a million times is a block of 5 MB; 50 of them make 250 MB of
                       // XML, which zips small because it repeats.
                       const QByteArray empties = QByteArray("<si/>").repeated(1'000'000);
                       for (int i = 0; i < 50; ++i)
                           f.write(empties);
                       f.write("</sst>");
                   },
                   3);
        m_ok = m_ok
            && writeWorkbook(
                   path("many-merges.xlsx"), path("scratch"),
                   [&](QFile& f) {
                       constexpr int kRows = 100'000;
                       f.write("<worksheet xmlns=\"" + kMain + "\"><sheetData>" + kTitles);
                       // Device rows start at 2, below the titles, and so end at kRows + 1 =
                       // 100,001. Only row 2 carries a line name; the other rows have no B cell
                       // and lie under the merged range that starts at B2.
                       for (int r = 2; r <= kRows + 1; ++r)
                           f.write(deviceRow(r, r == 2 ? "东风线" : QByteArray()));
                       f.write("</sheetData><mergeCells>");
                       // The ranges run from B2:B100001 to B4001:B100001, each starting one row
                       // lower and all ending together. Walking every row of every range would
                       // take about 392 million steps, which is the quadratic cost this file
                       // brings out.
                       for (int i = 0; i < 4'000; ++i)
                           f.write("<mergeCell ref=\"B" + QByteArray::number(2 + i) + ":B"
                                   + QByteArray::number(kRows + 1) + "\"/>");
                       f.write("</mergeCells></worksheet>");
                   },
                   {}, 0);
    }
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// Deletes the last iteration's database and makes an empty one under the same path, so that no
// import meets rows of the one before. A storage exception becomes false.
bool freshDatabase(const QString& path)
{
    QFile::remove(path);
    const QString name = QStringLiteral("bench_sheet_create");
    bool ok = true;
    try {
        // db lives inside the try block so that it is gone, even after an exception, before
        // removeDatabase: Qt warns of a connection still in use while a handle to it exists.
        QSqlDatabase db = storage::openToolDatabase(path, name, true);
        storage::createSchema(db);
        storage::setJournalMode(db, storage::journalModeFor(path));
        db.close();
    } catch (const std::exception&) {
        ok = false;
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Only the child's wall time is handed to the library as the iteration's time, so making the
// database stays out of it. A refusal is not an error here: the exit code is just reported.
void BM_Register(benchmark::State& state, const char* file)
{
    Files& files = Files::instance();
    if (!files.ok()) {
        state.SkipWithError("cannot write the files");
        return;
    }
    const QString db = files.path("register.db");
    for (auto _ : state) {
        if (!freshDatabase(db)) {
            state.SkipWithError("cannot make the database");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        const bench::ChildUsage u = bench::runChild({QStringLiteral(VELMORA_IMPORT_EXE), QStringLiteral("register"),
                                                     files.path(file), QStringLiteral("--database"), db});
        state.SetIterationTime(u.wallSeconds);
        // Counters are assigned, not added up, so they show the last iteration, while the reported
        // time is the mean of the three.
        state.counters["wall_s"] = u.wallSeconds;
        state.counters["cpu_s"] = u.cpuSeconds;
        state.counters["peak_MB"] = u.peakMb;
        state.counters["exit"] = u.code;
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Register, csv_1m_rows, "rows-1m.csv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Register, xlsx_giant_cell, "giant-cell.xlsx")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Register, csv_giant_field, "giant-field.csv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Register, xlsx_shared_bomb, "shared-bomb.xlsx")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Register, xlsx_many_merges, "many-merges.xlsx")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

int main(int argc, char** argv)
{
    // Qt finds its SQL driver plugins through the application object, so it must exist before the
    // first database is opened.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
