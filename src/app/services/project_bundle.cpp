// Project bundles: a zip archive of the project file, copies of its videos
// and a manifest, written through a temporary sibling and extracted into a
// folder beside it with every member name checked.
#include "app/services/project_bundle.h"

#include "app/json_io.h"
#include "app/services/archive_limits.h"
#include "app/models/project_state.h"
#include "app/services/atomic_file_service.h"
#include "app/services/project_db_service.h"
#include "app/services/scratch_files.h"
#include "app/services/zip_archive.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

namespace qor {

namespace {

constexpr qint64 kCopyChunk = 1 << 20;

[[noreturn]] void fail(ProjectBundleError::Kind kind, const QString &text) {
    throw ProjectBundleError(kind, text.toStdString());
}

bool is_ascii(const QString &s) {
    for (QChar c : s)
        if (c.unicode() > 0x7f) return false;
    return true;
}

QString folded(const QString &s) { return s.toCaseFolded(); }

// "videos/<base name>", made unique among the names already given (compared
// ignoring case, so that extraction on any file system keeps them apart).
QString unique_video_member(const QString &base_name, QSet<QString> &taken) {
    QString name = QStringLiteral("videos/") + base_name;
    if (!taken.contains(folded(name))) {
        taken.insert(folded(name));
        return name;
    }
    const QFileInfo info(base_name);
    const QString stem = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 1;; ++n) {
        // One arg() for all three: a name holding "%2" stays as it is.
        name = QStringLiteral("videos/%1_%2%3").arg(stem, QString::number(n), suffix);
        if (!taken.contains(folded(name))) {
            taken.insert(folded(name));
            return name;
        }
    }
}

// Members are deflated, readable by their owner and the rest of the machine
// as files extracted elsewhere would be.
constexpr quint32 kMemberAttributes = 0644u << 16;

void add_member(ZipWriter &zip, const QString &name, const QString &source_file) {
    QFile in(source_file);
    if (!in.open(QIODevice::ReadOnly)) fail(ProjectBundleError::Kind::Io, "A bundle member cannot be read: " + source_file);
    if (!zip.add(name, in, QFileInfo(source_file).lastModified(), -1, kMemberAttributes))
        fail(ProjectBundleError::Kind::Io, "A bundle member cannot be written: " + name);
}

void add_bytes(ZipWriter &zip, const QString &name, QByteArray bytes) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    if (!zip.add(name, buffer, QDateTime::currentDateTime(), -1, kMemberAttributes))
        fail(ProjectBundleError::Kind::Io, "A bundle member cannot be written: " + name);
}

// ---- member names of archives made elsewhere -----------------------------

std::optional<QString> iconv_decode(const QByteArray &bytes, const char *encoding) {
    iconv_t cd = iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    QByteArray out(bytes.size() * 4 + 4, '\0');
    char *in_p = const_cast<char *>(bytes.constData());
    size_t in_left = static_cast<size_t>(bytes.size());
    char *out_p = out.data();
    size_t out_left = static_cast<size_t>(out.size());
    // Strict: any byte sequence the encoding does not define fails the decode.
    const size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
    const bool ok = r != static_cast<size_t>(-1) && in_left == 0 &&
                    iconv(cd, nullptr, nullptr, &out_p, &out_left) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.truncate(out.size() - static_cast<qsizetype>(out_left));
    return QString::fromUtf8(out);
}

} // namespace

QString decode_zip_member_name(const QByteArray &raw, bool utf8_flag) {
    if (utf8_flag) return QString::fromUtf8(raw);
    for (const char *encoding : {"UTF-8", "CP949", "EUC-KR", "GBK"})
        if (auto s = iconv_decode(raw, encoding)) return *s;
    if (auto s = iconv_decode(raw, "CP437")) return *s;
    return QString::fromLatin1(raw);
}

std::optional<QString> safe_member_path(const QString &name) {
    QString n = name;
    if (n.startsWith(QLatin1Char('/')) || n.startsWith(QLatin1Char('\\'))) return std::nullopt;
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (drive.match(n).hasMatch()) return std::nullopt;
    // Archives from other systems may separate with backslashes.
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts;
    for (const QString &seg : n.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (seg == QLatin1String(".")) continue;
        if (seg == QLatin1String("..")) return std::nullopt;
        parts.append(seg);
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QLatin1Char('/'));
}

