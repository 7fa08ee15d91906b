#pragma once
// Why a file could not be written, in the terms the user can act on: the
// disk is full, or the folder does not let this program write. Commands use
// it to say the cause instead of a bare "could not be saved".
#include <QString>

#include <exception>
#include <optional>

namespace qor {

enum class WriteFailure { NoSpace, NotWritable };

// The cause of a failed write of `target`: what the error itself says
// (an errno or SQLite code), else what the target's folder shows now (it
// cannot be written, or next to no space is left on it). Nothing when
// neither explains the failure.
std::optional<WriteFailure> write_failure_of(const std::exception_ptr &error, const QString &target);

// The user's text for a cause (translated), naming the folder of `target`.
QString write_failure_text(WriteFailure failure, const QString &target);

// The whole explanation of a failed save of `target`: the cause and whether
// the file that was there is unchanged. `target_existed` tells the latter.
// Empty when no cause is known.
QString write_failure_explanation(const std::exception_ptr &error, const QString &target, bool target_existed);

} // namespace qor
