// The codecs of the records of sample_records.hpp, compiled once.
#include "contracts/json/testing/sample_records.hpp"
#include "contracts/json/instantiate.hpp"

// Each line here answers a LUMI_JSON_EXTERN for the same type in the header, so a new record needs
// both lines. The enums Level, Pick and Code have neither; the header gives them only their
// LUMI_JSON_ENUM.
LUMI_JSON_INSTANTIATE(jsontest::Replacement)
LUMI_JSON_INSTANTIATE(jsontest::Sample)
LUMI_JSON_INSTANTIATE(jsontest::ErrorLike)
LUMI_JSON_INSTANTIATE(jsontest::ListArgs)
LUMI_JSON_INSTANTIATE(jsontest::Renamed)
LUMI_JSON_INSTANTIATE(jsontest::NoArgs)
LUMI_JSON_INSTANTIATE(jsontest::Floats)
LUMI_JSON_INSTANTIATE(jsontest::Widths)
LUMI_JSON_INSTANTIATE(jsontest::Holder)
LUMI_JSON_INSTANTIATE(jsontest::Stash)
LUMI_JSON_INSTANTIATE(jsontest::TextLoc)
LUMI_JSON_INSTANTIATE(jsontest::FrameLoc)
LUMI_JSON_INSTANTIATE(jsontest::TranscriptLoc)
LUMI_JSON_INSTANTIATE(jsontest::Location)
LUMI_JSON_INSTANTIATE(jsontest::EntityChanged)
LUMI_JSON_INSTANTIATE(jsontest::Connectivity)
LUMI_JSON_INSTANTIATE(jsontest::Shutdown)
LUMI_JSON_INSTANTIATE(jsontest::Event)
LUMI_JSON_INSTANTIATE(jsontest::Report)
