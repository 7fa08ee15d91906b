/*
 * Writes a copy of a video in which detected faces are covered by a mosaic, reading the source
 * twice. mosaic_video takes rate and frame count, detection_pass collects boxes per frame,
 * build_frame_boxes joins them into tracks and derives padded boxes with block size and opacity,
 * and write_pass reads the source again, draws them and feeds the encoder. Both passes count
 * source frames from 0, and that index alone ties a box to its picture. Frames go to an ffmpeg
 * process, or to OpenCV's writer when none starts. Opening and encoding failures leave as
 * MosaicError, while cancelling returns false.
 */
#include "app/vidwork/face_mosaic.h"

#include "app/i18n.h"
#include "app/paths.h"
#include "app/pyvalues.h"
#include "app/vidwork/face_detector.h"
#include "app/vidwork/frame_reader.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace qor::vidwork {

namespace {

using i18n::tr_ui;

int round_even(double x) { return static_cast<int>(py::round0(x)); }

QString open_failed_text(const QString &path) {
    return tr_ui(QStringLiteral("msg_face_mosaic_open_failed"), QStringLiteral("Unable to open the video: {path}"),
                 {{QStringLiteral("path"), path}});
}

QString create_failed_text(const QString &path) {
    return tr_ui(QStringLiteral("msg_face_mosaic_create_failed"),
                 QStringLiteral("Unable to create the output video: {path}"), {{QStringLiteral("path"), path}});
}

[[noreturn]] void fail(const QString &text) { throw MosaicError(text.toStdString()); }

// Frames come upright: faces are found the right way up, and the copy is
// written as the player shows the original. The encoder is fed raw frames, so
// the copy carries no turn of its own and every player shows it upright.
void open_video(const QString &path, FrameReader &cap) {
    // Anything that is not an existing file, such as a folder or a network address, is refused
    // before the reader is asked.
    if (path.isEmpty() || !QFileInfo(path).isFile() || !cap.open(path)) fail(open_failed_text(path));
}

FaceBox centre_of(const FaceBox &b) { return {b.x + b.w / 2.0, b.y + b.h / 2.0, 0.0, 0.0}; }

// Measures between centres, so a face that only grows or shrinks in place has not moved. Centres 3
// apart across and 4 down give 5.
double centre_distance(const FaceBox &a, const FaceBox &b) {
    const FaceBox ca = centre_of(a);
    const FaceBox cb = centre_of(b);
    return std::hypot(ca.x - cb.x, ca.y - cb.y);
}

// ---------------------------------------------------------------- writers

class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // Raises MosaicError when the frame could not be delivered.
    virtual void write(const cv::Mat &frame) = 0;
    // Ends a complete copy; raises MosaicError when the copy is not sound.
    virtual void finish() = 0;
    // Ends an abandoned copy as fast as possible.
    virtual void abort() = 0;
};

// libx264 through the ffmpeg program, raw BGR frames on its standard input.
class FfmpegX264Writer final : public FrameWriter {
public:
    FfmpegX264Writer(const QString &dst_path) : dst_(dst_path) {}
    // After finish the process no longer runs and abort returns at once; on any other way out the
    // encoder is killed here.
    ~FfmpegX264Writer() override { abort(); }

    // False means the program did not start within the wait; create_writer then falls back to the
    // other writer.
    bool start(const QString &exe, cv::Size size, double rate, const MosaicProfile &profile) {
        proc_.setProgram(exe);
        proc_.setArguments(ffmpeg_arguments(dst_, size, rate, profile));
        // Nobody reads the encoder's output here, so both channels go to the null device and do
        // not pile up in memory.
        proc_.setStandardOutputFile(QProcess::nullDevice());
        proc_.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
        proc_.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
            args->flags |= 0x08000000;  // CREATE_NO_WINDOW
        });