// The last part of a stored path, split on either separator.
QString stored_path_base_name(const QString &path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QString bundle_extraction_folder_name(const QString &stem) {
    QString name;
    name.reserve(stem.size());
    for (const QChar c : stem) {
        static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
        name += (c.unicode() < 0x20 || forbidden.contains(c)) ? QLatin1Char('_') : c;
    }
    while (!name.isEmpty() && (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))) name.chop(1);
    if (name.trimmed().isEmpty()) return QStringLiteral("bundle");
    // Windows takes these as devices, with any extension and trailing spaces.
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9]) *(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (device.match(name).hasMatch()) name.prepend(QLatin1Char('_'));
    return name;
}

namespace {

struct MemberEntry {
    ZipEntry entry;     // as the archive stores it (for opening the member)
    QString name;       // decoded
    bool folder = false;
    qint64 declared = 0;  // the unpacked size the archive states
};

// The project file and the manifest are small by nature; videos, and what
// else an archive made elsewhere carries, may be large.
ArchiveMemberKind bundle_member_kind(const QString &safe_name) {
    if (safe_name.endsWith(QLatin1String(".qor"), Qt::CaseInsensitive) ||
        safe_name.compare(QLatin1String("manifest.json"), Qt::CaseInsensitive) == 0)
        return ArchiveMemberKind::Document;
    return ArchiveMemberKind::Video;
}

[[noreturn]] void refuse(ArchiveRefusal::Reason reason, const QString &member, qint64 limit) {
    ArchiveRefusal r;
    r.reason = reason;
    r.member = member;
    r.limit_bytes = limit;
    const std::string why = reason == ArchiveRefusal::Reason::NoSpace ? "no space to extract the bundle member "
                                                                      : "a bundle member is too large: ";
    throw ProjectBundleError(r, why + member.toStdString());
}

// What one extraction added to the disk, taken away again when it is refused
// or fails: the files it created and the folders it made for them.
class ExtractionTrail {
public:
    // Makes the folder with its parents, noting those that were missing.
    bool make_path(const QString &folder) {
        QStringList missing;
        for (QString at = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()); !QFileInfo::exists(at);) {
            missing.prepend(at);
            const QString up = QFileInfo(at).absolutePath();
            if (up == at) break;
            at = up;
        }
        const bool ok = QDir().mkpath(folder);
        for (const QString &m : missing)
            if (QFileInfo(m).isDir()) folders_.append(m);
        return ok;
    }
    void created_file(const QString &file) { files_.append(file); }
    void undo() {
        for (const QString &f : files_) QFile::remove(f);
        for (auto it = folders_.crbegin(); it != folders_.crend(); ++it) QDir().rmdir(*it);
        files_.clear();
        folders_.clear();
    }

private:
    QStringList files_;
    QStringList folders_;
};

std::vector<MemberEntry> list_members(ZipReader &zip) {
    std::vector<ZipEntry> entries;
    if (!zip.list(entries)) fail(ProjectBundleError::Kind::Io, QStringLiteral("The bundle archive is damaged"));
    std::vector<MemberEntry> out;
    for (ZipEntry &z : entries) {
        MemberEntry e;
        e.name = decode_zip_member_name(z.raw_name, z.utf8_name);
        e.folder = e.name.endsWith(QLatin1Char('/')) || e.name.endsWith(QLatin1Char('\\'));
        e.declared = z.uncompressed_size;
        e.entry = std::move(z);
        out.push_back(std::move(e));
    }
    return out;
}

// True when the file holds exactly the member's bytes.
bool same_content(ZipReader &zip, const MemberEntry &e, const QString &file) {
    QFile existing(file);
    if (!existing.open(QIODevice::ReadOnly)) return false;
    if (e.entry.uncompressed_size != existing.size()) return false;
    const std::unique_ptr<QIODevice> member = zip.open(e.entry);
    if (!member) return false;
    while (true) {
        const QByteArray a = member->read(kCopyChunk);
        const QByteArray b = existing.read(kCopyChunk);
        if (a != b) return false;
        if (a.isEmpty()) return true;
    }
}

