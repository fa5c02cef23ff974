// An in-memory table area: rows of values in natural order, no indexes, no files. Text imports
// use it to test their FOR/WHILE conditions on a line before it becomes a record; tests use it
// to exercise the generic layer without the engine. It is not a registered driver.
#pragma once

#include <vector>

#include "rdd/area.h"

namespace kwz::rdd {

class MemArea : public Area {
 public:
  explicit MemArea(Driver& d) : Area(d) {}

  struct Row {
    std::vector<Value> values;
    bool deleted = false;
  };
  std::vector<Row> rows;
  uint32_t recno = 1;  // rows.size() + 1 = phantom

  // Sets the structure and opens the area under an alias (no file involved).
  bool open_mem(const std::vector<FieldInfo>& structure, const std::string& alias_name);

  bool go_bottom() override;
  bool go_to(uint32_t n) override;
  bool go_top() override;
  bool skip_raw(int64_t n) override;
  bool append(bool release_locks) override;
  bool del() override;
  bool deleted(bool& out) override;
  bool get_value(int n, Value& out) override;
  bool put_value(int n, const Value& v) override;
  bool recall() override;
  bool record_count(uint32_t& out) override;
  bool record_number(uint32_t& out) override;
  bool zap() override;
  bool pack() override;

 private:
  bool on_record() const { return recno >= 1 && recno <= rows.size(); }
};

// A driver whose areas are MemAreas (for tests and internal use; not registered by default).
class MemDriver : public Driver {
 public:
  explicit MemDriver(std::string name = "MEM") : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::unique_ptr<Area> new_area() override { return std::make_unique<MemArea>(*this); }

 private:
  std::string name_;
};

}  // namespace kwz::rdd