#endif
        proc_.start(QIODevice::WriteOnly);
        return proc_.waitForStarted(ENCODER_WAIT_MS);
    }

    // Each frame must have the size given to start: raw video carries no headers, so one byte too
    // many or too few would shift all later pictures.
    void write(const cv::Mat &frame) override {
        if (proc_.state() != QProcess::Running) fail(encoder_failed_text());
        // A matrix with gaps between its rows is copied into one block first, because the write
        // below sends a single run of bytes.
        const cv::Mat data = frame.isContinuous() ? frame : frame.clone();
        const qint64 n = static_cast<qint64>(data.total() * data.elemSize());
        if (proc_.write(reinterpret_cast<const char *>(data.data), n) != n) fail(encoder_failed_text());
        // The whole frame goes down the pipe before the next is decoded, so
        // memory stays at one frame however slow the encoder is.
        while (proc_.bytesToWrite() > 0) {
            // The limit applies to each wait, not to the whole frame, so a slow encoder passes as
            // long as it keeps taking data. An encoder that exits also ends the wait with false.
            if (!proc_.waitForBytesWritten(ENCODER_WAIT_MS)) fail(encoder_failed_text());
        }
    }

    void finish() override {
        // Closing the pipe is the end-of-input signal; without it the encoder would wait for more
        // frames and never complete the file.
        proc_.closeWriteChannel();
        // The state is asked first because waitForFinished also returns false for a process that
        // has already ended.
        if (proc_.state() != QProcess::NotRunning && !proc_.waitForFinished(ENCODER_WAIT_MS)) {
            proc_.kill();
            proc_.waitForFinished(ENCODER_WAIT_MS);
            fail(tr_ui(QStringLiteral("msg_face_mosaic_encoder_timeout"),
                       QStringLiteral("The video encoder did not finish in time and was stopped: {path}"),
                       {{QStringLiteral("path"), dst_}}));
        }
        // All frames may have been accepted and the file still be incomplete, so only a normal
        // exit with code 0 counts.
        if (proc_.exitStatus() != QProcess::NormalExit || proc_.exitCode() != 0) fail(encoder_failed_text());
    }

    // Can be called repeatedly. It waits after the kill so that the process has let go of the file
    // before write_pass removes it.
    void abort() override {
        if (proc_.state() == QProcess::NotRunning) return;
        proc_.kill();
        proc_.waitForFinished(ENCODER_WAIT_MS);
    }

    QString encoder_failed_text() const {
        return tr_ui(QStringLiteral("msg_face_mosaic_encoder_failed"),
                     QStringLiteral("The video encoder stopped with an error while writing: {path}"),
                     {{QStringLiteral("path"), dst_}});
    }

private:
    QString dst_;
    QProcess proc_;
};

// OpenCV's own writer when there is no ffmpeg program: far larger files.
class OpenCvFallbackWriter final : public FrameWriter {
public:
    // Throws when the file cannot be opened, so an existing object is ready for frames. The mosaic
    // profile has no influence on this writer.
    OpenCvFallbackWriter(const QString &dst_path, cv::Size size, double rate) {
        const int api = cv::videoio_registry::hasBackend(cv::CAP_FFMPEG) ? cv::CAP_FFMPEG : cv::CAP_ANY;
        writer_.open(QFile::encodeName(dst_path).toStdString(), api, cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                     rate, size, true);
        if (!writer_.isOpened()) fail(create_failed_text(dst_path));
    }
    void write(const cv::Mat &frame) override { writer_.write(frame); }
    void finish() override { writer_.release(); }
    void abort() override { writer_.release(); }

private:
    cv::VideoWriter writer_;
};

// Never returns null: it gives a started ffmpeg writer, or the OpenCV one, whose constructor
// throws if it fails too.
std::unique_ptr<FrameWriter> create_writer(const QString &dst_path, double rate, cv::Size size,
                                           const MosaicProfile &profile) {
    const QString exe = find_ffmpeg();
    if (!exe.isEmpty()) {
        auto writer = std::make_unique<FfmpegX264Writer>(dst_path);
        if (writer->start(exe, size, rate, profile)) return writer;
        qWarning().noquote() << "face mosaic: the encoder" << exe << "could not be started; using OpenCV's writer";
    }
    return std::make_unique<OpenCvFallbackWriter>(dst_path, size, rate);
}