// The extraction rewrites the project file's video paths, so a file left as
// the extraction made it differs from the archive's member: a small record
// beside it holds the checksum of what the extraction left.
const QString kExtractionRecord = QStringLiteral(".qor_extracted.json");

QString file_sha256(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!h.addData(&f)) return {};
    return QString::fromLatin1(h.result().toHex());
}

ojson read_extraction_record(const QString &root) {
    QFile f(root + QLatin1Char('/') + kExtractionRecord);
    if (!f.open(QIODevice::ReadOnly)) return ojson::object();
    auto parsed = json::parse(f.readAll());
    return parsed && parsed->is_object() ? *parsed : ojson::object();
}

bool inside(const QString &root, const QString &joined) {
    const QString abs = QDir::cleanPath(QFileInfo(joined).absoluteFilePath());
    return abs == root || abs.startsWith(root + QLatin1Char('/'));
}

// A manifest entry used only when it stays inside the target and names a file.
std::optional<QString> manifest_file(const QString &root, const ojson &manifest, const char *group, const std::string &key) {
    if (!manifest.is_object() || !manifest.contains(group) || !manifest[group].is_object()) return std::nullopt;
    const ojson &g = manifest[group];
    if (!g.contains(key) || !g[key].is_string()) return std::nullopt;
    const QString member = QString::fromStdString(g[key].get<std::string>());
    const auto safe = safe_member_path(member);
    if (!safe) return std::nullopt;
    const QString path = QDir::cleanPath(root + QLatin1Char('/') + *safe);
    if (!inside(root, path) || !QFileInfo(path).isFile()) return std::nullopt;
    return path;
}

std::optional<QString> by_base_name(const QString &root, const QString &stored) {
    if (stored.isEmpty()) return std::nullopt;
    const QString base = stored_path_base_name(stored);
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")) return std::nullopt;
    for (const QString &candidate : {root + QStringLiteral("/videos/") + base, root + QLatin1Char('/') + base})
        if (QFileInfo(candidate).isFile()) return QFileInfo(candidate).absoluteFilePath();
    return std::nullopt;
}

class Db {
public:
    explicit Db(const QString &path) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw ProjectDbError(ProjectDbError::Kind::Database, msg);
        }
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Db() { sqlite3_close(db_); }
    void exec(const char *sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw ProjectDbError(ProjectDbError::Kind::Database, sqlite3_errmsg(db_));
    }
    // Runs a statement with text parameters; rows go to `row` (column texts).
    void run(const char *sql, const std::vector<std::string> &params,
             const std::function<void(const std::vector<std::string> &)> &row = {}) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
            throw ProjectDbError(ProjectDbError::Kind::Database, sqlite3_errmsg(db_));
        for (size_t i = 0; i < params.size(); ++i)
            sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                              SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> cols;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
                cols.emplace_back(t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(st, c))) : std::string());
            }
            if (row) row(cols);
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw ProjectDbError(ProjectDbError::Kind::Database, sqlite3_errmsg(db_));
    }

private:
    sqlite3 *db_ = nullptr;
};

} // namespace

