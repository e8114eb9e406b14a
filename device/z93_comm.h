#pragma once
// Z93 handheld spectrometer (model id 20, serial letter "G"): a short
// command set of its own, on the handheld family's calling convention (one
// ZXX_send_cmd transaction to node 0, the frame word carries the time-out).
// Its ids are its own: 8210, 8211, 8220 and 8221 mean other commands than
// in the Z67, so a command function of one model is never used on the other.

#include <cstdint>

#include "device/handheld_table.h"

inline constexpr int kZ93ModelId = 20;

CTAB_RECORD(Z93_params, 1112);
CTAB_RECORD(Z93_status, 1132);
CTAB_RECORD(Z93_versions, 224);
CTAB_RECORD(Z93_memory_usage, 52);
// Event payloads (Z93_status above doubles as one).
CTAB_RECORD(Z93_spectrum, 3792);
CTAB_RECORD(Z93_spectra, 18960);
CTAB_RECORD(Z93_identify_results, 1383);

// id, short name, time-out ms, parameters after the connection id.
#define Z93_COMMANDS(X, P)                                                                         \
    X(P, 8201, get_params, 1000, ctab::Rep<P##_params>)                                            \
    X(P, 8202, set_params, 8000, ctab::Req<P##_params>)                                            \
    X(P, 8203, get_status, 1000, ctab::Rep<P##_status>)                                            \
    X(P, 8210, tx_buff_info, 3000, ctab::Val<int32_t>, ctab::Rep<ctab::TxInfo>)                    \
    X(P, 8211, tx_buff_prepare, 20000, ctab::Req<ctab::TxRequest>, ctab::Rep<ctab::TxAnswer>)      \
    X(P, 8212, tx_buff_get, 3000, ctab::Req<ctab::ChunkRequest>, ctab::Rep<ctab::Chunk>, ctab::Status) \
    X(P, 8220, delete_record, 1000, ctab::Req<ctab::RecordKey>)                                    \
    X(P, 8221, get_versions, 1000, ctab::Rep<P##_versions>)                                        \
    X(P, 8222, get_memory_usage, 1000, ctab::Rep<P##_memory_usage>)                                \
    X(P, 8230, shutdown, 1000)

Z93_COMMANDS(HH_FUNCTION, Z93)
HH_DESCRIPTORS(Z93_commands, Z93_COMMANDS, Z93);
HH_COMMAND_SET(Z93Commands, Z93_COMMANDS, Z93);
