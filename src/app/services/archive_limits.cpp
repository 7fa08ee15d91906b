/*
 * Keeps the size limits for archive members, finds the free space for a target folder, words
 * refusals and moves device data under a byte bound. The limits live in one shared object, read
 * afresh on each call and changed without locking. copy_bounded and read_bounded do not consult
 * it: the caller passes the bound, and what counts is the bytes really read, not a size announced
 * beforehand.
 */
#include "app/services/archive_limits.h"

#include "app/i18n.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QStorageInfo>

#include <algorithm>
#include <limits>

namespace qor {

namespace {

constexpr qint64 kChunk = 1 << 20;

ArchiveLimits &limits_in_force() {
    static ArchiveLimits limits;
    return limits;
}

// Megabytes for the message, rounded up so that a limit is never understated.
qlonglong megabytes(qint64 bytes) { return static_cast<qlonglong>((std::max<qint64>(0, bytes) + (1 << 20) - 1) >> 20); }

} // namespace

const ArchiveLimits &archive_limits() { return limits_in_force(); }
void set_archive_limits_for_tests(const ArchiveLimits &limits) { limits_in_force() = limits; }
void reset_archive_limits_for_tests() { limits_in_force() = ArchiveLimits{}; }

qint64 archive_member_limit(ArchiveMemberKind kind) {
    const ArchiveLimits &l = archive_limits();
    return kind == ArchiveMemberKind::Video ? l.video_bytes : l.document_bytes;
}

qint64 archive_free_bytes(const QString &folder) {
    if (archive_limits().free_bytes) return archive_limits().free_bytes(folder);
    QString at = QFileInfo(folder).absoluteFilePath();
    // The target folder may not exist yet, so the walk goes up to the nearest existing one: for
    // "/data/new/sub" with only "/data" present, "/data" is asked. The root is its own parent,
    // which ends the loop.
    while (!QFileInfo::exists(at)) {
        const QString up = QFileInfo(at).absolutePath();
        if (up == at) break;
        at = up;
    }
    // A file system that cannot tell bounds nothing.
    const QStorageInfo storage(at);
    const qint64 free = storage.isValid() ? storage.bytesAvailable() : -1;
    return free >= 0 ? free : std::numeric_limits<qint64>::max();
}

QString archive_refusal_text(const ArchiveRefusal &refusal) {
    const py::NamedValues values = {{QStringLiteral("name"), refusal.member},
                                    {QStringLiteral("n"), megabytes(refusal.limit_bytes)}};
    if (refusal.reason == ArchiveRefusal::Reason::NoSpace)
        return i18n::tr_ui(QStringLiteral("msg_archive_no_space"),
                           QStringLiteral("The file cannot be opened: unpacking \"{name}\" needs more space than the "
                                          "folder it goes to has free ({n} MB)."),
                           values);
    return i18n::tr_ui(QStringLiteral("msg_archive_member_too_large"),
                       QStringLiteral("The file cannot be opened: its part \"{name}\" unpacks to more than {n} MB, "
                                      "more than a part of its kind may hold."),
                       values);
}

bool copy_bounded(QIODevice &from, QIODevice &to, qint64 limit, bool &too_large) {
    too_large = false;
    QByteArray buf(kChunk, Qt::Uninitialized);
    qint64 total = 0;
    while (true) {
        const qint64 n = from.read(buf.data(), kChunk);
        if (n < 0) return false;
        if (n == 0) return true;
        total += n;
        // Checked before the write, so `to` never receives more than the limit, and exactly the
        // limit still passes. Pieces written earlier stay in `to` after a refusal or failure;
        // removing them is up to the caller.
        if (total > limit) {
            too_large = true;
            return false;
        }
        if (to.write(buf.constData(), n) != n) return false;
    }
}

std::optional<QByteArray> read_bounded(QIODevice &from, qint64 limit, bool &too_large) {
    too_large = false;
    QByteArray out;
    QByteArray buf(kChunk, Qt::Uninitialized);
    while (true) {
        const qint64 n = from.read(buf.data(), kChunk);
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        // Tested before appending, so the result never grows past the limit. An empty device gives
        // an empty array, not nullopt; nullopt with too_large false means the read failed.
        if (out.size() + n > limit) {
            too_large = true;
            return std::nullopt;
        }
        out.append(buf.constData(), n);
    }
}

} // namespace qor
