#pragma once
// Texts of nuclide codes: bits 0-7 element number or special code, 8-16 mass
// number, 17-19 category, 20 metastable, 21 shielded.

#include <cstdint>

constexpr uint32_t NUC_CODE_UNIDENTIFIED = 128;

// Name such as "Cs-137", "Cs-137m", "NU" into text (room for 20 characters).
void get_nuclide_name(uint32_t code, char* text);
// Category "NAT", "IND", "MED", "SNM" or empty into text (room for 4 characters).
void get_nuclide_type(uint32_t code, char* text);
