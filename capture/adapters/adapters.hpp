// The operations every capture adapter shares: the platform's adapter list, picking the adapter
// that owns a device id, and looking a requested device up in an adapter's listing.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/error.hpp"
#include "contracts/traits.hpp"

namespace capture::adapters {

using AdapterPtr = std::shared_ptr<contracts::traits::CaptureAdapter>;

// The adapters of this platform, in the order the engine asks them: the device adapters first,
// the synthetic one last.
std::vector<AdapterPtr> platform_adapters();

// The device-id prefixes a back end claims ("v4l2:", "synthetic:", ...); none for IMPORTED.
std::vector<std::string_view> id_prefixes(contracts::capture::CaptureBackend backend);

// The first adapter whose back end claims the id; DEVICE_UNAVAILABLE with the id as detail when
// none does.
contracts::Result<AdapterPtr> adapter_for(const std::vector<AdapterPtr>& adapters, std::string_view device_id);

// The device kinds a track's device is looked for in: CAMERA → CAMERA; SCREEN → SCREEN, WINDOW;
// the audio kinds → MICROPHONE, AUDIO_OUTPUT.
std::vector<contracts::capture::DeviceKind> kinds_for(contracts::capture::TrackKind kind);

// The adapter's device with the request's id, searching kinds_for(kind) in order; a failed
// listing is skipped. None when no listing holds it.
std::optional<contracts::capture::CaptureDevice> find_device(contracts::traits::CaptureAdapter& adapter,
                                                             const contracts::capture::TrackRequest& track);

// INVALID_INPUT for a device id whose kind or back end does not fit the request, with the id as
// detail.
contracts::AppError device_mismatch(std::string_view id);

}  // namespace capture::adapters
