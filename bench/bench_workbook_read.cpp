// Workbook reading speed: the project workbook reader on a workbook of 200
// units x 500 rows written by the program's own writer, next to a bare read of
// the same file: every worksheet unpacked with the zip library and its XML
// walked token by token without looking at the cells. Both run in alternate
// turns, swapping which goes first, so that a change of machine load hits
// both; the ratio is the median of the per-turn ratios (goal: at most 2).
//
// QOR_BENCH_DIR names the folder for the file (default: a temporary folder).
#include "app/i18n.h"
#include "app/models/work_row.h"
#include "app/services/excel_service.h"
#include "app/services/workbook_reader.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "app/services/zip_archive.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace qor;

namespace {

using qorbench::median;
using qorbench::seconds_of;

constexpr int kUnits = 200;
constexpr int kRows = 500;

struct Fixture {
    qorbench::BenchDir folder;
    QString path;
    Fixture() {
        path = folder.path + QStringLiteral("/bench_read.xlsx");
        ProjectState s;
        for (int u = 0; u < kUnits; ++u) {
            const QString name = QStringLiteral("Unit%1").arg(u, 3, 10, QLatin1Char('0'));
            WorkRows rows;
            rows.reserve(kRows);
            for (int i = 0; i < kRows; ++i) {
                WorkRow r;
                r.unit = name;
                r.cycle = i / 10 + 1;
                r.work_element = QStringLiteral("Element %1").arg(i % 37);
                r.unit_motion = QStringLiteral("Motion %1").arg(i % 11);
                r.start = i * 1.25;
                r.end = r.start + 1.25;
                r.interval = 1.25;
                r.type = i % 3 == 0 ? QStringLiteral("NVA") : QStringLiteral("VA");
                rows.push_back(r);
            }
            s.units.insert(name, std::move(rows));
            s.unit_order.append(name);
            s.video_paths.insert(name, QStringLiteral("/videos/%1.mp4").arg(name));
            s.video_rotations.insert(name, 0);
        }
        ExcelService::write_project_workbook(
            path, s, i18n::tr_list_in(i18n::kEnglish, QStringLiteral("header")),
            [](const WorkRow &r) { return normalize_unit_row(r); },
            [](const QVariant &v) { return v.toString(); }, COL_VALID, COL_CYCLE, COL_INTERVAL, COL_TYPE, {});
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

// The baseline: every worksheet part unpacked and its XML tokenised.
qint64 bare_scan(const QString &path) {
    qor::ZipReader zip(path);
    std::vector<qor::ZipEntry> entries;
    if (!zip.list(entries)) return -1;
    qint64 tokens = 0;
    for (const qor::ZipEntry &e : entries) {
        const QString name = QString::fromUtf8(e.raw_name);
        if (!name.startsWith(QLatin1String("xl/worksheets/sheet")) && name != QLatin1String("xl/sharedStrings.xml"))
            continue;
        const std::unique_ptr<QIODevice> f = zip.open(e);
        if (!f) return -1;
        const QByteArray data = f->readAll();
        QXmlStreamReader x(data);
        while (!x.atEnd()) {
            x.readNext();
            ++tokens;
        }
    }
    return tokens;
}

std::vector<double> reader_times, baseline_times;

void BM_ReadWorkbook(benchmark::State &st) {
    const QString path = fixture().path;
    bool reader_first = true;
    const auto reader = [&] {
        const ExcelWorkbookData d = ExcelService::read_workbook(
            path, ROW_FIELD_COUNT, [](const QVariantList &r) { return normalize_unit_row(r); },
            [](const QVariant &v) { return v.toString(); });
        if (d.project_state.units.size() != kUnits) st.SkipWithError("wrong unit count");
        benchmark::DoNotOptimize(d);
    };
    const auto baseline = [&] {
        const qint64 n = bare_scan(path);
        if (n <= 0) st.SkipWithError("bare scan failed");
        benchmark::DoNotOptimize(n);
    };
    for (auto _ : st) {
        double tr = 0.0, tb = 0.0;
        if (reader_first) {
            tr = seconds_of(reader);
            tb = seconds_of(baseline);
        } else {
            tb = seconds_of(baseline);
            tr = seconds_of(reader);
        }
        reader_first = !reader_first;
        reader_times.push_back(tr);
        baseline_times.push_back(tb);
        st.SetIterationTime(tr);
    }
    st.counters["baseline_ms"] = median(baseline_times) * 1e3;
    st.SetItemsProcessed(st.iterations() * kUnits * kRows);
}

} // namespace

BENCHMARK(BM_ReadWorkbook)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    const double r = qorbench::median_turn_ratio(reader_times, baseline_times);
    const double limit = 2.0;
    std::printf("\nmedians of interleaved turns\n%-34s %8.1f ms / %-30s %8.1f ms = %.3f (goal <= %.2f) %s\n",
                "workbook read (200 x 500)", median(reader_times) * 1e3, "zip + bare XML scan",
                median(baseline_times) * 1e3, r, limit, qorbench::verdict(r <= limit));
    benchmark::Shutdown();
    return r <= limit ? 0 : 1;
}
