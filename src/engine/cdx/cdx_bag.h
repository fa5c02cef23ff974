// A CDX compound file: the tag directory at offset 0 and any number of tags.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cdx/cdx_tag.h"
#include "engine/index/index_sync.h"

namespace kwz::engine::cdx {

class CdxBag {
 public:
  static std::unique_ptr<CdxBag> open(const std::string& path, bool read_only, ErrorText& err,
                                      bool salvage = false);
  // A new file holding an empty directory (replaces an existing one).
  static std::unique_ptr<CdxBag> create(const std::string& path, ErrorText& err);

  const std::string& path() const { return f_->path(); }
  size_t tag_count() const { return tags_.size(); }
  // Tags in directory (name) order.
  CdxTag& tag(size_t i) { return *tags_[i]; }
  CdxTag* find(const std::string& name);
  // Builds a tag and enters it in the directory; a tag of that name is replaced.
  int add_tag(const OrderDef& def, const idx::PairSource& src, CdxTag** out);
  // The same from a tag built in memory (CdxTag::build_image), which is moved to its place.
  int add_tag_image(const OrderDef& def, std::vector<uint8_t>& image, CdxTag** out);
  // The option bits of def's tag header.
  static uint8_t tag_options(const OrderDef& def);
  int remove_tag(const std::string& name);
  // Empties the file back to a bare directory (reindex rebuilds the tags after it).
  int reset();
  // Sharing and commit marking (index_sync.h): the directory counter is the stamp.
  int disk_state(idx::DiskState* s);
  int write_state(uint32_t stamp, bool marked, int slot = -1, bool slot_on = false);
  uint32_t stamp() const { return dir_counter_; }
  // Forgets every cached page and reads the directory and tag headers again.
  int reload();
  // The directory's option bits and signature byte (some writers set bits whose meaning is
  // unknown: a rebuild keeps them).
  int directory_options(uint8_t* opts, uint8_t* sig);
  int set_directory_options(uint8_t opts, uint8_t sig);
  idx::PageFile& file() { return *f_; }
  ErrorText& err() { return f_->err(); }

 private:
  explicit CdxBag(std::unique_ptr<idx::PageFile> f) : f_(std::move(f)) {}
  int load();
  // Puts a tag in the file through build (which answers where its header went) and enters it
  // in the directory.
  int add_built(const OrderDef& def, CdxTag** out, const std::function<int(uint64_t*)>& build);
  std::unique_ptr<idx::PageFile> f_;
  std::unique_ptr<CdxTag> dir_;
  std::vector<std::unique_ptr<CdxTag>> tags_;
  std::vector<std::unique_ptr<CdxTag>> retired_;  // replaced tags some cursor may still name
  uint32_t dir_counter_ = 0;
};

// Tag names: upper-case, at most 10 characters.
std::string tag_name(std::string_view s);

}  // namespace kwz::engine::cdx