// Guards g_test_locator, which application_ffmpeg reads and set_ffmpeg_locator_for_tests replaces.
std::mutex g_locator_mutex;
std::function<QString()> g_test_locator;

// ---------------------------------------------------------------- passes

struct DetectionPass {
    // Keyed by source frame index; frames without a face have no entry.
    Detections detections;
    int frames_read = 0;
    bool cancelled = false;
};

// Reads every frame up to the end of the stream. frames_read is the true count, which mosaic_video
// needs when the reported one is missing or too low.
DetectionPass detection_pass(const QString &src_path, const QString &model_path, int reported_frames,
                             const ProgressCallback &progress_cb, const CancelCallback &cancel_cb) {
    DetectionPass out;
    FrameReader cap;
    open_video(src_path, cap);
    std::unique_ptr<FaceDetector> detector;
    cv::Mat frame;
    cv::Mat small;
    for (int index = 0;; ++index) {
        if (cancel_cb && cancel_cb()) {
            out.cancelled = true;
            break;
        }
        if (!cap.read(frame) || frame.empty()) break;
        ++out.frames_read;
        const cv::Mat *det_frame = &frame;
        double scale = 1.0;
        if (frame.cols > DETECT_MAX_WIDTH) {
            // Wide frames are shrunk for detection only. At scale 0.5 a box found at x = 100 is
            // stored as 200, so all stored boxes are in source pixels.
            scale = static_cast<double>(DETECT_MAX_WIDTH) / frame.cols;
            const int h = std::max(1, round_even(static_cast<double>(frame.rows) * DETECT_MAX_WIDTH / frame.cols));
            cv::resize(frame, small, cv::Size(DETECT_MAX_WIDTH, h), 0, 0, cv::INTER_LINEAR);
            det_frame = &small;
        }
        // Created at the first frame, since the size is not known before. A later change of size
        // only updates the detector, which would otherwise reject the image.
        if (!detector)
            detector = std::make_unique<YuNetDetector>(model_path, det_frame->size(), SCORE_THRESHOLD);
        else if (detector->input_size() != det_frame->size())
            detector->set_input_size(det_frame->size());
        const std::vector<DetectedFace> faces = detector->detect(*det_frame);
        if (!faces.empty()) {
            // operator[] creates the entry, so it is reached only when there are faces to store.
            std::vector<FaceBox> &boxes = out.detections[index];
            for (const DetectedFace &f : faces)
                boxes.push_back({f.box.x / scale, f.box.y / scale, f.box.width / scale, f.box.height / scale});
        }
        if (index % 30 == 0 && progress_cb) {
            // Detection fills the first 60 percent: frame 300 of 900 gives 20. The cap holds the
            // value at 60 when the file has more frames than reported.
            const double share = static_cast<double>(index) / std::max(1, reported_frames) * 60.0;
            progress_cb(static_cast<int>(std::min(60.0, std::floor(share))));
        }
    }
    cap.release();
    return out;
}

