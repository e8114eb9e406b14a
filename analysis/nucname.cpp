/*
 * Turns the bit fields of a nuclide code into short display texts. The low byte selects a base
 * name from the tables, to which the mass number and the state suffixes are appended; the category
 * text comes from separate bits. Both public functions ignore a null target and otherwise write a
 * terminated string.
 */
#include "analysis/nucname.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kElements[112] = {
    "",   "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",
    "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga",
    "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag",
    "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu",
    "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au",
    "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U",  "Np", "Pu", "Am",
    "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg",
};

const char* const kSystematic[7] = {"Uub", "Uut", "Uuq", "Uup", "Uuh", "Uus", "Uuo"};

const char* base_name(uint32_t z)
{
    // The table index is the atomic number, with an empty text at 0.
    if (z <= 111)
        return kElements[z];
    if (z <= 118)
        return kSystematic[z - 112];
    switch (z) {
    case 128: return "Unidentified";
    case 200: return "NU";
    case 201: return "DU";
    case 202: return "LEU";
    case 203: return "HEU";
    default: return "Undefined";
    }
}

} // namespace

void get_nuclide_name(uint32_t code, char* text)
{
    if (!text)
        return;
    char buf[32];
    int len = std::snprintf(buf, sizeof buf, "%s", base_name(code & 0xFF));
    // The mask keeps the category bits out of the mass. Code 0x8937 has low byte 55 and mass 137,
    // giving "Cs-137"; with bit 20 set as well it becomes "Cs-137m".
    const uint32_t mass = (code >> 8) & 0x1FF;
    if (mass)
        len += std::snprintf(buf + len, sizeof buf - len, "-%u", mass);
    if (code & (1u << 20))
        len += std::snprintf(buf + len, sizeof buf - len, "m");
    if (code & (1u << 21))
        std::snprintf(buf + len, sizeof buf - len, "sh");
    // The longest name ("Unidentified-511msh") has 19 characters.
    const size_t n = strnlen(buf, 19);
    std::memcpy(text, buf, n);
    text[n] = '\0';
}

void get_nuclide_type(uint32_t code, char* text)
{
    if (!text)
        return;
    static const char* const kTypes[8] = {"NAT", "IND", "MED", "SNM", "", "", "", ""};
    // An unidentified nuclide gets no category whatever its bits say. The field has three bits, so
    // the table needs all eight entries.
    const char* t = (code & 0xFF) == NUC_CODE_UNIDENTIFIED ? "" : kTypes[(code >> 17) & 7];
    std::snprintf(text, 4, "%s", t);
}
