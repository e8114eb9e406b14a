#pragma once
// The program's version, shown in the window title and the about dialog and
// compared with the version the self-update offers.
inline constexpr const char* kVosmikViewVersion = "0.22.0";
