#pragma once
// Command tables of the handheld family members, on the command-table
// mechanism (command_table.h), written with the member's prefix as a table
// parameter so that one table can serve two members that differ only in
// their names (Z58 and Z46):
//
//   #define Z35_COMMANDS(X, P)
//       X(P, 8201, get_params, 1000, ctab::Rep<P##_params>)
//       X(P, 8225, load_gamma_backup_params, 1000, ctab::Status)
//   Z35_COMMANDS(HH_FUNCTION, Z35)                      // Z35_get_params, ...
//   HH_DESCRIPTORS(Z35_commands, Z35_COMMANDS, Z35);    // the descriptor array
//   HH_COMMAND_SET(Z35Commands, Z35_COMMANDS, Z35);     // Z35Commands::get_params, ...
//
// The command-set struct names each function by its short name; the
// protocol objects' shared wrappers (protocols/handheld_wrappers.h) reach a
// member's commands through it.

#include "device/command_table.h"

#define HH_STR2(x) #x
#define HH_STR(x) HH_STR2(x)

#define HH_FUNCTION(P, id, name, ms, ...) CTAB_FUNCTION(id, P##_##name, ms __VA_OPT__(, ) __VA_ARGS__)
#define HH_DESCRIPTOR_ROW(P, id, name, ms, ...)                                                    \
    ::ctab::describe<CTAB_COMMAND_TYPE(id, ms __VA_OPT__(, ) __VA_ARGS__)>(HH_STR(P##_##name)),
#define HH_DESCRIPTORS(array, TABLE, P) inline constexpr ::ctab::CommandInfo array[] = {TABLE(HH_DESCRIPTOR_ROW, P)}
#define HH_SET_ROW(P, id, name, ms, ...) static constexpr auto& name = P##_##name;
#define HH_COMMAND_SET(S, TABLE, P)                                                                \
    struct S {                                                                                     \
        TABLE(HH_SET_ROW, P)                                                                       \
    }

// In a struct derived from a command set: the command stays in the set for
// direct callers, but the shared wrappers do not offer it (the member has no
// such wrapper, or one of another form of its own).
#define HH_NO_WRAPPER(name) using name = void

namespace hh {

// The transfer-buffer download's view of a member's three transfer commands
// (ctab::txDownload). A `get` without a status out reports status 0; a
// `prepare` with a word out fails unless the reply's word is 0.
template <class C> struct TxTraits {
    static int info(int conn, ctab::TxInfo* r) { return C::tx_buff_info(conn, 0, r, 1); }
    static int prepare(int conn, const ctab::TxRequest* q, ctab::TxAnswer* a)
    {
        if constexpr (requires(int* w) { C::tx_buff_prepare(conn, q, a, w, 1); }) {
            int word = 0;
            const int r = C::tx_buff_prepare(conn, q, a, &word, 1);
            return r != 0 ? r : (word != 0 ? 1 : 0);
        } else {
            return C::tx_buff_prepare(conn, q, a, 1);
        }
    }
    static int get(int conn, const ctab::ChunkRequest* q, ctab::Chunk* c, int* status)
    {
        if constexpr (requires { C::tx_buff_get(conn, q, c, status, 1); }) {
            return C::tx_buff_get(conn, q, c, status, 1);
        } else {
            *status = 0;
            return C::tx_buff_get(conn, q, c, 1);
        }
    }
};

} // namespace hh
