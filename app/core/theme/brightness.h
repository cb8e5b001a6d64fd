#pragma once

namespace ostrel {

/// The two looks of the interface. Everything themed (palette, avatar colours, file-type tints,
/// system chrome) has one value per brightness.
enum class Brightness { light, dark };

}  // namespace ostrel
