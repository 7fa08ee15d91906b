/*
 * Fills the table of engine functions once and hands out its address through a C entry point.
 */
#include "app/vidwork/engine_api.h"

namespace {

qor::vidwork::EngineApi make_table() {
    using namespace qor::vidwork;
    EngineApi t;
    t.read_stream_info = &read_stream_info;
    t.probe = &probe;
    t.detect_cycles = &detect_cycles;
    // Same name as above, but the field's type takes an optional smoothing value, and that type
    // selects the overload.
    t.detect_cycles_auto = &detect_cycles;
    t.moving_average = &moving_average;
    t.extract_motion_energy = &extract_motion_energy;
    t.classification_scans = &classification_scans;
    t.select_cycle_segments = &select_cycle_segments;
    t.build_segment_cards = &build_segment_cards;
    t.build_part_reference_sheets = &build_part_reference_sheets;
    t.part_reference_name = &part_reference_name;
    t.get_model_path = &get_model_path;
    t.build_output_path = &build_output_path;
    t.find_ffmpeg = &find_ffmpeg;
    t.normalize_mosaic_mode = &normalize_mosaic_mode;
    t.mosaic_video = &mosaic_video;
    t.check_pictures = &check_pictures;
    return t;
}

} // namespace

// C linkage keeps the symbol name unmangled, so it matches ENGINE_API_SYMBOL, and default
// visibility keeps it exported.
extern "C" __attribute__((visibility("default"))) const qor::vidwork::EngineApi *qor_engine_api() {
    static const qor::vidwork::EngineApi table = make_table();
    return &table;
}