QString ProjectDatabaseService::create_project_bundle(const QString &zip_path, const ProjectState &project_state,
                              const LobLayoutRows &lob_layout_rows, const ojson &metadata) {
    const QFileInfo zip_info(zip_path);
    if (!QDir().mkpath(zip_info.absolutePath()))
        fail(ProjectBundleError::Kind::Io, "The bundle folder cannot be created: " + zip_info.absolutePath());
    const QString stem = zip_info.completeBaseName();
    const QString qor_member = stem + QStringLiteral(".qor");

    // Listed and locked while the bundle is built: what a killed save leaves
    // is removed at the next start.
    const ScratchFolder tmp;
    if (!tmp.isValid()) fail(ProjectBundleError::Kind::Io, QStringLiteral("No temporary folder for the bundle"));
    const QString project_file = tmp.filePath(qor_member);
    ProjectDatabaseService::write_project(project_file, project_state, lob_layout_rows, metadata);

    // Every distinct existing video, by absolute path text, each under a
    // member name of its own.
    QStringList videos;
    QSet<QString> seen;
    const auto collect = [&](const QString &p) {
        if (p.isEmpty()) return;
        const QFileInfo info(p);
        if (!info.isFile()) return;
        const QString abs = info.absoluteFilePath();
        if (!seen.contains(abs)) {
            seen.insert(abs);
            videos.append(abs);
        }
    };
    for (const auto &kv : project_state.video_paths) collect(kv.second);
    for (const QString &p : project_state.ai_video_paths) collect(p);
    videos = sorted_code_point(videos);
    QSet<QString> taken = {folded(qor_member), folded(QStringLiteral("manifest.json"))};
    QHash<QString, QString> member_of;
    for (const QString &v : videos) member_of.insert(v, unique_video_member(QFileInfo(v).fileName(), taken));

    ojson manifest = ojson::object();
    manifest["format"] = "QOR_BUNDLE";
    manifest["version"] = 1;
    manifest["qor_file"] = qor_member.toStdString();
    ojson unit_videos = ojson::object();
    for (const auto &[unit, path] : project_state.video_paths) {
        if (path.isEmpty() || !QFileInfo(path).isFile()) continue;
        unit_videos[unit.toStdString()] = member_of.value(QFileInfo(path).absoluteFilePath()).toStdString();
    }
    manifest["videos"] = unit_videos;
    // AI videos are listed by their stored path, so that one whose member had
    // to be renamed is still found.
    ojson ai_videos = ojson::object();
    for (const QString &p : project_state.ai_video_paths)
        if (!p.isEmpty() && QFileInfo(p).isFile())
            ai_videos[p.toStdString()] = member_of.value(QFileInfo(p).absoluteFilePath()).toStdString();
    if (!ai_videos.empty()) manifest["ai_videos"] = ai_videos;

    // The archive goes to a temporary sibling first: a failed save leaves an
    // earlier bundle whole.
    atomic_write_file(zip_path, [&](const QString &tmp_zip) {
        ZipWriter zip(tmp_zip);
        if (!zip.is_open()) fail(ProjectBundleError::Kind::Io, "The bundle cannot be created: " + zip_path);
        add_member(zip, qor_member, project_file);
        for (const QString &v : videos) add_member(zip, member_of.value(v), v);
        add_bytes(zip, QStringLiteral("manifest.json"), json::to_utf8(json::dumps_indented(manifest, 2)));
        if (!zip.close()) fail(ProjectBundleError::Kind::Io, "The bundle cannot be completed: " + zip_path);
    });
    return zip_path;
}

bool ProjectDatabaseService::is_bundle_file(const QString &path) {
    try {
        if (path.isEmpty() || !path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive) || !QFileInfo(path).isFile())
            return false;
        ZipReader zip(path);
        std::vector<ZipEntry> entries;
        if (!zip.list(entries)) return false;
        for (const ZipEntry &e : entries)
            if (decode_zip_member_name(e.raw_name, e.utf8_name).endsWith(QLatin1String(".qor"), Qt::CaseInsensitive))
                return true;
    } catch (...) {
    }
    return false;
}

