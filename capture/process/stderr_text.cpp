/*
 * Interprets FFmpeg's error text in two independent ways. InputStartParser works line by line and
 * remembers the current input between calls, so the lines must arrive in order. classify takes a
 * whole batch, keeps no state and searches it for known phrases, where the order of the table
 * settles which incident wins.
 */
#include "capture/process/stderr_text.hpp"

#include <array>
#include <initializer_list>

#include "capture/text/numbers.hpp"

namespace capture::process {

using contracts::capture::IncidentKind;

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string_view up_to_comma(std::string_view text) {
  const auto comma = text.find(',');
  return comma == std::string_view::npos ? text : text.substr(0, comma);
}

// One incident with the phrases that reveal it, any one of which is enough. Phrases must be in
// lower case, because classify compares them with lower-cased text.
struct Row {
  std::initializer_list<std::string_view> texts;
  IncidentKind kind;
  std::string_view message;
  std::string_view recovery;
};

// The first row comes before the full disk: v4l2 reports a USB bandwidth shortage as
// "ioctl(VIDIOC_STREAMON): No space left on device", which is not a full disk.
const std::array<Row, 6> kRows = {{
    {{"vidioc_streamon"},
     IncidentKind::DeviceBusy,
     "La cámara no puede arrancar: el puerto USB no tiene ancho de banda suficiente.",
     "Conecta la cámara a otro puerto USB o baja la resolución y vuelve a comprobar."},
    {{"no space left on device"},
     IncidentKind::DiskFull,
     "El disco de destino se ha llenado.",
     "Libera espacio o elige otro destino. Lo grabado hasta ese momento se conserva."},
    {{"device or resource busy", "could not be opened for capture", "resource busy"},
     IncidentKind::DeviceBusy,
     "Otro programa está usando la cámara o el micrófono.",
     "Cierra la otra aplicación (videollamada, navegador) y vuelve a comprobar."},
    {{"permission denied", "not permitted", "not authorized", "access denied"},
     IncidentKind::PermissionRevoked,
     "El sistema ha denegado el acceso al dispositivo.",
     "Concede a Lumivale el permiso de cámara, micrófono o grabación de pantalla en los ajustes del sistema."},
    {{"no such device", "no such file or directory", "input/output error", "cannot open", "connection refused"},
     IncidentKind::DeviceDisconnected,
     "El dispositivo no está disponible o se ha desconectado.",
     "Comprueba el cable o el puerto USB y vuelve a elegir el dispositivo."},
    {{"unknown encoder", "encoder not found"},
     IncidentKind::Other,
     "La instalación de FFmpeg no incluye el codificador H.264 necesario (libx264).",
     "Instala una versión completa de FFmpeg."},
}};

}  // namespace

// An "Input #" line sets the index that a later "Duration:" line is credited to. "Input #1, ..."
// followed by "  Duration: N/A, start: 12.5, bitrate: ..." returns (1, 12.5) on the second line.
// Leading blanks are removed first because FFmpeg indents the duration line.
std::optional<std::pair<std::uint32_t, double>> InputStartParser::feed(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r\n\v\f");
  line = first == std::string_view::npos ? std::string_view{} : line.substr(first);
  if (starts_with(line, "Input #")) {
    // An index that does not parse clears the current input, so its duration line is ignored
    // instead of being credited to the previous input.
    current_ = text::parse_u32(text::trim_ascii(up_to_comma(line.substr(7))));
    return std::nullopt;
  }
  if (starts_with(line, "Output #")) {
    // From here on the lines describe an output, whose times must not be credited to the last
    // input.
    current_.reset();
    return std::nullopt;
  }
  if (starts_with(line, "Duration:") && current_) {
    const auto at = line.find("start:");
    if (at == std::string_view::npos) return std::nullopt;
    const auto value = text::parse_f64(text::trim_ascii(up_to_comma(line.substr(at + 6))));
    if (!value) return std::nullopt;
    return std::pair{*current_, *value};
  }
  return std::nullopt;
}

// The joining line feed keeps a phrase from matching across two lines, since no phrase contains
// one.
std::optional<Classified> classify(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += lines[i];
  }
  // Every sought text is ASCII, so lower-casing ASCII letters is enough.
  for (char& c : joined) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Table order decides, not line order: "Permission denied" followed by "No space left on device"
  // gives DiskFull, because that row stands higher. A new specific phrase therefore belongs above
  // the general ones it can appear with.
  for (const auto& row : kRows) {
    for (auto text : row.texts) {
      if (joined.find(text) != std::string::npos) {
        return Classified{row.kind, std::string(row.message), std::string(row.recovery)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace capture::process
