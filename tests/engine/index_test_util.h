// Helpers shared by the index tests: a scratch directory, sample lookup, expected key dumps.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/index/tree.h"

namespace kwz::engine::testing {

class ScratchDir {
 public:
  ScratchDir() {
    static int seq = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("kwz_idx_" + std::to_string(::getpid()) + "_" + std::to_string(++seq));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Beside the project, or where KWZ_SAMPLES says (a checkout that lives elsewhere).
inline std::string samples_dir() {
  if (const char* d = std::getenv("KWZ_SAMPLES")) return d;
  return std::string(KWZ_SOURCE_DIR) + "/../shared/samples";
}

struct ExpectedKey {
  uint32_t recno;
  std::string key;  // raw bytes
};

// Reads BAG.keys.csv / BAG.TAG.keys.csv: position,recno,key_hex,key_latin1.
inline std::vector<ExpectedKey> read_expected_keys(const std::string& path) {
  std::vector<ExpectedKey> out;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string pos, rec, hex;
    if (!std::getline(ss, pos, ',') || !std::getline(ss, rec, ',') || !std::getline(ss, hex, ','))
      continue;
    if (pos.empty() || !isdigit(uint8_t(pos[0]))) continue;  // continuation of a quoted cell
    ExpectedKey k;
    k.recno = uint32_t(std::stoul(rec));
    for (size_t i = 0; i + 1 < hex.size(); i += 2) k.key.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    out.push_back(std::move(k));
  }
  return out;
}

using Entry = std::pair<std::string, uint32_t>;

// Every entry of a tree, walking forward (and, with walk_back, backward then reversed).
inline std::vector<Entry> walk(idx::Tree& t) {
  std::vector<Entry> out;
  idx::Pos p;
  int rc = t.first(p);
  while (rc == idx::kOk) {
    out.emplace_back(std::string(reinterpret_cast<char*>(p.key), t.def().key_len), p.recno);
    rc = t.next(p);
  }
  EXPECT_EQ(rc, idx::kEnd) << t.err().text;
  return out;
}

inline std::vector<Entry> walk_back(idx::Tree& t) {
  std::vector<Entry> out;
  idx::Pos p;
  int rc = t.last(p);
  while (rc == idx::kOk) {
    out.emplace_back(std::string(reinterpret_cast<char*>(p.key), t.def().key_len), p.recno);
    rc = t.prev(p);
  }
  EXPECT_EQ(rc, idx::kEnd) << t.err().text;
  return {out.rbegin(), out.rend()};
}

inline std::string key_of(int n, size_t len) {
  std::string s = std::to_string(n);
  s.insert(0, len > s.size() ? len - s.size() : 0, '0');
  return s.substr(0, len);
}

// One random change of a tree and of its model, a sorted set: six times in ten (and always on
// an empty model) the entry `fresh` makes is inserted, else a random entry is removed.
template <class Fresh>
void random_change(idx::Tree& t, std::set<Entry>& model, std::mt19937& rng, Fresh fresh) {
  if (rng() % 10 < 6 || model.empty()) {
    Entry e = fresh();
    ASSERT_EQ(t.insert(reinterpret_cast<const uint8_t*>(e.first.data()), e.second), 0)
        << t.err().text;
    model.insert(e);
  } else {
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    ASSERT_EQ(t.remove(reinterpret_cast<const uint8_t*>(it->first.data()), it->second), 0)
        << t.err().text;
    model.erase(it);
  }
}

// The tree holds exactly the model, both ways, and its key count agrees.
inline void expect_model(idx::Tree& t, const std::set<Entry>& model, int step) {
  std::vector<Entry> want(model.begin(), model.end());
  ASSERT_EQ(walk(t), want) << "step " << step;
  ASSERT_EQ(walk_back(t), want) << "step " << step;
  uint64_t counted = 0;
  ASSERT_EQ(t.count(counted), 0);
  ASSERT_EQ(counted, want.size());  // kept up to date by every change
}

}  // namespace kwz::engine::testing
