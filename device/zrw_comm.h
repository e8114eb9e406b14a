#pragma once
// A separate probe and rule outside the identification chain (model 255).

#include <cstdint>

struct ZXX_frame;

int ZRW_probe(int id);
int ZRW_test_probe(int id, const ZXX_frame* frame, uint32_t* model_id);
