// Writes the device register template that is installed beside the user
// guide: a workbook and a CSV file with the four columns the register
// importer (velmora-import register) looks for, under their usual titles,
// and two example rows. Built and run at build time, so the template is
// made from this source alone and follows it.
//
//   make_register_template OUT.xlsx OUT.csv
#include <xlsxwriter.h>

#include <cstdio>
#include <ctime>

namespace {

// The titles, as the importer's first choice for each column names them
// (相别 is one of the titles it takes for the phase).
const char* const kTitles[] = {"产品编号", "线路", "杆塔", "相别"};

// Two devices of one tower: the product number 20YYMMDDSSSS as the
// handheld shows it, the line's name, the tower, the phase A, B or C.
const char* const kRows[][4] = {
    {"201901020001", "示例线路", "001", "A"},
    {"201901020002", "示例线路", "001", "B"},
};

bool writeWorkbook(const char* path)
{
    lxw_workbook* wb = workbook_new(path);
    if (!wb)
        return false;
    // A fixed date, so that the same source gives the same workbook.
    lxw_doc_properties props{};
    props.title = const_cast<char*>("设备台账模板");
    props.created = 1767225600;  // 2026-01-01 00:00 UTC
    workbook_set_properties(wb, &props);
    lxw_worksheet* sheet = workbook_add_worksheet(wb, "设备台账");
    lxw_format* title = workbook_add_format(wb);
    format_set_bold(title);
    format_set_num_format(title, "@");
    // Text cells: a product number stays twelve digits, a tower keeps its zeros.
    lxw_format* text = workbook_add_format(wb);
    format_set_num_format(text, "@");
    worksheet_set_column(sheet, 0, 0, 16, text);
    worksheet_set_column(sheet, 1, 1, 14, text);
    worksheet_set_column(sheet, 2, 3, 8, text);
    for (lxw_col_t c = 0; c < 4; ++c)
        worksheet_write_string(sheet, 0, c, kTitles[c], title);
    lxw_row_t r = 1;
    for (const auto& row : kRows) {
        for (lxw_col_t c = 0; c < 4; ++c)
            worksheet_write_string(sheet, r, c, row[c], text);
        ++r;
    }
    worksheet_freeze_panes(sheet, 1, 0);
    return workbook_close(wb) == LXW_NO_ERROR;
}

// UTF-8 with a byte order mark, so that spreadsheet programs on the desks
// open it as UTF-8; lines end in CR LF as they write them.
bool writeCsv(const char* path)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fputs("\xEF\xBB\xBF", f) >= 0;
    auto line = [&](const char* const* cells) {
        for (int c = 0; c < 4; ++c) {
            ok = ok && std::fputs(cells[c], f) >= 0;
            ok = ok && std::fputs(c < 3 ? "," : "\r\n", f) >= 0;
        }
    };
    line(kTitles);
    for (const auto& row : kRows)
        line(row);
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: make_register_template OUT.xlsx OUT.csv\n", stderr);
        return 2;
    }
    if (!writeWorkbook(argv[1])) {
        std::fprintf(stderr, "make_register_template: cannot write %s\n", argv[1]);
        return 1;
    }
    if (!writeCsv(argv[2])) {
        std::fprintf(stderr, "make_register_template: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
