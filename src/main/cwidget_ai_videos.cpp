// The window's forwards of the AI video list and the face-mosaic launch.
#include "main/cwidget.h"

#include "app/controllers/ai_controller.h"

// Each method here hands its arguments unchanged to one ai_controller method, which does the work,
// and does nothing when ai_controller is null. The controller is created in
// build_services_and_controllers, so a call that comes before that step is dropped without an
// error and is not repeated later. Nothing is returned, so a caller cannot tell a dropped call
// from a carried-out one. A new forward needs the same null check.
void CWidget::add_ai_videos_from_paths(const QStringList &paths) {
    if (ai_controller) ai_controller->add_videos_from_paths(paths);
}
void CWidget::add_ai_video_paths() {
    if (ai_controller) ai_controller->add_video_paths();
}
void CWidget::delete_selected_ai_video_paths() {
    if (ai_controller) ai_controller->delete_selected_video_paths();
}
void CWidget::toggle_all_ai_video_checks() {
    if (ai_controller) ai_controller->toggle_all_video_checks();
}
void CWidget::sort_ai_videos() {
    if (ai_controller) ai_controller->sort_video_paths();
}
void CWidget::sync_ai_video_table_selection() {
    if (ai_controller) ai_controller->sync_video_table_selection();
}
void CWidget::on_ai_video_table_selection_changed() {
    if (ai_controller) ai_controller->on_video_table_selection_changed();
}
void CWidget::on_ai_video_table_double_clicked(int row, int column) {
    if (ai_controller) ai_controller->on_video_table_double_clicked(row, column);
}
void CWidget::start_face_mosaic() {
    if (ai_controller) ai_controller->start_face_mosaic();
}
void CWidget::on_face_mosaic_finished(const QStringList &created_paths) {
    if (ai_controller) ai_controller->on_face_mosaic_finished(created_paths);
}
void CWidget::on_face_mosaic_failed(const QString &message) {
    if (ai_controller) ai_controller->on_face_mosaic_failed(message);
}
void CWidget::cleanup_face_mosaic_thread() {
    if (ai_controller) ai_controller->cleanup_face_mosaic_thread();
}
