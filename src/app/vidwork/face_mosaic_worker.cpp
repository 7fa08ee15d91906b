/*
 * Makes the copies one video after another on the thread that calls run(); the first exception
 * ends the batch, while a cancel ends it through finished() with the copies made so far.
 */
#include "app/vidwork/face_mosaic.h"

#include <QDebug>
#include <QFileInfo>

namespace qor::vidwork {

FaceMosaicWorker::FaceMosaicWorker(const QStringList &paths, const QString &model, const QString &run_mode,
                                   QObject *parent)
    : QObject(parent), video_paths(paths), model_path(model), mode(normalize_mosaic_mode(run_mode)) {}

// Nothing clears the flag, so a worker cancelled before run() makes no copies.
void FaceMosaicWorker::cancel() { cancel_requested_ = true; }

void FaceMosaicWorker::run() {
    used_fallback = find_ffmpeg().isEmpty();
    QStringList created;
    const int total = static_cast<int>(video_paths.size());
    QString current;
    QString failure;
    try {
        for (int i = 0; i < total; ++i) {
            if (is_cancelled()) break;
            current = video_paths[i];
            const int index = i + 1;
            emit progress(index, total, 0);
            // Chosen once the earlier copies are on disk: clip.mp4 listed twice gives
            // clip_mosaic.mp4, then clip_mosaic_2.mp4.
            const QString dst = build_output_path(current);
            const bool written = mosaic_video(
                current, dst, model_path, mode, [this, index, total](int percent) { emit progress(index, total, percent); },
                [this]() { return is_cancelled(); });
            // A video without frames is skipped silently; after a cancel, the check at the loop's
            // top ends the run.
            if (written) created.append(dst);
        }
    } catch (const std::exception &e) {
        failure = QString::fromStdString(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    // Null means no exception; one with an empty message still counts as a failure.
    if (!failure.isNull()) {
        qWarning().noquote() << "face mosaic failed on" << current << ":" << failure;
        emit error(QFileInfo(current).fileName() + QStringLiteral(": ") + failure);
        // The copies made before the failure exist on disk: list them, so that
        // a second run does not silently make them again.
        if (!created.isEmpty()) emit finished(created);
        return;
    }
    emit finished(created);
}

} // namespace qor::vidwork
