#include "app/vidwork/motion.h"

#include "app/i18n.h"

namespace qor::vidwork {

bool MotionRoi::is_valid() const { return 0.0 <= x1 && x1 < x2 && x2 <= 1.0 && 0.0 <= y1 && y1 < y2 && y2 <= 1.0; }

MotionError::MotionError(const QString &text) : std::runtime_error(text.toStdString()), text_(text) {}

MotionCancelled::MotionCancelled() : std::runtime_error("Cancelled by user") {}

QString MotionCancelled::text() const { return QStringLiteral("Cancelled by user"); }

QString motion_open_error_text(const QString &path) {
    return i18n::tr_text(QStringLiteral("Cannot open the video: "), QStringLiteral("동영상을 열 수 없습니다: "),
                         QStringLiteral("无法打开视频: ")) +
           path;
}

QString motion_compute_error_text() {
    return i18n::tr_text(QStringLiteral("Cannot compute the motion."), QStringLiteral("모션을 계산할 수 없습니다."),
                         QStringLiteral("无法计算运动。"));
}

QString motion_roi_error_text() {
    return i18n::tr_text(
        QStringLiteral("The region must be x1,y1,x2,y2 within 0~1 with x1<x2 and y1<y2."),
        QStringLiteral("ROI는 0~1 범위의 x1,y1,x2,y2 이고 x1<x2, y1<y2 여야 합니다."),
        QStringLiteral("区域必须是 0~1 范围内的 x1,y1,x2,y2，且 x1<x2、y1<y2。"));
}

} // namespace qor::vidwork
