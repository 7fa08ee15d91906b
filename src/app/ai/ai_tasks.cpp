/*
 * Gathers the stored data of units and ranges into AIAnalysisTask values and writes a task as
 * JSON. collect_unit_tasks starts from target names and collect_range_tasks from checked rows;
 * both hand each entry to build_task, which refuses entries without a name or an existing video.
 * build_task then adds the picture area, description, worker names, reference images, cycles and
 * rotation, looking first under the requested name and for most of them next under the source
 * unit. The stores in TaskSources are read through pointers and not changed; store and ranges must
 * be set, while part_labels may be null.
 */
#include "app/ai/ai_tasks.h"

#include "app/ai/ai_workflow.h"
#include "app/pyvalues.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <map>

namespace qor::ai {

namespace {

using json::ojson;

ojson text(const QString &s) { return s.toStdString(); }

QString str_of(const QVariantMap &m, const char *key) { return m.value(QString::fromLatin1(key)).toString(); }

// Used when the caller supplies no file_exists of its own; a directory does not count as a video.
bool exists_default(const QString &path) { return QFileInfo(path).isFile(); }

// The ranges stored under a unit (an empty list when none).
QVariantList ranges_of(const QVariantMap &store, const QString &unit) { return store.value(unit).toList(); }

// Keeps the names in the order they were first seen and leaves out the unit's own name, passed as
// `skip`.
void add_once(QStringList &names, const QString &name, const QString &skip) {
    if (name.isEmpty() || name == skip || names.contains(name)) return;
    names.append(name);
}

QStringList collect_worker_names(const TaskSources &src, const QString &requested, const QString &source_unit,
                                 const QString &video) {
    QStringList names;
    const QVariantMap &ranges = *src.ranges;
    QVariantList own = ranges_of(ranges, requested);
    // The source unit's ranges stand in when the requested name has none; the two lists are not
    // merged.
    if (own.isEmpty()) own = ranges_of(ranges, source_unit);
    for (const QVariant &v : own) {
        const QVariantMap r = v.toMap();
        const QString type = str_of(r, "target_type").toLower();
        if (type == QLatin1String("worker") || type == QLatin1String("equipment"))
            add_once(names, str_of(r, "name").trimmed(), requested);
    }
    if (src.part_labels) {
        for (const QVariant &v : *src.part_labels) {
            const QVariantMap label = v.toMap();
            const QString unit = str_of(label, "unit_name").trimmed();
            // One match is enough, so a label of another unit counts when it lies on the same
            // video. The video path is not empty here, because build_task has checked it, so
            // labels without a path do not match by accident.
            const bool ours = unit == requested || unit == source_unit ||
                              str_of(label, "video_path").trimmed() == video;
            if (!ours) continue;
            // A present marker_type wins even when it is empty; type is read just for labels
            // without that key.
            QString type = label.contains(QStringLiteral("marker_type")) ? str_of(label, "marker_type")
                                                                          : str_of(label, "type");
            type = type.toLower();
            if (type != QLatin1String("worker") && type != QLatin1String("equipment")) continue;
            add_once(names, part_name_of(label), requested);
        }
    }
    return names;
}

// Returns no task when the name or the video is missing. An empty unit_name means that the entry's
// own name is the requested one.
std::optional<AIAnalysisTask> build_task(const TaskSources &src, const QString &unit_name, const QString &source_unit,
                                         const QVariantMap &entry) {
    const UnitStore &store = *src.store;
    const QString requested = (unit_name.isEmpty() ? str_of(entry, "name") : unit_name).trimmed();
    const QString video = str_of(entry, "video_path").trimmed();
    const auto exists = src.file_exists ? src.file_exists : exists_default;
    if (requested.isEmpty() || video.isEmpty() || !exists(video)) return std::nullopt;

    AIAnalysisTask t;
    t.source_unit = source_unit;
    t.requested_name = requested;
    t.video_path = video;

    const std::array<double, 4> *area = store.unit_work_areas.find(requested);
    if (!area) area = store.unit_work_areas.find(source_unit);
    if (area) {
        // A work area is taken as stored: the user drew it on the picture.
        const auto &a = *area;
        // The stored area is x, y, width and height, while the ROI holds two corners: {0.1, 0.2,
        // 0.5, 0.4} becomes (0.1, 0.2) to (0.6, 0.6). The size and full-picture tests of
        // rect_to_motion_roi do not apply on this path.
        t.motion_roi = vidwork::MotionRoi{a[0], a[1], a[0] + a[2], a[1] + a[3]};
    } else {
        t.motion_roi = rect_to_motion_roi(entry.value(QStringLiteral("rect")));
    }

    // A description stored under the requested name wins even when it is blank; the source unit
    // and the entry are asked when there is no stored value.
    if (const QString *d = store.process_descriptions.find(requested))
        t.description = d->trimmed();
    else if (const QString *ds = store.process_descriptions.find(source_unit))
        t.description = ds->trimmed();
    else
        t.description = str_of(entry, "description").trimmed();

    t.worker_names = collect_worker_names(src, requested, source_unit, video);
    if (src.part_labels) t.part_reference_images = collect_part_label_references(entry, *src.part_labels);
    auto [cycles, target] = extract_existing_cycles_for_task(store, requested, source_unit);
    t.cycles = std::move(cycles);
    t.target_cycle = target;
    if (const int *r = store.Video_rotations.find(requested))
        t.rotation = *r;
    else if (const int *rs = store.Video_rotations.find(source_unit))
        t.rotation = *rs;
    t.split_level = src.split_level;
    return t;
}

} // namespace

// Optional values that are not set are written as null, so the object has the same keys for every
// task.
ojson AIAnalysisTask::to_json() const {
    ojson o = ojson::object();
    o["source_unit"] = text(source_unit);
    o["requested_name"] = text(requested_name);
    o["video_path"] = text(video_path);
    o["description"] = text(description);
    if (motion_roi)
        o["motion_roi"] = ojson::array({motion_roi->x1, motion_roi->y1, motion_roi->x2, motion_roi->y2});
    else
        o["motion_roi"] = nullptr;
    ojson refs = ojson::array();
    for (const PartReferenceImage &r : part_reference_images)
        refs.push_back(ojson{{"part_name", text(r.part_name)}, {"image_png_b64", text(r.image_png_b64)}, {"time", r.time}});
    o["part_reference_images"] = refs;
    o["rotation"] = rotation;
    ojson workers = ojson::array();
    for (const QString &w : worker_names) workers.push_back(text(w));
    o["worker_names"] = workers;
    o["target_cycle"] = target_cycle ? ojson(*target_cycle) : ojson(nullptr);
    // Null means that no cycles are known for the task, which is kept distinct from an empty list.
    if (cycles) {
        ojson list = ojson::array();
        for (const vidwork::Cycle &c : *cycles)
            list.push_back(ojson{{"index", c.index},
                                 {"start", c.start},
                                 {"end", c.end},
                                 {"label", text(c.label)},
                                 {"valid", c.valid},
                                 {"exclude_reason", text(c.exclude_reason)}});
        o["cycles"] = list;
    } else {
        o["cycles"] = nullptr;
    }
    o["split_level"] = split_level;
    return o;
}

std::vector<AIAnalysisTask> collect_unit_tasks(const TaskSources &src, const QStringList &target_names) {
    std::vector<AIAnalysisTask> tasks;
    QStringList targets;
    // Targets are trimmed because they are compared with trimmed range names below.
    for (const QString &n : target_names)
        if (!n.trimmed().isEmpty()) targets.append(n.trimmed());
    QSet<QString> matched;
    // Goes through the ranges of every unit and matches by the range's own name, not by the unit
    // it is stored under. Several ranges with the same name give one task each.
    for (auto it = src.ranges->cbegin(); it != src.ranges->cend(); ++it) {
        for (const QVariant &v : it.value().toList()) {
            const QVariantMap entry = v.toMap();
            const QString name = str_of(entry, "name").trimmed();
            if (name.isEmpty() || !targets.contains(name)) continue;
            if (auto t = build_task(src, QString(), name, entry)) {
                tasks.push_back(std::move(*t));
                // Marked after a task was really built: if a range's video is gone, its name stays
                // unmatched and the loop below still tries the whole unit.
                matched.insert(name);
            }
        }
    }
    for (const QString &unit : targets) {
        if (matched.contains(unit)) continue;
        const QString *video = src.store->Video_paths.find(unit);
        QVariantMap whole;
        whole.insert(QStringLiteral("name"), unit);
        // A unit without a stored video gets an empty path, which makes build_task return nothing.
        whole.insert(QStringLiteral("video_path"), video ? video->trimmed() : QString());
        whole.insert(QStringLiteral("description"), QString());
        // The full picture, which rect_to_motion_roi turns into no ROI at all. A work area stored
        // for the unit still takes precedence in build_task.
        whole.insert(QStringLiteral("rect"), QVariantList{0.0, 0.0, 1.0, 1.0});
        whole.insert(QStringLiteral("image_png_b64"), QString());
        if (auto t = build_task(src, unit, unit, whole)) tasks.push_back(std::move(*t));
    }
    return tasks;
}

std::vector<AIAnalysisTask> collect_range_tasks(const TaskSources &src, const QString &active_source_unit,
                                                const QSet<int> &checked_rows) {
    std::vector<AIAnalysisTask> tasks;
    const QVariantList list = ranges_of(*src.ranges, active_source_unit);
    for (int i = 0; i < list.size(); ++i) {
        // Checked rows are positions in the stored list, so they must be taken from the list in
        // its present order. Entries without a name are skipped but keep their position.
        if (!checked_rows.contains(i)) continue;
        const QVariantMap entry = list.at(i).toMap();
        if (str_of(entry, "name").trimmed().isEmpty()) continue;
        if (auto t = build_task(src, QString(), active_source_unit, entry)) tasks.push_back(std::move(*t));
    }
    return tasks;
}

// Rectangles are x, y, width and height. Unreadable or empty ones overlap nothing, and shared
// edges do not count: {0, 0, 0.5, 1} and {0.5, 0, 0.5, 1} give false because 0 + 0.5 <= 0.5.
bool rects_overlap(const QVariant &left_rect, const QVariant &right_rect) {
    const auto a = rect_of(left_rect), b = rect_of(right_rect);
    if (!a || !b) return false;
    const auto &l = *a, &r = *b;
    if (l[2] <= 0 || l[3] <= 0 || r[2] <= 0 || r[3] <= 0) return false;
    if (l[0] + l[2] <= r[0] || r[0] + r[2] <= l[0]) return false;
    if (l[1] + l[3] <= r[1] || r[1] + r[3] <= l[1]) return false;
    return true;
}

// Labels on the range's video that overlap its rectangle come first, then the others as context,
// each group in stored order. With max_refs 3, two overlapping and four other labels give both
// overlapping ones and the first of the others.
std::vector<PartReferenceImage> collect_part_label_references(const QVariantMap &range_entry,
                                                              const QVariantList &part_labels, int max_refs) {
    std::vector<PartReferenceImage> overlap, context;
    const QString video = str_of(range_entry, "video_path").trimmed();
    const QVariant rect = range_entry.value(QStringLiteral("rect"));
    for (const QVariant &v : part_labels) {
        const QVariantMap label = v.toMap();
        if (str_of(label, "video_path").trimmed() != video) continue;
        // Work subjects are left out here; collect_worker_names gathers worker and equipment
        // labels by name instead.
        if (is_work_subject(marker_type_of(label))) continue;
        const QString name = part_name_of(label);
        const QString png = str_of(label, "image_png_b64").trimmed();
        if (name.isEmpty() || png.isEmpty()) continue;
        PartReferenceImage ref;
        ref.part_name = name;
        ref.image_png_b64 = png;
        bool ok = false;
        const double ms = label.value(QStringLiteral("position_ms")).toDouble(&ok);
        // Milliseconds become seconds, 1500 giving 1.5; a position that is missing or not a finite
        // number gives 0.
        ref.time = ok && std::isfinite(ms) ? ms / 1000.0 : 0.0;
        (rects_overlap(label.value(QStringLiteral("rect")), rect) ? overlap : context).push_back(ref);
    }
    std::vector<PartReferenceImage> out;
    for (auto *group : {&overlap, &context})
        for (const PartReferenceImage &r : *group) {
            if (static_cast<int>(out.size()) >= max_refs) return out;
            out.push_back(r);
        }
    return out;
}

// Turns x, y, width and height into corners within 0 to 1. No result means that the task has no
// ROI: the value was unusable, too small or practically the whole picture.
std::optional<vidwork::MotionRoi> rect_to_motion_roi(const QVariant &rect) {
    const QVariantList list = rect.toList();
    if (list.size() < 4) return std::nullopt;
    std::array<double, 4> v{};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[static_cast<size_t>(i)] = list.at(i).toDouble(&ok);
        const auto type = list.at(i).typeId();
        const bool number = type == QMetaType::Double || type == QMetaType::Int || type == QMetaType::LongLong ||
                            type == QMetaType::Float || type == QMetaType::UInt || type == QMetaType::ULongLong;
        if (!ok || !number || !std::isfinite(v[static_cast<size_t>(i)])) return std::nullopt;
    }
    auto clamp01 = [](double x) { return std::clamp(x, 0.0, 1.0); };
    // The far corner is clamped after the addition: x 0.8 with width 0.5 gives 1.3, cut to 1.0,
    // and the ROI is 0.2 wide. A negative x moves the near edge to 0 without shifting the far one.
    const double x1 = clamp01(v[0]), y1 = clamp01(v[1]), x2 = clamp01(v[0] + v[2]), y2 = clamp01(v[1] + v[3]);
    if (x2 - x1 <= 0.001 || y2 - y1 <= 0.001) return std::nullopt;
    // Within one hundredth of every edge the rectangle counts as the full picture.
    if (x1 <= 0.01 && y1 <= 0.01 && x2 >= 0.99 && y2 >= 0.99) return std::nullopt;
    return vidwork::MotionRoi{x1, y1, x2, y2};
}

