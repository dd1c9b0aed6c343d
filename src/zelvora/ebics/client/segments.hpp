// The bounds of a download's segments: what the bank announces and sends is
// checked before it is collected, so that no answer makes the client hold
// more than the inflation limit could ever need.
#pragma once

#include <cstddef>
#include <string_view>

#include <zelvora/core/types.hpp>

namespace zelvora::ebics::client {

// The most segments of segment_size characters that order data inflating to
// no more than the inflation limit can fill: deflate, AES padding and Base64
// make it only slightly larger than the data.
std::size_t max_download_segments();

// NumSegments or SegmentNumber: a positive decimal number up to
// max_download_segments(); VerificationError naming the value otherwise.
std::size_t segment_number(std::string_view name, std::string_view text);

// lastSegment, an xs:boolean: "true" or "1", "false" or "0".
bool last_segment(std::string_view text);

// The order data of one download, collected segment by segment.
class DownloadSegments {
  public:
    // VerificationError for a segment of more than segment_size characters
    // of Base64 or a total past what max_download_segments() allow.
    void add(std::size_t number, std::string_view segment);
    const core::Text& data() const { return data_; }

  private:
    std::size_t characters_ = 0;
    core::Text data_;
};

}  // namespace zelvora::ebics::client
