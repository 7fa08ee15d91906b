#pragma once
// Whole-file rewrites that never leave a half-written target: the content goes
// into a new temporary file beside the target, which then replaces the target
// in one rename. A failed or interrupted write leaves the previous file as it
// was and no temporary file behind.
#include <QString>

#include <functional>
#include <stdexcept>
#include <string>

class QIODevice;

namespace qor {

// A failure of the file system (folder, temporary file, flush, rename). what()
// reads like Python's OSError text: "[Errno 13] Permission denied: '<path>'".
class AtomicWriteError : public std::runtime_error {
public:
    explicit AtomicWriteError(const std::string &message, int error_number = 0)
        : std::runtime_error(message), errno_(error_number) {}
    int error_number() const { return errno_; }

private:
    int errno_;
};

// Receives the temporary file's path and writes the complete content there.
// It fails by throwing; its exception reaches the caller unchanged.
using AtomicPathWriter = std::function<void(const QString &tmp_path)>;
// Receives the temporary file opened for writing; false or an exception fails
// the write.
using AtomicDeviceWriter = std::function<bool(QIODevice &file)>;

// Makes the path absolute, creates its folder when missing, writes through a
// temporary sibling ".<name>.<8 random>.<ext or tmp>" created exclusively,
// forces it to disk and renames it over the target. Throws AtomicWriteError
// (or the writer's own exception); the temporary file is removed in every
// failing case. A new target gets the permissions of a plainly created file
// (0666 less the umask); an existing target's permissions are kept.
void atomic_write_file(const QString &path, const AtomicPathWriter &writer);
void atomic_write_device(const QString &path, const AtomicDeviceWriter &writer);

// The text in the given encoding ("utf-8" by default; no byte-order mark).
// Line breaks are written as they are (this platform's separator is "\n").
void atomic_write_text(const QString &path, const QString &text, const QString &encoding = QStringLiteral("utf-8"));

// As above, but reports failure as false and, when given, the error text.
bool try_atomic_write_text(const QString &path, const QString &text, QString *error = nullptr);

// Test seam: runs after the writer has filled the temporary file and before
// it replaces the target, with both paths. A hook that throws fails the write.
using AtomicWriteProbe = std::function<void(const QString &target, const QString &tmp_path)>;
void set_atomic_write_probe(AtomicWriteProbe hook);

// The temporary name for a target file name (exposed for tests):
// "." + name + "." + random + suffix.
QString atomic_temp_name(const QString &target_file_name, const QString &random_part);

} // namespace qor
