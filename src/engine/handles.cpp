/*
 * Maps integer handles to connections, tables and index orders through one process-wide registry.
 * Registration issues the number; resolve turns it back into a table and an optional order through
 * a one-entry cache and starts the call on that table, while the find functions search the map and
 * start nothing. Erasing an entry must go with forget(), or the cache could point at freed memory.
 */
#include "engine/handles.h"

#include <unordered_map>
#include <vector>

#include "engine/table.h"

namespace kwz::engine {

namespace {

enum class Kind { Connection, Table, Index };

struct Entry {
  Kind kind;
  std::unique_ptr<Table> table;  // Kind::Table
  Table* owner = nullptr;        // Kind::Index
  RecordOrder* order = nullptr;  // Kind::Index
  std::string path;              // Kind::Connection
};

struct Registry {
  std::unordered_map<Handle, Entry> map;
  Handle next = 1;
  // The handle looked up last (a loop of moves and reads names one handle over and over);
  // 0 after any removal.
  Handle last = 0;
  // Stays valid while handles are added, since unordered_map keeps its elements in place when it
  // rehashes; only erasing the entry ends it.
  Entry* last_entry = nullptr;
  Handle add(Entry e) {
    // Handles are never reused while the program runs, so a stale handle cannot hit a new object.
    Handle h = next++;
    map.emplace(h, std::move(e));
    return h;
  }
  Entry* find(Handle h) {
    // Zero marks an empty cache, so without the second test a lookup of 0 would return the old
    // pointer.
    if (h == last && h != 0) return last_entry;
    auto it = map.find(h);
    if (it == map.end()) return nullptr;
    last = h;
    last_entry = &it->second;
    return last_entry;
  }
  void forget() { last = 0; }
};

Registry& reg() {
  static Registry r;
  return r;
}

}  // namespace

Handle register_table(std::unique_ptr<Table> t) {
  Entry e;
  e.kind = Kind::Table;
  e.table = std::move(t);
  return reg().add(std::move(e));
}

Table* find_table(Handle h) {
  auto it = reg().map.find(h);
  return it != reg().map.end() && it->second.kind == Kind::Table ? it->second.table.get() : nullptr;
}

std::unique_ptr<Table> unregister_table(Handle h) {
  auto it = reg().map.find(h);
  if (it == reg().map.end() || it->second.kind != Kind::Table) return nullptr;
  // Taken out before the erase: the table must outlive its entry, because the loop below still
  // compares its address with each index's owner and the caller receives it.
  std::unique_ptr<Table> t = std::move(it->second.table);
  reg().forget();
  reg().map.erase(it);
  for (auto i = reg().map.begin(); i != reg().map.end();) {
    if (i->second.kind == Kind::Index && i->second.owner == t.get()) i = reg().map.erase(i);
    else ++i;
  }
  return t;
}

Handle table_handle_of(const Table* t) {
  for (auto& [h, e] : reg().map)
    if (e.kind == Kind::Table && e.table.get() == t) return h;
  return 0;
}

Handle register_index(Table* t, RecordOrder* order) {
  Entry e;
  e.kind = Kind::Index;
  e.owner = t;
  // Both pointers are borrowed: the order must stay alive until unregister_index or its table's
  // removal drops this entry.
  e.order = order;
  return reg().add(std::move(e));
}

void unregister_index(Handle h) {
  auto it = reg().map.find(h);
  if (it != reg().map.end() && it->second.kind == Kind::Index) {
    reg().forget();
    reg().map.erase(it);
  }
}

RecordOrder* find_index(Handle h) {
  auto it = reg().map.find(h);
  return it != reg().map.end() && it->second.kind == Kind::Index ? it->second.order : nullptr;
}

Table* index_table(Handle h) {
  auto it = reg().map.find(h);
  return it != reg().map.end() && it->second.kind == Kind::Index ? it->second.owner : nullptr;
}

Handle register_connection(std::string path) {
  Entry e;
  e.kind = Kind::Connection;
  e.path = std::move(path);
  return reg().add(std::move(e));
}

// Uses up a number without adding an entry, so the lookups here treat it as unknown.
Handle reserve_handle() { return reg().next++; }

const std::string* find_connection(Handle h) {
  auto it = reg().map.find(h);
  return it != reg().map.end() && it->second.kind == Kind::Connection ? &it->second.path : nullptr;
}

// Out of line: the text is built only on failure, and the lookup above stays lean.
[[gnu::noinline, gnu::cold]] static int32_t not_open(Handle h, const char* what) {
  return set_error(kBadHandle, "handle " + std::to_string(h) + " is not an open " + what);
}

int32_t resolve(Handle h, Target* out) {
  if (Entry* e = reg().find(h)) {
    if (e->kind == Kind::Table) {
      out->table = e->table.get();
      out->order = nullptr;
      out->table->begin_call();
      return kOk;
    }
    if (e->kind == Kind::Index) {
      out->table = e->owner;
      out->order = e->order;
      out->table->begin_call();
      return kOk;
    }
  }
  return not_open(h, "table or index");
}

int32_t resolve_table(Handle h, Table** out) {
  Table* t = find_table(h);
  if (!t) return not_open(h, "table");
  t->begin_call();
  *out = t;
  return kOk;
}

[[gnu::noinline, gnu::cold]] int32_t no_record(Table* t) {
  return set_error(kNoCurrentRecord, "table " + t->path() + ": no current record");
}

void close_all_handles() {
  // The handles are gathered first because unregister_table erases entries, which would upset a
  // running walk of the map. Each table closes after its index handles are gone.
  std::vector<Handle> tables;
  for (auto& [h, e] : reg().map)
    if (e.kind == Kind::Table) tables.push_back(h);
  for (Handle h : tables) {
    std::unique_ptr<Table> t = unregister_table(h);
    if (t) t->close();
  }
  reg().forget();
  // The counter keeps its value, so numbers given out before are not issued again.
  reg().map.clear();
}

}  // namespace kwz::engine
