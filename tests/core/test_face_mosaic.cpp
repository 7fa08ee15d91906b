// Face mosaic: the detector against reference detections, the track, hold,
// fade and grid rules on plain records, and whole copies made with ffmpeg
// from videos generated here.
#include "app/vidwork/face_detector.h"
#include "app/vidwork/face_mosaic.h"
#include "app/vidwork/stream_info.h"

#include "test_support.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

using namespace qor::vidwork;

namespace {

// ---------------------------------------------------------------- helpers

struct Probe {
    // A Probe that was never filled stays at zero and empty strings, so a failed probe cannot
    // match a real expected size, frame count or codec.
    int width = 0, height = 0, frames = 0;
    QString rate, codec;
};

// Runs the external ffprobe tool on the first video stream and picks the wanted values out of its
// output. If the tool cannot be started or needs more than two minutes, the default Probe comes
// back instead of an error.
Probe ffprobe(const QString &path) {
    QProcess p;
    // With -count_frames the stream is decoded and nb_read_frames is the number of frames really
    // there, not a figure from the file header. nw=1 leaves out the section wrappers, so each line
    // is a plain key=value pair.
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
             QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=width,height,r_frame_rate,nb_read_frames,codec_name"), QStringLiteral("-of"),
             QStringLiteral("default=nw=1"), path});
    Probe out;
    if (!p.waitForFinished(120000)) return out;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        // The section runs from the first '=' to the end of the line, and trimming removes a
        // possible carriage return that would spoil the string comparisons.
        const QString value = line.section(QLatin1Char('='), 1).trimmed();
        if (key == QLatin1String("width")) out.width = value.toInt();
        if (key == QLatin1String("height")) out.height = value.toInt();
        if (key == QLatin1String("nb_read_frames")) out.frames = value.toInt();
        if (key == QLatin1String("r_frame_rate")) out.rate = value;
        if (key == QLatin1String("codec_name")) out.codec = value;
    }
    return out;
}

// Decodes the whole video into memory, in order, so the index in the vector is the frame number. A
// file that cannot be opened gives an empty vector.
std::vector<cv::Mat> read_frames(const QString &path) {
    cv::VideoCapture cap(QFile::encodeName(path).toStdString());
    std::vector<cv::Mat> frames;
    // The same Mat is handed to each read, and copying a Mat shares its pixels, hence the clone
    // for each stored frame.
    cv::Mat f;
    while (cap.read(f)) frames.push_back(f.clone());
    return frames;
}

QString faces_dir() { return qortest::dataDir() + QStringLiteral("/faces"); }
QString face_image() { return faces_dir() + QStringLiteral("/grace_hopper.jpg"); }

// 50 frames at 25 fps, 640x360: a portrait 200 px wide sliding from left to
// right over a moving test pattern; lossless, so the source is what was drawn.
bool make_face_video(const QString &path) {
    // The still picture is looped without end, and shortest=1 stops the overlay with the
    // two-second pattern. x goes from 20 at t = 0 to about 373 at frame 49 (t = 1.96), so the
    // right edge stays below 573 and the portrait is never cut by the frame. The height -2 keeps
    // the proportions and an even size.
    return qortest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("testsrc2=s=640x360:r=25:d=2"), QStringLiteral("-loop"),
                               QStringLiteral("1"), QStringLiteral("-i"), face_image(),
                               QStringLiteral("-filter_complex"),
                               QStringLiteral("[1:v]scale=200:-2[f];[0:v][f]overlay=x='20+t*180':y=40:shortest=1"),
                               QStringLiteral("-frames:v"), QStringLiteral("50"), QStringLiteral("-c:v"),
                               QStringLiteral("ffv1"), path});
}

// Frames of uniform grey, frame i at level 10 + 20 i, so that each copied
// frame tells which source frame it came from.
bool make_numbered_video(const QString &dir, const QString &path, int frames, int fps) {
    QByteArray raw;
    // One append is one 64x48 bgr24 frame, which must agree with the -s and -pix_fmt arguments
    // below. The level must fit in a byte: ten frames end at 190, frame 12 would be 250, and frame
    // 13 would wrap round.
    for (int i = 0; i < frames; ++i) raw.append(QByteArray(64 * 48 * 3, static_cast<char>(10 + 20 * i)));
    const QString rawPath = dir + QStringLiteral("/frames.raw");
    if (!qortest::writeFile(rawPath, raw)) return false;
    return qortest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                               QStringLiteral("bgr24"), QStringLiteral("-s"), QStringLiteral("64x48"),
                               QStringLiteral("-r"), QString::number(fps), QStringLiteral("-i"), rawPath,
                               QStringLiteral("-c:v"), QStringLiteral("ffv1"), path});
}

