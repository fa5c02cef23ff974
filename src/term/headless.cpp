#include "term/headless.h"

#include <climits>

#include "term/cp866.h"
#include "term/keys.h"
#include "term/terminal.h"

namespace kwz::term {
namespace {

constexpr int kTimeout = INT_MIN;  // "{wait}" in a script
// Timed waits without a key before a test is taken to be stuck in a loop.
constexpr long kIdleLimit = 10000;

std::string screen_dump() {
  const Screen& s = screen();
  std::string out;
  for (int r = 0; r < s.rows(); ++r) {
    out += s.line(r);
    out += '\n';
  }
  return out;
}

}  // namespace

std::vector<int> parse_keys(std::string_view script) {
  std::vector<int> out;
  while (!script.empty()) {
    if (script.size() >= 2 && script[0] == '{' && script[1] == '{') {
      out.push_back('{');
      script.remove_prefix(2);
      continue;
    }
    if (script[0] == '{') {
      auto close = script.find('}', 1);
      if (close == std::string_view::npos)
        throw std::invalid_argument("key script: unclosed { in \"" + std::string(script) + "\"");
      std::string_view name = script.substr(1, close - 1);
      script.remove_prefix(close + 1);
      int times = 1;
      if (auto star = name.rfind('*'); star != std::string_view::npos && star > 0) {
        times = std::stoi(std::string(name.substr(star + 1)));
        name = name.substr(0, star);
      }
      int code;
      if (name == "wait") {
        code = kTimeout;
      } else if (auto k = key_from_name(name)) {
        code = *k;
      } else {
        throw std::invalid_argument("key script: unknown key {" + std::string(name) + "}");
      }
      out.insert(out.end(), static_cast<size_t>(times), code);
      continue;
    }
    char32_t u = 0;
    int n = decode_utf8(script, u);
    if (n <= 0) {
      out.push_back(static_cast<unsigned char>(script[0]));
      script.remove_prefix(1);
      continue;
    }
    int b = unicode_to_cp866(u);
    if (b < 0) throw std::invalid_argument("key script: character outside code page 866");
    out.push_back(b);
    script.remove_prefix(static_cast<size_t>(n));
  }
  return out;
}

void Headless::type(std::string_view script) {
  auto codes = parse_keys(script);
  queue_.insert(queue_.end(), codes.begin(), codes.end());
}

int Headless::read_key(double timeout) {
  if (!queue_.empty()) {
    int k = queue_.front();
    if (k == kTimeout) {
      // "{wait}": time passes with no key, which ends a poll or a timed wait; a wait for
      // ever goes on to the next key.
      queue_.pop_front();
      if (timeout >= 0) return 0;
      return read_key(timeout);
    }
    queue_.pop_front();
    idle_ = 0;
    return k;
  }
  if (timeout < 0)
    throw NoMoreKeys("waiting for a key, but the key script is used up; the screen:\n" +
                     screen_dump());
  // A plain poll (a long operation looking for Esc) may come any number of times; timed
  // waits that never get a key are a routine stuck waiting.
  if (timeout > 0 && ++idle_ > kIdleLimit)
    throw NoMoreKeys("waiting for keys without end, and the key script is used up; the screen:\n" +
                     screen_dump());
  return 0;
}

bool play(std::string_view keys, const std::function<void()>& routine) {
  Headless* h = headless();
  if (!h) h = &use_headless(screen().rows());
  h->type(keys);
  try {
    routine();
  } catch (const NoMoreKeys&) {
    return true;
  }
  return false;
}

}  // namespace kwz::term
