// Progress of a long run over the records: the progress box opens once the run has lasted
// about a second (short runs never flash it), and the keyboard is polled for Esc.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kwz {

// How long a run goes before its box opens: about a second (tests shorten it).
std::chrono::milliseconds& progress_show_after();

class Progress {
 public:
  // How the keyboard is watched: not at all; for an Esc at the front of the type-ahead (other
  // keys stay for whatever reads next); or taking every key, dropping all but Esc.
  enum class Keys { Ignore, Esc, EscDropOthers };
  // total: the records the run may visit (the bar's full length); title: the box's title.
  Progress(std::string title, int64_t total, Keys keys = Keys::Esc);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // One record done.  Cheap: the clock and the keyboard are looked at every few records.
  void step() {
    if (++done_ >= next_check_) check();
  }
  // So many records done in all (for runs that report in strides).
  void reach(int64_t done) {
    done_ = done;
    if (done_ >= next_check_) check();
  }
  // Esc was pressed since the run started (other keys are dropped).
  bool interrupted() const { return interrupted_; }
  bool shown() const { return image_ != nullptr; }

 private:
  void check();
  void open();

  std::string title_;
  int64_t total_;
  Keys keys_;
  int64_t done_ = 0;
  int64_t next_check_ = 1;   // the first record looks at once, so a waiting Esc counts
  int64_t stride_ = 1;       // records per step of the box
  int64_t stepped_ = 0;      // steps given to the box
  bool interrupted_ = false;
  std::chrono::steady_clock::time_point start_;
  std::unique_ptr<std::string> image_;  // the screen under the box, once it is open
};

// A run inside the engine (index builds, pack, the memo rebuild) shown in a progress box for
// as long as this lives: `passes` passes over `records` records, a pass being the pack's or
// the memo rebuild's walk over the table or the build of one order.  The keyboard is left
// alone: these runs are not stopped half way.
class EngineProgress {
 public:
  EngineProgress(std::string title, int64_t records, int passes);
  ~EngineProgress();
  EngineProgress(const EngineProgress&) = delete;
  EngineProgress& operator=(const EngineProgress&) = delete;
  bool shown() const { return box_.shown(); }

 private:
  Progress box_;
  int64_t base_ = 0;       // records of the passes already over
  int64_t last_ = 0;       // the last report of the pass under way
  int64_t pass_total_ = 0;
};

}  // namespace kwz