// Returns true only for a finished copy. Cancelling or a source without frames gives false, an
// error is rethrown, and in all these cases drop_output clears the destination.
bool write_pass(const QString &src_path, const QString &dst_path, const RenderList &render, double fps,
                int frame_total, const MosaicProfile &profile, const ProgressCallback &progress_cb,
                const CancelCallback &cancel_cb) {
    FrameReader cap;
    open_video(src_path, cap);
    const bool thinning = fps > MOSAIC_MAX_FPS;
    const double rate = mosaic_output_rate(fps);
    std::unique_ptr<FrameWriter> writer;
    cv::Size out_size;
    bool done = false;
    int written = 0;
    // Lower than any slot, so frame 0 always counts as new and is written.
    long long last_slot = std::numeric_limits<long long>::min();
    cv::Mat frame;
    cv::Mat scaled;
    // The writer is stopped before the file is removed, as a running encoder could still be
    // writing to it.
    auto drop_output = [&]() {
        if (writer) writer->abort();
        writer.reset();
        if (QFileInfo::exists(dst_path)) QFile::remove(dst_path);
    };
    try {
        // k counts source frames, skipped ones included, because render is keyed by the index from
        // detection_pass.
        for (int k = 0;; ++k) {
            if (cancel_cb && cancel_cb()) break;
            if (thinning) {
                // Slots are output frames. At twice MOSAIC_MAX_FPS, k = 0, 1, 2, 3 gives slots 0,
                // 0, 1, 1, so the first frame of each pair is kept and the second skipped.
                const auto slot = static_cast<long long>(std::floor(static_cast<double>(k) * MOSAIC_MAX_FPS / fps));
                if (slot == last_slot) {
                    // Skipped frames are never decoded into an image.
                    if (!cap.grab()) {
                        done = written > 0;
                        break;
                    }
                    continue;
                }
                last_slot = slot;
            }
            if (!cap.read(frame) || frame.empty()) {
                // The end of the stream is success only if something was written; it also keeps
                // writer->finish() below from meeting a null writer.
                done = written > 0;
                break;
            }
            // The mosaic is drawn at full source size, before any shrinking, since the boxes are
            // in source pixels.
            if (auto it = render.find(k); it != render.end())
                for (const RenderEntry &e : it->second) apply_mosaic(frame, e.box, e.block, e.opacity);
            // The encoder starts only with the first decoded frame, whose size fixes the output
            // size for the whole copy.
            if (!writer) {
                out_size = mosaic_output_size(frame.size());
                writer = create_writer(dst_path, rate, out_size, profile);
            }
            const cv::Mat *out = &frame;
            // Covers both the height limit and a source that changes size midway; the writer must
            // get one size throughout.
            if (frame.size() != out_size) {
                cv::resize(frame, scaled, out_size, 0, 0, cv::INTER_AREA);
                out = &scaled;
            }
            writer->write(*out);
            ++written;
            if (k % 30 == 0 && progress_cb) {
                // Writing fills the last 40 percent: frame 450 of 900 gives 60 + 20 = 80.
                const double share = static_cast<double>(k) / std::max(1, frame_total) * 40.0;
                progress_cb(std::min(100, 60 + static_cast<int>(std::floor(share))));
            }
        }
        cap.release();
        if (!done) {
            drop_output();
            return false;
        }
        // Inside the try block on purpose: if the encoder reports an error at the end, the
        // incomplete file is removed too.
        writer->finish();
        writer.reset();
        return true;
    } catch (...) {
        cap.release();
        drop_output();
        throw;
    }
}

// Python's os.path.splitext: the extension starts at the last dot of the
// file name, leading dots excluded.
QString strip_extension(const QString &path) {
    int sep = path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    sep = std::max(sep, static_cast<int>(path.lastIndexOf(QLatin1Char('\\'))));
#endif
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // With no dot in the file name itself, as in "/v.1/clip", the whole path is returned.
    if (dot <= sep) return path;
    // Some character other than a dot must stand before the last dot; ".mp4" therefore stays as it
    // is.
    for (int i = sep + 1; i < dot; ++i)
        if (path[i] != QLatin1Char('.')) return path.left(dot);
    return path;
}

} // namespace

// A lower crf means better quality and a larger file. Every mode other than "size", unknown ones
// included, gets the 20 and medium pair.
MosaicProfile mosaic_profile(const QString &mode) {
    if (mode == QLatin1String("size")) return {27, QStringLiteral("veryfast")};
    return {20, QStringLiteral("medium")};
}

