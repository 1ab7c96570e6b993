#include "velk/internal/svg/values.h"

namespace velk::svg {

std::optional<Rgba> ParseColor(std::string_view) { return std::nullopt; }
std::optional<Rgba> ParseHex(std::string_view) { return std::nullopt; }
std::optional<std::vector<std::string_view>> ColorArgs(std::string_view) { return std::nullopt; }
std::optional<Rgba> ParseRGB(std::span<const std::string_view>) { return std::nullopt; }
std::optional<Rgba> ParseHSL(std::span<const std::string_view>) { return std::nullopt; }
std::optional<uint32_t> NamedColor(std::string_view) { return std::nullopt; }
std::optional<double> ParseNumber(std::string_view) { return std::nullopt; }
double ParseOpacity(std::string_view, double def) { return def; }
std::optional<double> ParseLength(std::string_view, double) { return std::nullopt; }
std::vector<double> ParseDashes(std::string_view, double) { return {}; }
std::optional<Box> ParseViewBox(std::string_view) { return std::nullopt; }
Aspect ParseAspect(std::string_view) { return {}; }
Matrix ViewBoxTransform(const Box&, const Aspect&, double, double) noexcept { return {}; }

}  // namespace velk::svg
