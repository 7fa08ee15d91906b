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
        std::lock_guard<std::mutex> lock(g_size_cache_mutex);
        auto it = size_cache().constFind(key);
        if (it != size_cache().constEnd()) return *it;
    }
    if (!QFileInfo(key).isFile()) return std::nullopt;
    const auto info = vidwork::read_stream_info(key);
    if (!info) return std::nullopt;
    const double w = info->width;
    const double h = info->height;
    if (!(w > 0.0) || !(h > 0.0) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    const QSizeF size(w, h);
    std::lock_guard<std::mutex> lock(g_size_cache_mutex);
    size_cache().insert(key, size);
    return size;
}

} // namespace qor