QString normalize_mosaic_mode(const QString &mode) {
    return mode == QLatin1String("size") ? mode : QString::fromLatin1(MOSAIC_DEFAULT_MODE);
}

QString get_model_path() {
    return paths::resource_path({QStringLiteral("resources"), QStringLiteral("models"),
                                 QString::fromLatin1(MODEL_FILENAME)});
}

// Takes the first free name: base.mp4, then base_2.mp4, base_3.mp4 and so on. Nothing is created,
// so the name is free only at the time of the check.
QString build_output_path(const QString &src_path) {
    const QString base = strip_extension(src_path) + QLatin1String(MOSAIC_SUFFIX);
    QString candidate = base + QStringLiteral(".mp4");
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = base + QLatin1Char('_') + QString::number(n) + QStringLiteral(".mp4");
    return candidate;
}

// Links boxes over time by giving each one to the nearest recent track, or to a new one. Boxes are
// served in the order they come, and frames must come in ascending order, as a gap below 1 is
// refused.
std::vector<FaceTrack> build_tracks(const Detections &detections, double fps) {
    const int max_gap = std::max(1, round_even(fps * MAX_GAP_SECONDS));
    std::vector<FaceTrack> tracks;
    for (const auto &[frame, boxes] : detections) {
        for (const FaceBox &box : boxes) {
            FaceTrack *best = nullptr;
            double best_distance = 0.0;
            for (FaceTrack &t : tracks) {
                const int gap = frame - t.last_frame;
                // A gap of 0 means the track already took a box in this frame, so two faces in one
                // picture never share a track.
                if (gap < 1 || gap > max_gap || t.boxes.count(frame)) continue;
                const double d = centre_distance(box, t.last_box);
                // The allowed distance grows with face width and time since the last sighting:
                // width 100, gap 15 at 30 fps gives 100 * (1.5 + 1.0) = 250 pixels. The floor of
                // 1.0 keeps very low rates from stretching it.
                const double reach = std::max(box.w, t.last_box.w) * (1.5 + 2.0 * gap / std::max(fps, 1.0));
                if (d > reach) continue;
                if (!best || d < best_distance) {
                    best = &t;
                    best_distance = d;
                }
            }
            if (!best) {
                // Growing the vector can move all tracks, so best is taken from the new element
                // afterwards and not kept beyond this box.
                tracks.emplace_back();
                best = &tracks.back();
            }
            best->boxes[frame] = box;
            best->last_frame = frame;
            best->last_box = box;
        }
    }
    return tracks;
}

