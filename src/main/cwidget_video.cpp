// The video side of the workspace: player receivers, transport, volume,
// fitting the video into its view.
#include "main/cwidget.h"

#include <QLabel>
#include <QPushButton>
#include <QRubberBand>
#include <QResizeEvent>
#include <QSlider>

// Player receivers: filled in by the video loading and display feature.
void CWidget::updateState(const QString &) {}
void CWidget::updateBar(qint64) {}
void CWidget::updatePos(qint64) {}
void CWidget::handleMediaStatus(QMediaPlayer::MediaStatus) {}

void CWidget::on_video_native_size_changed(const QSizeF &) {}
void CWidget::clickTogglePlay() {}
void CWidget::clickStop() {}
void CWidget::skip(double) {}
void CWidget::toggle_mute() {}
void CWidget::volumeChanged(int) {}
void CWidget::barChanged(int position_ms) {
    if (mp) mp->posMoveMedia(position_ms);
}
void CWidget::click_Open() {}

void CWidget::update_mute_button() {
    if (!btn_mute) return;
    const bool muted = mp && mp->isMuted();
    btn_mute->setText(muted ? QStringLiteral("🔇") : QStringLiteral("🔊"));
}

void CWidget::on_video_resize(QResizeEvent *) {
    if (ai_range_rubber_band) ai_range_rubber_band->hide();
    if (video_container) {
        const QSize size = video_container->size();
        for (QLabel *overlay : {preview_frame_overlay, drop_overlay}) {
            if (overlay) overlay->resize(size);
        }
        if (drop_overlay) drop_overlay->raise();
    }
    update_video_placeholder();
}
