/*
 * Composes labelled picture grids and writes them as JPEG files: one card per segment that has
 * frames, and one sheet per block of part snapshots. Both builders delete their own kind of file
 * from the folder, lay out cells row by row on a blank canvas, draw each picture, put its label on
 * top and encode the result through OpenCV. Label fonts are found by file name, in the working
 * folder first and then in an index of the system folders, and registered once with Qt's font
 * database. The index and the table of loaded fonts last as long as the process and are shared
 * between threads.
 */
#include "app/vidwork/image_cards.h"

#include "app/pyvalues.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QStandardPaths>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <mutex>

namespace qor::vidwork {

namespace {

// The CJK collection Debian's fonts-noto-cjk installs.
const QString kLinuxCjkFont = QStringLiteral("NotoSansCJK-Regular.ttc");

// Counts only precomposed syllables, U+AC00 to U+D7A3; a text made of single jamo is not taken as
// Hangul.
bool has_hangul(const QString &text) {
    for (char32_t c : py::to_u32(text))
        if (c >= 0xAC00 && c <= 0xD7A3) return true;
    return false;
}

// Covers the basic block of CJK ideographs, U+4E00 to U+9FFF. Korean text may hold such characters
// too, so callers ask has_hangul first.
bool has_han(const QString &text) {
    for (char32_t c : py::to_u32(text))
        if (c >= 0x4E00 && c <= 0x9FFF) return true;
    return false;
}

// Guards the table of loaded fonts in font_families.
std::mutex &font_mutex() {
    static std::mutex m;
    return m;
}

// File name -> path in the system font folders, built once: walking the font
// tree for every label would cost more than composing the card.
const QHash<QString, QString> &system_font_index() {
    // C++ runs this initialiser once and makes other threads wait for it. Afterwards the hash is
    // only read, so it needs no lock.
    static const QHash<QString, QString> index = [] {
        QHash<QString, QString> out;
        const QStringList dirs = font_search_dirs();
        // Starts at 1 because entry 0 of font_search_dirs is the working folder, which
        // find_font_file checks itself on each call.
        for (int i = 1; i < dirs.size(); ++i) {
            QDirIterator it(dirs[i], QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
            while (it.hasNext()) {
                it.next();
                const QString name = it.fileName();
                // The first copy met wins, so folders earlier in the list take precedence.
                if (!out.contains(name)) out.insert(name, it.filePath());
            }
        }
        return out;
    }();
    return index;
}

// Families of a loaded font file (empty when it does not load), each file
// added to the font database once.
QStringList font_families(const QString &path) {
    // Path to families. A file that failed to load is kept with an empty list, so it is not tried
    // again.
    static QHash<QString, QStringList> loaded;
    // Held through the registration as well: two threads asking for the same new file must not
    // both add it.
    std::lock_guard<std::mutex> lock(font_mutex());
    const auto it = loaded.constFind(path);
    if (it != loaded.constEnd()) return *it;
    const int id = QFontDatabase::addApplicationFont(path);
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList{};
    loaded.insert(path, families);
    return families;
}

// A collection holds one family per region; pick the one made for the script.
QString family_for(const QStringList &families, const QString &text) {
    // Hangul comes first, so a Korean name with a Chinese character in it gets the family ending
    // in " KR", not " SC".
    const QString tag = has_hangul(text) ? QStringLiteral(" KR") : has_han(text) ? QStringLiteral(" SC") : QString();
    if (!tag.isEmpty())
        for (const QString &f : families)
            if (f.endsWith(tag)) return f;
    // The list must not be empty here; load_font skips files without families before it calls
    // this.
    return families.front();
}

QString file_error(const QString &what, const QString &path, const QString &reason = {}) {
    QString text = what + QStringLiteral(": ") + path;
    if (!reason.isEmpty()) text += QStringLiteral(" (") + reason + QStringLiteral(")");
    return text;
}

// Creates the folder and deletes the earlier files of one kind in it.
void prepare_folder(const QString &out_dir, const QString &pattern) {
    if (!QDir().mkpath(out_dir)) throw EngineError(file_error(QStringLiteral("폴더를 만들 수 없습니다"), out_dir));
    QDir dir(out_dir);
    dir.setNameFilters({pattern});
    // Hidden and system files are matched too, so an earlier file with such an attribute does not
    // stay behind. The pattern is matched with its case.
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive);
    for (const QString &name : dir.entryList()) {
        QFile f(dir.filePath(name));
        // The first file that cannot be deleted stops the run; those before it are already gone.
        if (!f.remove()) throw EngineError(file_error(QStringLiteral("파일을 지울 수 없습니다"), f.fileName(), f.errorString()));
    }
}

// Sides are raised to at least 1 because a QImage with a zero side is null and cannot be painted
// on. The fill is needed since a new QImage holds undefined pixels, and it stays visible in unused
// cells and margins.
QImage blank_canvas(int width, int height) {
    QImage canvas(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    canvas.fill(kCanvasColor);
    return canvas;
}

int round_int(double x) { return static_cast<int>(py::round0(x)); }

} // namespace

// Pads to three digits but does not cut longer numbers: 7 gives card_007.jpg, 1234 gives
// card_1234.jpg. The name must keep matching card_*.jpg, or build_segment_cards would leave old
// cards in the folder.
QString card_file_name(int segment_number) {
    return QStringLiteral("card_%1.jpg").arg(segment_number, 3, 10, QLatin1Char('0'));
}

// Must keep matching the parts_*.jpg pattern that build_part_reference_sheets clears.
QString sheet_file_name(int sheet_position) {
    return QStringLiteral("parts_%1.jpg").arg(sheet_position, 3, 10, QLatin1Char('0'));
}

// Integer division: a width of 480 gives 26 and 320 gives 17. Below 252 the minimum of 14 takes
// over.
int label_pixel_size(int cell_width) { return std::max(14, cell_width / 18); }

// Segment 3 at 12.34 s reads "S3 12.3s". The prompts in model_prompts.cpp explain this form to the
// model, so the two must change together.
QString frame_label(int segment_number, double timestamp) {
    return QStringLiteral("S") + QString::number(segment_number) + QStringLiteral(" ") + py::fixed(timestamp, 1) +
           QStringLiteral("s");
}

QStringList card_label_font_files() {
    return {QStringLiteral("arial.ttf"), QStringLiteral("malgun.ttf"), QStringLiteral("DejaVuSans.ttf")};
}

QStringList caption_font_files(const QString &text) {
    if (has_hangul(text))
        return {QStringLiteral("malgun.ttf"), QStringLiteral("malgunbd.ttf"), kLinuxCjkFont, QStringLiteral("arial.ttf")};
    if (has_han(text))
        return {QStringLiteral("msyh.ttc"), QStringLiteral("simhei.ttf"), QStringLiteral("simsun.ttc"), kLinuxCjkFont,
                QStringLiteral("arial.ttf")};
    return card_label_font_files();
}

// The working folder must stay first, as system_font_index skips it by position. The duplicate
// checks keep a folder from being walked twice.
QStringList font_search_dirs() {
    QStringList dirs{QDir::currentPath()};
#ifdef Q_OS_WIN
    const QString windir = qEnvironmentVariable("WINDIR", QStringLiteral("C:/Windows"));
    dirs << QDir(windir).filePath(QStringLiteral("Fonts"));
#endif
    for (const QString &d : QStandardPaths::standardLocations(QStandardPaths::FontsLocation))
        if (!dirs.contains(d)) dirs << d;
#ifndef Q_OS_WIN
    for (const QString &d : {QStringLiteral("/usr/share/fonts"), QStringLiteral("/usr/local/share/fonts"),
                             QDir::homePath() + QStringLiteral("/.fonts")})
        if (!dirs.contains(d)) dirs << d;
#endif
    return dirs;
}

// The working folder is looked at afresh each time and without its subfolders; a copy there wins
// over a system one. The system folders are answered from the index made at first use.
std::optional<QString> find_font_file(const QString &file_name) {
    const QFileInfo local(QDir::current(), file_name);
    if (local.isFile()) return local.absoluteFilePath();
    const QHash<QString, QString> &index = system_font_index();
    const auto it = index.constFind(file_name);
    if (it == index.constEnd()) return std::nullopt;
    return *it;
}

// A name that is not found or does not load passes the turn to the next one. The size is in
// pixels, so a label keeps its proportion to the cell whatever the screen's resolution.
QFont load_font(const QStringList &files, int pixel_size, const QString &text) {
    for (const QString &name : files) {
        const std::optional<QString> path = find_font_file(name);
        if (!path) continue;
        const QStringList families = font_families(*path);
        if (families.isEmpty()) continue;
        QFont font(family_for(families, text));
        font.setPixelSize(pixel_size);
        return font;
    }
    QFont font;
    font.setPixelSize(pixel_size);
    return font;
}

void draw_label(QImage &canvas, int x, int y, const QString &text, const QFont &font) {
    const QFontMetrics fm(font);
    // Measured from the text's baseline origin, so top is usually negative. With left 1, top -18
    // and the box at (0, 0), the text is drawn at (2, 21), which puts its ink at (3, 3).
    const QRect ink = fm.tightBoundingRect(text);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(QRect(x, y, ink.width() + 6, ink.height() + 6), kLabelBoxColor);
    p.setFont(font);
    p.setPen(kLabelTextColor);
    // The ink's top-left corner sits 3 pixels inside the box.
    p.drawText(QPoint(x + 3 - ink.left(), y + 3 - ink.top()), text);
}

void write_jpeg(const QImage &image, const QString &path) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // The Mat borrows the pixels of rgb, which must outlive it, and cvtColor only reads them. The
    // row length has to be passed because QImage pads rows to 4 bytes: 481 pixels need 1443 bytes
    // but take 1444.
    const cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()),
                       static_cast<size_t>(rgb.bytesPerLine()));
    cv::Mat bgr;
    // imencode expects BGR order; without the swap the yellow labels would come out cyan.
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    std::vector<uchar> bytes;
    if (!cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, JPEG_QUALITY}))
        throw EngineError(file_error(QStringLiteral("JPEG 파일을 만들 수 없습니다"), path));
    QFile f(path);
    // A short write counts as a failure, and the flush brings out errors that buffering would hide
    // until the file is closed.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !f.flush()) {
        // Taken before close(), which resets the error string.
        const QString reason = f.errorString();
        f.close();
        throw EngineError(file_error(QStringLiteral("파일을 쓸 수 없습니다"), path, reason));
    }
    f.close();
}