// Replaces the sparse detections of a track by one smoothed box per frame: first gaps are filled,
// then both ends extended, then a moving average is taken. Each step needs the one before it.
void expand_and_smooth(FaceTrack &track, double fps, int frame_total) {
    if (track.boxes.empty()) return;
    // Gaps: linear interpolation, enlarged towards the middle where the face
    // is least certain.
    std::map<int, FaceBox> filled = track.boxes;
    // Walks over neighbouring detections; the empty check above is what makes std::next valid
    // here. Consecutive frames leave nothing to fill.
    for (auto it = track.boxes.begin(), next = std::next(it); next != track.boxes.end(); it = next, ++next) {
        const int a = it->first;
        const int b = next->first;
        const FaceBox &p = it->second;
        const FaceBox &q = next->second;
        for (int i = a + 1; i < b; ++i) {
            // Share of the way from a to b: between frames 10 and 14, frame 12 has t = 0.5.
            const double t = static_cast<double>(i - a) / (b - a);
            FaceBox box{p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.w + (q.w - p.w) * t, p.h + (q.h - p.h) * t};
            // Extra size is 0.15 at the middle and falls to 0 at both detections: t = 0.25 gives
            // 0.075.
            const double g = 0.15 * (1.0 - std::abs(2.0 * t - 1.0));
            // Moving the corner by half the growth keeps the centre in place. This must come
            // before w and h are enlarged, or the shift would be too large.
            box.x -= box.w * g / 2.0;
            box.y -= box.h * g / 2.0;
            box.w *= 1.0 + g;
            box.h *= 1.0 + g;
            filled[i] = box;
        }
    }
    // Hold both ends a little, so a face that turns away is still covered.
    const int hold = std::max(1, round_even(fps * EDGE_HOLD_SECONDS));
    const int first = track.boxes.begin()->first;
    const int last = track.boxes.rbegin()->first;
    const FaceBox first_box = track.boxes.begin()->second;
    const FaceBox last_box = track.boxes.rbegin()->second;
    // Held frames stay within the video: with first = 3 and hold = 5 they are 0 to 2.
    for (int i = std::max(0, first - hold); i < first; ++i) filled[i] = first_box;
    for (int i = last + 1; i <= last + hold && i < frame_total; ++i) filled[i] = last_box;

    const int window = std::max(1, round_even(fps * SMOOTH_SECONDS));
    if (window > 1 && filled.size() > 1) {
        std::map<int, FaceBox> smoothed;
        for (const auto &[i, unused] : filled) {
            // The window covers exactly window frames around i: 5 frames at i = 10 reach from 8 to
            // 12, 4 frames from 8 to 11.
            const int from = i - window / 2;
            const int to = from + window - 1;
            FaceBox sum;
            int n = 0;
            // At the ends of the track fewer frames fall in the window, so the sum is divided by
            // those found. Frame i itself is always among them, so n is at least 1.
            for (auto it = filled.lower_bound(from); it != filled.end() && it->first <= to; ++it) {
                sum.x += it->second.x;
                sum.y += it->second.y;
                sum.w += it->second.w;
                sum.h += it->second.h;
                ++n;
            }
            smoothed[i] = {sum.x / n, sum.y / n, sum.w / n, sum.h / n};
        }
        // Averages go to a separate map until the loop is over; writing into filled would feed
        // smoothed values into later averages.
        filled.swap(smoothed);
    }
    track.boxes.swap(filled);
}

// Gives, for each frame index, the list of areas to cover. Tracks overlapping in time add several
// entries to the same frame, which write_pass draws in turn.
RenderList build_frame_boxes(const Detections &detections, double fps, int frame_total) {
    RenderList render;
    std::vector<FaceTrack> tracks = build_tracks(detections, fps);
    const double pad = BOX_PADDING;
    for (FaceTrack &track : tracks) {
        expand_and_smooth(track, fps, frame_total);
        if (track.boxes.empty()) continue;
        // One block size for the whole track: a size that changes from frame
        // to frame would make the mosaic flicker.
        std::vector<double> widths;
        widths.reserve(track.boxes.size());
        for (const auto &[i, b] : track.boxes) widths.push_back(b.w);
        std::sort(widths.begin(), widths.end());
        // The median ignores a few badly sized detections; for an even number of widths it is the
        // upper of the middle two.
        const double median = widths[widths.size() / 2];
        // Aims at about 12 cells across the padded face: a padded width of 140 gives 12 pixels.
        // Small faces get at least 4, so that cells still hide detail.
        const int block = std::max(4, round_even(median * (1.0 + 2.0 * pad) / 12.0));
        const int first = track.boxes.begin()->first;
        const int last = track.boxes.rbegin()->first;
        for (const auto &[i, b] : track.boxes) {
            double opacity = 1.0;
            // Fades in over the first FADE_FRAMES frames, starting at 1 / FADE_FRAMES. A track
            // that begins with the video is opaque at once, since there is no earlier frame to
            // fade from.
            if (first != 0) opacity = std::min(opacity, static_cast<double>(i - first + 1) / FADE_FRAMES);
            // The same towards the end, unless the track lasts to the final frame; the smaller of
            // the two values wins in a short track.
            if (last != frame_total - 1) opacity = std::min(opacity, static_cast<double>(last - i + 1) / FADE_FRAMES);
            // Adds the padding on all four sides: with a pad of 0.2, a box 100 wide at x = 50
            // becomes 140 wide at x = 30.
            const FaceBox padded{b.x - pad * b.w, b.y - pad * b.h, b.w * (1.0 + 2.0 * pad), b.h * (1.0 + 2.0 * pad)};
            render[i].push_back({padded, block, opacity});
        }
    }
    return render;
}