// Rebuilds cycles from the work rows of the task and picks the target among them. Rows are looked
// up under task_name alone, whereas the stored pick may also come from the source unit. Without
// usable rows the cycles are unset and the stored pick is returned unchecked, if there is one.
std::pair<std::optional<std::vector<vidwork::Cycle>>, std::optional<int>>
extract_existing_cycles_for_task(const UnitStore &store, const QString &task_name, const QString &source_unit) {
    std::optional<int> fallback;
    if (const int *c = store.ai_representative_cycles.find(task_name))
        fallback = *c;
    else if (const int *cs = store.ai_representative_cycles.find(source_unit))
        fallback = *cs;
    const WorkRows *rows = store.units.find(task_name);
    if (!rows || rows->empty()) return {std::nullopt, fallback};

    struct Acc {
        double start = 0, end = 0, intervals = 0;
        bool any_valid = false;
        int rows = 0;
        QString first_motion;
    };
    // Ordered by cycle number, so the cycles come out ascending and begin() is the lowest one.
    std::map<int, Acc> per_cycle;
    for (const WorkRow &r : *rows) {
        // Rows without a finite start and interval or with a cycle of 0 or below belong to no
        // cycle.
        if (!std::isfinite(r.start) || !std::isfinite(r.interval) || r.cycle <= 0) continue;
        double end = std::isfinite(r.end) ? r.end : r.start + r.interval;
        // An end that is not after the start is replaced by start plus interval: start 4, interval
        // 2 and end 0 give 6.
        if (!(end > r.start)) end = r.start + r.interval;
        auto [it, fresh] = per_cycle.try_emplace(r.cycle);
        Acc &a = it->second;
        if (fresh) {
            a.start = r.start;
            a.end = end;
            a.first_motion = r.unit_motion.trimmed();
        } else {
            // Rows need not be in time order: the cycle spans from the earliest start to the
            // latest end, gaps included. first_motion stays that of the first row met.
            a.start = std::min(a.start, r.start);
            a.end = std::max(a.end, end);
        }
        a.intervals += r.interval;
        a.any_valid = a.any_valid || r.valid;
        ++a.rows;
    }
    if (per_cycle.empty()) return {std::nullopt, fallback};

    std::optional<int> target;
    for (const QString &name : {task_name, source_unit}) {
        // A stored pick counts if it has usable rows: with cycles 1 to 3, a pick of 5 is passed
        // over. The source unit's pick is tried next, then the representative-cycle answer, then
        // the lowest cycle.
        if (const int *c = store.ai_representative_cycles.find(name); c && per_cycle.count(*c)) {
            target = *c;
            break;
        }
    }
    if (!target) {
        const auto info = vidwork::get_unit_representative_cycle_info(store, task_name);
        if (info.cycle && per_cycle.count(*info.cycle)) target = info.cycle;
    }
    if (!target) target = per_cycle.begin()->first;

    std::vector<vidwork::Cycle> cycles;
    for (const auto &[index, a] : per_cycle) {
        const double duration = a.intervals > 0 ? a.intervals : std::max(0.0, a.end - a.start);
        vidwork::Cycle c;
        c.index = index;
        c.start = py::round_n(a.start, 2);
        // When the end does not lie after the start, the duration, which is not below zero, is
        // added to the start, so the end does not come before it.
        c.end = py::round_n(a.end > a.start ? a.end : a.start + duration, 2);
        cycles.push_back(c);
    }
    // Needs the complete list with its times, and must run before the loop below, which has the
    // last word on the target and on excluded cycles.
    vidwork::classify_cycles(cycles);
    for (vidwork::Cycle &c : cycles) {
        const Acc &a = per_cycle.at(c.index);
        if (c.index == *target) {
            // The target is kept valid with no exclude reason, whatever the classification set, so
            // that the returned cycle and the list agree.
            c.valid = true;
            c.exclude_reason.clear();
        } else if (a.rows == 1 && !a.any_valid && !a.first_motion.isEmpty() &&
                   a.first_motion != QStringLiteral("사이클타임 산정대상") && a.first_motion != QLatin1String("Movement") &&
                   a.first_motion != QLatin1String("-")) {
            // A lone invalid row whose motion says why the cycle does not count.
            c.valid = false;
            c.exclude_reason = a.first_motion;
        }
    }
    return {cycles, target};
}

} // namespace qor::ai
