#pragma once
// The entry points of the video engine that the rest of the program calls.
// The engine (the code that needs OpenCV's video, image-file and network
// modules) is a module that the program loads on first use; the loader's
// functions of the same names forward through this table. Programs that link
// the engine directly (tests, benchmarks) call the functions themselves.
#include "app/vidwork/classification.h"
#include "app/vidwork/face_mosaic.h"
#include "app/vidwork/frame_sampler.h"
#include "app/vidwork/image_cards.h"
#include "app/vidwork/motion.h"
#include "app/vidwork/picture_check.h"
#include "app/vidwork/stream_info.h"

namespace qor::vidwork {

// Raised when the table's layout changes; a module of another layout is refused.
inline constexpr int ENGINE_API_VERSION = 4;
inline constexpr const char *ENGINE_API_SYMBOL = "qor_engine_api";

struct EngineApi {
    int version = ENGINE_API_VERSION;
    std::optional<StreamInfo> (*read_stream_info)(const QString &) = nullptr;
    VideoMeta (*probe)(const QString &) = nullptr;
    DetectionResult (*detect_cycles)(const QString &, const std::optional<MotionRoi> &, double, const MotionProgress &,
                                     int, const MotionCancelCheck &) = nullptr;
    DetectionResult (*detect_cycles_auto)(const QString &, const std::optional<MotionRoi> &,
                                          const std::optional<double> &, const MotionProgress &, int,
                                          const MotionCancelCheck &) = nullptr;
    std::vector<double> (*moving_average)(const std::vector<double> &, int) = nullptr;
    MotionEnergy (*extract_motion_energy)(const QString &, const std::optional<MotionRoi> &, int,
                                          const ClassifyProgress &, const MotionCancelCheck &) = nullptr;
    ClassificationScans (*classification_scans)(const QString &, const std::optional<MotionRoi> &, int, double,
                                                const ClassifyProgress &, const MotionCancelCheck &) = nullptr;
    std::vector<SegmentCard> (*select_cycle_segments)(const QString &, const Cycle &, double, double, int,
                                                      const MotionProgress &, const MotionCancelCheck &) = nullptr;
    std::vector<QString> (*build_segment_cards)(std::vector<SegmentCard> &, const QString &, int) = nullptr;
    std::vector<QString> (*build_part_reference_sheets)(const ojson &, const QString &, int, int, int) = nullptr;
    QString (*part_reference_name)(const ojson &) = nullptr;
    QString (*get_model_path)() = nullptr;
    QString (*build_output_path)(const QString &) = nullptr;
    QString (*find_ffmpeg)() = nullptr;
    QString (*normalize_mosaic_mode)(const QString &) = nullptr;
    bool (*mosaic_video)(const QString &, const QString &, const QString &, const QString &, const ProgressCallback &,
                         const CancelCallback &) = nullptr;
    PictureCheck (*check_pictures)(const QString &, const std::atomic<bool> &) = nullptr;
};

} // namespace qor::vidwork

// The engine module's table (never null).
extern "C" const qor::vidwork::EngineApi *qor_engine_api();