// Pixelates one area of the frame in place. Averaging each block to one pixel and enlarging it
// again without interpolation gives the hard-edged cells.
void apply_mosaic(cv::Mat &frame, const FaceBox &box, int block, double opacity) {
    if (frame.empty() || block < 1) return;
    const double bl = block;
    // Edges snap outwards to multiples of block counted from the frame's corner, so the cells
    // stand still while the face moves. With block 10, x = 23 and width 30 cover 20 to 60.
    const double left = std::max(0.0, std::floor(box.x / bl) * bl);
    const double top = std::max(0.0, std::floor(box.y / bl) * bl);
    const double right = std::min(static_cast<double>(frame.cols), std::ceil((box.x + box.w) / bl) * bl);
    const double bottom = std::min(static_cast<double>(frame.rows), std::ceil((box.y + box.h) / bl) * bl);
    // Also catches boxes wholly outside the frame, where clipping leaves a negative width; an
    // invalid rectangle would make frame(r) throw.
    if (!(right - left >= 2.0) || !(bottom - top >= 2.0)) return;
    const cv::Rect r(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                     static_cast<int>(bottom - top));
    // A view onto the frame's own pixels, so the copyTo calls below change the frame itself.
    cv::Mat region = frame(r);
    cv::Mat small;
    cv::Mat pixelated;
    // At least one cell each way, because an area cut off by the frame edge can be narrower than a
    // block.
    cv::resize(region, small, cv::Size(std::max(1, r.width / block), std::max(1, r.height / block)), 0, 0,
               cv::INTER_AREA);
    cv::resize(small, pixelated, r.size(), 0, 0, cv::INTER_NEAREST);
    if (opacity >= 1.0) {
        pixelated.copyTo(region);
        return;
    }
    cv::Mat blended;
    // Opacity 0.25 mixes one quarter mosaic with three quarters picture.
    cv::addWeighted(pixelated, opacity, region, 1.0 - opacity, 0.0, blended);
    blended.copyTo(region);
}

// Limits the height, keeps the proportions and never enlarges.
cv::Size mosaic_output_size(cv::Size source) {
    int w = source.width;
    int h = source.height;
    if (h > MOSAIC_MAX_HEIGHT) {
        w = round_even(static_cast<double>(w) * MOSAIC_MAX_HEIGHT / h);
        h = MOSAIC_MAX_HEIGHT;
    }
    // Rounds down to an even number with 2 as the least, so 853 gives 852 and 1 gives 2; the
    // yuv420p output needs even sides.
    auto even = [](int v) { return std::max(2, v - (v % 2)); };
    return {even(w), even(h)};
}

double mosaic_output_rate(double fps) { return fps > MOSAIC_MAX_FPS ? static_cast<double>(MOSAIC_MAX_FPS) : fps; }

// One key frame per half second, which keeps seeking quick: 30 fps gives 15. Very low rates still
// get 1.
int keyframe_interval(double rate) { return std::max(1, round_even(rate * 0.5)); }