std::vector<QString> build_segment_cards(std::vector<SegmentCard> &cards, const QString &out_dir, int cell_width) {
    prepare_folder(out_dir, QStringLiteral("card_*.jpg"));
    const QFont font = load_font(card_label_font_files(), label_pixel_size(cell_width));
    std::vector<QString> paths;
    for (SegmentCard &card : cards) {
        // A segment without frames gets no file and its path is left alone. The segment list in
        // segment_card_user_text names only cards with a path.
        if (card.frames.empty()) continue;
        const int count = static_cast<int>(card.frames.size());
        // Few frames make a narrower card instead of empty columns: 3 frames give 3 x 1 cells, 6
        // give 4 x 2 with the last two blank.
        const int columns = std::min(CARD_MAX_COLUMNS, count);
        const int rows = (count + columns - 1) / columns;
        const QImage &first = card.frames.front().image;
        // The first frame sets the cell's shape and the others are stretched to it: 1920 x 1080 at
        // width 480 gives a height of 270. An image without width gives a square cell.
        const int cell_height =
            first.width() > 0 ? std::max(1, round_int(static_cast<double>(cell_width) * first.height() / first.width()))
                              : cell_width;

        QImage canvas = blank_canvas(columns * cell_width, rows * cell_height);
        for (int k = 0; k < count; ++k) {
            const int x = (k % columns) * cell_width;
            const int y = (k / columns) * cell_height;
            const Frame &frame = card.frames[static_cast<size_t>(k)];
            {
                // This painter must end before draw_label opens its own, since a QImage takes one
                // active painter at a time.
                QPainter p(&canvas);
                p.setRenderHint(QPainter::SmoothPixmapTransform, true);
                p.drawImage(QRect(x, y, cell_width, cell_height), frame.image);
            }
            draw_label(canvas, x, y, frame_label(card.index, frame.timestamp), font);
        }
        const QString path = QDir(out_dir).filePath(card_file_name(card.index));
        write_jpeg(canvas, path);
        // Set only after the file is written, so a throw leaves the path of the failed card
        // unchanged.
        card.path = path;
        paths.push_back(path);
    }
    return paths;
}

