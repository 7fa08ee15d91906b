/*
 * Supplies the region check and the error types and texts that motion detection throws, with most
 * wording looked up through the interface translations.
 */
#include "app/vidwork/motion.h"

#include "app/i18n.h"

namespace qor::vidwork {

// A NaN edge fails its comparison, so such a region is invalid too.
bool MotionRoi::is_valid() const { return 0.0 <= x1 && x1 < x2 && x2 <= 1.0 && 0.0 <= y1 && y1 < y2 && y2 <= 1.0; }

// The text is kept as a QString beside the what() string.
MotionError::MotionError(const QString &text) : std::runtime_error(text.toStdString()), text_(text) {}

MotionCancelled::MotionCancelled() : std::runtime_error("Cancelled by user") {}

QString MotionCancelled::text() const { return QStringLiteral("Cancelled by user"); }

QString motion_open_error_text(const QString &path) {
    return i18n::tr_ui(QStringLiteral("msg_cannot_open_video")) +
           path;
}

QString motion_compute_error_text() {
    return i18n::tr_ui(QStringLiteral("msg_cannot_compute_motion"));
}

QString motion_roi_error_text() {
    return i18n::tr_ui(QStringLiteral("msg_region_must_be_x1_y1"));
}

} // namespace qor::vidwork
