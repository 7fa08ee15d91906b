// The video side of the workspace: player receivers, transport, volume,
// fitting the video into its view. The work is done by the video workflow
// service; these are the window's names for it.
#include "main/cwidget.h"

#include "app/controllers/video_service.h"
#include "app/ui/lob_panels.h"

#include <QGraphicsScene>
#include <QGraphicsVideoItem>
#include <QResizeEvent>

QGraphicsVideoItem *CWidget::ensure_video_item() {
    if (video_item || !scene) return video_item;
    video_item = new QGraphicsVideoItem;
    video_item->setAspectRatioMode(Qt::IgnoreAspectRatio);
    video_item->setRotation(rotation_angle);
    wire_video_and_players();  // native-size change
    scene->addItem(video_item);
    if (video_service) video_service->host().video_item = video_item;
    return video_item;
}

QGraphicsVideoItem *CWidget::ensure_lob_video_item() {
    if (!lob_video_item && lob_gv) lob_video_item = qor::make_lob_video_item(lob_gv);
    return lob_video_item;
}

void CWidget::updateState(const QString &text) {
    if (video_service) video_service->update_state(text);
}
void CWidget::updateBar(qint64 duration_ms) {
    if (video_service) video_service->update_bar(duration_ms);
}
void CWidget::updatePos(qint64 position_ms) {
    if (video_service) video_service->update_position(position_ms);
}
void CWidget::handleMediaStatus(QMediaPlayer::MediaStatus status) {
    if (video_service) video_service->handle_media_status(status);
}

void CWidget::on_video_native_size_changed(const QSizeF &size) {
    if (video_service) video_service->apply_native_size(size);
}
void CWidget::clickTogglePlay() {
    if (video_service) video_service->toggle_playback();
}
void CWidget::clickStop() {
    if (video_service) video_service->stop_playback();
}
void CWidget::skip(double seconds) {
    if (video_service) video_service->seek_relative(seconds);
}
void CWidget::toggle_mute() {
    if (video_service) video_service->toggle_mute();
}
void CWidget::volumeChanged(int volume) {
    if (video_service) video_service->volume_changed(volume);
}
void CWidget::barChanged(int position_ms) {
    if (mp) mp->posMoveMedia(position_ms);
}
void CWidget::click_Open() {
    if (video_service) video_service->replace_video();
}
void CWidget::update_mute_button() {
    if (video_service) video_service->update_mute_button();
}
void CWidget::on_video_resize(QResizeEvent *event) {
    if (video_service) video_service->on_video_resize(event ? event->size() : video_container->size());
}
