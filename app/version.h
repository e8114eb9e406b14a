#pragma once
// The program's version, shown in the window title and the about dialog.
inline constexpr const char* kVosmikViewVersion = "0.22.0";
