#pragma once
// The pictures the model sees of a cycle: one image card per segment (a grid
// of the segment's frames, each labelled with the segment number and the
// frame's time) and part reference sheets (grids of the user's snapshots of
// registered parts, each captioned with the part's name). Both are written as
// JPEG files into the work folder a run names; earlier files of the same kind
// there are deleted first, so two runs must not share a folder.
//
// Drawing text needs the GUI application object (it owns the font database);
// the pictures themselves may be composed on any thread.
#include "app/vidwork/frame_sampler.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace qor::vidwork {

inline constexpr int DEFAULT_CARD_CELL_WIDTH = 480;
inline constexpr int CARD_MAX_COLUMNS = 4;
inline constexpr int SHEET_COLUMNS = 4;
inline constexpr int SHEET_ROWS = 4;
inline constexpr int SHEET_CELL_WIDTH = 320;
inline constexpr int SHEET_CELL_HEIGHT = 240;
inline constexpr int JPEG_QUALITY = 85;
inline const QColor kCanvasColor(20, 20, 20);
inline const QColor kLabelTextColor(255, 255, 0);
inline const QColor kLabelBoxColor(0, 0, 0);

// File names: card_001.jpg for segment 1, parts_000.jpg for the first sheet.
QString card_file_name(int segment_number);
QString sheet_file_name(int sheet_position);

// Label pixel size for a cell width: max(14, cell_width / 18).
int label_pixel_size(int cell_width);
// "S{segment} {time with one decimal}s".
QString frame_label(int segment_number, double timestamp);

// Font files tried in order for card labels and for a part caption (by the
// script the caption holds: Hangul syllables, else CJK ideographs, else any).
// The Windows names come first; the CJK font installed with the program's
// packages on Linux stands in where those are missing.
QStringList card_label_font_files();
QStringList caption_font_files(const QString &text);
// Where a bare font file name is looked for: the working folder, then the
// system's font folders (searched with their subfolders).
QStringList font_search_dirs();
// The first folder's copy of a font file, by exact name; nullopt when none.
std::optional<QString> find_font_file(const QString &file_name);
// The font of the first file in the list that loads, at a pixel size; the
// default font when none does. The family chosen from a collection suits the
// text's script.
QFont load_font(const QStringList &files, int pixel_size, const QString &text = {});

// A label: the text in yellow on a black box at the corner (x, y), the box
// reaching text width + 6 right and text height + 6 down, the text inset by 3.
void draw_label(QImage &canvas, int x, int y, const QString &text, const QFont &font);

// Composes one card per segment card that has frames, in card order, into
// out_dir (created when missing; earlier card_*.jpg deleted); sets each
// composed card's path and returns the paths. Throws EngineError when the
// folder cannot be made or a file cannot be deleted or written.
std::vector<QString> build_segment_cards(std::vector<SegmentCard> &cards, const QString &out_dir,
                                         int cell_width = DEFAULT_CARD_CELL_WIDTH);

// The name of a part reference: part_name, else label, else name, stripped.
QString part_reference_name(const ojson &ref);

// Sheets of 4 x 4 cells from part references (JSON objects with a name and a
// base64 PNG under image_png_b64); entries without a name or a readable
// picture are skipped. Earlier parts_*.jpg in out_dir are deleted first.
std::vector<QString> build_part_reference_sheets(const ojson &part_refs, const QString &out_dir,
                                                 int columns = SHEET_COLUMNS, int cell_width = SHEET_CELL_WIDTH,
                                                 int cell_height = SHEET_CELL_HEIGHT);

// Writes a picture as a JPEG at JPEG_QUALITY; throws EngineError on failure.
void write_jpeg(const QImage &image, const QString &path);

} // namespace qor::vidwork