// Fine detail of a region: the median over its pixels of the grey variance
// in the 3x3 neighbourhood. Inside mosaic blocks it is about zero; block edges
// are too few to move the median.
double detail(const cv::Mat &bgr, const cv::Rect &r) {
    cv::Mat grey, mean, mean_sq;
    cv::cvtColor(bgr(r), grey, cv::COLOR_BGR2GRAY);
    // Floats are needed before squaring, since squares of 8-bit greys would saturate at 255.
    grey.convertTo(grey, CV_32F);
    cv::blur(grey, mean, {3, 3});
    cv::blur(grey.mul(grey), mean_sq, {3, 3});
    // Variance as the mean of the squares minus the square of the mean, for each pixel's
    // neighbourhood.
    const cv::Mat local = mean_sq - mean.mul(mean);
    std::vector<float> v(local.begin<float>(), local.end<float>());
    // Puts only the middle element in its sorted place, which is all the median needs. The region
    // must not be empty, as v[0] would then not exist.
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Mean absolute difference in grey levels, averaged over the three channels. The rectangle must
// lie inside both pictures, or taking the region throws.
double mean_abs_diff(const cv::Mat &a, const cv::Mat &b, const cv::Rect &r) {
    cv::Mat d;
    cv::absdiff(a(r), b(r), d);
    const cv::Scalar m = cv::mean(d);
    return (m[0] + m[1] + m[2]) / 3.0;
}

// Fake encoders: each reads part of the frames, leaves a file at the output
// path and then fails in its own way.
QString write_fake_encoder(const QString &dir, const QString &name, const QString &ending) {
    const QString path = dir + QLatin1Char('/') + name;
    // The loop leaves the last argument in out, which is where ffmpeg_arguments puts the output
    // path. The 20000 bytes read are far less than one 640x360 bgr24 frame of 691200 bytes, so the
    // script reaches its ending while the writer still has frames to send.
    const QByteArray script = "#!/bin/bash\nfor a; do out=\"$a\"; done\n"
                              "head -c 20000 > /dev/null\necho partial > \"$out\"\n" +
                              ending.toUtf8() + "\n";
    qortest::writeFile(path, script);
    // Without the execute bit the script could not be started at all, and the test would see a
    // different failure from the one intended.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Replaces the ffmpeg lookup for as long as the guard lives. The destructor passes an empty
// function, also when a test leaves its scope early, so the replacement does not leak into later
// tests.
struct LocatorGuard {
    explicit LocatorGuard(const QString &exe) {
        // The path is captured by value because the locator is called long after the constructor's
        // argument may be gone.
        set_ffmpeg_locator_for_tests([exe]() { return exe; });
    }
    ~LocatorGuard() { set_ffmpeg_locator_for_tests({}); }
};

// ---------------------------------------------------------------- detector

cv::Mat padded_to_32(const cv::Mat &img) {
    cv::Mat out;
    cv::copyMakeBorder(img, out, 0, (32 - img.rows % 32) % 32, 0, (32 - img.cols % 32) % 32, cv::BORDER_CONSTANT,
                       cv::Scalar::all(0));
    return out;
}

std::vector<DetectedFace> detect_file(const QString &name) {
    const cv::Mat img = cv::imread(QFile::encodeName(faces_dir() + QLatin1Char('/') + name).toStdString());
    // A function that returns a value cannot use the ASSERT macros, so the failure is recorded
    // here and the next line leaves before the detector sees an empty picture.
    EXPECT_FALSE(img.empty()) << name.toStdString();
    if (img.empty()) return {};
    YuNetDetector det(get_model_path(), img.size(), 0.6);
    return det.detect(img);
}

struct RefFace {
    // read_references fills these by position, so their order must match its braces.
    double x, y, w, h, score;
    std::array<cv::Point2d, 5> marks;
};

// The reference detections kept beside the photographs, per photograph in
// order of x, with the tolerances that hold for them.
struct References {
    double pixels = 0, score = 0;
    std::vector<std::pair<QString, std::vector<RefFace>>> photographs;
};

// Reads through at(), which throws on a missing key, so a damaged reference file stops the test
// instead of turning into zero coordinates or tolerances.
References read_references() {
    const QByteArray text = qortest::readFile(faces_dir() + QStringLiteral("/detections.json"));
    const auto doc = nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size());
    References refs;
    refs.pixels = doc.at("tolerance").at("pixels").get<double>();
    refs.score = doc.at("tolerance").at("score").get<double>();
    for (const auto &[name, faces] : doc.at("photographs").items()) {
        std::vector<RefFace> list;
        for (const auto &f : faces) {
            RefFace r{f.at("x").get<double>(), f.at("y").get<double>(), f.at("w").get<double>(),
                      f.at("h").get<double>(), f.at("score").get<double>(), {}};
            const auto &marks = f.at("landmarks");
            // The loop below indexes marks without a bounds check, so the length is settled first.
            if (marks.size() != r.marks.size()) throw std::runtime_error("five landmarks expected");
            for (std::size_t i = 0; i < r.marks.size(); ++i)
                r.marks[i] = {marks[i].at(0).get<double>(), marks[i].at(1).get<double>()};
            list.push_back(r);
        }
        refs.photographs.emplace_back(QString::fromStdString(name), list);
    }
    return refs;
}

// Compares the four edges instead of width and height: a left edge and a width each off by px
// could put the right edge off by twice that. Landmarks are compared index by index, so their
// order counts too.
void expect_face(const DetectedFace &f, const RefFace &r, double px, double score) {
    EXPECT_NEAR(f.box.x, r.x, px);
    EXPECT_NEAR(f.box.y, r.y, px);
    EXPECT_NEAR(f.box.x + f.box.width, r.x + r.w, px);
    EXPECT_NEAR(f.box.y + f.box.height, r.y + r.h, px);
    EXPECT_NEAR(f.score, r.score, score);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(f.landmarks[i].x, r.marks[i].x, px) << i;
        EXPECT_NEAR(f.landmarks[i].y, r.marks[i].y, px) << i;
    }
}

} // namespace

