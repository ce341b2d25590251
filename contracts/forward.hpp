// Records of later areas that the service interfaces name before those areas define them.
// Only declarations: an interface may name these in its signatures, and nothing here may need
// their layout. Each area defines its record in the namespace given here.
#pragma once

#include <cstdint>

namespace contracts::evidence {
struct SourceRecord;
}  // namespace contracts::evidence

namespace contracts::media {
struct TimecodedTranscript;
struct EditDecisionList;
struct ExportSettings;
struct ExportValidation;
}  // namespace contracts::media

namespace contracts::privacy {
struct PrivacyScanResult;
}  // namespace contracts::privacy

namespace contracts::capture {
struct CaptureDevice;
struct PreflightCheck;
struct TrackRequest;
struct RecordingConfig;
}  // namespace contracts::capture

namespace contracts {
// The evidence review's status of a piece (defined in contracts/piece_records.hpp). Its
// definition must keep this underlying type.
enum class ReviewStatus : std::uint8_t;
namespace domain {
using contracts::ReviewStatus;
}  // namespace domain
}  // namespace contracts
