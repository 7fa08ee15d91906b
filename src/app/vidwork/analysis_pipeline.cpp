#include "app/vidwork/analysis_pipeline.h"

namespace qor::vidwork {

Analysis run_analysis(const QString &video_path, const AzureConfig &cfg, const AnalysisOptions &options) {
    // filled by the pipeline
    (void)video_path;
    (void)cfg;
    (void)options;
    return {};
}

Analysis run_cycle_detection(const QString &video_path, const CycleDetectionOptions &options) {
    // filled by the pipeline
    (void)video_path;
    (void)options;
    return {};
}

} // namespace qor::vidwork
