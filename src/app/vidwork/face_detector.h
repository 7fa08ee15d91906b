#pragma once
// Face detection for the mosaic: a small interface so the passes do not care
// which network finds the faces, and the YuNet implementation on OpenCV's dnn
// module. OpenCV 4.6's own YuNet wrapper reads only the older model format, so
// the network is run through readNetFromONNX and its twelve outputs are decoded
// here (score, anchor-grid boxes and landmarks, then non-maximum suppression).
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <QString>
#include <array>
#include <vector>

namespace qor::vidwork {

struct DetectedFace {
    cv::Rect2d box;                      // top-left x, y, width, height in image pixels
    std::array<cv::Point2d, 5> landmarks; // eyes (viewer's left first), nose tip, mouth corners
    double score = 0.0;
};

class FaceDetector {
public:
    virtual ~FaceDetector() = default;
    // The size of the images detect() receives.
    virtual cv::Size input_size() const = 0;
    virtual void set_input_size(cv::Size size) = 0;
    // Faces of a BGR 8-bit image of the input size, best score first.
    virtual std::vector<DetectedFace> detect(const cv::Mat &bgr) = 0;
};

class YuNetDetector final : public FaceDetector {
public:
    // Loads the model file; cv::Exception when it cannot be read.
    YuNetDetector(const QString &model_path, cv::Size input_size, double score_threshold,
                  double nms_threshold = 0.3, int top_k = 5000);
    cv::Size input_size() const override { return input_size_; }
    void set_input_size(cv::Size size) override { input_size_ = size; }
    std::vector<DetectedFace> detect(const cv::Mat &bgr) override;

private:
    cv::dnn::Net net_;
    cv::Size input_size_;
    double score_threshold_;
    double nms_threshold_;
    int top_k_;
};

} // namespace qor::vidwork