TEST(FaceDetector, ShippedModelFindsTheReferenceFaces) {
    ASSERT_TRUE(QFileInfo(get_model_path()).isFile()) << get_model_path().toStdString();
    EXPECT_TRUE(get_model_path().endsWith(QStringLiteral("resources/models/face_detection_yunet_2023mar.onnx")));

    const References refs = read_references();
    ASSERT_EQ(refs.photographs.size(), 2u);
    for (const auto &[name, expected] : refs.photographs) {
        SCOPED_TRACE(name.toStdString());
        auto found = detect_file(name);
        ASSERT_EQ(found.size(), expected.size());
        // The references are in order of x and are paired with the detections by index, so the
        // detections need the same order. The count was asserted first, which keeps expected[i] in
        // range.
        std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.box.x < b.box.x; });
        for (std::size_t i = 0; i < found.size(); ++i) expect_face(found[i], expected[i], refs.pixels, refs.score);
    }
}

TEST(FaceDetector, FindsNothingInGreyOrNoiseAndRefusesAnotherSize) {
    cv::Mat grey(480, 640, CV_8UC3, cv::Scalar::all(128));
    cv::Mat noise(480, 640, CV_8UC3);
    // The upper bound of randu is exclusive, so 256 lets the noise reach 255.
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    YuNetDetector det(get_model_path(), grey.size(), 0.5);
    EXPECT_TRUE(det.detect(grey).empty());
    EXPECT_TRUE(det.detect(noise).empty());
    EXPECT_THROW(det.detect(cv::Mat(360, 640, CV_8UC3, cv::Scalar::all(0))), std::invalid_argument);
    // cv::Size takes width first while cv::Mat takes rows first: {640, 360} fits the 360x640 Mat
    // below. The same shape was refused just before, so this shows that the detector accepts a new
    // size once told of it.
    det.set_input_size({640, 360});
    EXPECT_TRUE(det.detect(cv::Mat(360, 640, CV_8UC3, cv::Scalar::all(128))).empty());
}

// ---------------------------------------------------------------- pure rules

TEST(FaceMosaicRules, TracksJoinTheNearestReachableTrackAndSplitOnLongGaps) {
    // Two faces side by side for three frames, given in alternating order.
    Detections d;
    d[0] = {{100, 100, 50, 50}, {400, 100, 50, 50}};
    // The right-hand face comes first here. Joining by list position would put 405 into track 0;
    // joining the nearest puts 102 there.
    d[1] = {{405, 100, 50, 50}, {102, 100, 50, 50}};
    // The right-hand face is missing from this frame on, which is why its track ends with two
    // boxes.
    d[2] = {{104, 100, 50, 50}};
    // 4 s later at 30 fps: beyond the largest gap, a new track.
    d[2 + 120] = {{104, 100, 50, 50}};
    // 2 s later: same track.
    d[2 + 120 + 60] = {{110, 100, 50, 50}};
    // Expected are the left face in frames 0, 1 and 2, the right face in frames 0 and 1, and a
    // third track with frames 122 and 182. The gap from 2 to 122 is 4 s and splits; the one from
    // 122 to 182 is 2 s and does not.
    const auto tracks = build_tracks(d, 30.0);
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].boxes.size(), 3u);
    EXPECT_EQ(tracks[0].boxes.at(1).x, 102);
    EXPECT_EQ(tracks[1].boxes.size(), 2u);
    EXPECT_EQ(tracks[1].boxes.at(1).x, 405);
    EXPECT_EQ(tracks[2].boxes.size(), 2u);
    EXPECT_EQ(tracks[2].last_frame, 182);
    EXPECT_EQ(tracks[2].last_box.x, 110);

    // Out of reach: a box more than 1.5 widths (+ the gap allowance) away starts its own track.
    Detections far;
    far[0] = {{0, 0, 20, 20}};
    far[1] = {{40, 0, 20, 20}};  // 40 > 20 * (1.5 + 2/30)
    EXPECT_EQ(build_tracks(far, 30.0).size(), 2u);
    // The reach is 20 * (1.5 + 2/30), about 31.3, so a step of 31 still joins the track while the
    // step of 40 above did not.
    far[1] = {{31, 0, 20, 20}};
    EXPECT_EQ(build_tracks(far, 30.0).size(), 1u);
}