BundleExtraction ProjectDatabaseService::extract_project_bundle(const QString &zip_path, const QString &target_dir) {
    const QFileInfo zip_info(zip_path);
    if (!zip_info.isFile()) fail(ProjectBundleError::Kind::NotFound, QStringLiteral("Project bundle not found: ") + zip_path);
    ZipReader zip(zip_path);
    if (!zip.is_open()) fail(ProjectBundleError::Kind::Io, "The bundle archive is damaged: " + zip_path);
    const std::vector<MemberEntry> members = list_members(zip);
    // Whatever the bundle's name, a folder of its own: never the bundle's
    // folder itself or its parent.
    const QString folder_name = bundle_extraction_folder_name(zip_info.completeBaseName());

    // The folder beside the bundle, else one under the system temporary folder.
    ExtractionTrail trail;
    QString base = target_dir.isEmpty() ? zip_info.absoluteDir().filePath(folder_name)
                                        : QFileInfo(target_dir).absoluteFilePath();
    if (!trail.make_path(base)) {
        base = QDir(QDir::tempPath()).filePath(QStringLiteral("qor_bundles/") + folder_name);
        if (!trail.make_path(base)) fail(ProjectBundleError::Kind::Io, "The extraction folder cannot be created: " + base);
    }
    // A project file there that differs from the archive's holds work saved
    // since the last extraction: extract beside it into a fresh folder.
    const auto keeps_changed_project = [&](const QString &root) {
        for (const MemberEntry &e : members) {
            const auto safe = safe_member_path(e.name);
            if (e.folder || !safe || !safe->endsWith(QLatin1String(".qor"), Qt::CaseInsensitive)) continue;
            const QString dest = root + QLatin1Char('/') + *safe;
            if (!QFileInfo::exists(dest) || same_content(zip, e, dest)) continue;
            const ojson record = read_extraction_record(root);
            const std::string key = safe->toStdString();
            if (record.contains(key) && record[key].is_string() &&
                QString::fromStdString(record[key].get<std::string>()) == file_sha256(dest))
                continue;
            return true;
        }
        return false;
    };
    QString root = QDir::cleanPath(base);
    for (int n = 1; keeps_changed_project(root); ++n) {
        root = QDir::cleanPath(base + QLatin1Char('_') + QString::number(n));
        if (!trail.make_path(root)) {
            trail.undo();
            fail(ProjectBundleError::Kind::Io, "The extraction folder cannot be created: " + root);
        }
    }

    ojson manifest = ojson::object();
    QString chosen;
    try {
        // What the archive says it holds is checked before anything is written:
        // each member against the limit of its kind, all of them together
        // against the free space.
        const qint64 free_at_start = archive_free_bytes(root);
        {
            qint64 needed = 0;
            for (const MemberEntry &e : members) {
                const auto safe = safe_member_path(e.name);
                if (e.folder || !safe) continue;
                const qint64 limit = archive_member_limit(bundle_member_kind(*safe));
                if (e.declared > limit) refuse(ArchiveRefusal::Reason::TooLarge, e.name, limit);
                needed += e.declared;
                if (needed > free_at_start) refuse(ArchiveRefusal::Reason::NoSpace, e.name, free_at_start);
            }
        }
        qint64 written = 0;
        for (const MemberEntry &e : members) {
            const auto safe = safe_member_path(e.name);
            if (!safe) {
                std::fprintf(stderr, "[bundle] member skipped, its name leaves the folder: %s\n", e.name.toUtf8().constData());
                continue;
            }
            const QString dest = QDir::cleanPath(root + QLatin1Char('/') + *safe);
            if (!inside(root, dest)) {
                std::fprintf(stderr, "[bundle] member skipped, its name leaves the folder: %s\n", e.name.toUtf8().constData());
                continue;
            }
            if (e.folder) {
                trail.make_path(dest);
                continue;
            }
            if (!trail.make_path(QFileInfo(dest).absolutePath()))
                fail(ProjectBundleError::Kind::Io, "A folder cannot be created: " + QFileInfo(dest).absolutePath());
            const std::unique_ptr<QIODevice> member = zip.open(e.entry);
            if (!member) fail(ProjectBundleError::Kind::Io, "A bundle member cannot be read: " + e.name);
            // Written beside the file it replaces, under a temporary name the
            // next start sweeps should this run be killed, and put in its
            // place when whole: a refused or damaged member leaves nothing.
            const bool existed = QFileInfo::exists(dest);
            // The archive may understate a member: its bytes are counted as they come.
            const qint64 limit = archive_member_limit(bundle_member_kind(*safe));
            const qint64 room = std::max<qint64>(0, free_at_start - written);
            qint64 copied_bytes = 0;
            atomic_write_device(dest, [&](QIODevice &out) {
                bool too_large = false;
                const bool copied = copy_bounded(*member, out, std::min(limit, room), too_large);
                member->close();
                if (!copied) {
                    if (too_large && limit <= room) refuse(ArchiveRefusal::Reason::TooLarge, e.name, limit);
                    if (too_large) refuse(ArchiveRefusal::Reason::NoSpace, e.name, free_at_start);
                    fail(ProjectBundleError::Kind::Io, "A bundle member is damaged: " + e.name);
                }
                copied_bytes = out.pos();
                return true;
            });
            written += copied_bytes;
            if (!existed) trail.created_file(dest);
            if (safe->compare(QLatin1String("manifest.json"), Qt::CaseInsensitive) == 0) {
                QFile f(dest);
                if (f.open(QIODevice::ReadOnly))
                    if (auto parsed = json::parse(f.readAll()); parsed && parsed->is_object()) manifest = *parsed;
            } else if (chosen.isEmpty() && safe->endsWith(QLatin1String(".qor"), Qt::CaseInsensitive)) {
                chosen = *safe;
            }
        }
    } catch (...) {
        trail.undo();
        throw;
    }
    if (manifest.contains("qor_file") && manifest["qor_file"].is_string()) {
        const QString named = QString::fromStdString(manifest["qor_file"].get<std::string>());
        if (const auto safe = safe_member_path(named); safe && !named.isEmpty() &&
                                                       inside(root, root + QLatin1Char('/') + *safe))
            chosen = *safe;
    }
    if (chosen.isEmpty()) {
        // Files that were there already count too, top folder first.
        QStringList queue = {QString()};
        while (!queue.isEmpty() && chosen.isEmpty()) {
            const QString rel = queue.takeFirst();
            const QDir dir(rel.isEmpty() ? root : root + QLatin1Char('/') + rel);
            const auto prefix = [&](const QString &n) { return rel.isEmpty() ? n : rel + QLatin1Char('/') + n; };
            for (const QString &f : dir.entryList(QDir::Files, QDir::Name))
                if (f.endsWith(QLatin1String(".qor"), Qt::CaseInsensitive)) {
                    chosen = prefix(f);
                    break;
                }
            for (const QString &d : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) queue.append(prefix(d));
        }
    }
    if (chosen.isEmpty())
        fail(ProjectBundleError::Kind::NoProject, QStringLiteral("No .qor file found in project bundle ") + zip_path);
    const QString qor_path = QDir::cleanPath(root + QLatin1Char('/') + chosen);
    if (!QFileInfo(qor_path).isFile())
        fail(ProjectBundleError::Kind::ExtractedMissing, QStringLiteral("Extracted .qor not found at ") + qor_path);

    // Point the extracted project at the extracted videos.
    {
        Db db(qor_path);
        db.exec("BEGIN IMMEDIATE");
        try {
            std::vector<std::pair<std::string, std::string>> units, ai;
            db.run("SELECT name, video_path FROM units", {},
                   [&](const std::vector<std::string> &r) { units.emplace_back(r[0], r[1]); });
            for (const auto &[name, stored] : units) {
                auto found = manifest_file(root, manifest, "videos", name);
                if (!found) found = by_base_name(root, QString::fromStdString(stored));
                if (found) db.run("UPDATE units SET video_path = ? WHERE name = ?", {found->toStdString(), name});
            }
            db.run("SELECT order_index, video_path FROM ai_video_paths", {},
                   [&](const std::vector<std::string> &r) { ai.emplace_back(r[0], r[1]); });
            for (const auto &[index, stored] : ai) {
                if (stored.empty()) continue;
                auto found = manifest_file(root, manifest, "ai_videos", stored);
                if (!found) found = by_base_name(root, QString::fromStdString(stored));
                if (found)
                    db.run("UPDATE ai_video_paths SET video_path = ? WHERE order_index = ?", {found->toStdString(), index});
            }
            db.run("INSERT OR REPLACE INTO project_metadata (key, value_json) VALUES ('source_project_bundle', ?)",
                   {ProjectDatabaseService::dumps_value(zip_info.absoluteFilePath().toStdString())});
            db.exec("COMMIT");
        } catch (...) {
            try {
                db.exec("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
    }
    {
        ojson record = ojson::object();
        record[chosen.toStdString()] = file_sha256(qor_path).toStdString();
        try {
            atomic_write_text(root + QLatin1Char('/') + kExtractionRecord,
                              QString::fromStdString(json::dumps_indented(record, 2)));
        } catch (...) {
            // Without the record a later extraction only takes a fresh folder.
        }
    }
    return {qor_path, manifest};
}

} // namespace qor