// The first key with a truthy value decides, even if stripping then leaves nothing. The prompts
// use this function as well, so names in the text equal the captions on the sheets.
QString part_reference_name(const ojson &ref) {
    for (const char *key : {"part_name", "label", "name"})
        if (const ojson *v = json_member(ref, key); v && json_truthy(*v)) return py::strip(json_text(*v));
    return {};
}

std::vector<QString> build_part_reference_sheets(const ojson &part_refs, const QString &out_dir, int columns,
                                                 int cell_width, int cell_height) {
    prepare_folder(out_dir, QStringLiteral("parts_*.jpg"));
    struct Cell {
        QString name;
        QImage picture;
    };
    std::vector<Cell> cells;
    // Anything but an array gives no sheets, though the earlier files are already deleted by then.
    if (part_refs.is_array()) {
        for (const ojson &ref : part_refs) {
            const QString name = part_reference_name(ref);
            const ojson *b64 = json_member(ref, "image_png_b64");
            const QString text = b64 && json_truthy(*b64) ? py::strip(json_text(*b64)) : QString();
            if (name.isEmpty() || text.isEmpty()) continue;
            // A character outside the alphabet drops the entry; by default Qt would skip it and
            // hand on altered bytes.
            const auto decoded =
                QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) continue;
            const QImage picture = QImage::fromData(*decoded);
            if (picture.isNull()) continue;
            cells.push_back({name, picture.convertToFormat(QImage::Format_RGB32)});
        }
    }

    std::vector<QString> paths;
    const int columns_used = std::max(1, columns);
    const int per_sheet = columns_used * SHEET_ROWS;
    const int px = label_pixel_size(cell_width);
    // Twenty snapshots at 4 columns give two sheets: one with 16 cells, then one with a single row
    // of 4.
    for (size_t first = 0, sheet = 0; first < cells.size(); first += static_cast<size_t>(per_sheet), ++sheet) {
        const int count = static_cast<int>(std::min(cells.size() - first, static_cast<size_t>(per_sheet)));
        const int rows = (count + columns_used - 1) / columns_used;
        QImage canvas = blank_canvas(columns_used * cell_width, rows * cell_height);
        for (int k = 0; k < count; ++k) {
            const Cell &cell = cells[first + static_cast<size_t>(k)];
            const int x = (k % columns_used) * cell_width;
            const int y = (k / columns_used) * cell_height;
            const double w = cell.picture.width();
            const double h = cell.picture.height();
            // Snapshots are shrunk to fit the cell, never enlarged.
            const double factor = std::min({cell_width / w, cell_height / h, 1.0});
            // In a 320 x 240 cell a 1000 x 200 snapshot has factor 0.32 and becomes 320 x 64, with
            // 88 pixels above and below. The minimum of 1 keeps a very thin picture from
            // vanishing.
            const int nw = std::max(1, round_int(w * factor));
            const int nh = std::max(1, round_int(h * factor));
            {
                QPainter p(&canvas);
                p.setRenderHint(QPainter::SmoothPixmapTransform, true);
                p.drawImage(QRect(x + (cell_width - nw) / 2, y + (cell_height - nh) / 2, nw, nh), cell.picture);
            }
            // Chosen per caption, since names on one sheet may be in different scripts;
            // font_families keeps repeated loads cheap.
            draw_label(canvas, x, y, cell.name, load_font(caption_font_files(cell.name), px, cell.name));
        }
        const QString path = QDir(out_dir).filePath(sheet_file_name(static_cast<int>(sheet)));
        write_jpeg(canvas, path);
        paths.push_back(path);
    }
    return paths;
}

} // namespace qor::vidwork