// Order matters to ffmpeg: options before -i describe the raw input on standard input, those after
// it the output. That is why -pix_fmt appears twice. The copy has no sound (-an), and -g equal to
// -keyint_min with scene cuts off puts key frames at a fixed distance.
QStringList ffmpeg_arguments(const QString &dst_path, cv::Size size, double rate, const MosaicProfile &profile) {
    const QString k = QString::number(keyframe_interval(rate));
    return {QStringLiteral("-y"),
            QStringLiteral("-f"), QStringLiteral("rawvideo"),
            QStringLiteral("-pix_fmt"), QStringLiteral("bgr24"),
            QStringLiteral("-s"), QStringLiteral("%1x%2").arg(size.width).arg(size.height),
            QStringLiteral("-r"), py::fixed(rate, 6),
            QStringLiteral("-i"), QStringLiteral("-"),
            QStringLiteral("-an"),
            QStringLiteral("-vf"), QStringLiteral("pad=ceil(iw/2)*2:ceil(ih/2)*2"),
            QStringLiteral("-c:v"), QStringLiteral("libx264"),
            QStringLiteral("-preset"), profile.preset,
            QStringLiteral("-crf"), QString::number(profile.crf),
            QStringLiteral("-g"), k,
            QStringLiteral("-keyint_min"), k,
            QStringLiteral("-sc_threshold"), QStringLiteral("0"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
            QDir::toNativeSeparators(QFileInfo(dst_path).absoluteFilePath())};
}

// Looks only in the program's own folder and returns an empty string when nothing runnable is
// there. A test locator replaces this lookup altogether, even if it returns nothing.
QString application_ffmpeg() {
    {
        std::lock_guard<std::mutex> lock(g_locator_mutex);
        if (g_test_locator) return g_test_locator();
    }
    const QString dir = paths::app_dir();
    if (dir.isEmpty()) return {};
    for (const QString &name : {QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg.exe")}) {
        const QFileInfo fi(QDir(dir).filePath(name));
        if (fi.isFile() && fi.isExecutable()) return fi.absoluteFilePath();
    }
    return {};
}

// An empty function brings the normal lookup back.
void set_ffmpeg_locator_for_tests(std::function<QString()> locator) {
    std::lock_guard<std::mutex> lock(g_locator_mutex);
    g_test_locator = std::move(locator);
}

// Prefers the program's own ffmpeg to the one on the search path; an empty result makes
// create_writer use OpenCV.
QString find_ffmpeg() {
    try {
        const QString exe = application_ffmpeg();
        if (!exe.isEmpty()) return exe;
    } catch (...) {
        // A broken locator only means the search path is asked instead.
    }
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

// Runs the whole job on the calling thread, callbacks included. Returns false when cancelled or
// when no frame could be written.
bool mosaic_video(const QString &src_path, const QString &dst_path, const QString &model_path, const QString &mode,
                  const ProgressCallback &progress_cb, const CancelCallback &cancel_cb) {
    const MosaicProfile profile = mosaic_profile(mode);
    double fps = 0.0;
    int reported = 0;
    {
        FrameReader cap;
        open_video(src_path, cap);
        fps = cap.fps();
        const double count = cap.frame_count();
        // The count comes from the file and may be missing or absurd; it is then left at 0, and
        // the cast to int stays in range.
        if (std::isfinite(count) && count > 0 && count < std::numeric_limits<int>::max())
            reported = static_cast<int>(count);
        cap.release();
    }
    // A missing rate would make every time span in the tracking useless, so 30 is assumed, for the
    // output as well.
    if (!std::isfinite(fps) || fps <= 0.0) fps = 30.0;

    const DetectionPass detected = detection_pass(src_path, model_path, reported, progress_cb, cancel_cb);
    if (detected.cancelled) return false;
    // A reported 0 with 250 frames read gives 250. Too low a total would cut the hold at the end
    // of a track and misplace its fade.
    const int frame_total = std::max(reported, detected.frames_read);
    const RenderList render = build_frame_boxes(detected.detections, fps, frame_total);
    const bool ok = write_pass(src_path, dst_path, render, fps, frame_total, profile, progress_cb, cancel_cb);
    // Sent only after the encoder has finished cleanly, so 100 means the copy is complete.
    if (ok && progress_cb) progress_cb(100);
    return ok;
}

} // namespace qor::vidwork
