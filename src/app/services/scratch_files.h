#pragma once
// Files and folders the program writes half-way and then renames or removes:
// the temporary sibling of a file being rewritten, the folder a bundle is
// built in. While its writer works, each one is locked (an flock held on it,
// released by the system when the process ends however it ends) and listed
// in a register; a process that was killed leaves an unlocked entry that the
// next start removes. Only names that this program made are ever removed.
#include <QString>

namespace qor {

// Holds the lock on a scratch file or folder and keeps it listed while it
// lives; the owner removes or renames the scratch itself. Movable.
class ScratchGuard {
public:
    ScratchGuard() = default;
    // Lists `path` (before it is created, so that a kill right after its
    // creation still leaves it listed).
    static ScratchGuard listed(const QString &path);
    ScratchGuard(ScratchGuard &&other) noexcept;
    ScratchGuard &operator=(ScratchGuard &&other) noexcept;
    ScratchGuard(const ScratchGuard &) = delete;
    ScratchGuard &operator=(const ScratchGuard &) = delete;
    ~ScratchGuard();

    // Lists `path`, creates it as a new empty file (never one that exists) and
    // locks it: for scratch that another writer then fills by its name. An
    // empty guard (no path) when the file cannot be made.
    static ScratchGuard new_file(const QString &path);

    // Locks the (now existing) scratch through `fd`, which the guard owns and
    // closes; -1 opens the path itself.
    void lock(int fd = -1);
    const QString &path() const { return path_; }

private:
    void release();
    QString path_;
    int fd_ = -1;
};

// Where the register lives: start-up names a file in the per-user folder.
// Without one (tests that do not ask for it) nothing is listed; the locks
// and the sweep of a target's own siblings still work.
void set_scratch_register(const QString &register_path);
QString scratch_register();

// True while some process holds the lock of a scratch file or folder (or the
// lock cannot be tested, which counts as in use).
bool scratch_in_use(const QString &path);

// Removes every listed scratch that no process holds any more (a file with
// its SQLite journal, a folder with its content) and drops it from the
// register. Returns how many were removed.
int sweep_listed_scratch();

// Removes the temporary siblings of `target` (".<name>.<8 characters><ext>"
// and their journals) that no process is writing: what a killed rewrite of
// that same file left beside it.
int sweep_stale_siblings(const QString &target);

// A new folder for scratch work: under the system temporary folder, named
// `prefix` ("qor_scratch_" or "qor_ai_") and a random part, listed and
// locked. Removed with its content when the object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const QString &prefix = QStringLiteral("qor_scratch_"));
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    bool isValid() const { return !path_.isEmpty(); }
    const QString &path() const { return path_; }
    QString filePath(const QString &name) const;

private:
    QString path_;
    ScratchGuard guard_;
};

} // namespace qor
