// Excel export speed: the project workbook of a synthetic project of 200
// units x 500 rows (with 10 LOB segments per unit) written by the service,
// next to a baseline that writes the same cells (values, texts, formulas)
// with libxlsxwriter directly: no formats, merges, chart, conditional rules
// or post-pass, straight to the target file. Both run in alternate turns,
// swapping which goes first, so a change of machine load hits both; the ratio
// is the median of the per-turn ratios, printed at the end (goal <= 2x).
//
// QOR_BENCH_DIR names the folder for the files (default: a temporary folder).
#include "app/models/project_state.h"
#include "app/services/excel_service.h"
#include <xlsxwriter.h>

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using qor::ExcelService;
using qor::ProjectState;
using qor::WorkRow;
using qor::WorkRows;

namespace {

using qorbench::median;
using qorbench::seconds_of;

constexpr int kUnits = 200;
constexpr int kRows = 500;
constexpr int kSegments = 10;

// One cell of the baseline, its text already made.
struct Cell {
    // The number field also carries a Boolean as 1 or 0, and for a Formula it is the result stored
    // beside the formula text. Row and col count from 0, while the formula texts use Excel's rows
    // counted from 1.
    enum Kind { Number, Boolean, Text, Formula } kind;
    int row, col;
    double number = 0.0;
    std::string text;
};
struct Sheet {
    std::string name;
    std::vector<Cell> cells;
};

// Turns a column counted from 0 into Excel letters. There is no zero digit, hence the n - 1 in
// each step: 0 gives A, 25 gives Z and 26 gives AA. Column 200, the last of 200 units that start
// in B, gives GS.
std::string col_letter(int col0) {
    std::string s;
    for (int n = col0 + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    return s;
}

// Holds the one project both writers export. The member order matters: dir is initialised from
// folder, so folder has to be declared before it. The baseline's cells are prepared once in plain,
// which keeps the making of their texts out of the baseline's time.
struct Fixture {
    qorbench::BenchDir folder;
    const QString dir = folder.path;
    ProjectState state;
    qor::LobLayoutRows layout;
    // Ten headings in the order in which row_cells writes its columns 1 to 10; the service gets
    // the same list.
    QStringList labels = {"Valid", "Unit", "Process", "Cycle", "Work Element", "Unit Motion",
                          "Start", "End", "Interval", "Type"};
    std::vector<Sheet> plain;

    Fixture() {
        static const char *elements[] = {"부품 집기", "Pick part", "Place on jig", "볼트 체결", "Inspect", "Walk"};
        static const char *types[] = {"VA", "BVA", "NVA"};
        for (int u = 0; u < kUnits; ++u) {
            char name[32];
            std::snprintf(name, sizeof name, "Process_%03d", u);
            const QString unit = QString::fromLatin1(name);
            WorkRows rows;
            long long ms = 0;
            for (int i = 0; i < kRows; ++i) {
                WorkRow r;
                // Every seventh row, starting with the first, is marked not valid, so both values
                // occur in the Boolean column.
                r.valid = i % 7 != 0;
                r.unit = unit;
                r.process = QStringLiteral("Process");
                r.cycle = 1 + i / 10;
                r.work_element = QString::fromUtf8(elements[i % 6]);
                r.unit_motion = QStringLiteral("Movement");
                r.start = static_cast<double>(ms) / 1000.0;
                // Time is summed in whole milliseconds and divided only when stored, so rounding
                // does not build up and each start equals the previous end exactly. In unit 0 the
                // first rows last 400, 537 and 674 ms, giving starts of 0, 0.4 and 0.937 s. Adding
                // u makes the units differ in length.
                ms += 400 + (i % 13) * 137 + u;
                r.end = static_cast<double>(ms) / 1000.0;
                r.interval = r.end - r.start;
                r.type = QString::fromLatin1(types[i % 3]);
                rows.push_back(r);
            }
            state.unit_order.append(unit);
            state.units.insert(unit, rows);
            state.video_paths.insert(unit, QStringLiteral("/data/videos/") + unit + QStringLiteral(".mp4"));
            state.video_rotations.insert(unit, 0);
            // The unit's first ten rows also become LOB segments assigned to their own unit, with
            // keys such as Process_000|0. That makes 2000 layout entries over all units. kSegments
            // must not exceed kRows, because the rows are indexed without a check.
            for (int k = 0; k < kSegments; ++k) {
                const WorkRow &r = rows[static_cast<size_t>(k)];
                qor::ojson l = qor::ojson::object();
                l["key"] = (unit + QStringLiteral("|%1").arg(k)).toStdString();
                l["source_unit"] = unit.toStdString();
                l["assigned_unit"] = unit.toStdString();
                l["order_index"] = k;
                l["work_element"] = r.work_element.toStdString();
                l["unit_motion"] = r.unit_motion.toStdString();
                l["start"] = r.start;
                l["interval"] = r.interval;
                l["type"] = r.type.toStdString();
                layout.push_back(l);
            }
        }
        state.lob_settings = qor::lob_settings_when_missing();
        // Has to come last: it reads the units, the layout and the LOB settings filled in above.
        build_plain();
    }

    // The cells of the service's workbook, sheet by sheet.
    void build_plain() {
        // An empty text produces no cell at all, so optional fields cost the baseline nothing.
        auto text = [](Sheet &s, int r, int c, const QString &t) {
            if (!t.isEmpty()) s.cells.push_back({Cell::Text, r, c, 0.0, t.toStdString()});
        };
        auto number = [](Sheet &s, int r, int c, double v) { s.cells.push_back({Cell::Number, r, c, v, {}}); };
        // The 0.0 is stored as the formula's result; nothing here calculates it.
        auto formula = [](Sheet &s, int r, int c, const QString &f) {
            s.cells.push_back({Cell::Formula, r, c, 0.0, f.toStdString()});
        };
        const int n = kUnits;
        const QString L = QString::fromStdString(col_letter(n));
        // The last Excel row of the LOBLayout sheet: one heading row plus 2000 segments gives
        // 2001.
        const QString R = QString::number(static_cast<int>(layout.size()) + 1);
        // These ranges point at the assigned unit (C), the interval (H) and the type (I) of the
        // LOBLayout sheet. They depend on the order of the keys array that writes that sheet
        // further down; moving a key there means changing the letters here.
        const QString lc = QStringLiteral("'LOBLayout'!$C$2:$C$") + R, lh = QStringLiteral("'LOBLayout'!$H$2:$H$") + R,
                      li = QStringLiteral("'LOBLayout'!$I$2:$I$") + R;
        {
            Sheet s{"LOB Analysis", {}};
            text(s, 0, 0, QStringLiteral("LOB Analysis Report / LOB 분석 보고서"));
            const char *cards[] = {"Line / 라인", "Model / 모델", "Section / 구간", "Recovery / 회수율",
                                   "Headcount / 인원", "Segments / 동작 수"};
            for (int i = 0; i < 6; ++i) text(s, 1, 2 * i, QString::fromUtf8(cards[i]));
            for (int i = 0; i < 3; ++i) text(s, 2, 2 * i, QStringLiteral("All / 전체"));
            number(s, 2, 6, 0.85);
            text(s, 2, 8, QStringLiteral("AUTO"));
            number(s, 2, 10, static_cast<double>(layout.size()));
            // The Total row of the breakdown table, written below at row index 30, which is Excel
            // row 31. With 200 units the range is $B$31:$GS$31.
            const QString row31 = QStringLiteral("$B$31:$%1$31").arg(L);
            const char *titles[] = {"Worst T/Time", "Current T/Time", "Target T/Time"};
            // The T/Time cell of each block, which the block's other formulas refer to. Block b
            // starts at column 4 * b and keeps T/Time two columns on, so the blocks use C, G and
            // K, in row index 6, Excel row 7.
            const char *tcell[] = {"C7", "G7", "K7"};
            for (int b = 0; b < 3; ++b) {
                text(s, 4, 4 * b, QString::fromLatin1(titles[b]));
                text(s, 5, 4 * b, QStringLiteral("Count /\n공정 수"));
                text(s, 5, 4 * b + 1, QStringLiteral("LB"));
                text(s, 5, 4 * b + 2, QStringLiteral("T/Time"));
                text(s, 5, 4 * b + 3, QStringLiteral("UPH"));
                const QString T = QString::fromLatin1(tcell[b]);
                formula(s, 6, 4 * b, QStringLiteral("=COUNTIF(%1,\">0\")").arg(row31));
                // A T/Time of 0 means no unit has any time, so this formula and the UPH formula
                // return 0 instead of dividing by it.
                formula(s, 6, 4 * b + 1, QStringLiteral("=IF(%1=0,0,AVERAGEIF(%2,\">0\")/%1)").arg(T, row31));
                formula(s, 6, 4 * b + 2, QStringLiteral("=MAX(%1)").arg(row31));
                formula(s, 6, 4 * b + 3, QStringLiteral("=IF(%1=0,0,(3600/%1)*0.85)").arg(T));
            }
            text(s, 8, 0, QStringLiteral("LOB 그래프 · LOB Balance Chart"));
            text(s, 28, 0, QStringLiteral("공정별 시간 구성 · Process Time Breakdown"));
            text(s, 29, 0, QStringLiteral("Analysis / 분석"));
            const char *classes[] = {"Total", "VA", "BVA", "NVA"};
            for (int k = 0; k < 4; ++k) text(s, 30 + k, 0, QString::fromLatin1(classes[k]));
            for (int i = 0; i < n; ++i) {
                // Unit i sits in column i + 1 because column A holds the row titles; unit 0 is in
                // B. Its name goes to Excel row 30, and the formulas below match it against the
                // layout's assigned unit through B$30.
                const QString X = QString::fromStdString(col_letter(i + 1));
                text(s, 29, i + 1, state.unit_order[i]);
                formula(s, 30, i + 1, QStringLiteral("=SUMIF(%1,%2$30,%3)").arg(lc, X, lh));
                // Starts at 1 because Total is the plain SUMIF above; the other three also filter
                // by type and fill Excel rows 32 to 34.
                for (int k = 1; k < 4; ++k)
                    formula(s, 30 + k, i + 1,
                            QStringLiteral("=SUMIFS(%1,%2,%3$30,%4,\"%5\")").arg(lh, lc, X, li, classes[k]));
            }
            text(s, 35, 0, QStringLiteral("공정 상세 · Process Detail"));
            const char *heads[] = {"No", "Line", "Model", "Section", "Process / 공정", "Total (s)", "VA (s)",
                                   "BVA (s)", "NVA (s)", "Load / 부하율", "T/Time Rank / 시간순위 (1=최장)"};
            for (int c = 0; c < 11; ++c) text(s, 36, c, QString::fromUtf8(heads[c]));
            // The Total column of all detail rows, $F$38:$F$237 for 200 units. Load and rank
            // compare each unit against this whole range.
            const QString fr = QStringLiteral("$F$38:$F$%1").arg(37 + n);
            for (int i = 1; i <= n; ++i) {
                // r0 is the row index for the cell and r the Excel row for the formula text: unit
                // 1 has r0 = 37 and r = 38.
                const int r0 = 36 + i;
                const QString r = QString::number(r0 + 1);
                number(s, r0, 0, i);
                text(s, r0, 4, state.unit_order[i - 1]);
                formula(s, r0, 5, QStringLiteral("=SUMIF(%1,E%2,%3)").arg(lc, r, lh));
                for (int k = 1; k < 4; ++k)
                    formula(s, r0, 5 + k, QStringLiteral("=SUMIFS(%1,%2,E%3,%4,\"%5\")").arg(lh, lc, r, li, classes[k]));
                // Load is the unit's total as a share of the longest one, with 0 when every total
                // is 0. The rank formula leaves a unit without time blank.
                formula(s, r0, 9, QStringLiteral("=IF(MAX(%1)=0,0,F%2/MAX(%1))").arg(fr, r));
                formula(s, r0, 10, QStringLiteral("=IF(F%1=0,\"\",RANK(F%1,%2,0))").arg(r, fr));
            }
            plain.push_back(std::move(s));
        }
        // Writes columns 1 to 10 and leaves column 0 to the caller, because the two uses number
        // their rows differently: the unit sheets from 0, Summary2 from 1 and on across the units.
        auto row_cells = [&](Sheet &s, int r, const WorkRow &w) {
            s.cells.push_back({Cell::Boolean, r, 1, w.valid ? 1.0 : 0.0, {}});
            text(s, r, 2, w.unit);
            text(s, r, 3, w.process);
            number(s, r, 4, w.cycle);
            text(s, r, 5, w.work_element);
            text(s, r, 6, w.unit_motion);
            number(s, r, 7, w.start);
            number(s, r, 8, w.end);
            number(s, r, 9, w.interval);
            text(s, r, 10, w.type);
        };
        for (const QString &unit : state.unit_order) {
            Sheet s{unit.toStdString(), {}};
            for (int c = 0; c < 10; ++c) text(s, 0, c + 1, labels[c]);
            int r = 1;
            for (const WorkRow &w : state.units.at(unit)) {
                number(s, r, 0, r - 1);
                // The service gets the same normalising function as a callback, so both sides
                // write the same row values.
                row_cells(s, r, qor::normalize_unit_row(w));
                ++r;
            }
            plain.push_back(std::move(s));
        }
        {
            Sheet s{"VideoPath", {}};
            const char *h[] = {"No", "Unit", "VideoPath", "Rotation", "WorkArea", "CycleClassified",
                               "RepresentativeCycle", "Description"};
            for (int c = 0; c < 8; ++c) text(s, 0, c, QString::fromLatin1(h[c]));
            int r = 1;
            for (const QString &unit : state.unit_order) {
                number(s, r, 0, r);
                text(s, r, 1, unit);
                // WorkArea, RepresentativeCycle and Description get no cells here. Rotation is
                // written as a number, but CycleClassified as the text 0.
                text(s, r, 2, state.video_paths.value(unit));
                number(s, r, 3, 0);
                text(s, r, 5, QStringLiteral("0"));
                ++r;
            }
            plain.push_back(std::move(s));
        }
        {
            Sheet s{"Summary1", {}};
            text(s, 0, 0, QStringLiteral("Metric"));
            const QStringList metrics = {"Total", "VA", "BVA", "NVA"};
            for (int m = 0; m < 4; ++m) text(s, m + 1, 0, metrics[m]);
            int c = 1;
            for (const QString &unit : state.unit_order) {
                text(s, 0, c, unit);
                // The totals are taken from normalised rows, as in the unit sheets. Units run
                // across the columns and metrics down the rows.
                WorkRows rows;
                for (const WorkRow &w : state.units.at(unit)) rows.push_back(qor::normalize_unit_row(w));
                for (int m = 0; m < 4; ++m) number(s, m + 1, c, ExcelService::summary_time(rows, metrics[m]));
                ++c;
            }
            plain.push_back(std::move(s));
        }
        {
            Sheet s{"Summary2", {}};
            text(s, 0, 0, QStringLiteral("No"));
            for (int c = 0; c < 10; ++c) text(s, 0, c + 1, labels[c]);
            int r = 1;
            // Repeats the rows of all units in one sheet: 100,000 rows below the heading, within
            // Excel's limit of 1,048,576 rows per sheet.
            for (const QString &unit : state.unit_order)
                for (const WorkRow &w : state.units.at(unit)) {
                    number(s, r, 0, r);
                    row_cells(s, r, qor::normalize_unit_row(w));
                    ++r;
                }
            plain.push_back(std::move(s));
        }
        for (const char *ai : {"AIVideoList", "AIUnitRanges", "AIPartLabels", "AIReports", "AITimestamps", "AIChecked",
                               "AIRangeChecked"}) {
            // These sheets hold just their first heading, since the project has no such data.
            Sheet s{ai, {}};
            text(s, 0, 0, QStringLiteral("No"));
            plain.push_back(std::move(s));
        }
        {
            Sheet s{"LineSettings", {}};
            const char *h[] = {"record_type", "line_name", "model_name", "section_name", "unit_name", "filter_key",
                               "filter_value"};
            for (int c = 0; c < 7; ++c) text(s, 0, c, QString::fromLatin1(h[c]));
            int r = 1;
            // Each setting takes one row, with its key in column 5 and its value in column 6; the
            // name columns between stay empty.
            for (const auto &[key, value] : state.lob_settings) {
                text(s, r, 0, QStringLiteral("lob_setting"));
                text(s, r, 5, key);
                text(s, r, 6, value);
                ++r;
            }
            plain.push_back(std::move(s));
        }
        {
            Sheet s{"LOBLayout", {}};
            const char *keys[] = {"key", "source_unit", "assigned_unit", "order_index", "work_element",
                                  "unit_motion", "start", "interval", "type"};
            for (int c = 0; c < 9; ++c) text(s, 0, c, QString::fromLatin1(keys[c]));
            int r = 1;
            for (const qor::ojson &l : layout) {
                for (int c = 0; c < 9; ++c) {
                    const qor::ojson &v = l[keys[c]];
                    // Whatever is not a string is read as a number, so the integer order_index
                    // becomes a double. Each entry must hold all nine keys, as the constructor
                    // makes sure; a new key of another kind would need its own branch.
                    if (v.is_string()) text(s, r, c, QString::fromStdString(v.get<std::string>()));
                    else number(s, r, c, v.get<double>());
                }
                ++r;
            }
            plain.push_back(std::move(s));
        }
    }
    QString path(const char *name) const { return QDir(dir).filePath(QString::fromLatin1(name)); }
};

// Built on the first call and shared from then on. main calls it before the benchmarks run, so the
// building is not timed.
Fixture &fixture() {
    static Fixture f;
    return f;
}

// Writes the prepared cells in order, with a null format for each. A failure is thrown, so an
// incomplete file cannot count as a fast turn.
void plain_write(const QString &path) {
    lxw_workbook_options options{};
    // Has the ZIP64 extensions used for the archive, which allow for very large worksheet parts.
    options.use_zip64 = LXW_TRUE;
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook *wb = workbook_new_opt(file.constData(), &options);
    if (!wb) throw std::runtime_error("baseline workbook");
    for (const Sheet &s : fixture().plain) {
        lxw_worksheet *ws = workbook_add_worksheet(wb, s.name.c_str());
        for (const Cell &c : s.cells) {
            const auto r = static_cast<lxw_row_t>(c.row);
            const auto col = static_cast<lxw_col_t>(c.col);
            switch (c.kind) {
            case Cell::Number: worksheet_write_number(ws, r, col, c.number, nullptr); break;
            case Cell::Boolean: worksheet_write_boolean(ws, r, col, c.number != 0.0, nullptr); break;
            case Cell::Text: worksheet_write_string(ws, r, col, c.text.c_str(), nullptr); break;
            // Stores the cell's number, here 0, as the result next to the formula.
            case Cell::Formula: worksheet_write_formula_num(ws, r, col, c.text.c_str(), nullptr, c.number); break;
            }
        }
    }
    // libxlsxwriter puts the file together and frees the workbook in this call, so it belongs
    // inside the timed part.
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("baseline workbook close");
}

// The two callbacks supply the row normalising and a fixed worker text, which keeps any lookup
// cost out of the measurement.
void service_write(const QString &path) {
    Fixture &f = fixture();
    ExcelService::write_project_workbook(
        path, f.state, f.labels, [](const WorkRow &r) { return qor::normalize_unit_row(r); },
        [](const QVariant &) { return QStringLiteral("worker"); }, qor::COL_VALID, qor::COL_CYCLE, qor::COL_INTERVAL,
        qor::COL_TYPE, f.layout);
}

// Kept outside the benchmark because main needs them after the run. Entry i of both lists comes
// from the same turn, which the per-turn ratio relies on, so they must be filled together.
std::vector<double> service_times, baseline_times;

// One turn per iteration: the service and the baseline one after the other,
// the order swapped every turn. The reported iteration time is the service's.
void BM_ExportWorkbook(benchmark::State &st) {
    Fixture &f = fixture();
    const QString service_path = f.path("service.xlsx");
    const QString plain_path = f.path("plain.xlsx");
    bool service_first = true;
    for (auto _ : st) {
        double ts = 0.0, tb = 0.0;
        // Over six turns each side goes first three times: the service in turns 0, 2 and 4, the
        // baseline in 1, 3 and 5.
        if (service_first) {
            ts = seconds_of([&] { service_write(service_path); });
            tb = seconds_of([&] { plain_write(plain_path); });
        } else {
            tb = seconds_of([&] { plain_write(plain_path); });
            ts = seconds_of([&] { service_write(service_path); });
        }
        service_first = !service_first;
        service_times.push_back(ts);
        baseline_times.push_back(tb);
        st.SetIterationTime(ts);
    }
    st.counters["baseline_ms"] = median(baseline_times) * 1e3;
    // Each turn writes to the same two paths, so these are the sizes of the last turn's files.
    st.counters["service_MB"] = static_cast<double>(QFile(service_path).size()) / 1e6;
    st.counters["baseline_MB"] = static_cast<double>(QFile(plain_path).size()) / 1e6;
    st.SetItemsProcessed(st.iterations() * kUnits * kRows);
}

} // namespace

// Manual time is what makes the value given to SetIterationTime count. The fixed, even number of
// iterations gives both orders the same share.
BENCHMARK(BM_ExportWorkbook)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    // The service comes first, so 1.5 means it takes one and a half times as long as the baseline.
    // This need not equal the quotient of the two medians printed below, as it is taken turn by
    // turn.
    const double r = qorbench::median_turn_ratio(service_times, baseline_times);
    const double limit = 2.0;
    std::printf("\nmedians of %zu interleaved turns\n", service_times.size());
    std::printf("%-34s %8.1f ms / %-30s %8.1f ms = %.3f (goal <= %.2f): %s\n", "project workbook export",
                median(service_times) * 1e3, "libxlsxwriter, same cells", median(baseline_times) * 1e3, r, limit,
                qorbench::verdict(r <= limit));
    benchmark::Shutdown();
    // The exit code carries the verdict for a calling script: 0 up to and including a ratio of 2,
    // otherwise 1.
    return r <= limit ? 0 : 1;
}
