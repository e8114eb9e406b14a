#pragma once
// Where the self-update looks for new versions: the settings key that holds
// the base address (edited on the configuration page) and its default.

inline constexpr char kWebSourceKey[] = "Application/WebSource";
inline constexpr char kDefaultWebSource[] = "https://updates.kestrane.example/vosmikview";
