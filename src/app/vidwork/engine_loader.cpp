// The program's side of the video engine: the engine is a module beside the
// executable, loaded the first time one of these functions is called, so that
// start-up never maps OpenCV's video, image-file and network modules and all
// that they bring. Each function forwards to the module's function of the
// same name.
#include "app/vidwork/engine_api.h"

#include "app/i18n.h"

#include <dlfcn.h>

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <mutex>

namespace qor::vidwork {

namespace {

// Name shared by both lookups in open_module, and the text shown when the table is missing or has
// another version.
constexpr const char *kModuleName = "libqor_engine.so";

// Puts the cause after the translated sentence, so the text in an EngineError names what went
// wrong.
QString load_failed_text(const QString &reason) {
    return i18n::tr_ui(QStringLiteral("msg_video_engine_could_not_be")) +
           reason;
}

// Returns a dlopen handle, or null with reason filled in. A file beside the executable that does
// not load is no end: the plain name is still tried, and reason is written only after that second
// attempt fails.
void *open_module(QString &reason) {
    // Beside the executable first; then where the program's run path and the
    // library path say (the test and helper programs of a build tree).
    const QString beside = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    // canonicalPath follows the link to the real executable and gives its folder; it is empty when
    // the link cannot be resolved.
    if (!beside.isEmpty()) {
        const QByteArray path = QFile::encodeName(beside + QLatin1Char('/') + QLatin1String(kModuleName));
        if (QFileInfo::exists(QString::fromLocal8Bit(path)))
            if (void *h = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
    // RTLD_NOW binds every function at load time, so an unresolved one shows up here as a null
    // handle and not in the middle of a later call.
    if (void *h = dlopen(kModuleName, RTLD_NOW | RTLD_LOCAL)) return h;
    // dlerror describes the latest failure and is cleared by reading it, so it is fetched once,
    // right after the failed dlopen.
    reason = QString::fromLocal8Bit(dlerror());
    return nullptr;
}

// Turns the module into a usable table, or throws EngineError: with the loader's reason when
// nothing opened, with the module's name when the table does not fit.
const EngineApi *load_table() {
    QString reason;
    void *module = open_module(reason);
    if (!module) throw EngineError(load_failed_text(reason));
    using Entry = const EngineApi *(*)();
    // The entry symbol is a function taking nothing and returning the table; dlsym gives an
    // untyped address, hence the cast.
    const auto entry = reinterpret_cast<Entry>(dlsym(module, ENGINE_API_SYMBOL));
    const EngineApi *table = entry ? entry() : nullptr;
    // The version is compared before any other entry is used, because a table of another layout
    // would send calls to wrong addresses.
    if (!table || table->version != ENGINE_API_VERSION)
        throw EngineError(load_failed_text(QString::fromLatin1(kModuleName)));
    // The module stays loaded for the rest of the run.
    return table;
}

// The lock is held while loading, so threads that arrive together load the module once. It is
// released on return, before the engine function runs, so long calls do not block each other here.
// When load_table throws, table stays null and the next call tries again.
const EngineApi &api() {
    static std::mutex mutex;
    static const EngineApi *table = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (!table) table = load_table();
    return *table;
}

} // namespace

// An EngineError becomes an empty result here, so callers cannot tell a missing engine from a file
// without information.
std::optional<StreamInfo> read_stream_info(const QString &path) {
    // A path that stream_path maps to nothing is answered without loading the module.
    if (stream_path(path).isEmpty()) return std::nullopt;
    try {
        return api().read_stream_info(path);
    } catch (const EngineError &) {
        return std::nullopt;
    }
}

// Like the other plain forwarders, this lets the EngineError of a failed load reach the caller.
VideoMeta probe(const QString &video_path) { return api().probe(video_path); }

PictureCheck check_pictures(const QString &path, const std::atomic<bool> &cancel) {
    try {
        return api().check_pictures(path, cancel);
    } catch (const EngineError &) {
        // Without the engine nothing can be said against the file.
        return {};
    }
}

DetectionResult detect_cycles(const QString &path, const std::optional<MotionRoi> &roi, double smooth_sec,
                              const MotionProgress &progress, int rotation, const MotionCancelCheck &cancel) {
    return api().detect_cycles(path, roi, smooth_sec, progress, rotation, cancel);
}

// Taken when the smoothing time is optional; a plain double picks the overload above. The table
// keeps this variant under a name of its own, detect_cycles_auto.
DetectionResult detect_cycles(const QString &path, const std::optional<MotionRoi> &roi,
                              const std::optional<double> &smooth_sec, const MotionProgress &progress, int rotation,
                              const MotionCancelCheck &cancel) {
    return api().detect_cycles_auto(path, roi, smooth_sec, progress, rotation, cancel);
}

std::vector<double> moving_average(const std::vector<double> &signal, int window) {
    return api().moving_average(signal, window);
}

MotionEnergy extract_motion_energy(const QString &path, const std::optional<MotionRoi> &region, int rotation,
                                   const ClassifyProgress &progress, const MotionCancelCheck &cancel) {
    return api().extract_motion_energy(path, region, rotation, progress, cancel);
}

ClassificationScans classification_scans(const QString &path, const std::optional<MotionRoi> &region, int rotation,
                                         double smooth_sec, const ClassifyProgress &progress,
                                         const MotionCancelCheck &cancel) {
    return api().classification_scans(path, region, rotation, smooth_sec, progress, cancel);
}

std::vector<SegmentCard> select_cycle_segments(const QString &video_path, const Cycle &cycle, double split_level,
                                               double min_seg_sec, int max_width, const MotionProgress &progress,
                                               const MotionCancelCheck &cancel) {
    return api().select_cycle_segments(video_path, cycle, split_level, min_seg_sec, max_width, progress, cancel);
}

// cards is passed on as a modifiable reference, so what the engine changes in it is seen by the
// caller.
std::vector<QString> build_segment_cards(std::vector<SegmentCard> &cards, const QString &out_dir, int cell_width) {
    return api().build_segment_cards(cards, out_dir, cell_width);
}

std::vector<QString> build_part_reference_sheets(const ojson &part_refs, const QString &out_dir, int columns,
                                                 int cell_width, int cell_height) {
    return api().build_part_reference_sheets(part_refs, out_dir, columns, cell_width, cell_height);
}

QString part_reference_name(const ojson &ref) { return api().part_reference_name(ref); }

// Even these small path and text helpers go through api(), so the first one called loads the
// module and may throw.
QString get_model_path() { return api().get_model_path(); }

QString build_output_path(const QString &src_path) { return api().build_output_path(src_path); }

QString find_ffmpeg() { return api().find_ffmpeg(); }

QString normalize_mosaic_mode(const QString &mode) { return api().normalize_mosaic_mode(mode); }

bool mosaic_video(const QString &src_path, const QString &dst_path, const QString &model_path, const QString &mode,
                  const ProgressCallback &progress_cb, const CancelCallback &cancel_cb) {
    return api().mosaic_video(src_path, dst_path, model_path, mode, progress_cb, cancel_cb);
}

} // namespace qor::vidwork
