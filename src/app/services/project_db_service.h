#pragma once
// The project file: one SQLite database per project holding a whole
// ProjectState, the LOB layout rows and a little metadata. Also the format of
// the recovery copy and of the whole-project undo snapshots. The service keeps
// no state; every operation opens and closes its own connection.
#include "app/models/project_state.h"
#include "app/models/undo_history.h"
#include "app/services/archive_limits.h"

#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace qor {

// Raised by every operation of the service. kind tells the callers whether the
// file is simply not a project (format), could not be handled by SQLite
// (database) or by the file system (io); what() is the error text, for format
// errors exactly "invalid_qor_project" or "unsupported_qor_project".
class ProjectDbError : public std::runtime_error {
public:
    enum class Kind { Format, Database, Io };
    // What a read found wrong with the file, where the file tells: not an
    // SQLite database at all, a database that is not a project of ours, a
    // project of a newer format, or a project that is damaged.
    enum class Problem { Unknown, NotSqlite, NotProject, NewerFormat, Damaged };
    ProjectDbError(Kind kind, const std::string &message, int sqlite_code = 0, Problem problem = Problem::Unknown)
        : std::runtime_error(message), kind_(kind), sqlite_code_(sqlite_code), problem_(problem) {}
    Kind kind() const { return kind_; }
    int sqlite_code() const { return sqlite_code_; }
    Problem problem() const { return problem_; }
    void set_problem(Problem problem) { problem_ = problem; }
    // The file carries a save that was cut off, and it can only be finished
    // (rolled back) by someone who may write the file and its folder.
    bool interrupted_save() const;

private:
    Kind kind_;
    int sqlite_code_;
    Problem problem_;
};

// Raised by the bundle operations. NotFound: the bundle file is missing;
// NoProject: the archive holds no project file; ExtractedMissing: the chosen
// project member was not extracted. what() is the text the callers log.
class ProjectBundleError : public std::runtime_error {
public:
    // TooLarge and NoSpace: a member refused by the archive limits (what was
    // unpacked of the bundle is removed again); refusal() tells which.
    enum class Kind { NotFound, NoProject, ExtractedMissing, Io, TooLarge, NoSpace };
    ProjectBundleError(Kind kind, const std::string &message) : std::runtime_error(message), kind_(kind) {}
    ProjectBundleError(const ArchiveRefusal &refusal, const std::string &message)
        : std::runtime_error(message),
          kind_(refusal.reason == ArchiveRefusal::Reason::NoSpace ? Kind::NoSpace : Kind::TooLarge),
          refusal_(refusal) {}
    Kind kind() const { return kind_; }
    const std::optional<ArchiveRefusal> &refusal() const { return refusal_; }

private:
    Kind kind_;
    std::optional<ArchiveRefusal> refusal_;
};

struct BundleExtraction {
    QString qor_path;  // the extracted project file
    ojson manifest = ojson::object();
};

class ProjectDatabaseService {
public:
    static constexpr const char *FORMAT_NAME = "QOR SQLite Project";
    static constexpr int SCHEMA_VERSION = 1;
    static constexpr const char *INVALID_PROJECT = "invalid_qor_project";
    static constexpr const char *UNSUPPORTED_PROJECT = "unsupported_qor_project";
    static constexpr const char *UNDO_SNAPSHOT_KEY = "undo_snapshot";

    // Writes the whole file under a temporary name beside it and renames that
    // over the target (folder created when missing).
    // metadata: the caller's keys (an object or null), written first; the fixed
    // keys and the record's stores follow and win over caller keys of the same
    // name. Work rows are written in their normal form (normalize_unit_row),
    // however the record holds them; so are those of update_units. Throws
    // ProjectDbError (or AtomicWriteError for the file system); on failure the
    // file keeps its old content and nothing is left beside it.
    static void write_project(const QString &path, const ProjectState &project_state,
                              const LobLayoutRows &lob_layout_rows = {},
                              const ojson &metadata = ojson::object());