TEST(FaceMosaicRules, GapIsFilledAndEnlargedHalfWayThenHeldAndSmoothed) {
    FaceTrack t;
    // Boxes are keyed by frame number. Two detections 60 frames apart leave frames 101 to 159 to
    // be filled in.
    t.boxes = {{100, {100, 100, 40, 40}}, {160, {160, 100, 40, 40}}};
    t.last_frame = 160;
    // fps 1 keeps the hold at one frame and switches smoothing off, so the
    // filled boxes can be read as they are.
    FaceTrack raw = t;
    expand_and_smooth(raw, 1.0, 1000);
    ASSERT_EQ(raw.boxes.size(), 63u);  // 99..161
    // The held frames before the first and after the last detection repeat the nearest detected
    // box, with no enlargement.
    EXPECT_EQ(raw.boxes.at(99), (FaceBox{100, 100, 40, 40}));
    EXPECT_EQ(raw.boxes.at(161), (FaceBox{160, 100, 40, 40}));
    const FaceBox mid = raw.boxes.at(130);  // t = 0.5: g = 0.15
    // Plain interpolation at frame 130 gives x = 130 and width 40. Growing by 0.15 adds 6 to each
    // side length, and moving the corner back by half of that, 3, keeps the centre where it was.
    EXPECT_DOUBLE_EQ(mid.w, 46.0);
    EXPECT_DOUBLE_EQ(mid.x, 130.0 - 3.0);
    EXPECT_DOUBLE_EQ(mid.y, 100.0 - 3.0);
    // One frame after a detection the box has barely begun to grow, so there is no visible jump in
    // size at the detection itself.
    const FaceBox near = raw.boxes.at(101);
    EXPECT_GT(near.w, 40.0);
    EXPECT_LT(near.w, 40.5);

    // At 30 fps: hold 15 frames, clipped at frame 0 and at the frame total;
    // the 9-frame moving average flattens a one-frame jump.
    FaceTrack s;
    // The hold would run from -10 to 22; the frame total of 15 cuts it to 0..14. Frame 6 averages
    // eight zeros and one 90, which gives 10.
    s.boxes = {{5, {0, 0, 10, 10}}, {6, {90, 0, 10, 10}}, {7, {0, 0, 10, 10}}};
    expand_and_smooth(s, 30.0, 15);
    EXPECT_EQ(s.boxes.begin()->first, 0);
    EXPECT_EQ(s.boxes.rbegin()->first, 14);
    EXPECT_NEAR(s.boxes.at(6).x, 10.0, 1e-9);  // frames 2..10 hold one 90
    EXPECT_NEAR(s.boxes.at(0).x, 0.0, 1e-9);   // frames 0..4 (from -4) are all 0
    // The window around frame 14 starts at frame 10 and so no longer reaches the jump at frame 6.
    EXPECT_NEAR(s.boxes.at(14).x, 0.0, 1e-9);

    // 0.3 s at 25 fps is an even window of 8 (7.5 rounds to 8): it reaches
    // four frames back and three ahead.
    FaceTrack e;
    e.boxes = {{20, {0, 0, 10, 10}}, {21, {80, 0, 10, 10}}};
    expand_and_smooth(e, 25.0, 100);  // held 8..19 at 0 and 22..33 at 80
    // This check fixes which side is longer: a window reaching four frames ahead would include
    // frame 21 here and give 10 instead of 0.
    EXPECT_NEAR(e.boxes.at(17).x, 0.0, 1e-9);         // 13..20
    EXPECT_NEAR(e.boxes.at(18).x, 80.0 / 8, 1e-9);    // 14..21
    // Of frames 20 to 27 only frame 20 is still at 0, so seven of the eight count 80 and the
    // average is 70.
    EXPECT_NEAR(e.boxes.at(24).x, 80.0 * 7 / 8, 1e-9); // 20..27
}

TEST(FaceMosaicRules, RenderListCoversHoldsWithFadesAndOneBlockSize) {
    Detections once;
    once[100] = {{200, 100, 60, 80}};
    const RenderList r = build_frame_boxes(once, 30.0, 300);
    // A single detection at frame 100 is held for 15 frames on each side, 85 to 115, which makes
    // 31 frames.
    ASSERT_EQ(r.begin()->first, 85);
    ASSERT_EQ(r.rbegin()->first, 115);
    EXPECT_EQ(r.size(), 31u);
    // The fade takes up the outer frames of the hold in steps of a third, so the detected frame
    // itself is at full opacity.
    const std::vector<std::pair<int, double>> fades = {{85, 1.0 / 3}, {86, 2.0 / 3}, {87, 1.0}, {100, 1.0},
                                                       {113, 1.0},    {114, 2.0 / 3}, {115, 1.0 / 3}};
    for (auto [frame, opacity] : fades) {
        ASSERT_EQ(r.at(frame).size(), 1u);
        EXPECT_DOUBLE_EQ(r.at(frame)[0].opacity, opacity) << frame;
    }
    const RenderEntry &e = r.at(100)[0];
    // The 60x80 box grows by half to 90x120 about its centre (230, 140), so the corner moves to
    // (230 - 45, 140 - 60) = (185, 80).
    EXPECT_EQ(e.box, (FaceBox{185, 80, 90, 120}));
    EXPECT_EQ(e.block, 8);  // 60 * 1.5 / 12 = 7.5 -> 8

    // A track from frame 0 to the video's last frame never fades; small faces get 4-pixel blocks.
    Detections whole;
    for (int i = 0; i < 10; ++i) whole[i] = {{10, 10, 12, 12}};
    // The frame total equals the number of detections, so the track touches both ends of the video
    // and there is no frame before or after it to fade into. The block would be 12 * 1.5 / 12 =
    // 1.5 pixels and is raised to the least size, 4.
    const RenderList w = build_frame_boxes(whole, 30.0, 10);
    EXPECT_EQ(w.size(), 10u);
    for (const auto &[frame, entries] : w) {
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].opacity, 1.0) << frame;
        EXPECT_EQ(entries[0].block, 4);
    }
}

