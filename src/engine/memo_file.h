// Memo files: DBT (both variants), FPT and the XDT tables' XDM (xdt/xdt_format.md).  Memos are read from the file on every call (never
// cached), so a shared table never shows a stale memo.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/dbf_format.h"

namespace kwz::engine {

class MemoFile {
 public:
  ~MemoFile();
  // Opens an existing memo file.  read_only opens the descriptor without write access.
  static int32_t open(const std::string& path, MemoKind kind, bool read_only,
                      std::unique_ptr<MemoFile>* out);
  // Creates (replacing) an empty memo file; a failed create removes the file.  block_size: FPT as the user setting (0 = 1 byte,
  // 1..32 = that many 512-byte blocks, else bytes); DBT ignores it (512).
  static int32_t create(const std::string& path, MemoKind kind, int32_t block_size,
                        const std::string& table_base, std::unique_ptr<MemoFile>* out);

  // The text of the memo at block (0 gives "").  Damage gives kDamagedMemo with a text.
  int32_t read(uint32_t block, std::string* out);
  int32_t length(uint32_t block, uint32_t* len);
  // Writes text and gives the block to store in the record (0 for an empty text).  old_block,
  // when not 0, is the block the record points at now: reused in place when the text fits.
  // fpt_type: the block type an FPT entry carries (1 text, 2 object of a G field, 0 picture).
  int32_t write(std::string_view text, uint32_t old_block, uint32_t* new_block,
                uint32_t fpt_type = 1);
  // Back to an empty file (zap).
  int32_t reset();
  // For a run that reads every memo of one file that nobody changes meanwhile and writes them
  // into another that nobody reads meanwhile (the memo rebuild, a structure change): reads
  // come from a read-only mapping of the file (its size taken once), and new memos gather in
  // memory after the last one and reach the file a megabyte at a time, the header's next-free
  // block last.  end_bulk writes what is gathered; a failed write is answered there or by the
  // write that filled the buffer.
  int32_t begin_bulk();
  int32_t end_bulk();
  // Renames the file (a create made it under another name).
  int32_t move_to(const std::string& path);

  const std::string& path() const { return path_; }
  MemoKind kind() const { return kind_; }
  uint32_t block_size() const { return block_size_; }
  // An FPT header that gives no block size: memos are read with a guessed one.
  bool block_size_guessed() const { return guessed_; }
  int fd() const { return fd_; }

 private:
  MemoFile() = default;
  int32_t read_header();
  int32_t damaged(uint32_t block, const std::string& what) const;
  int32_t io_error(const char* op) const;
  int32_t write_failed(const char* op) const;
  int32_t entry_length(uint32_t block, uint64_t* data_off, uint64_t* len, bool* block_header);
  int32_t append_at(uint32_t* block);
  void entry_bytes(std::string_view text, uint32_t fpt_type, std::string* out) const;
  int32_t write_entry(uint32_t block, std::string_view text, uint32_t fpt_type);
  int32_t write_next_free(uint32_t next);
  // Reads and the file's size, through the bulk mapping when it is on.
  ssize_t read_at(void* buf, size_t n, uint64_t off);
  int32_t file_size(uint64_t* size);
  int32_t write_gathered();

  std::string path_;
  int fd_ = -1;
  MemoKind kind_ = MemoKind::None;
  uint32_t block_size_ = 512;
  bool read_only_ = false;
  bool size_unsure_ = false;  // an FPT header without a block size: settled by the first memo read
  bool guessed_ = false;      // ... and so it stays a guess
  bool bulk_ = false;
  uint64_t bulk_size_ = 0;    // the file's size when the bulk run began
  const char* map_ = nullptr;  // the file's first bulk_size_ bytes, once read in a bulk run
  bool map_failed_ = false;
  std::string gathered_;      // new memos not yet written, from gathered_at_
  uint64_t gathered_at_ = 0;
  uint32_t next_free_ = 0;    // the block after the last memo gathered
  uint32_t bulk_first_free_ = 0;
  bool plausible_fpt(uint32_t block, uint32_t bs, uint64_t size);
};

// Memo pointers in a record: 10 ASCII digits (classic) or u32 LE (extended).
uint32_t memo_pointer(std::string_view field_bytes, bool binary, bool* bad);
void put_memo_pointer(char* field, uint32_t len, uint32_t block, bool binary);

}  // namespace kwz::engine
