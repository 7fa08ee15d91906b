#pragma once
// Bounds on what one member of a zip archive (a project bundle, a workbook)
// may unpack to, so that a small archive cannot fill the disk or the memory:
// a document part (a project file, a manifest, a workbook's XML) must stay
// far below what a video may be, and nothing may pass the free space of the
// folder it is unpacked into.
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

class QIODevice;

namespace qor {

enum class ArchiveMemberKind { Document, Video };

struct ArchiveLimits {
    qint64 document_bytes = qint64(256) << 20;
    qint64 video_bytes = qint64(64) << 30;
    // Free bytes of the file system holding a folder; the file system's own
    // count when not set.
    std::function<qint64(const QString &folder)> free_bytes;
};

// The limits in force.
const ArchiveLimits &archive_limits();
// Tests shrink the limits (and fake the free space) so that small bombs
// show the rule; reset restores the defaults.
void set_archive_limits_for_tests(const ArchiveLimits &limits);
void reset_archive_limits_for_tests();

qint64 archive_member_limit(ArchiveMemberKind kind);
// Free bytes where `folder` lies (the nearest existing parent counts).
qint64 archive_free_bytes(const QString &folder);

// Why a member was refused: too large for its kind, or for the free space.
struct ArchiveRefusal {
    enum class Reason { TooLarge, NoSpace };
    Reason reason = Reason::TooLarge;
    QString member;
    qint64 limit_bytes = 0;  // the kind's limit, or the free space
};

// The refusal in the user's language.
QString archive_refusal_text(const ArchiveRefusal &refusal);

// Copies `from` into `to` in pieces, never more than `limit` bytes: true
// when everything fit; `too_large` tells a refusal from a read or write
// failure.
bool copy_bounded(QIODevice &from, QIODevice &to, qint64 limit, bool &too_large);
// Reads a device whole, unless it gives more than `limit` bytes.
std::optional<QByteArray> read_bounded(QIODevice &from, qint64 limit, bool &too_large);

} // namespace qor
