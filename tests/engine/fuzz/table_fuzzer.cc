// libFuzzer target over the table and memo readers (not part of the normal build: the tests
// run a deterministic mutation harness instead, see damage_test.cpp).  Build with clang:
//
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DKWZ_SANITIZE=ON -DKWZ_TESTS=OFF
//   ninja -C build/fuzz kwz_xbase kwz_engine
//   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/engine/fuzz/table_fuzzer.cc -Wl,--whole-archive build/fuzz/libkwz_engine.a \
//     build/fuzz/libkwz_xbase.a -Wl,--no-whole-archive -lsqlite3 -o build/fuzz/table_fuzzer
//   build/fuzz/table_fuzzer -max_total_time=60
//
// Input: two bytes of split point, then the table bytes and the memo bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/engine.h"

namespace {

void put(const std::string& path, const uint8_t* p, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (n) std::fwrite(p, 1, n, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kwz::engine;
  if (size < 2) return 0;
  size_t split = (size_t(data[0]) << 8 | data[1]) % (size - 1);
  data += 2;
  size -= 2;
  static const std::string dir = [] {
    char tmpl[] = "/tmp/kwz-fuzz-XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  const std::string dbf = dir + "/t.dbf";
  put(dbf, data, split);
  put(dir + "/t.fpt", data + split, size - split);
  put(dir + "/t.dbt", data + split, size - split);
  for (int type : {kTypeCdx, kTypeNtx}) {
    Handle h = 0;
    if (open_table(0, dbf, "", type, 1, 1, 2, kOpenShared | kOpenReadOnly, &h)) continue;
    int32_t n = 0;
    field_count(h, &n);
    uint32_t count = 0;
    record_count(h, kCountRefresh, &count);
    go_top(h);
    std::string s;
    for (uint32_t r = 0; r <= count; ++r) {
      bool eof = true;
      at_eof(h, &eof);
      if (eof) break;
      for (int32_t i = 1; i <= n; ++i) {
        std::string name;
        field_name(h, i, &name);
        int32_t t = 0;
        field_type(h, name, &t);
        if (t >= kFieldMemo && t <= kFieldPicture) memo_text(h, name, &s);
        else read_field_text(h, name, &s);
      }
      if (skip(h, 1)) break;
    }
    close_table(h);
  }
  return 0;
}