TEST(FaceMosaicRules, MosaicSnapsToTheFrameGridAveragesBlocksAndBlends) {
    cv::Mat frame(40, 50, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
    // apply_mosaic changes the picture in place, and a plain Mat copy would share its pixels, so
    // the original has to be cloned.
    const cv::Mat before = frame.clone();
    // Box 13..27 x 6..17 snaps outwards to 10..30 x 0..20 on the 10-pixel grid.
    apply_mosaic(frame, {13, 6, 14, 11}, 10, 1.0);
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 2; ++bx) {
            const cv::Rect cell(10 + bx * 10, by * 10, 10, 10);
            // Any pixel can stand for the block's colour, because the next check demands that the
            // whole block equals it. The tolerance of one level against the true mean allows for
            // rounding.
            const cv::Vec3b first = frame(cell).at<cv::Vec3b>(0, 0);
            EXPECT_EQ(cv::norm(frame(cell), cv::Mat(cell.size(), CV_8UC3, cv::Scalar(first)), cv::NORM_INF), 0.0);
            const cv::Scalar mean = cv::mean(before(cell));
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(first[ch], mean[ch], 1.0) << bx << "," << by;
        }
    // The original pixels are put back into the mosaic area of a copy. Whatever still differs from
    // the original must then lie outside the snapped box.
    cv::Mat outside = frame.clone();
    before(cv::Rect(10, 0, 20, 20)).copyTo(outside(cv::Rect(10, 0, 20, 20)));
    EXPECT_EQ(cv::norm(outside, before, cv::NORM_INF), 0.0);

    // Reaching past the frame: clipped; a sliver under 2 pixels: untouched.
    cv::Mat edge = before.clone();
    // The box -15..15 x 35..65 snaps to -20..20 x 30..70, and the 50x40 frame cuts that to 0..20 x
    // 30..40, the area expected to change.
    apply_mosaic(edge, {-15, 35, 30, 30}, 10, 1.0);
    EXPECT_EQ(cv::norm(edge(cv::Rect(20, 0, 30, 40)), before(cv::Rect(20, 0, 30, 40)), cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(edge(cv::Rect(0, 30, 20, 10)), before(cv::Rect(0, 30, 20, 10)), cv::NORM_INF), 0.0);
    cv::Mat sliver = before.clone();
    // Inside the 50-pixel-wide frame the first box leaves only column 49 and the second only
    // column 0. With one-pixel blocks the grid does not widen either of them.
    apply_mosaic(sliver, {49.5, 0, 20, 20}, 1, 1.0);
    apply_mosaic(sliver, {-20, 0, 21, 20}, 1, 1.0);
    EXPECT_EQ(cv::norm(sliver, before, cv::NORM_INF), 0.0);

    // Opacity 1/3: a third of the way from each pixel to its block mean.
    cv::Mat flat(20, 20, CV_8UC3, cv::Scalar::all(0));
    // A single 20-pixel block covers both halves, so its mean is (90 + 0) / 2 = 45.
    flat(cv::Rect(0, 0, 10, 20)).setTo(cv::Scalar::all(90));
    apply_mosaic(flat, {0, 0, 20, 20}, 20, 1.0 / 3);
    EXPECT_EQ(flat.at<cv::Vec3b>(5, 2)[0], 75);   // 45/3 + 90*2/3
    EXPECT_EQ(flat.at<cv::Vec3b>(5, 15)[0], 15);  // 45/3
}

TEST(FaceMosaicRules, OutputNameSizeRateKeyFramesAndEncoderArguments) {
    QTemporaryDir dir;
    const QString src = dir.path() + QStringLiteral("/Press.avi");
    // This must come before the files below are written: the result depends on which names already
    // exist in the directory.
    EXPECT_EQ(build_output_path(src), dir.path() + QStringLiteral("/Press_mosaic.mp4"));
    qortest::writeFile(dir.path() + QStringLiteral("/Press_mosaic.mp4"), "x");
    qortest::writeFile(dir.path() + QStringLiteral("/Press_mosaic_2.mp4"), "x");
    EXPECT_EQ(build_output_path(src), dir.path() + QStringLiteral("/Press_mosaic_3.mp4"));
    // A dot in a directory name does not start a suffix. In the next two cases a leading dot
    // belongs to the name, and only the last of several suffixes is dropped.
    EXPECT_EQ(build_output_path(QStringLiteral("/a.b/clip")), QStringLiteral("/a.b/clip_mosaic.mp4"));
    EXPECT_EQ(build_output_path(QStringLiteral("/v/.hidden")), QStringLiteral("/v/.hidden_mosaic.mp4"));
    EXPECT_EQ(build_output_path(QStringLiteral("/v/x.tar.mov")), QStringLiteral("/v/x.tar_mosaic.mp4"));

    // Heights above 720 are scaled down and smaller pictures are not enlarged. Both sides come out
    // even: 480 * 720 / 853 is about 405.2 and becomes 404, 641x361 loses one pixel each way, and
    // 1x1 is raised to 2x2.
    const std::vector<std::pair<cv::Size, cv::Size>> sizes = {
        {{1920, 1080}, {1280, 720}}, {{1280, 720}, {1280, 720}}, {{480, 853}, {404, 720}},
        {{641, 361}, {640, 360}},    {{1, 1}, {2, 2}}};
    for (auto [in, out] : sizes) EXPECT_EQ(mosaic_output_size(in), out) << in.width << "x" << in.height;

    EXPECT_EQ(mosaic_output_rate(60.0), 30.0);
    EXPECT_EQ(mosaic_output_rate(29.97), 29.97);
    // A key frame every half second: 25 fps gives 12.5 and becomes 12, and 1 fps is raised to 1,
    // since an interval of zero frames makes no sense.
    EXPECT_EQ(keyframe_interval(30.0), 15);
    EXPECT_EQ(keyframe_interval(25.0), 12);
    EXPECT_EQ(keyframe_interval(1.0), 1);

    EXPECT_EQ(mosaic_profile(QStringLiteral("size")).crf, 27);
    EXPECT_EQ(mosaic_profile(QStringLiteral("whatever")).preset, QStringLiteral("medium"));
    // Mode names are case-sensitive, and a name that is not known falls back to quality.
    EXPECT_EQ(normalize_mosaic_mode(QStringLiteral("Size")), QStringLiteral("quality"));

    const QStringList args = ffmpeg_arguments(QStringLiteral("/out/a.mp4"), {640, 360}, 30.0, mosaic_profile("size"));
    // The exact order matters to other tests: the fake encoders take the last argument as the
    // output path. "-i -" makes ffmpeg read the raw frames from standard input, so the -s and -r
    // values are its only knowledge of their shape and timing.
    EXPECT_EQ(args.join(QLatin1Char(' ')),
              QStringLiteral("-y -f rawvideo -pix_fmt bgr24 -s 640x360 -r 30.000000 -i - -an "
                             "-vf pad=ceil(iw/2)*2:ceil(ih/2)*2 -c:v libx264 -preset veryfast -crf 27 "
                             "-g 15 -keyint_min 15 -sc_threshold 0 -pix_fmt yuv420p /out/a.mp4"));
}

// ---------------------------------------------------------------- whole copies

class FaceMosaicVideo : public ::testing::Test {
protected:
    // The source video is made once and shared by the tests of this fixture, so none of them may
    // change or remove it.
    static void SetUpTestSuite() {
        // Held by pointer so that TearDownTestSuite can delete it, which also removes the
        // directory with the source and the copies in it.
        dir_ = new QTemporaryDir;
        // The space in the name also takes such a path through each step that opens or writes the
        // video.
        source_ = dir_->path() + QStringLiteral("/line 1.avi");
        ASSERT_TRUE(make_face_video(source_));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static QTemporaryDir *dir_;
    static QString source_;
};
QTemporaryDir *FaceMosaicVideo::dir_ = nullptr;
QString FaceMosaicVideo::source_;

// Faces are located in the source frames and the same places are then examined in the copy, which
// works because size and frame order are kept.
TEST_F(FaceMosaicVideo, CopyKeepsFramesSizeAndRateAndHidesTheFaceOnly) {
    const QString dst = build_output_path(source_);
    std::vector<int> reported;
    ASSERT_TRUE(mosaic_video(source_, dst, get_model_path(), QStringLiteral("quality"),
                             [&](int p) { reported.push_back(p); }));
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(), 0);
    EXPECT_EQ(reported.back(), 100);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));

    const Probe in = ffprobe(source_);
    const Probe out = ffprobe(dst);
    EXPECT_EQ(out.codec, QStringLiteral("h264"));
    EXPECT_EQ(out.frames, in.frames);
    // Pins the count itself: two failed probes would both give 0 and pass the comparison above.
    EXPECT_EQ(in.frames, 50);
    EXPECT_EQ(out.width, in.width);
    EXPECT_EQ(out.height, in.height);
    EXPECT_EQ(out.rate, in.rate);

    const auto src = read_frames(source_);
    const auto copy = read_frames(dst);
    ASSERT_EQ(src.size(), copy.size());
    YuNetDetector det(get_model_path(), src[0].size(), 0.6);
    for (std::size_t k : {0u, 25u, 49u}) {
        const auto faces = det.detect(src[k]);
        ASSERT_EQ(faces.size(), 1u) << k;
        // A detected box may reach past the picture, and taking such a region would throw, so it
        // is cut to the frame.
        const cv::Rect face = cv::Rect(faces[0].box) & cv::Rect(0, 0, 640, 360);
        // At most a twentieth of the source's fine detail may be left. The limit is relative, not
        // zero, because the lossy encoder adds small variations of its own.
        EXPECT_LT(detail(copy[k], face), 0.05 * detail(src[k], face)) << k;
        // The bottom band lies below every padded face box.
        const cv::Rect background(0, 330, 640, 30);
        EXPECT_LT(mean_abs_diff(src[k], copy[k], background), 3.0) << k;
    }
}

