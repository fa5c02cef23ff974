// Sharing an index file between processes, and marking a commit that is in progress.
//
// Lock: one byte of the index file itself, beyond its data: a .ntx at 1 000 000 000 (where the
// single-order family serialises its index updates), a .cdx at 2^31 - 2 (the compound family's
// header byte, mirrored in the index file), an .xdi at 2^62 (a region of its own; its stamp,
// marker and slots live in its meta page, xdi_format.md).  A writer holds it exclusively for
// the length of one commit, after the table's header lock; a reader holds it shared for the
// length of one index operation.  Pages a process has cached are trusted only while the file's stamp is the
// one they were read under.
//
// Pending appends: an append in a shared table writes its record at once and its keys with the
// record's first commit (which follows at once in the usual append-then-replace).  Meanwhile
// the writer's slot byte says so; the slot's lock byte, held by the writer, tells a live writer
// (whose record is simply not indexed yet, and locked by it) from a dead one (whose record
// will never be: the index is out of step, as with a marker).
//
// Stamp: a 32-bit counter that every commit moves on: in a .cdx the directory header's change
// counter (bytes 8..11), in a .ntx bytes 1016..1019 of the header page (unused by the format).
//
// Marker: one byte, kCommitMarker, written before the first byte of a commit reaches any file
// of the table and cleared after the last one: in a .cdx byte 16 of the directory header
// (reserved, zero in other programs' files), in a .ntx byte 1020 of the header page.  An
// exclusive open sets it at its first change and clears it when the index closes.  A marker
// found set while nobody holds the lock is a commit that was cut short: an exclusive open
// rebuilds the index, any other open refuses to use it.
//
// An .xdi needs neither for the table's commits: its meta page holds an intent naming the
// records in flight (and the old keys), and whoever finds a dead writer's records there rolls
// them forward from the table (xdi_format.md, sections 6a and 9).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwz::engine::idx {

constexpr uint8_t kCommitMarker = 0x4B;
constexpr size_t kCdxMarkerAt = 16;
constexpr size_t kNtxStampAt = 1016;
constexpr size_t kNtxMarkerAt = 1020;
// Appends whose keys are not in the index yet: one byte per writer slot (kCommitMarker while
// that writer has one), and one lock byte per slot that the writer holds while it is open.
constexpr int kWriterSlots = 64;
constexpr size_t kCdxSlotsAt = 17;
constexpr size_t kNtxSlotsAt = 950;

// What the header says now (read from the file, not from a cache).
struct DiskState {
  uint32_t stamp = 0;
  bool marked = false;
  uint64_t slots = 0;  // bit k: writer slot k has an append whose keys are not in yet
};
constexpr uint64_t kNtxLockByte = 1000000000ull;
constexpr uint64_t kCdxLockByte = 0x7FFFFFFEull;

// Takes (write: exclusively, else shared) or converts the lock on one byte, waiting up to
// wait_ms; false with errno when it cannot (EAGAIN when another holder kept it).
bool lock_index_byte(int fd, uint64_t off, bool write, int wait_ms);
void unlock_index_byte(int fd, uint64_t off);

}  // namespace kwz::engine::idx
