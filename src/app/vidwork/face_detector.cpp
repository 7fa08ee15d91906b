/*
 * Runs a face network on one image and turns its raw grids into boxes, landmarks and scores in
 * image pixels. The constructor loads the network for OpenCV's CPU backend; detect pads the image,
 * runs the network, decodes three grids of different cell size and drops overlapping hits. The
 * image must have the size last set through the constructor or set_input_size.
 */
#include "app/vidwork/face_detector.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace qor::vidwork {

namespace {

// Cell sizes in pixels of the three output grids; detect relies on this order to find the outputs.
constexpr int kStrides[3] = {8, 16, 32};

// Integer division cuts down, so 33 gives 64 / 32 * 32 = 64, while 32 stays 32.
int round_up_32(int v) { return (v + 31) / 32 * 32; }

} // namespace

YuNetDetector::YuNetDetector(const QString &model_path, cv::Size input_size, double score_threshold,
                             double nms_threshold, int top_k)
    : input_size_(input_size), score_threshold_(score_threshold), nms_threshold_(nms_threshold), top_k_(top_k) {
    net_ = cv::dnn::readNetFromONNX(QFile::encodeName(model_path).toStdString());
    net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
}

// An empty image gives no faces; a wrong size or pixel type throws, since the decoding below
// assumes both.
std::vector<DetectedFace> YuNetDetector::detect(const cv::Mat &bgr) {
    if (bgr.empty()) return {};
    if (bgr.size() != input_size_ || bgr.type() != CV_8UC3)
        throw std::invalid_argument("face detector: image does not match the input size");

    // The network takes sides that are multiples of 32; padding at the bottom
    // and right keeps every coordinate where it was.
    const int W = round_up_32(bgr.cols);
    const int H = round_up_32(bgr.rows);
    cv::Mat padded;
    cv::copyMakeBorder(bgr, padded, 0, H - bgr.rows, 0, W - bgr.cols, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // BGR 0..255 as read: no scaling, no mean, no channel swap.
    const cv::Mat blob = cv::dnn::blobFromImage(padded, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
    net_.setInput(blob);

    std::vector<std::string> names;
    // Kind is the outer loop and stride the inner one, so cls lands at 0 to 2, obj at 3 to 5, bbox
    // at 6 to 8 and kps at 9 to 11.
    for (const char *kind : {"cls", "obj", "bbox", "kps"})
        for (int s : kStrides) names.push_back(std::string(kind) + "_" + std::to_string(s));
    std::vector<cv::Mat> outs;
    net_.forward(outs, names);

    std::vector<DetectedFace> faces;
    std::vector<cv::Rect2d> boxes;
    std::vector<float> scores;
    for (int si = 0; si < 3; ++si) {
        const int s = kStrides[si];
        const int cols = W / s;
        const int rows = H / s;
        const int n = cols * rows;
        const cv::Mat &cls = outs[static_cast<std::size_t>(si)];
        const cv::Mat &obj = outs[static_cast<std::size_t>(3 + si)];
        const cv::Mat &bbox = outs[static_cast<std::size_t>(6 + si)];
        const cv::Mat &kps = outs[static_cast<std::size_t>(9 + si)];
        // Checked before the raw pointers are read: each cell needs 1, 1, 4 and 10 values.
        if (cls.total() < static_cast<std::size_t>(n) || obj.total() < static_cast<std::size_t>(n) ||
            bbox.total() < static_cast<std::size_t>(n) * 4 || kps.total() < static_cast<std::size_t>(n) * 10)
            throw std::runtime_error("face detector: unexpected network output size");
        const float *pc = cls.ptr<float>();
        const float *po = obj.ptr<float>();
        const float *pb = bbox.ptr<float>();
        const float *pk = kps.ptr<float>();
        for (int i = 0; i < n; ++i) {
            // Clamping keeps the product within 0 to 1, so the root is always defined.
            const double c = std::clamp(static_cast<double>(pc[i]), 0.0, 1.0);
            const double o = std::clamp(static_cast<double>(po[i]), 0.0, 1.0);
            const double score = std::sqrt(c * o);
            if (score < score_threshold_) continue;
            // Cells run row by row: with 40 columns, i = 85 is row 2, column 5.
            const int row = i / cols;
            const int col = i % cols;
            const float *b = pb + static_cast<std::ptrdiff_t>(i) * 4;
            // Offsets count in cells from the cell's corner: column 5, offset 0.5 and stride 8
            // give 44 pixels.
            const double cx = (col + b[0]) * s;
            const double cy = (row + b[1]) * s;
            // Sizes are stored as logarithms, so 0 means one stride.
            const double w = std::exp(static_cast<double>(b[2])) * s;
            const double h = std::exp(static_cast<double>(b[3])) * s;
            DetectedFace f;
            f.box = cv::Rect2d(cx - w / 2.0, cy - h / 2.0, w, h);
            const float *k = pk + static_cast<std::ptrdiff_t>(i) * 10;
            for (int j = 0; j < 5; ++j) f.landmarks[static_cast<std::size_t>(j)] = {(col + k[2 * j]) * s, (row + k[2 * j + 1]) * s};
            f.score = score;
            faces.push_back(f);
            boxes.push_back(f.box);
            scores.push_back(static_cast<float>(score));
        }
    }
    std::vector<int> keep;
    // The kept indices point into boxes and scores, which were filled in step with faces.
    cv::dnn::NMSBoxes(boxes, scores, static_cast<float>(score_threshold_), static_cast<float>(nms_threshold_), keep,
                      1.0f, top_k_);
    std::vector<DetectedFace> result;
    result.reserve(keep.size());
    for (int idx : keep) result.push_back(faces[static_cast<std::size_t>(idx)]);
    return result;
}

} // namespace qor::vidwork