// A phone's portrait video (pictures stored on their side, a quarter turn in
// the file): faces are found the right way up, and the copy is written
// upright with no turn of its own, so it shows as the original does.
TEST_F(FaceMosaicVideo, ATurnedVideoIsCopiedUpright) {
    QTemporaryDir tmp;
    const QString sideways = tmp.path() + QStringLiteral("/sideways.avi");
    const QString turned = tmp.path() + QStringLiteral("/turned.mov");
    // Stores each 640x360 picture as 360x640, encoded without loss so that later differences do
    // not come from this step.
    ASSERT_TRUE(qortest::runFfmpeg({QStringLiteral("-i"), source_, QStringLiteral("-vf"),
                                    QStringLiteral("transpose=clock"), QStringLiteral("-c:v"), QStringLiteral("ffv1"),
                                    sideways}));
    // The stream is copied as it is, so the pixels stay sideways and only the turn is added as
    // metadata.
    ASSERT_TRUE(qortest::runFfmpeg({QStringLiteral("-i"), sideways, QStringLiteral("-c"), QStringLiteral("copy"),
                                    QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90"), turned}));
    const auto src = read_frames(source_);
    // As ffmpeg shows it (turned as the file says), the turned file shows
    // the source's pictures.
    const QString shown_png = tmp.path() + QStringLiteral("/shown.png");
    ASSERT_TRUE(qortest::runFfmpeg({QStringLiteral("-i"), turned, QStringLiteral("-frames:v"), QStringLiteral("1"),
                                    shown_png}));
    const cv::Mat shown = cv::imread(QFile::encodeName(shown_png).toStdString(), cv::IMREAD_COLOR);
    // This and the next check establish the premise. If the turn was not stored as intended, the
    // test stops here instead of reporting a fault in the copy.
    ASSERT_EQ(shown.size(), src[0].size());
    ASSERT_LT(mean_abs_diff(shown, src[0], cv::Rect(0, 0, 640, 360)), 2.0);

    const QString dst = tmp.path() + QStringLiteral("/turned_mosaic.mp4");
    ASSERT_TRUE(mosaic_video(turned, dst, get_model_path()));
    const Probe out = ffprobe(dst);
    EXPECT_EQ(out.width, 640);
    EXPECT_EQ(out.height, 360);
    EXPECT_EQ(out.frames, 50);
    const auto info = read_stream_info(dst);
    ASSERT_TRUE(info.has_value());
    // The pictures are already upright in the copy; a turn left in the file would make players
    // rotate them again.
    EXPECT_EQ(info->rotation, 0);

    const auto copy = read_frames(dst);
    ASSERT_EQ(copy.size(), src.size());
    YuNetDetector det(get_model_path(), src[0].size(), 0.6);
    // The upright source serves as the reference, so boxes found in it apply directly to the
    // upright copy.
    for (std::size_t k : {0u, 25u, 49u}) {
        const auto faces = det.detect(src[k]);
        ASSERT_EQ(faces.size(), 1u) << k;
        const cv::Rect face = cv::Rect(faces[0].box) & cv::Rect(0, 0, 640, 360);
        EXPECT_LT(detail(copy[k], face), 0.05 * detail(src[k], face)) << k;
        EXPECT_LT(mean_abs_diff(src[k], copy[k], cv::Rect(0, 330, 640, 30)), 3.0) << k;
    }
}

TEST_F(FaceMosaicVideo, CancelOrFailingEncoderLeavesNoFile) {
    QTemporaryDir tmp;
    const QString dst = tmp.path() + QStringLiteral("/out.mp4");
    // Cancelled once the write pass has begun (its first report is 60).
    bool stop = false;
    // The progress callback sets the flag and the cancel callback reports it. Cancelling returns
    // false, whereas the failures below throw MosaicError.
    EXPECT_FALSE(mosaic_video(source_, dst, get_model_path(), QStringLiteral("size"),
                              [&](int p) { stop = stop || p >= 60; }, [&]() { return stop; }));
    EXPECT_FALSE(QFileInfo::exists(dst));

    struct Case {
        const char *name;
        const char *ending;
    };
    // The three endings need different evidence. The first dies by a signal; the second swallows
    // all input, so only its exit code tells; the third exits with 0, so the failure has to be
    // noticed from the frames that could not be delivered.
    for (const Case &c : {Case{"killed", "kill -9 $$"}, Case{"exit3", "cat > /dev/null; exit 3"},
                          Case{"closes_early", "exit 0"}}) {
        // The guard lives for one round, so each case has its own encoder and the missing-file
        // check after the loop runs with the normal lookup.
        LocatorGuard fake(write_fake_encoder(tmp.path(), QString::fromLatin1(c.name), QString::fromLatin1(c.ending)));
        try {
            mosaic_video(source_, dst, get_model_path());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const MosaicError &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(dst)) << e.what();
        }
        // The script did write a partial file at this path, so its absence shows that it was
        // removed.
        EXPECT_FALSE(QFileInfo::exists(dst)) << c.name;
    }

    try {
        mosaic_video(tmp.path() + QStringLiteral("/missing.avi"), dst, get_model_path());
        ADD_FAILURE() << "no error";
    } catch (const MosaicError &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Unable to open the video: ") + tmp.path() + QStringLiteral("/missing.avi"));
    }
}

TEST_F(FaceMosaicVideo, WorkerReportsCopiesDoneBeforeAFailureOrACancel) {
    QTemporaryDir tmp;
    const QString a = tmp.path() + QStringLiteral("/a.avi");
    const QString b = tmp.path() + QStringLiteral("/b.avi");
    // Copies are written beside their source, so working on private copies keeps the shared
    // directory as it was and makes the output names predictable.
    ASSERT_TRUE(QFile::copy(source_, a));
    ASSERT_TRUE(QFile::copy(source_, b));

    struct Seen {
        // Errors and finishes go into one list so that their order can be checked as well as their
        // number.
        QStringList events;
        QList<QStringList> finished;
    };
    auto watch = [](FaceMosaicWorker &w, Seen &seen) {
        // A lambda connected without a context object is called directly at the emit, so
        // everything is recorded by the time run() returns.
        QObject::connect(&w, &FaceMosaicWorker::error, [&seen](const QString &m) { seen.events << "error " + m; });
        QObject::connect(&w, &FaceMosaicWorker::finished, [&seen](const QStringList &l) {
            seen.events << QStringLiteral("finished");
            seen.finished << l;
        });
    };

    // The second video cannot be opened: the error names it, and the first
    // copy is still reported.
    {
        FaceMosaicWorker w({a, tmp.path() + QStringLiteral("/gone.avi")}, get_model_path(), QStringLiteral("nonsense"));
        EXPECT_EQ(w.mode, QStringLiteral("quality"));
        Seen seen;
        watch(w, seen);
        w.run();
        ASSERT_EQ(seen.events.size(), 2) << seen.events.join(" | ").toStdString();
        EXPECT_EQ(seen.events[0], QStringLiteral("error gone.avi: Unable to open the video: ") + tmp.path() +
                                      QStringLiteral("/gone.avi"));
        // value(0) gives an empty list if nothing was recorded, so a missing signal fails the
        // comparison instead of reading out of range.
        EXPECT_EQ(seen.finished.value(0), QStringList{tmp.path() + QStringLiteral("/a_mosaic.mp4")});
        EXPECT_FALSE(w.used_fallback);
    }

    // Cancelled during the second video: only the first copy, no second file.
    {
        // The order is b then a because a_mosaic.mp4 exists already from the block above. A copy
        // of a would therefore be named a_mosaic_2.mp4, which is the file looked for at the end.
        FaceMosaicWorker w({b, a}, get_model_path(), QStringLiteral("size"));
        Seen seen;
        watch(w, seen);
        QList<int> indexes;
        QObject::connect(&w, &FaceMosaicWorker::progress, [&](int index, int total, int percent) {
            EXPECT_EQ(total, 2);
            EXPECT_GE(percent, 0);
            EXPECT_LE(percent, 100);
            indexes << index;
            // Indexes count from 1. From 60 percent on the video is being written, so the cancel
            // arrives with an output in progress.
            if (index == 2 && percent >= 60) w.cancel();
        });
        w.run();
        // A cancel is not reported as an error, and finished still comes with the copies completed
        // before it.
        EXPECT_EQ(seen.events, QStringList{QStringLiteral("finished")});
        EXPECT_EQ(seen.finished.value(0), QStringList{tmp.path() + QStringLiteral("/b_mosaic.mp4")});
        EXPECT_TRUE(indexes.contains(1) && indexes.contains(2));
        EXPECT_FALSE(QFileInfo::exists(tmp.path() + QStringLiteral("/a_mosaic_2.mp4")));
    }
}

TEST(FaceMosaicFrames, HighRatesAreThinnedToThirtyAndLowRatesKeepEveryFrame) {
    struct Case {
        int fps;
        std::vector<int> kept;
        QString rate;
    };
    // The kept frames are the first at or after each thirtieth of a second. At 50 fps these fall
    // at 0, 1.67, 3.33, 5, 6.67 and 8.33 source frames, giving 0, 2, 4, 5, 7 and 9.
    const std::vector<Case> cases = {{50, {0, 2, 4, 5, 7, 9}, "30/1"},
                                     {60, {0, 2, 4, 6, 8}, "30/1"},
                                     {25, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "25/1"}};
    for (const Case &c : cases) {
        QTemporaryDir tmp;
        const QString src = tmp.path() + QStringLiteral("/n.avi");
        ASSERT_TRUE(make_numbered_video(tmp.path(), src, 10, c.fps));
        const QString dst = build_output_path(src);
        ASSERT_TRUE(mosaic_video(src, dst, get_model_path()));
        EXPECT_EQ(ffprobe(dst).rate, c.rate) << c.fps;
        const auto frames = read_frames(dst);
        ASSERT_EQ(frames.size(), c.kept.size()) << c.fps;
        // Neighbouring source frames are 20 levels apart, so a tolerance of 6 absorbs encoding
        // loss but still tells a wrong frame. The pictures are grey, so one channel is enough.
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_NEAR(cv::mean(frames[i])[0], 10 + 20 * c.kept[i], 6.0) << c.fps << " frame " << i;
    }
}

TEST(FaceMosaicFrames, WithoutFfmpegTheFallbackWriterMakesTheCopy) {
    QTemporaryDir tmp;
    const QString src = tmp.path() + QStringLiteral("/n.avi");
    ASSERT_TRUE(make_numbered_video(tmp.path(), src, 4, 25));
    const QByteArray path = qgetenv("PATH");
    // Now PATH holds only the temporary directory, which contains no ffmpeg, and the guard below
    // makes the locator return an empty path as well. The source video was made before this point.
    qputenv("PATH", tmp.path().toLocal8Bit());
    // The braces matter: with round brackets this line would declare a function and no guard would
    // exist.
    LocatorGuard none{QString()};
    FaceMosaicWorker w({src}, get_model_path(), QStringLiteral("quality"));
    QStringList created;
    QObject::connect(&w, &FaceMosaicWorker::finished, [&](const QStringList &l) { created = l; });
    w.run();
    // Restored before the checks, since an ASSERT that fails leaves the test at once and would
    // carry the changed PATH into later tests. The ffprobe call below also needs it.
    qputenv("PATH", path);
    EXPECT_TRUE(w.used_fallback);
    ASSERT_EQ(created, QStringList{tmp.path() + QStringLiteral("/n_mosaic.mp4")});
    const Probe p = ffprobe(created[0]);
    // The ffmpeg route produces h264, so this codec confirms that the file came from the other
    // writer.
    EXPECT_EQ(p.codec, QStringLiteral("mpeg4"));
    EXPECT_EQ(p.frames, 4);
}
