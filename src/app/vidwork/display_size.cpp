/*
 * Works out the size a video is shown at and keeps it in one process-wide map under the trimmed
 * path. display_video_size asks the map first and opens the file only on a miss,
 * remember_display_video_size fills the same map from a stream already read, and
 * known_display_video_size only looks. Both writers take their size from display_size_of, so the
 * map holds only finite sizes above 0.
 */
#include "app/vidwork/display_size.h"

#include "app/vidwork/stream_info.h"

#include <QFileInfo>
#include <QHash>

#include <cmath>
#include <mutex>

namespace qor {

namespace {

std::mutex g_size_cache_mutex;
QHash<QString, QSizeF> &size_cache() {
    static QHash<QString, QSizeF> cache;
    return cache;
}

} // namespace

std::optional<QSizeF> display_video_size(const QString &path) {
    const QString key = path.trimmed();
    if (key.isEmpty()) return std::nullopt;
    {
        // The lock ends with this block, so the file is read without it and a slow file does not
        // hold up known_display_video_size. Two threads may therefore read the same path at once;
        // the later insert just overwrites the earlier.
        std::lock_guard<std::mutex> lock(g_size_cache_mutex);
        auto it = size_cache().constFind(key);
        if (it != size_cache().constEnd()) return *it;
    }
    if (!QFileInfo(key).isFile()) return std::nullopt;
    const auto info = vidwork::read_stream_info(key);
    // Failures are not cached, so the next call tries the file again.
    if (!info) return std::nullopt;
    const auto size = display_size_of(*info);
    if (!size) return std::nullopt;
    std::lock_guard<std::mutex> lock(g_size_cache_mutex);
    size_cache().insert(key, *size);
    return size;
}

std::optional<QSizeF> known_display_video_size(const QString &path) {
    const QString key = path.trimmed();
    if (key.isEmpty()) return std::nullopt;
    std::lock_guard<std::mutex> lock(g_size_cache_mutex);
    auto it = size_cache().constFind(key);
    if (it == size_cache().constEnd()) return std::nullopt;
    return *it;
}

std::optional<QSizeF> display_size_of(const vidwork::StreamInfo &info) {
    // Players show the picture turned as the file asks (phones store
    // portrait videos as landscape pictures with a quarter turn), so the
    // surface takes the turned size and the picture keeps its proportions.
    const bool quarter_turn = info.rotation == 90 || info.rotation == 270;
    const double w = quarter_turn ? info.height : info.width;
    const double h = quarter_turn ? info.width : info.height;
    if (!(w > 0.0) || !(h > 0.0) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    return QSizeF(w, h);
}

void remember_display_video_size(const QString &path, const vidwork::StreamInfo &info) {
    const QString key = path.trimmed();
    const auto size = display_size_of(info);
    if (key.isEmpty() || !size) return;
    std::lock_guard<std::mutex> lock(g_size_cache_mutex);
    size_cache().insert(key, *size);
}

} // namespace qor
