// Helpers for the T.88 tests: files of the shared test data, PBM pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/t88/bitmap.h"

namespace neld::host::t88::testing {

std::string TestDataPath(const std::string& name); // under testdata/jbig2
std::vector<uint8_t> ReadFile(const std::string& path);
// A binary PBM (P4) as a bitmap; throws on anything else.
Bitmap ReadPbm(const std::string& path);
// The .jbig2 files of the shared test data, sorted (a stand-in when they are missing: see
// support/shared_data.h), and a test name made from one.
std::vector<std::string> SharedJbig2Files();
std::string TestNameOf(const std::string& file);
// Why a shared file does not come out right through the filter, or empty when it does.
std::string AwaitingFilter(const std::string& file);
// How many pixels differ; sizes must match.
uint64_t DifferingPixels(const Bitmap& a, const Bitmap& b);
// A page of `count` generic regions of nearly four million pixels each whose coded data is left
// off: each decodes from 1-bits alone, within the bytes spared for data that ends early.
std::vector<uint8_t> RegionsWithoutData(uint32_t count);

} // namespace neld::host::t88::testing