    // Rewrites only the given units (their units row and all their work rows)
    // and saved_at in an existing project file. unit_order is the full order
    // (it numbers the units); units not in it are skipped. Each key of
    // `metadata` (when an object) replaces that metadata entry in the same
    // transaction.
    static void update_units(const QString &path, const QStringList &unit_order,
                             const OrderedMap<QString, WorkRows> &units,
                             const OrderedMap<QString, QString> &video_paths,
                             const OrderedMap<QString, int> &video_rotations,
                             const ojson &metadata = ojson());

    // Reads a project file read-only (after letting SQLite roll back a journal
    // left by a crash). Throws ProjectDbError (format errors with the codes
    // above), telling its problem where the file shows it. A bundle is extracted first and its project file read; the
    // metadata then also holds source_project_bundle and extracted_qor_path.
    static ProjectDatabaseData read_project(const QString &path);

    // ---- bundles (project_bundle.cpp) ------------------------------------
    // A zip of the project file (named after the zip), the distinct existing
    // videos under "videos/" (unique member names) and "manifest.json",
    // written through a temporary sibling that replaces `path` only once
    // complete. Returns the path. Throws ProjectBundleError, ProjectDbError
    // or AtomicWriteError; an earlier bundle at `path` stays whole.
    static QString create_project_bundle(const QString &path, const ProjectState &project_state,
                                         const LobLayoutRows &lob_layout_rows = {},
                                         const ojson &metadata = ojson::object());
    // A .zip file that opens as an archive and holds a .qor member.
    static bool is_bundle_file(const QString &path);
    // Extracts into the folder beside the bundle named after it (a fresh
    // "<name>_<n>" when the project file there differs from the archive's;
    // under the system temporary folder when no folder can be made there),
    // skipping members whose names would leave it, and points the extracted
    // project's videos at the extracted copies.
    static BundleExtraction extract_project_bundle(const QString &path, const QString &target_dir = QString());

    // Deletes a project file together with its journal; true when both are gone.
    static bool remove_project_file(const QString &path);

    // Test seam: runs in the middle of every full write (after the units'
    // rows, before the other tables and the commit). A hook that throws
    // fails the write.
    static void set_write_probe(std::function<void()> hook);

    // True when the path names an existing file that reads as a project.
    static bool is_project_file(const QString &path);

    // Moves an existing file that does not read as a project (with its
    // journal) aside to "<path>.bad", replacing an older one, so that a fresh
    // file can take its place without destroying what was there. Returns the
    // new name, or empty when nothing was moved.
    static QString move_aside_unreadable(const QString &path);

    // ---- whole-project undo snapshots ------------------------------------
    // The folder qor_undo_snapshots beside the recovery project (created).
    static QString undo_snapshot_folder();
    // Writes a snapshot file "undo_<32 hex>.qor" into folder (created when
    // missing) with the metadata key undo_snapshot set; returns its path.
    // Throws ProjectDbError; a partly written file is removed.
    static QString write_undo_snapshot(const QString &folder, const ProjectState &project_state,
                                       const LobLayoutRows &lob_layout_rows);
    // Deletes a snapshot file; true when it is gone afterwards.
    static bool delete_undo_snapshot(const QString &path);

    // ---- JSON columns ------------------------------------------------------
    // Compact JSON text of a value, as every JSON column holds it.
    static std::string dumps_value(const ojson &value);
    // The decoded value of a column, or fallback when the text is not JSON.
    // JSON nested deeper than the JSON layer accepts is a damaged file: a
    // format error (invalid_qor_project) is thrown instead.
    static ojson loads_value(const std::string &text, const ojson &fallback);
    // Current UTC time as saved_at holds it.
    static std::string saved_at_now();

private:
    // The read of a project file (not a bundle); `ours` is set once the file
    // has named itself a project of this program.
    static ProjectDatabaseData read_project_file(const QString &path, bool &ours);
};

// The undo history's whole-project points as project files with the
// undo_snapshot mark.
UndoSnapshotFiles project_db_snapshot_files();

} // namespace qor
